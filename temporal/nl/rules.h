#pragma once
// The two grammars of the date parser. Each gives, for a token position,
// the longest time expression that starts there: the index just past its
// last token and what it names (a point or an interval).

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "temporal/nl/fragment.h"
#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl {

namespace english {
// English; it also serves text whose language was not detected.
std::optional<sentence::Read<Moment>> longest_english(const sentence::Tokens& tokens, std::size_t i,
                                                      const Reference& ref);
}  // namespace english

namespace chinese {
// Simplified Chinese, and traditional through the folded copy.
std::optional<sentence::Read<Moment>> longest_chinese(const sentence::Tokens& tokens, std::size_t i,
                                                      const Reference& ref);
}  // namespace chinese

namespace english {
// Settles the English day and month words before the rules read them: a
// slip of one letter from exactly one day word is that word ("mnday"),
// "2morrow" is "tomorrow", and a day's or month's name used as an ordinary
// word or a person's name ("the kids sat", "tell april") is marked plain.
// Gives the tokens of the day words that cannot be told (one slip from two
// day words, two from a long one): the clock and part of the day of their
// sentence name no day then, as a day dropped would leave a wrong one.
std::vector<std::size_t> read_english_day_words(std::vector<sentence::Token>& tokens);

// Marks plain what a thing is said to be for: a period ("budget review for
// q1", "plan for h2", "targets for 2027") and the people a table or a
// booking is for ("for 4 at 7:30"): no time of it, where the sentence names
// another. False when it found none.
bool set_aside_english_purposes(std::vector<sentence::Token>& tokens);

// The one half of the day the meals, parts of the day and evening events
// of one clause, tokens [from, to), say ("dinner", "morning", "party", 早饭,
// 下午, 平安夜); nothing when it names none, or two that differ, or tells of
// the past ("skipped breakfast"). Greetings ("good morning", 早上好) say no
// time.
std::optional<PartOfDay> english_part_said(const sentence::Tokens& tokens, std::size_t from, std::size_t to);
}  // namespace english
namespace chinese {
std::optional<PartOfDay> chinese_part_said(const sentence::Tokens& tokens, std::size_t from, std::size_t to);
}  // namespace chinese

namespace english {
// Each grammar's words as the fragment rule sees them.
WordClass english_word_class(const sentence::Tokens& tokens, std::size_t i);
}  // namespace english
namespace chinese {
WordClass chinese_word_class(const sentence::Tokens& tokens, std::size_t i);
}  // namespace chinese

namespace english {
// Each grammar's holidays by the names it reads them by, in its own
// spelling ("new year's day", 春节): what a test loops over.
std::vector<std::pair<std::string_view, Holiday>> english_holiday_names();
}  // namespace english
namespace chinese {
std::vector<std::pair<std::string_view, Holiday>> chinese_holiday_names();
}  // namespace chinese

}  // namespace vantorel::temporal::nl
