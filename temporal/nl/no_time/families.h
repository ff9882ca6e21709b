#pragma once
// The families of what is written as something else, each a reader that
// judges the text at one token and gives the span it sets aside, or
// nothing; set_aside (no_time.h) runs them over a text. Each family lives in
// the file named above it.

#include <cstddef>
#include <optional>
#include <utility>

#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl::no_time {

using sentence::Tokens;

// Tokens [first, end) set aside as no time.
using Span = std::pair<std::size_t, std::size_t>;
using Family = std::optional<Span> (*)(const Tokens& t, std::size_t i, const Reference& ref);

// ---- chinese.cc ----
std::optional<Span> a_bit(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> named_by_a_day(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> name_ending_in_wu(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> now_of_these_days(const Tokens& t, std::size_t i, const Reference& ref);

// ---- written_as.cc: numbers written as something else ----
std::optional<Span> code_with_a_number(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> number_fused_by_a_dash(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> price_in_pence(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> dotted_version(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> always_or_ratio(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> foreign_word(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> count_of_things(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> size_of_data(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> length_with_for(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> rating_said(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> price_with_a_sign(const Tokens& t, std::size_t i, const Reference& ref);

// ---- counts.cc: numbers that count ----
std::optional<Span> sum_of_money_or_things(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> rough_quantity(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> count_in_four_figures(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> score_of_a_contest(const Tokens& t, std::size_t i, const Reference& ref);

// ---- references.cc: numbers in a reference or an identifier ----
std::optional<Span> chapter_and_verse(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> identifier(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> formula(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> fraction(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> versions_by_a_slash(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> may_the_modal(const Tokens& t, std::size_t i, const Reference& ref);

// ---- recurring.cc ----
std::optional<Span> recurring(const Tokens& t, std::size_t i, const Reference& ref);

// ---- nowadays.cc ----
std::optional<Span> today_as_nowadays(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> now_as_a_state(const Tokens& t, std::size_t i, const Reference& ref);

// ---- no_day.cc ----
std::optional<Span> day_of_none(const Tokens& t, std::size_t i, const Reference& ref);

// ---- spans.cc ----
std::optional<Span> vague_span(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> span_of_a_story(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> span_of_a_result(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> length_of_a_whole_unit(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> span_of_a_prediction(const Tokens& t, std::size_t i, const Reference& ref);

// ---- titles.cc ----
std::optional<Span> title_or_name(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> idiom(const Tokens& t, std::size_t i, const Reference& ref);

// ---- names.cc: names a text gives ----
std::optional<Span> name_given(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> title_in_quotes(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> chinese_name_given(const Tokens& t, std::size_t i, const Reference& ref);
std::optional<Span> chinese_title_in_marks(const Tokens& t, std::size_t i, const Reference& ref);

// ---- streets.cc ----
std::optional<Span> street_name(const Tokens& t, std::size_t i, const Reference& ref);

// ---- what the families of titles and names share ----
// Whether the word at k is a verb of what is watched, read, played or
// heard: its object is a title ("watching", "reads", "saw"). (titles.cc)
bool of_a_title(const Tokens& t, std::size_t k);
// Whether the sentence around token k is written in title case or in
// capitals: its capitals say nothing of names. (titles.cc)
bool title_case(const Tokens& t, std::size_t k);
// Whether the word at k is a thing that has a name of its own: a work (a
// film, a song, a book), or a group or a place people go to (a band, a
// company, a restaurant, a pub), which may also call. (names.cc)
enum class NameOf { kNone, kWork, kGroup };
NameOf named_thing(const Tokens& t, std::size_t k);

}  // namespace vantorel::temporal::nl::no_time
