#pragma once
// Where and when a perturbed phrase is said, computed without the parser:
// a zone's offsets and changes of daylight saving from the date library's
// zone database, and a region's custom for a numeric date from CLDR through
// ICU (the region a zone names, and the short date pattern of English
// there).

#include <gtest/gtest.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>
#include <date/tz.h>

#include "temporal/datetime.h"
#include "temporal/resolution.h"
#include "temporal/tests/metamorphic_material.h"

namespace vantorel::temporal::metamorphic {

// "YYYY-MM-DD HH:MM" (an answer) or "YYYY-MM-DDTHH:MM:SS" (a moment said)
// as a wall-clock time.
inline std::optional<LocalDateTime> wall_clock(const std::string& text) {
  if (text.size() == 16 && text[10] == ' ') {
    auto t = parse_local(text.substr(0, 10) + "T" + text.substr(11) + ":00");
    return t ? std::optional(*t) : std::nullopt;
  }
  auto t = parse_local(text);
  return t ? std::optional(*t) : std::nullopt;
}

inline std::string answer_text(LocalDateTime t) { return format_date(t) + " " + format_time(t); }

// The instant a wall-clock time names in `zone`; nothing where the zone's
// clocks show it twice or skip it.
inline std::optional<date::sys_seconds> instant_of(LocalDateTime t, const std::string& zone) {
  const date::time_zone* z = date::locate_zone(zone);
  if (z->get_info(t).result != date::local_info::unique) return std::nullopt;
  return z->to_sys(t);
}

inline LocalDateTime wall_clock_at(date::sys_seconds instant, const std::string& zone) {
  return date::locate_zone(zone)->to_local(instant);
}

// An answer read on the clocks of `from`, told on the clocks of `to`.
inline std::optional<std::string> converted(const std::string& answer, const std::string& from, const std::string& to) {
  const auto t = wall_clock(answer);
  if (!t) return std::nullopt;
  const auto instant = instant_of(*t, from);
  if (!instant) return std::nullopt;
  return answer_text(wall_clock_at(*instant, to));
}

// The answers a clock of `answer` said in zone `named` may take, told on the
// clocks of `zone`, for a phrase said at `said` (local to `zone`): the same
// day and clock read in the named zone; and where the day is the one said
// or either beside it (a clock with no day named may be meant), also the
// first such clock in the named zone from the moment said on and the last
// one before it, as the phrase looks forward or back; a clock written
// without am or pm and at most 12 comes round every 12 hours.
inline std::vector<std::string> zoned_answers(const std::string& answer, const std::string& named,
                                              const std::string& zone, const std::string& said, bool twelve_hour_dial) {
  std::vector<std::string> out;
  const auto t = wall_clock(answer);
  const auto at = wall_clock(said);
  if (!t || !at || answer.size() != 16) return out;
  const auto same_day = converted(answer, named, zone);
  if (!same_day) return out;
  out.push_back(*same_day);
  const auto now = instant_of(*at, zone);
  const auto day = date::floor<date::days>(*t), said_day = date::floor<date::days>(*at);
  if (!now || date::abs(day - said_day) > date::days(1)) return out;
  // A clock on the twelve-hour dial may be the next one on the dial, or
  // keep the half of the day the unperturbed answer gave it ("dinner at
  // 6:30" is in the evening wherever the clock is read).
  std::vector<int> steps = {24};
  if (twelve_hour_dial) steps.push_back(12);
  for (const int hours : steps) {
    std::optional<date::sys_seconds> next, last;
    const auto step = std::chrono::hours(hours);
    for (int k = -4; k <= 4; ++k) {
      const auto candidate = instant_of(*t + k * step, named);
      if (!candidate) continue;
      if (*candidate >= *now && (!next || *candidate < *next)) next = candidate;
      if (*candidate <= *now && (!last || *candidate > *last)) last = candidate;
    }
    for (const auto& c : {next, last}) {
      if (c) out.push_back(answer_text(wall_clock_at(*c, zone)));
    }
  }
  return out;
}

// The local day in `zone` of its first change of UTC offset after the
// wall-clock time `at` there, within two years; nothing for a zone that
// keeps one offset.
inline std::optional<date::local_days> next_offset_change(const std::string& zone, const std::string& at) {
  const auto t = wall_clock(at);
  if (!t) return std::nullopt;
  const date::time_zone* z = date::locate_zone(zone);
  auto instant = z->to_sys(*t, date::choose::earliest);
  const auto offset = z->get_info(instant).offset;
  const auto limit = instant + date::days(731);
  while (instant < limit) {
    const date::sys_info info = z->get_info(instant);
    if (info.offset != offset) return date::floor<date::days>(z->to_local(info.begin));
    if (info.end >= limit) break;
    instant = info.end;
  }
  return std::nullopt;
}

// A region's custom for an English numeric date such as 3/4, from CLDR
// through ICU: the region of the zone (the zone database's country), the
// English locale CLDR keeps for it, and which of month and day its short
// date pattern writes first. Nothing where CLDR keeps no English locale for
// the region.
enum class DateOrder { MonthFirst, DayFirst };

struct Custom {
  std::string region;
  std::optional<DateOrder> order;
};

inline Custom english_custom(const std::string& zone) {
  Custom out;
  UErrorCode status = U_ZERO_ERROR;
  char region[8] = {};
  icu::TimeZone::getRegion(icu::UnicodeString::fromUTF8(zone), region, sizeof region, status);
  if (U_FAILURE(status)) return out;
  out.region = region;
  const std::string name = "en_" + out.region;
  int32_t count = 0;
  const icu::Locale* available = icu::Locale::getAvailableLocales(count);
  bool kept = false;
  for (int32_t i = 0; i < count && !kept; ++i) kept = name == available[i].getName();
  if (!kept) return out;
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateInstance(icu::DateFormat::kShort, icu::Locale("en", region)));
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
  if (simple == nullptr) return out;
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  std::string text;
  pattern.toUTF8String(text);
  const std::size_t month = text.find('M'), day = text.find('d');
  if (month == std::string::npos || day == std::string::npos) return out;
  out.order = month < day ? DateOrder::MonthFirst : DateOrder::DayFirst;
  return out;
}

// Two zones whose clocks agree at every moment and whose regions write a
// numeric date in opposite orders: the Bahamas keep New York's offsets,
// Queensland and Guam both keep UTC+10 all year. Checked by
// Metamorphic.RegionPairsDifferOnlyInTheirCustom.
struct RegionPair {
  const char* name;         // the perturbation's name
  const char* month_first;  // a zone of a region that writes 12/3 for 3 December
  const char* day_first;    // a zone of a region that writes 3/12 for it
};

inline constexpr RegionPair kRegionPairs[] = {
    {"said at Nassau beside New York", "America/New_York", "America/Nassau"},
    {"said at Brisbane beside Guam", "Pacific/Guam", "Australia/Brisbane"},
};

// A numeric date of a phrase: a/b or a/b/y (or with dashes), standing alone
// (no digit, '/', '-', ':' or '.' touching it).
struct NumericDate {
  int first = 0, second = 0;
  std::optional<int> year;
};

inline std::vector<NumericDate> numeric_dates(std::string_view p) {
  std::vector<NumericDate> out;
  auto digits = [&](std::size_t& i) {
    const std::size_t start = i;
    int value = 0;
    while (i < p.size() && p[i] >= '0' && p[i] <= '9' && i - start < 5) value = value * 10 + (p[i++] - '0');
    return std::pair(value, i - start);
  };
  auto touches = [&](std::size_t i) {
    return i < p.size() &&
           (std::isdigit(static_cast<unsigned char>(p[i])) || p[i] == '/' || p[i] == '-' || p[i] == ':' || p[i] == '.');
  };
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(p[i]))) continue;
    if (i > 0 && (touches(i - 1) || std::isalpha(static_cast<unsigned char>(p[i - 1])))) {
      while (i < p.size() && std::isdigit(static_cast<unsigned char>(p[i]))) ++i;
      continue;
    }
    std::size_t j = i;
    const auto [a, na] = digits(j);
    // Slashes or dashes, the same one twice where a year follows.
    if (na > 2 || j >= p.size() || (p[j] != '/' && p[j] != '-')) {
      i = j;
      continue;
    }
    const char separator = p[j++];
    const auto [b, nb] = digits(j);
    NumericDate d{a, b, std::nullopt};
    bool ok = nb >= 1 && nb <= 2;
    if (ok && j < p.size() && p[j] == separator) {
      ++j;
      const auto [y, ny] = digits(j);
      ok = ny == 2 || ny == 4;
      d.year = ny == 2 ? 2000 + y : y;
    }
    if (ok && !touches(j)) out.push_back(d);
    i = j;
  }
  return out;
}

// The weekday a phrase names by its English name or a short form of it
// (0 Sunday .. 6 Saturday), where it names exactly one.
inline std::optional<unsigned> named_weekday(std::string_view phrase) {
  static const std::vector<std::pair<std::vector<std::string>, unsigned>> kNames = {
      {{"sunday", "sun"}, 0},
      {{"monday", "mon"}, 1},
      {{"tuesday", "tue", "tues"}, 2},
      {{"wednesday", "wed"}, 3},
      {{"thursday", "thu", "thur", "thurs"}, 4},
      {{"friday", "fri"}, 5},
      {{"saturday", "sat"}, 6},
  };
  std::optional<unsigned> found;
  for (const std::string& w : words_of(phrase)) {
    for (const auto& [names, day] : kNames) {
      if (std::find(names.begin(), names.end(), w) == names.end()) continue;
      if (found && *found != day) return std::nullopt;
      found = day;
    }
  }
  return found;
}

// The day `month`/`day` takes said on `said`: in `year` where given, else
// the first on or after the day said, or the last on or before it where the
// answer looks back.
inline date::year_month_day reading(unsigned month, unsigned day, std::optional<int> year, date::sys_days said,
                                    bool back) {
  if (year) return date::year{*year} / date::month{month} / date::day{day};
  const int now = static_cast<int>(date::year_month_day{said}.year());
  for (int step = 0; step <= 1; ++step) {
    const date::year_month_day c = date::year{back ? now - step : now + step} / date::month{month} / date::day{day};
    if (c.ok() && (back ? date::sys_days{c} <= said : date::sys_days{c} >= said)) return c;
  }
  return date::year{now} / date::month{month} / date::day{day};
}

// What a phrase answered `month_first` in a region that writes the month
// first answers in one that writes the day first, said on `said_day`
// (YYYY-MM-DD): where the answer's day is a numeric date of the phrase that
// fits both orders, that date read day first, unless a weekday the phrase
// names fits only the other reading; any other answer is the same.
inline std::string day_first_answer(std::string_view phrase, const std::string& month_first,
                                    const std::string& said_day) {
  if (month_first.size() < 10 || month_first == "unmatched") return month_first;
  const auto answer_day = date::floor<date::days>(*wall_clock(month_first.substr(0, 10) + "T00:00:00"));
  const date::year_month_day got{date::sys_days{answer_day.time_since_epoch()}};
  const auto said = date::sys_days{date::floor<date::days>(*wall_clock(said_day + "T00:00:00")).time_since_epoch()};
  const bool back = date::sys_days{got} < said;
  for (const NumericDate& d : numeric_dates(phrase)) {
    if (d.first < 1 || d.second < 1 || d.first > 12 || d.second > 12 || d.first == d.second) continue;
    const auto m = static_cast<unsigned>(d.first), n = static_cast<unsigned>(d.second);
    const bool read_month_first = got.month() == date::month{m} && got.day() == date::day{n};
    const bool read_day_first = got.month() == date::month{n} && got.day() == date::day{m};
    if (!read_month_first && !read_day_first) continue;
    const date::year_month_day as_month_first = reading(m, n, d.year, said, back);
    const date::year_month_day as_day_first = reading(n, m, d.year, said, back);
    date::year_month_day chosen = as_day_first;
    if (const auto w = named_weekday(phrase)) {
      const bool fits_m = date::weekday{date::sys_days{as_month_first}}.c_encoding() == *w;
      const bool fits_d = date::weekday{date::sys_days{as_day_first}}.c_encoding() == *w;
      if (fits_m && !fits_d) chosen = as_month_first;
    }
    return format_date(LocalDateTime{date::sys_days{chosen}.time_since_epoch()}) + month_first.substr(10);
  }
  return month_first;
}

}  // namespace vantorel::temporal::metamorphic
