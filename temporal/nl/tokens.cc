/*
 * Folds and cuts text for the date rules, reads numbers, dates and clock times from the tokens,
 * and does the calendar arithmetic that makes points in time of them. The arithmetic works on
 * plain 64-bit counts, of seconds since the epoch or of months since January of year 0, and turns
 * them back into dates after a range check. A result outside the calendar is given as nothing, not
 * wrapped or clamped. Relative times start from the caller's reference, whose now serves hours and
 * smaller units and whose today serves days and larger ones.
 */
#include "temporal/nl/tokens.h"

#include <array>

#include "base/text.h"
#include "temporal/calendar_rule.h"

namespace vantorel::temporal::nl {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// A pair added here needs three bytes on each side, or fold would miss it or shift the offsets of
// all that follows.
constexpr std::pair<std::string_view, std::string_view> kTraditional[] = {
    {"個", "个"}, {"後", "后"}, {"週", "周"}, {"點", "点"}, {"這", "这"}, {"現", "现"},
    {"幾", "几"}, {"號", "号"}, {"禮", "礼"}, {"當", "当"}, {"間", "间"}, {"麼", "么"},
    {"時", "时"}, {"鐘", "钟"}, {"兩", "两"}, {"頭", "头"},
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The calendar's range of wall-clock times.
const date::local_days kFirstDay = date::local_days(date::year::min() / 1 / 1);
// This is the midnight that opens the last day; in_range adds the rest of that day.
const date::local_days kLastDay = date::local_days(date::year::max() / 12 / 31);

// Both ends are included: the last second is the midnight after kLastDay less one. The day counts
// are widened before the multiplication because their seconds do not fit in 32 bits.
std::optional<LocalDateTime> in_range(std::int64_t seconds_since_epoch) {
  constexpr std::int64_t kDay = 86400;
  const std::int64_t first = static_cast<std::int64_t>(kFirstDay.time_since_epoch().count()) * kDay;
  const std::int64_t last = (static_cast<std::int64_t>(kLastDay.time_since_epoch().count()) + 1) * kDay - 1;
  if (seconds_since_epoch < first || seconds_since_epoch > last) return std::nullopt;
  return LocalDateTime{seconds(seconds_since_epoch)};
}

std::int64_t epoch_seconds(LocalDateTime t) { return t.time_since_epoch().count(); }

// Rounds down for negative a as well, given a positive b: -1 / 12 gives -1 where plain division
// gives 0, and -12 / 12 stays -1. Months before year 0 need this to land in the right year.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The first day of the month `months` months after January of year 0.
std::optional<date::year_month> month_from_count(std::int64_t months) {
  // The remainder is 0 to 11 even for negative counts: -1 gives year -1 and month -1 + 12 + 1 =
  // 12, its December.
  std::int64_t year = floor_div(months, 12);
  // Tested while still 64 bits wide, before the year is narrowed to int.
  if (year < static_cast<int>(date::year::min()) || year > static_cast<int>(date::year::max())) return std::nullopt;
  return date::year(static_cast<int>(year)) / date::month(static_cast<unsigned>(months - year * 12 + 1));
}

// The inverse of month_from_count: May 2024 is 2024 * 12 + 5 - 1 = 24292.
std::int64_t month_count(const date::year_month_day& ymd) {
  return static_cast<std::int64_t>(static_cast<int>(ymd.year())) * 12 + static_cast<unsigned>(ymd.month()) - 1;
}

}  // namespace

std::span<const std::pair<std::string_view, std::string_view>> traditional_to_simplified() { return kTraditional; }

// Rewrites the lower-cased copy in place, so token spans found in it also fit the input.
std::string fold(std::string_view text, ParserLocale locale) {
  std::string out = base::ascii_lower(text);
  if (locale == ParserLocale::kEnglish) return out;
  for (std::size_t pos = 0; pos < out.size();) {
    char32_t cp;
    std::size_t len = base::decode_utf8_at(out, pos, cp);
    if (len == 0) {
      ++pos;
      continue;
    }
    if (len == 3) {
      std::string_view c(out.data() + pos, len);
      for (const auto& [traditional, simplified] : kTraditional) {
        if (c == traditional) {
          out.replace(pos, len, simplified);
          break;
        }
      }
    }
    pos += len;
  }
  return out;
}

// "5月1日 3pm" gives "5", "月", "1", "日", "3", "pm", where only "3" is marked as following a gap. The
// texts are views, so the folded string must outlive the tokens.
std::vector<Token> tokenize(std::string_view folded) {
  std::vector<Token> tokens;
  bool gap = false;
  auto push = [&](TokenKind kind, std::size_t begin, std::size_t end) {
    tokens.push_back(Token{kind, begin, end, folded.substr(begin, end - begin), gap});
    gap = false;
  };
  for (std::size_t pos = 0; pos < folded.size();) {
    char c = folded[pos];
    if (is_ascii_letter(c) || is_ascii_digit(c)) {
      bool letters = is_ascii_letter(c);
      std::size_t end = pos;
      while (end < folded.size() && (letters ? is_ascii_letter(folded[end]) : is_ascii_digit(folded[end]))) ++end;
      push(letters ? TokenKind::kWord : TokenKind::kDigits, pos, end);
      pos = end;
      continue;
    }
    char32_t cp;
    std::size_t len = base::decode_utf8_at(folded, pos, cp);
    // A stray byte makes no token but parts its neighbours as a space would, so nothing is read
    // across it.
    if (len == 0) {
      gap = true;
      ++pos;
      continue;
    }
    // A character that trimming removes is white space.
    if (base::trim(folded.substr(pos, len)).empty()) {
      gap = true;
    } else {
      push(TokenKind::kChar, pos, pos + len);
    }
    pos += len;
  }
  return tokens;
}

// Only a joined neighbour counts, so a number after a space starts afresh even when a digit or
// separator stands before it.
bool Tokens::inside_number(std::size_t i) const {
  if (i == 0 || i >= t_.size() || !joined(i)) return false;
  const Token& before = t_[i - 1];
  return before.kind == TokenKind::kDigits || before.text == "/" || before.text == "-" || before.text == ":" ||
         before.text == "." || before.text == "：";
}

std::optional<Read<std::int32_t>> Tokens::digits(std::size_t i, std::size_t max_len) const {
  if (i >= t_.size() || t_[i].kind != TokenKind::kDigits) return std::nullopt;
  if (max_len != 0 && t_[i].text.size() > max_len) return std::nullopt;
  auto value = parse_chinese_number(t_[i].text);
  if (!value) return std::nullopt;
  return Read<std::int32_t>{i + 1, *value};
}

// The written length is tested, not the value: "05" has two digits and "5" does not, which is how
// colon_time insists on full minutes.
std::optional<Read<std::int32_t>> Tokens::digits_exactly(std::size_t i, std::size_t len) const {
  if (i >= t_.size() || t_[i].kind != TokenKind::kDigits || t_[i].text.size() != len) return std::nullopt;
  return digits(i);
}

// Tokens are compared as successive pieces of the word, and one that differs, stands after a gap
// or is missing ends the attempt with nothing.
std::optional<std::size_t> Tokens::chars(std::size_t i, std::string_view word) const {
  std::size_t pos = 0;
  for (std::size_t k = i; pos < word.size(); ++k) {
    if (k >= t_.size() || t_[k].kind != TokenKind::kChar || (k > i && t_[k].space_before)) return std::nullopt;
    if (!word.substr(pos).starts_with(t_[k].text)) return std::nullopt;
    pos += t_[k].text.size();
    if (pos == word.size()) return k + 1;
  }
  return std::nullopt;
}

// The separator found after the year must come again after the month, so "2024-5/20" is refused.
std::optional<Read<date::local_days>> Tokens::iso_date(std::size_t i) const {
  auto year = digits_exactly(i, 4);
  if (!year || inside_number(i)) return std::nullopt;
  // The same separator twice, "-" or "/", and no gaps.
  std::string_view separator = ch(i + 1, "-") ? "-" : "/";
  if (!ch(i + 1, separator) || !ch(i + 3, separator) || !joined(i + 1) || !joined(i + 2) || !joined(i + 3) ||
      !joined(i + 4)) {
    return std::nullopt;
  }
  auto month = digits(i + 2, 2);
  auto day = digits(i + 4, 2);
  if (!month || !day) return std::nullopt;
  auto date = civil_date(year->value, month->value, day->value);
  if (!date) return std::nullopt;
  return Read<date::local_days>{i + 5, *date};
}

// The hour may have one digit or two, up to 23. A further colon and digits refuse the whole
// reading, so "7:30:15" is not taken as 7:30.
std::optional<Read<std::pair<int, int>>> Tokens::colon_time(std::size_t i,
                                                            std::span<const std::string_view> colons) const {
  auto hour = digits(i, 2);
  if (!hour || inside_number(i) || !joined(i + 1) || !joined(i + 2)) return std::nullopt;
  bool colon = false;
  for (auto c : colons) colon = colon || ch(i + 1, c);
  auto minute = digits_exactly(i + 2, 2);
  if (!colon || !minute || hour->value > 23 || minute->value > 59) return std::nullopt;
  // Seconds or more fields after the minutes: not a clock time this reads.
  if (joined(i + 3) && joined(i + 4) && t_[i + 4].kind == TokenKind::kDigits) {
    for (auto c : colons) {
      if (ch(i + 3, c)) return std::nullopt;
    }
  }
  return Read<std::pair<int, int>>{i + 3, {hour->value, minute->value}};
}

// A time on the hour has hour grain even if its minutes were written: 18:00 is the same as 18,
// while 18:30 has minute grain. The values are not checked here.
TimeOfDay clock_time(int hour, int minute) {
  return TimeOfDay{hour, minute, false, minute != 0 ? Grain::kMinute : Grain::kHour};
}

TimePoint day_point(date::local_days day) { return TimePoint{LocalDateTime(day), Grain::kDay}; }

// With next_day set, 1:30 lies 86400 + 3600 + 1800 = 91800 seconds after the midnight of day. That
// can pass the calendar's last day, hence the range check.
std::optional<TimePoint> at_time(date::local_days day, const TimeOfDay& time) {
  std::int64_t s = epoch_seconds(LocalDateTime(day)) + (time.next_day ? 86400 : 0) + time.hour * 3600 + time.minute * 60;
  auto t = in_range(s);
  if (!t) return std::nullopt;
  return TimePoint{*t, time.grain};
}

// The bounds are tested before the conversions because the date library's month and day keep only
// a small unsigned value, so a large number could wrap into a valid one. ok() then checks the
// month's length: 29 February passes in 2024 and fails in 2023.
std::optional<date::local_days> civil_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (year < static_cast<int>(date::year::min()) || year > static_cast<int>(date::year::max()) || month < 1 ||
      month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  date::year_month_day ymd{date::year(static_cast<int>(year)), date::month(static_cast<unsigned>(month)),
                           date::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::nullopt;
  return date::local_days(ymd);
}

// A negative n goes back. Days and weeks count from the midnight of today and drop the time of
// day; hours and smaller units keep it.
std::optional<TimePoint> shifted(const Reference& ref, Grain unit, std::int64_t n) {
  // n is at most 2^31 in size: every product below fits in 64 bits.
  switch (unit) {
    case Grain::kNone:
    case Grain::kSecond:
    case Grain::kMinute:
    case Grain::kHour: {
      std::int64_t factor = unit == Grain::kHour ? 3600 : unit == Grain::kMinute ? 60 : 1;
      auto t = in_range(epoch_seconds(ref.now) + n * factor);
      if (!t) return std::nullopt;
      return TimePoint{*t, unit};
    }
    case Grain::kDay:
    case Grain::kWeek: {
      // A week is seven days from today, not a step to a Monday; period_start does that.
      std::int64_t days = n * (unit == Grain::kWeek ? 7 : 1);
      auto t = in_range(epoch_seconds(LocalDateTime(ref.today)) + days * 86400);
      if (!t) return std::nullopt;
      return TimePoint{*t, unit};
    }
    case Grain::kMonth:
    case Grain::kQuarter:
    case Grain::kYear: {
      date::year_month_day today(ref.today);
      std::int64_t step = unit == Grain::kYear ? 12 : unit == Grain::kQuarter ? 3 : 1;
      // Quarters and years are moved as 3 and 12 months, so all three units share one range check
      // and one rule for short months.
      auto ym = month_from_count(month_count(today) + n * step);
      if (!ym) return std::nullopt;
      date::day last = (*ym / date::last).day();
      // The day is cut to the target month's last: one month after 31 January 2024 is 29 February,
      // and one year after 29 February 2024 is 28 February 2025.
      date::year_month_day target = *ym / std::min(today.day(), last);
      return TimePoint{LocalDateTime(date::local_days(target)), unit};
    }
  }
  return std::nullopt;
}

// Offset 0 is the period that holds today, -1 the one before. Units below a week have no start
// here and give nothing.
std::optional<TimePoint> period_start(const Reference& ref, Grain unit, int offset) {
  date::year_month_day today(ref.today);
  switch (unit) {
    case Grain::kWeek: {
      // Takes this week's Monday first and adds the offset as 64-bit seconds, so a far week is
      // refused by in_range before it becomes a date.
      auto t = in_range(epoch_seconds(LocalDateTime(weekday_in_week(ref.today, 1, 0))) +
                        static_cast<std::int64_t>(offset) * 7 * 86400);
      if (!t) return std::nullopt;
      return TimePoint{*t, unit};
    }
    case Grain::kMonth:
    case Grain::kQuarter:
    case Grain::kYear: {
      std::int64_t months = month_count(today);
      // Month counts start at a January, so multiples of 3 are quarter starts: May 2024, 24292,
      // goes down to 24291, April, and offset 1 gives 24294, July.
      if (unit == Grain::kQuarter) months = floor_div(months, 3) * 3 + static_cast<std::int64_t>(offset) * 3;
      if (unit == Grain::kYear) months = floor_div(months, 12) * 12 + static_cast<std::int64_t>(offset) * 12;
      if (unit == Grain::kMonth) months += offset;
      auto ym = month_from_count(months);
      if (!ym) return std::nullopt;
      return TimePoint{LocalDateTime(date::local_days(*ym / 1)), unit};
    }
    default: break;
  }
  return std::nullopt;
}

// Weeks run from Monday to Sunday, with weekday 0 as Sunday: (0 + 6) % 7 = 6 puts it last. From
// Wednesday 15 May 2024, Monday is the 13th and weekday 0 is the 19th.
date::local_days weekday_in_week(date::local_days today, unsigned weekday, int week_offset) {
  date::local_days monday = today - date::days(date::weekday(today).iso_encoding() - 1);
  return monday + date::days((weekday + 6) % 7) + date::days(7 * week_offset);
}

// Today itself counts, with 0 days added. The 7 keeps the unsigned subtraction from going below
// zero: from a Wednesday (3) to a Monday (1) it is (1 + 7 - 3) % 7 = 5 days.
date::local_days weekday_on_or_after(date::local_days today, unsigned weekday) {
  return today + date::days((weekday + 7 - date::weekday(today).c_encoding()) % 7);
}

}  // namespace vantorel::temporal::nl
