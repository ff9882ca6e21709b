/*
 * Matches a phrase against one regular expression, turns the captured pieces into a month offset,
 * an ordinal and a weekday number, and computes the date from them. Each reader gives nothing when
 * it cannot read its piece, and try_resolve_calendar_compute passes that on, so a resolution is
 * built only once the date is known. parse_chinese_number serves both the month counts and the
 * ordinals. The compiled pattern is shared by all calls and not changed after its first use.
 */
#include "temporal/calendar_rule.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <re2/re2.h>

#include "base/text.h"

namespace vantorel::temporal {

namespace {

// Group 1: the period prefix; 2: the ordinal; 3: the weekday character. RE2's
// \d is ASCII only, which is all the number reader accepts anyway.
constexpr std::string_view kPattern =
    R"re(^(?:(去年|明年|今年|上个月|上個月|下个月|下個月|这个月|這個月|本月|(?:[一二三四五六七八九十两兩\d]+)(?:个|個)?(?:年|月)[前后後])的?)?(?:第)?([一二三四五六七八九十两兩\d]+|最后一?|最後一?)(?:个|個)?(?:星期|周|週)([一二三四五六日天]).*$)re";

const re2::RE2& compiled_pattern() {
  static const re2::RE2 pattern(re2::StringPiece(kPattern.data(), kPattern.size()), re2::RE2::Quiet);
  // Runs once, as the initialiser of a static local. Quiet turns off RE2's own error log, so
  // without this check a pattern that does not compile would show only as a rule that never
  // matches.
  [[maybe_unused]] static const bool checked = [] {
    if (!pattern.ok()) {
      std::fprintf(stderr, "calendar compute regex should compile: %s\n", pattern.error().c_str());
      std::abort();
    }
    return true;
  }();
  return pattern;
}

// The code points of `text`, each as its UTF-8 slice; nothing when the text
// is not valid UTF-8.
std::optional<std::vector<std::string_view>> characters(std::string_view text) {
  // The slices point into the caller's text and are valid only as long as it is.
  std::vector<std::string_view> out;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp;
    std::size_t len = base::decode_utf8_at(text, pos, cp);
    // A length of 0 has to end the loop, since pos would not move on.
    if (len == 0) return std::nullopt;
    out.push_back(text.substr(pos, len));
    pos += len;
  }
  return out;
}

// 十 is 10 here, which lets it stand as a numeral alone. 零 is listed although the pattern does not
// accept it, so it matters only to direct callers of parse_chinese_number.
std::optional<std::int32_t> digit_value(std::string_view c) {
  static constexpr std::pair<std::string_view, std::int32_t> kDigits[] = {
      {"零", 0}, {"一", 1}, {"二", 2}, {"两", 2}, {"兩", 2}, {"三", 3}, {"四", 4},
      {"五", 5}, {"六", 6}, {"七", 7}, {"八", 8}, {"九", 9}, {"十", 10}};
  for (const auto& [text, value] : kDigits) {
    if (c == text) return value;
  }
  return std::nullopt;
}

// The search resumes after the inserted text, so a replacement containing `from` is not replaced
// again. `from` must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string_view calendar_compute_pattern() { return kPattern; }

std::optional<std::int32_t> parse_chinese_number(std::string_view text) {
  // Only a text made wholly of ASCII digits is read here. A mixed one such as "2十" goes on to the
  // numerals, where "2" has no value, and gives nothing.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
    std::uint64_t value = 0;
    for (char c : text) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Above the signed range the number is unreadable rather than wrapped
      // into a negative one (which would turn an ordinal into "the last").
      if (value > 2147483647u) return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
  }
  if (text == "十") return 10;
  auto chars = characters(text);
  if (!chars || chars->empty()) return std::nullopt;
  const auto& c = *chars;
  auto value = [&](std::size_t i) { return digit_value(c[i]); };
  // 十 adds what follows it and multiplies what precedes it: 十二 is 10 + 2, 二十 is 2 * 10, and 二十三 is
  // 2 * 10 + 3.
  if (c.size() == 2 && c[0] == "十") {
    auto second = value(1);
    if (!second) return std::nullopt;
    return 10 + *second;
  }
  if (c.size() == 2 && c[1] == "十") {
    auto first = value(0);
    if (!first) return std::nullopt;
    return *first * 10;
  }
  if (c.size() == 3 && c[1] == "十") {
    auto first = value(0);
    auto third = value(2);
    if (!first || !third) return std::nullopt;
    return *first * 10 + *third;
  }
  return value(0);
}

std::optional<std::int32_t> parse_month_offset(std::string_view prefix) {
  if (prefix == "本月" || prefix == "这个月" || prefix == "這個月") return 0;
  if (prefix == "上个月" || prefix == "上個月") return -1;
  if (prefix == "下个月" || prefix == "下個月") return 1;
  // Reduces a counted prefix to its number and a final 前 or 后: 三个月前 becomes 三前, which gives sign
  // -1 and count 3, so -3. Folding the traditional characters first lets one set of comparisons
  // serve both scripts.
  std::string rest(prefix);
  replace_all(rest, "個", "个");
  replace_all(rest, "後", "后");
  // Must come before 月 is removed alone. Otherwise 十个月前 would leave 十个 as the number, which reads
  // as ten plus an unknown digit and gives nothing.
  replace_all(rest, "个月", "");
  replace_all(rest, "月", "");
  std::string_view view(rest);
  int sign = 0;
  if (view.ends_with("前")) {
    sign = -1;
    view.remove_suffix(std::string_view("前").size());
  } else if (view.ends_with("后")) {
    sign = 1;
    view.remove_suffix(std::string_view("后").size());
  } else {
    return std::nullopt;
  }
  auto count = parse_chinese_number(view);
  if (!count) return std::nullopt;
  return sign * *count;
}

std::optional<unsigned> parse_weekday(std::string_view character) {
  if (character == "日" || character == "天") return 0u;
  static constexpr std::string_view kDays[] = {"一", "二", "三", "四", "五", "六"};
  for (unsigned i = 0; i < 6; ++i) {
    if (character == kDays[i]) return i + 1;
  }
  return std::nullopt;
}

std::optional<date::year_month_day> nth_weekday_of_month(std::int64_t year, unsigned month, unsigned weekday,
                                                         std::int64_t ordinal) {
  // The year is checked while still 64 bits wide, so the cast to int below cannot change it. A
  // weekday of at most 6 keeps the modulo steps below correct.
  if (year < static_cast<int>(date::year::min()) || year > static_cast<int>(date::year::max()) || month < 1 ||
      month > 12 || weekday > 6) {
    return std::nullopt;
  }
  date::year_month ym{date::year(static_cast<int>(year)), date::month(month)};
  if (ordinal >= 1) {
    unsigned first = date::weekday(date::sys_days(ym / 1)).c_encoding();
    // Days from the 1st to the first such weekday, then whole weeks. If the 1st is a Friday (5),
    // the second Wednesday (3) is 1 + (3 + 7 - 5) % 7 + 7 = 13.
    std::int64_t day = 1 + static_cast<std::int64_t>((weekday + 7 - first) % 7) + 7 * (ordinal - 1);
    auto last = static_cast<unsigned>((ym / date::last).day());
    // No month has a sixth occurrence; stopping there also keeps the day
    // arithmetic far from overflow.
    if (ordinal > 5 || day > last) return std::nullopt;
    return ym / date::day(static_cast<unsigned>(day));
  }
  if (ordinal == -1) {
    date::sys_days last = ym / date::last;
    unsigned last_weekday = date::weekday(last).c_encoding();
    // Steps back from the month's last day. If that is a Monday (1), the last Friday (5) is (1 + 7
    // - 5) % 7 = 3 days earlier.
    return date::year_month_day(last - date::days((last_weekday + 7 - weekday) % 7));
  }
  // An ordinal of 0, as in 第0个, or one below -1 names no day.
  return std::nullopt;
}

std::optional<TemporalResolution> try_resolve_calendar_compute(std::string_view normalized_text,
                                                               const FixedOffsetDateTime& reference,
                                                               std::string_view timezone, TemporalLanguage language) {
  std::string prefix, ordinal_text, weekday_text;
  // The pattern ends in .*, so words after the weekday are accepted, as in 下个月第二个周三开会, while words
  // before the phrase prevent a match.
  if (!re2::RE2::FullMatch(re2::StringPiece(normalized_text.data(), normalized_text.size()), compiled_pattern(),
                           &prefix, &ordinal_text, &weekday_text)) {
    return std::nullopt;
  }
  // The period is optional in the pattern, so 第二个周三 alone matches with an empty prefix; without a
  // month there is nothing to count from, and the rule declines.
  if (prefix.empty()) return std::nullopt;
  // The pattern accepts year prefixes; the rule does not compute them.
  if (prefix.find("年") != std::string::npos) return std::nullopt;
  auto month_offset = parse_month_offset(prefix);
  if (!month_offset) return std::nullopt;
  std::int32_t ordinal;
  // Testing only the start covers the forms with and without 一. The -1 cannot clash with a number
  // that was read, since parse_chinese_number gives no negative values.
  if (ordinal_text.starts_with("最后") || ordinal_text.starts_with("最後")) {
    ordinal = -1;
  } else {
    auto n = parse_chinese_number(ordinal_text);
    if (!n) return std::nullopt;
    ordinal = *n;
  }
  auto weekday = parse_weekday(weekday_text);
  if (!weekday) return std::nullopt;

  // Months counted in 64 bits and carried over year ends both ways.
  date::year_month_day today(date::floor<date::days>(reference.local()));
  // Months are numbered from January of year 0, so the offset is a plain addition. For 上个月 in
  // January 2025 this is 2025 * 12 + 0 - 1 = 24299, which splits into year 2024 and month 12.
  std::int64_t months = static_cast<std::int64_t>(static_cast<int>(today.year())) * 12 +
                        (static_cast<unsigned>(today.month()) - 1) + *month_offset;
  // Rounds down for negative counts too, where plain division would round towards zero. A count of
  // -1 gives year -1 and month 12, so the month stays within 1 to 12.
  std::int64_t year = months >= 0 ? months / 12 : -((-months + 11) / 12);
  auto month = static_cast<unsigned>(months - year * 12 + 1);
  auto target = nth_weekday_of_month(year, month, *weekday, ordinal);
  // A month without a fifth such weekday gives nothing; the date does not spill into the next
  // month.
  if (!target) return std::nullopt;

  // Fields not set below keep what empty_resolution gave them.
  TemporalResolution r = empty_resolution(normalized_text, language, reference, timezone);
  LocalDateTime target_time = date::local_days(*target);
  r.matched = true;
  r.kind = TemporalKind::Date;
  r.scope = TemporalScope::CalendarCompute;
  r.target_date = format_date(target_time);
  r.target_weekday = format_weekday(target_time);
  r.matched_expression = std::string(normalized_text);
  r.calendar_compute_metadata =
      CalendarComputeMetadata{"nth_weekday_of_month", 0, *month_offset, ordinal, *weekday};
  return r;
}

}  // namespace vantorel::temporal
