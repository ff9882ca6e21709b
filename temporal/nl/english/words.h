/*
 * Turns single English word tokens into numbers, weekdays, months, offsets or calendar grains by
 * scanning constant tables. The template at the end serves them all, and the table passed in
 * decides the meaning: "second" is 2 as an ordinal but Grain::kSecond as a unit. A result carries
 * only the value, not the token position reached, so callers advance and join several words
 * themselves.
 */
#pragma once
// The words the English rules share: weekdays, months, numbers, units and
// the words that say which period ("next", "last"), each with its value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl::english {

using sentence::TokenKind;
using sentence::Tokens;

// Days count from sunday as 0 to saturday as 6. english_word_class also accepts a plural "s" on
// names longer than five letters, so "fridays" matches while "fris" does not; a longer short form
// added here would gain a plural too.
inline constexpr std::pair<std::string_view, unsigned> kWeekdays[] = {
    {"sunday", 0},   {"monday", 1}, {"tuesday", 2}, {"wednesday", 3}, {"thursday", 4}, {"friday", 5},
    {"saturday", 6}, {"sun", 0},    {"mon", 1},     {"tue", 2},       {"tues", 2},     {"wed", 3},
    {"weds", 3},     {"thu", 4},    {"thur", 4},    {"thurs", 4},     {"fri", 5},      {"sat", 6},
};

// Weekdays as they are often misspelt.
inline constexpr std::pair<std::string_view, unsigned> kMisspeltWeekdays[] = {
    {"tusday", 2},  {"tuseday", 2}, {"wensday", 3}, {"wendsday", 3}, {"wednsday", 3}, {"wedensday", 3}, {"thrsday", 4},
    {"thurday", 4}, {"thursdy", 4}, {"firday", 5},  {"satruday", 6}, {"saterday", 6}, {"saturady", 6},
};

// "may" yields 5 even where it is a verb, so callers must check its neighbours, as
// english_word_class does.
inline constexpr std::pair<std::string_view, unsigned> kMonths[] = {
    {"january", 1}, {"february", 2}, {"march", 3},     {"april", 4},    {"may", 5},       {"june", 6},
    {"july", 7},    {"august", 8},   {"september", 9}, {"october", 10}, {"november", 11}, {"december", 12},
    {"jan", 1},     {"feb", 2},      {"mar", 3},       {"apr", 4},      {"jun", 6},       {"jul", 7},
    {"aug", 8},     {"sep", 9},      {"sept", 9},      {"oct", 10},     {"nov", 11},      {"dec", 12},
};

// count() adds a unit to a multiple of ten from 20 up: "twenty five" gives 20 + 5 = 25. Since "a"
// and "an" share the value 1 with "one", it joins only units above 1 and tests "one" by its
// spelling.
inline constexpr std::pair<std::string_view, std::int32_t> kCountWords[] = {
    {"a", 1},          {"an", 1},        {"one", 1},       {"two", 2},       {"three", 3},    {"four", 4},
    {"five", 5},       {"six", 6},       {"seven", 7},     {"eight", 8},     {"nine", 9},     {"ten", 10},
    {"eleven", 11},    {"twelve", 12},   {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16},
    {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},   {"thirty", 30},  {"forty", 40},
    {"fifty", 50},     {"sixty", 60},    {"several", 3},   {"few", 3},
};

// ordinal() builds the missing days from kCountWords: "thirty-first" is 30 + 1 = 31. Only entries
// below 10 can follow the tens.
inline constexpr std::pair<std::string_view, std::int32_t> kOrdinalWords[] = {
    {"first", 1},      {"second", 2},       {"third", 3},       {"fourth", 4},      {"fifth", 5},
    {"sixth", 6},      {"seventh", 7},      {"eighth", 8},      {"ninth", 9},       {"tenth", 10},
    {"eleventh", 11},  {"twelfth", 12},     {"thirteenth", 13}, {"fourteenth", 14}, {"fifteenth", 15},
    {"sixteenth", 16}, {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19}, {"twentieth", 20},
    {"thirtieth", 30},
};

// "second" and "quarter" are classed as numbers before english_word_class consults this table;
// "seconds" and "quarters" do reach it as units.
inline constexpr std::pair<std::string_view, Grain> kUnits[] = {
    {"second", Grain::kSecond},    {"seconds", Grain::kSecond}, {"sec", Grain::kSecond},   {"secs", Grain::kSecond},
    {"minute", Grain::kMinute},    {"minutes", Grain::kMinute}, {"min", Grain::kMinute},   {"mins", Grain::kMinute},
    {"hour", Grain::kHour},        {"hours", Grain::kHour},     {"hr", Grain::kHour},      {"hrs", Grain::kHour},
    {"h", Grain::kHour},           {"day", Grain::kDay},        {"days", Grain::kDay},     {"week", Grain::kWeek},
    {"weeks", Grain::kWeek},       {"month", Grain::kMonth},    {"months", Grain::kMonth}, {"year", Grain::kYear},
    {"years", Grain::kYear},       {"wk", Grain::kWeek},        {"wks", Grain::kWeek},     {"mo", Grain::kMonth},
    {"mos", Grain::kMonth},        {"yr", Grain::kYear},        {"yrs", Grain::kYear},     {"quarter", Grain::kQuarter},
    {"quarters", Grain::kQuarter}, {"qtr", Grain::kQuarter},    {"qtrs", Grain::kQuarter},
};

// Singular forms only, with nothing finer than a day, so "weeks" and "hour" find no entry here.
inline constexpr std::pair<std::string_view, Grain> kPeriods[] = {
    {"day", Grain::kDay},   {"week", Grain::kWeek}, {"month", Grain::kMonth}, {"quarter", Grain::kQuarter},
    {"year", Grain::kYear}, {"wk", Grain::kWeek},   {"qtr", Grain::kQuarter}, {"yr", Grain::kYear}};

// The sign gives the direction from the current period, 0 being the current one. "next", "coming",
// "following" and "upcoming" all give 1, so the value alone cannot tell them apart.
inline constexpr std::pair<std::string_view, int> kWhich[] = {{"this", 0},      {"next", 1},     {"last", -1},
                                                              {"coming", 1},    {"past", -1},    {"previous", -1},
                                                              {"following", 1}, {"upcoming", 1}, {"current", 0}};

// Words after which a short form stands for a date ("by eom").
inline constexpr std::pair<std::string_view, bool> kPrepositions[] = {
    {"by", true},     {"at", true},   {"on", true},    {"until", true}, {"till", true},
    {"before", true}, {"from", true}, {"since", true}, {"after", true}, {"in", true},
};

// The value of the word at token i in `table`.
template <typename T, std::size_t N>
std::optional<T> lookup(const std::pair<std::string_view, T> (&table)[N], const Tokens& t, std::size_t i) {
  // The bounds test must come first: callers pass i + 1 or i + 2 without checking for the end. A
  // token marked plain or no_time matches nothing, even when its spelling is in the table.
  if (i >= t.size() || t[i].kind != TokenKind::kWord || t[i].plain || t[i].no_time) return std::nullopt;
  for (const auto& [word, value] : table) {
    // Spelling must match exactly, and the first entry wins over a later duplicate. "sunday" and
    // "this" return a present 0, so test the optional rather than its value.
    if (t[i].text == word) return value;
  }
  return std::nullopt;
}

}  // namespace vantorel::temporal::nl::english
