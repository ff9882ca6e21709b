// What a user types for "temporal.resolve": any text up to the method's
// 4,096-byte bound, in English, simplified or traditional Chinese or left to
// detection, against references at a month's and a year's end and in a zone
// with a half-hour offset. The resolution holds together (a match has a
// target and an expression cut from the text; no match has neither), and its
// JSON form, as the method writes it, reads back as the same resolution.

#include <array>
#include <string>

#include "base/json.h"
#include "base/text.h"
#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "temporal/datetime.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"

namespace vantorel::fuzz {

namespace {

using base::Json;
using temporal::TemporalResolution;

// The variant of `E` whose written name `name` is, or none.
template <typename E, std::size_t N>
std::optional<E> named(const Json& name, const std::array<E, N>& all, std::string_view (*name_of)(E)) {
  if (!name.is_string()) return std::nullopt;
  for (E e : all) {
    if (name_of(e) == name.get<std::string>()) return e;
  }
  return std::nullopt;
}

std::optional<std::string> optional_text(const Json& j) {
  if (j.is_null()) return std::nullopt;
  VANTOREL_FUZZ_CHECK(j.is_string());
  return j.get<std::string>();
}

// Reads the JSON form back, key by key; every key must be there.
TemporalResolution read_back(const Json& j) {
  static constexpr std::array kKinds = {temporal::TemporalKind::Date, temporal::TemporalKind::Time,
                                        temporal::TemporalKind::Datetime};
  static constexpr std::array kScopes = {temporal::TemporalScope::Current, temporal::TemporalScope::Relative,
                                         temporal::TemporalScope::CalendarCompute,
                                         temporal::TemporalScope::Unsupported};
  static constexpr std::array kLanguages = {temporal::TemporalLanguage::En, temporal::TemporalLanguage::ZhHans,
                                            temporal::TemporalLanguage::ZhHant, temporal::TemporalLanguage::Unknown};
  static constexpr const char* kKeys[] = {
      "matched",         "kind",           "scope",         "language",         "normalized_query_text",
      "reference_date",  "reference_time", "reference_weekday", "target_date",  "target_time",
      "target_weekday",  "timezone",       "target_time_is_authoritative", "matched_expression",
      "calendar_compute_metadata"};
  VANTOREL_FUZZ_CHECK(j.is_object() && j.size() == std::size(kKeys));
  for (const char* key : kKeys) VANTOREL_FUZZ_CHECK(j.contains(key));
  TemporalResolution r;
  VANTOREL_FUZZ_CHECK(j["matched"].is_boolean() && j["target_time_is_authoritative"].is_boolean());
  r.matched = j["matched"].get<bool>();
  if (!j["kind"].is_null()) {
    r.kind = named(j["kind"], kKinds, &temporal::kind_name);
    VANTOREL_FUZZ_CHECK(r.kind.has_value());
  }
  if (!j["scope"].is_null()) {
    r.scope = named(j["scope"], kScopes, &temporal::scope_name);
    VANTOREL_FUZZ_CHECK(r.scope.has_value());
  }
  auto language = named(j["language"], kLanguages, &temporal::language_name);
  VANTOREL_FUZZ_CHECK(language.has_value());
  r.language = *language;
  for (const char* key : {"normalized_query_text", "reference_date", "reference_time", "reference_weekday", "timezone"}) {
    VANTOREL_FUZZ_CHECK(j[key].is_string());
  }
  r.normalized_query_text = j["normalized_query_text"].get<std::string>();
  r.reference_date = j["reference_date"].get<std::string>();
  r.reference_time = j["reference_time"].get<std::string>();
  r.reference_weekday = j["reference_weekday"].get<std::string>();
  r.timezone = j["timezone"].get<std::string>();
  r.target_date = optional_text(j["target_date"]);
  r.target_time = optional_text(j["target_time"]);
  r.target_weekday = optional_text(j["target_weekday"]);
  r.target_time_is_authoritative = j["target_time_is_authoritative"].get<bool>();
  r.matched_expression = optional_text(j["matched_expression"]);
  const Json& m = j["calendar_compute_metadata"];
  if (!m.is_null()) {
    VANTOREL_FUZZ_CHECK(m.is_object() && m.size() == 5 && m["kind"].is_string());
    temporal::CalendarComputeMetadata meta;
    meta.kind = m["kind"].get<std::string>();
    meta.year_offset = m["year_offset"].get<std::int32_t>();
    meta.month_offset = m["month_offset"].get<std::int32_t>();
    meta.ordinal = m["ordinal"].get<std::int32_t>();
    meta.weekday = m["weekday"].get<std::uint32_t>();
    r.calendar_compute_metadata = meta;
  }
  return r;
}

}  // namespace

void temporal_text(std::string_view input) {
  // The first byte picks the reference and the language; the rest is the
  // text, which the method takes only as valid UTF-8 within its bound.
  if (input.empty()) return;
  const auto pick = static_cast<unsigned char>(input.front());
  const std::string_view text = input.substr(1);
  if (text.size() > temporal::kMaxTextBytes || !base::is_valid_utf8(text)) return;
  static constexpr std::pair<const char*, const char*> kReferences[] = {
      {"Asia/Shanghai", "2024-05-15T09:30:00"},
      {"Asia/Shanghai", "2024-12-31T23:59:59"},
      {"America/New_York", "2024-01-31T00:00:00"},
      {"Asia/Kolkata", "2023-02-28T12:00:00"},
  };
  static constexpr temporal::TemporalLanguage kLanguages[] = {
      temporal::TemporalLanguage::Unknown, temporal::TemporalLanguage::En, temporal::TemporalLanguage::ZhHans,
      temporal::TemporalLanguage::ZhHant};
  const auto& [zone, time] = kReferences[pick % std::size(kReferences)];
  auto reference = temporal::fixed_offset_datetime(zone, time);
  VANTOREL_FUZZ_CHECK(reference.has_value());
  const TemporalResolution r =
      temporal::resolve_temporal(text, *reference, zone, kLanguages[(pick / 4) % std::size(kLanguages)]);

  VANTOREL_FUZZ_CHECK(r.scope.has_value());
  VANTOREL_FUZZ_CHECK(r.normalized_query_text.size() <= text.size());
  if (r.matched) {
    VANTOREL_FUZZ_CHECK(r.kind && r.target_date && r.target_weekday && r.matched_expression);
    VANTOREL_FUZZ_CHECK(r.scope != temporal::TemporalScope::Unsupported);
    VANTOREL_FUZZ_CHECK(r.target_time_is_authoritative == r.target_time.has_value());
    if (!r.calendar_compute_metadata) {
      VANTOREL_FUZZ_CHECK(r.normalized_query_text.find(*r.matched_expression) != std::string::npos);
    }
  } else {
    VANTOREL_FUZZ_CHECK(!r.kind && !r.target_date && !r.target_time && !r.target_weekday && !r.matched_expression);
    VANTOREL_FUZZ_CHECK(r.scope == temporal::TemporalScope::Unsupported && !r.target_time_is_authoritative);
  }

  Json written;
  to_json(written, r);
  auto again = base::parse_strict(base::dump(written));
  VANTOREL_FUZZ_CHECK(again.has_value());
  VANTOREL_FUZZ_CHECK(read_back(*again) == r);
}

}  // namespace vantorel::fuzz
