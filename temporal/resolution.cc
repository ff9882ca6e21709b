/*
 * Turns wall-clock times and enumerations into the strings a resolution carries, and a resolution
 * into JSON. empty_resolution fills the reference fields through the three format functions;
 * resolve_temporal copies that record, adds the target fields and asks same_temporal_bucket for
 * the scope. The formats and the comparison split a time through day_of. No state is kept between
 * calls.
 */
#include "temporal/resolution.h"

#include <array>

#include <date/iso_week.h>
#include <fmt/format.h>

namespace vantorel::temporal {

namespace {

using Json = base::Json;

// Floors rather than truncates, so a time before 1970 keeps its own day: 1969-12-31 23:00 is one
// hour before the epoch, and rounding toward zero would move it to 1970-01-01.
date::local_days day_of(LocalDateTime t) { return date::floor<date::days>(t); }

template <typename T>
Json or_null(const std::optional<T>& value) {
  // Both branches are spelled as Json because the conditional needs one common type.
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// Datetime breaks out to the final return, which also catches a number outside the enumeration;
// without a default label a compiler can still warn of an unhandled enumerator. The two functions
// below work alike.
std::string_view kind_name(TemporalKind kind) {
  switch (kind) {
    case TemporalKind::Date: return "Date";
    case TemporalKind::Time: return "Time";
    case TemporalKind::Datetime: break;
  }
  return "Datetime";
}

std::string_view scope_name(TemporalScope scope) {
  switch (scope) {
    case TemporalScope::Current: return "Current";
    case TemporalScope::Relative: return "Relative";
    case TemporalScope::CalendarCompute: return "CalendarCompute";
    case TemporalScope::Unsupported: break;
  }
  return "Unsupported";
}

std::string_view language_name(TemporalLanguage language) {
  switch (language) {
    case TemporalLanguage::En: return "En";
    case TemporalLanguage::ZhHans: return "ZhHans";
    case TemporalLanguage::ZhHant: return "ZhHant";
    case TemporalLanguage::Unknown: break;
  }
  return "Unknown";
}

void to_json(Json& out, const CalendarComputeMetadata& m) {
  out = Json::object();
  out["kind"] = m.kind;
  out["year_offset"] = m.year_offset;
  out["month_offset"] = m.month_offset;
  out["ordinal"] = m.ordinal;
  out["weekday"] = m.weekday;
}

void to_json(Json& out, const TemporalResolution& r) {
  out = Json::object();
  out["matched"] = r.matched;
  out["kind"] = r.kind ? Json(kind_name(*r.kind)) : Json(nullptr);
  out["scope"] = r.scope ? Json(scope_name(*r.scope)) : Json(nullptr);
  out["language"] = language_name(r.language);
  out["normalized_query_text"] = r.normalized_query_text;
  out["reference_date"] = r.reference_date;
  out["reference_time"] = r.reference_time;
  out["reference_weekday"] = r.reference_weekday;
  out["target_date"] = or_null(r.target_date);
  out["target_time"] = or_null(r.target_time);
  out["target_weekday"] = or_null(r.target_weekday);
  out["timezone"] = r.timezone;
  out["target_time_is_authoritative"] = r.target_time_is_authoritative;
  out["matched_expression"] = or_null(r.matched_expression);
  out["calendar_compute_metadata"] = or_null(r.calendar_compute_metadata);
}

// Leaves kind and the targets unset, so to_json writes them as null, while scope is set and
// appears as "Unsupported".
TemporalResolution empty_resolution(std::string_view normalized_text, TemporalLanguage language,
                                    const FixedOffsetDateTime& reference, std::string_view timezone) {
  TemporalResolution r;
  r.matched = false;
  r.scope = TemporalScope::Unsupported;
  r.language = language;
  r.normalized_query_text = std::string(normalized_text);
  LocalDateTime local = reference.local();
  r.reference_date = format_date(local);
  r.reference_time = format_time(local);
  r.reference_weekday = format_weekday(local);
  r.timezone = std::string(timezone);
  return r;
}

// The sign is written apart from the padding because a width of four would count it: year -5 gives
// "-0005", not "-005".
std::string format_date(LocalDateTime t) {
  date::year_month_day ymd(day_of(t));
  int y = static_cast<int>(ymd.year());
  // strftime's %Y: at least four digits, a sign only for years before 0.
  std::string year = y < 0 ? fmt::format("-{:04}", -y) : fmt::format("{:04}", y);
  return fmt::format("{}-{:02}-{:02}", year, static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::string format_time(LocalDateTime t) {
  // Subtracting the floored day leaves the time since midnight, which is never negative. Seconds
  // are dropped, not rounded: 10:59:59 gives "10:59".
  date::hh_mm_ss<std::chrono::seconds> time(t - day_of(t));
  return fmt::format("{:02}:{:02}", time.hours().count(), time.minutes().count());
}

std::string format_weekday(LocalDateTime t) {
  // Our own table: the names must not follow the process's locale.
  static constexpr std::array<const char*, 7> kNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                        "Thursday", "Friday", "Saturday"};
  // c_encoding counts from 0 for Sunday to 6 for Saturday, so the table must keep that order.
  return kNames[date::weekday(day_of(t)).c_encoding()];
}

bool same_temporal_bucket(LocalDateTime a, LocalDateTime b, Grain grain) {
  using std::chrono::hours;
  using std::chrono::minutes;
  date::year_month_day da(day_of(a));
  date::year_month_day db(day_of(b));
  switch (grain) {
    case Grain::kNone:
    case Grain::kSecond: return a == b;
    case Grain::kMinute: return date::floor<minutes>(a) == date::floor<minutes>(b);
    case Grain::kHour: return date::floor<hours>(a) == date::floor<hours>(b);
    case Grain::kDay: return day_of(a) == day_of(b);
    // The ISO year can differ from the calendar year, so da and db are no use here: 2026-12-31 and
    // 2027-01-01 both lie in week 53 of 2026.
    case Grain::kWeek: {
      iso_week::year_weeknum_weekday wa(day_of(a));
      iso_week::year_weeknum_weekday wb(day_of(b));
      return wa.year() == wb.year() && wa.weeknum() == wb.weeknum();
    }
    case Grain::kMonth: return da.year() == db.year() && da.month() == db.month();
    case Grain::kQuarter:
      // Months 1 to 3 give 0 and 4 to 6 give 1, so March and April differ.
      return da.year() == db.year() &&
             (static_cast<unsigned>(da.month()) - 1) / 3 == (static_cast<unsigned>(db.month()) - 1) / 3;
    case Grain::kYear: return da.year() == db.year();
  }
  return false;
}

}  // namespace vantorel::temporal
