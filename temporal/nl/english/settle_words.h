#pragma once
// The families of rules that settle English words before the grammar reads
// them (read_english_day_words in rules.h runs them), each in its own file.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl::english::settle {

using sentence::Token;
using sentence::Tokens;

// ---- slips.cc ----
enum class Slip : std::uint8_t { kNone, kRead, kUnreadable };
// A word one slip from exactly one day word is that word; one slip from
// several, or only near a long one, is a day word nobody can tell.
Slip read_slip(std::vector<Token>& tokens, std::size_t i);
void read_without_vowels(std::vector<Token>& tokens, std::size_t i);
void read_two_for_to(std::vector<Token>& tokens, std::size_t i);

// ---- texting_forms.cc ----
void read_texting_forms(std::vector<Token>& tokens, std::size_t i);

// ---- word_names.cc ----
// A day's or month's name that is also an ordinary word or a given name.
bool is_word_name(const Token& token);
bool shows_a_date(const Tokens& t, std::size_t i);
bool fall_meant_as_season(const Tokens& t, std::size_t i);

// ---- clock_at.cc ----
bool is_month(const Tokens& t, std::size_t i);
// A number, an ordinal ("5th") or a clock time at token i.
bool number_at(const Tokens& t, std::size_t i);
// An hour in figures or words at token k, not part of a longer number nor
// counting a unit.
bool hour_at(const Tokens& t, std::size_t k);

}  // namespace vantorel::temporal::nl::english::settle
