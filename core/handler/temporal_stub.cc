/*
 * Checks a zone name against the system's zone files, parses a strict wall-clock string into a
 * time point, and writes such a point out as an unmatched JSON resolution. fixed_offset_datetime
 * makes the reference that resolve_temporal takes. Parsing goes through number and literal, which
 * share one cursor and move it past what they accept, so their calls must follow the order of the
 * text. Failures travel as plain message strings, which fixed_offset_datetime wraps with the
 * offending input.
 */
#include "core/handler/temporal_stub.h"

#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"

namespace vantorel::core::handler::temporal {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A zone name as the database spells it: relative, no "..", only the
// characters zone names use.
bool plausible_zone_name(const std::string& name) {
  // Joining a path with an absolute right-hand side drops the left one, so a leading slash would
  // make the lookup leave the zone directory.
  if (name.empty() || name.front() == '/') return false;
  // A dot is not among the accepted characters, so a name such as "zone.tab" is refused before the
  // disk is touched. The cast matters because isalnum is undefined for negative char values.
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' || c == '+')) return false;
  }
  return name.find("..") == std::string::npos;
}

bool zone_exists(const std::string& name) {
  if (!plausible_zone_name(name)) return false;
  std::error_code ec;
  // The error_code overload returns false instead of throwing when the file is missing or cannot
  // be examined. A directory such as "America" is no regular file and is refused as well.
  return fs::is_regular_file(fs::path("/usr/share/zoneinfo") / name, ec);
}

// Reads `digits` decimal digits (at least `min`, at most `max`) at `pos`.
std::expected<int, std::string> number(std::string_view text, std::size_t& pos, std::size_t min, std::size_t max) {
  std::size_t start = pos;
  // Callers ask for at most nine digits, and 999999999 still fits an int, so the sum cannot
  // overflow.
  int value = 0;
  while (pos < text.size() && pos - start < max && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  // Too few digits has two causes, told apart by where the cursor stopped. With two digits wanted,
  // "5" at the end of the text is a premature end, while "5-" is an invalid character. Digits
  // beyond `max` are left for the next step to refuse.
  if (pos - start < min) {
    return std::unexpected(std::string(pos >= text.size() ? "premature end of input" : "input contains invalid characters"));
  }
  return value;
}

// Moves the cursor only on a match.
std::expected<void, std::string> literal(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size()) return std::unexpected(std::string("premature end of input"));
  if (text[pos] != c) return std::unexpected(std::string("input contains invalid characters"));
  ++pos;
  return {};
}

// "2024-05-01T09:30:00" gives year 2024 and fields {5, 1, 9, 30, 0}. The seconds are required, and
// each field after the year takes exactly two digits.
std::expected<sys_seconds, std::string> parse_local(std::string_view text) {
  std::size_t pos = 0;
  auto y = number(text, pos, 1, 9);
  if (!y) return std::unexpected(y.error());
  int fields[5];
  constexpr std::array<char, 5> kSeparators = {'-', '-', 'T', ':', ':'};
  for (std::size_t i = 0; i < 5; ++i) {
    if (auto sep = literal(text, pos, kSeparators[i]); !sep) return std::unexpected(sep.error());
    auto v = number(text, pos, 2, 2);
    if (!v) return std::unexpected(v.error());
    fields[i] = *v;
  }
  // Nothing may follow the seconds: a closing "Z" or a fraction is an error, not ignored.
  if (pos != text.size()) return std::unexpected(std::string("trailing input"));
  year_month_day date{year(*y), month(static_cast<unsigned>(fields[0])), day(static_cast<unsigned>(fields[1]))};
  // year_month_day accepts any numbers when built; ok() is what refuses 2023-02-29 or month 13. A
  // leap second written as 60 is out of range.
  if (!date.ok() || fields[2] > 23 || fields[3] > 59 || fields[4] > 59) {
    return std::unexpected(std::string("input is out of range"));
  }
  return sys_days(date) + hours(fields[2]) + minutes(fields[3]) + seconds(fields[4]);
}

// Unknown leaves the switch for the final return, which also covers a value outside the
// enumerators.
std::string language_name(TemporalLanguage language) {
  switch (language) {
    case TemporalLanguage::En: return "En";
    case TemporalLanguage::ZhHans: return "ZhHans";
    case TemporalLanguage::ZhHant: return "ZhHant";
    case TemporalLanguage::Unknown: break;
  }
  return "Unknown";
}

}  // namespace

std::expected<FixedOffsetDateTime, std::string> fixed_offset_datetime(const std::string& timezone,
                                                                      const std::string& reference_time) {
  // The zone is checked first, so when both arguments are bad the error names the zone.
  if (!zone_exists(timezone)) {
    return std::unexpected(fmt::format("invalid timezone {}: failed to parse timezone", timezone));
  }
  auto local = parse_local(reference_time);
  if (!local) return std::unexpected(fmt::format("invalid datetime {}: {}", reference_time, local.error()));
  return FixedOffsetDateTime{*local, seconds(0)};
}

base::Json resolve_temporal(const std::string& text, const FixedOffsetDateTime& reference,
                            const std::string& timezone, TemporalLanguage language) {
  static constexpr std::array<const char*, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                            "Thursday", "Friday", "Saturday"};
  // floor rather than a truncating cast, for times before 1970: one second before the epoch
  // becomes day -1 with 23:59:59 left over, where truncation would give day 0 and a negative time
  // of day.
  auto days = floor<std::chrono::days>(reference.local);
  year_month_day date(days);
  hh_mm_ss<seconds> time(reference.local - days);
  weekday wd(days);

  base::Json out = base::Json::object();
  out["matched"] = false;
  out["kind"] = nullptr;
  out["scope"] = "Unsupported";
  out["language"] = language_name(language);
  out["normalized_query_text"] = std::string(base::trim(text));
  // Padded to fixed widths: year 987 prints as "0987". The time below is cut to hours and minutes,
  // dropping the seconds.
  out["reference_date"] = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  out["reference_time"] = fmt::format("{:02}:{:02}", time.hours().count(), time.minutes().count());
  // c_encoding counts from Sunday as 0, which is why the table starts there: 2024-05-01 encodes as
  // 3, "Wednesday".
  out["reference_weekday"] = kWeekdays[wd.c_encoding()];
  out["target_date"] = nullptr;
  out["target_time"] = nullptr;
  out["target_weekday"] = nullptr;
  out["timezone"] = timezone;
  out["target_time_is_authoritative"] = false;
  out["matched_expression"] = nullptr;
  out["calendar_compute_metadata"] = nullptr;
  return out;
}

}  // namespace vantorel::core::handler::temporal
