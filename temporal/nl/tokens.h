#pragma once
// What the English and Chinese rule sets of the date parser share: the
// folded copy of the text they match on, its tokens, and the calendar
// arithmetic that turns a matched phrase into a wall-clock point.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/date.h>

#include "temporal/datetime.h"
#include "temporal/parser.h"

namespace vantorel::temporal::nl {

// ---- Folding -------------------------------------------------------------

// The traditional characters the Chinese rules use, each with its simplified
// form. Every pair has the same UTF-8 length, so a span found in the folded
// copy slices the original text.
std::span<const std::pair<std::string_view, std::string_view>> traditional_to_simplified();

// ASCII letters lower-cased and, for Chinese, traditional characters
// replaced by their simplified forms; the result has the input's length.
std::string fold(std::string_view text, ParserLocale locale);

// ---- Tokens --------------------------------------------------------------

enum class TokenKind : std::uint8_t {
  kWord,    // a run of ASCII letters
  kDigits,  // a run of ASCII digits
  kChar,    // any other single character (a Han character, punctuation)
};

struct Token {
  TokenKind kind = TokenKind::kChar;
  std::size_t begin = 0;  // byte span in the text
  std::size_t end = 0;
  std::string_view text;      // the span in the folded copy
  bool space_before = false;  // white space (or a stray byte) separates it from the previous token
};

// White space and bytes that are not UTF-8 only separate tokens.
std::vector<Token> tokenize(std::string_view folded);

// A token-level reading: the value and the index just past its last token.
template <typename T>
struct Read {
  std::size_t end = 0;
  T value{};
};

// Helpers over a token list shared by both rule sets.
class Tokens {
 public:
  explicit Tokens(const std::vector<Token>& tokens) : t_(tokens) {}

  std::size_t size() const { return t_.size(); }
  const Token& operator[](std::size_t i) const { return t_[i]; }

  bool is(std::size_t i, TokenKind kind, std::string_view text) const {
    return i < t_.size() && t_[i].kind == kind && t_[i].text == text;
  }
  bool word(std::size_t i, std::string_view text) const { return is(i, TokenKind::kWord, text); }
  bool ch(std::size_t i, std::string_view text) const { return is(i, TokenKind::kChar, text); }
  // Token i exists and follows the previous one without a gap.
  bool joined(std::size_t i) const { return i < t_.size() && !t_[i].space_before; }

  // Token i continues a run of digits and separators ("24" in "5/1/24"):
  // dates and clock times do not start there.
  bool inside_number(std::size_t i) const;

  // ASCII digits, at most `max_len` of them (0: any), read as a number up to
  // 2147483647.
  std::optional<Read<std::int32_t>> digits(std::size_t i, std::size_t max_len = 0) const;
  // Exactly `len` ASCII digits.
  std::optional<Read<std::int32_t>> digits_exactly(std::size_t i, std::size_t len) const;
  // A sequence of characters written without gaps: "明天" is two tokens.
  std::optional<std::size_t> chars(std::size_t i, std::string_view word) const;

  // "YYYY-M-D" or "YYYY/M/D": a valid date.
  std::optional<Read<date::local_days>> iso_date(std::size_t i) const;
  // "H:MM" with H 0..23 (any colon in `colons`).
  std::optional<Read<std::pair<int, int>>> colon_time(std::size_t i,
                                                      std::span<const std::string_view> colons) const;

 private:
  const std::vector<Token>& t_;
};

// ---- Values --------------------------------------------------------------

// A time of day a phrase names; midnight is 00:00 of the following day.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  bool next_day = false;
  Grain grain = Grain::kHour;  // minute when the minutes are stated and not zero
};

TimeOfDay clock_time(int hour, int minute);

// The reference as the rules see it.
struct Reference {
  LocalDateTime now;
  date::local_days today;
  explicit Reference(LocalDateTime local) : now(local), today(date::floor<date::days>(local)) {}
};

// A point at the start of a day.
TimePoint day_point(date::local_days day);
// A day at a time of day; nothing outside the calendar's years.
std::optional<TimePoint> at_time(date::local_days day, const TimeOfDay& time);

// A valid civil date, nothing otherwise (any year the calendar holds).
std::optional<date::local_days> civil_date(std::int64_t year, std::int64_t month, std::int64_t day);

// `from` moved by `n` units of `unit` (second .. year; months and years keep
// the day, clamped to the month's end); the day and coarser units give the
// start of the day. Nothing when the result leaves the calendar's years.
std::optional<TimePoint> shifted(const Reference& ref, Grain unit, std::int64_t n);

// The first day, at 00:00, of the week (Monday), month, quarter or year
// `offset` units from the reference's.
std::optional<TimePoint> period_start(const Reference& ref, Grain unit, int offset);

// Weekdays count from Sunday (0) to Saturday (6). Weeks start on Monday.
// The weekday in the Monday-start week `week_offset` weeks from the
// reference's; and the nearest such day on or after the reference date.
date::local_days weekday_in_week(date::local_days today, unsigned weekday, int week_offset);
date::local_days weekday_on_or_after(date::local_days today, unsigned weekday);

}  // namespace vantorel::temporal::nl
