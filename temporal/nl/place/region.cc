/*
 * Answers questions about countries and zones by searching the sorted tables that the generator
 * embeds. Zone and name rows hold an index into the country table, so those lookups end there,
 * while lookups that start from a country code search that table first. A miss gives an empty
 * result or the default order, not an error.
 */
#include "temporal/nl/place/region.h"

#include <algorithm>
#include <string>

#include "temporal/nl/place/region_data.h"

namespace vantorel::temporal::nl::place {

namespace {

const data::Country* country_of(std::string_view code) {
  const auto all = data::countries();
  // Binary search needs the table in byte order of the code; the generator gets that order from a
  // std::map keyed by code.
  auto it = std::lower_bound(all.begin(), all.end(), code,
                             [](const data::Country& c, std::string_view key) { return c.code < key; });
  return it != all.end() && it->code == code ? &*it : nullptr;
}

std::optional<std::string_view> named(std::span<const data::Name> names, std::string_view name) {
  auto it = std::lower_bound(names.begin(), names.end(), name,
                             [](const data::Name& n, std::string_view key) { return n.name < key; });
  // lower_bound gives the first name not below the key, so a near miss must be ruled out by
  // equality.
  if (it == names.end() || it->name != name) return std::nullopt;
  return data::countries()[it->country].code;
}

}  // namespace

Region region_of_zone(std::string_view zone) {
  const auto all = data::zones();
  auto it = std::lower_bound(all.begin(), all.end(), zone,
                             [](const data::Zone& z, std::string_view key) { return z.name < key; });
  if (it == all.end() || it->name != zone) return {};
  return Region{data::countries()[it->country].code, it->subdivision};
}

DateOrder numeric_date_order(const Region& region) {
  const data::Country* c = region.known() ? country_of(region.country) : nullptr;
  return c && !c->month_first ? DateOrder::kDayFirst : DateOrder::kMonthFirst;
}

std::span<const std::string_view> zones_of_country(std::string_view country) {
  const data::Country* c = country_of(country);
  if (!c) return {};
  return data::country_zones().subspan(c->first_zone, c->zone_count);
}

// "UK" folds to "uk" and can match GB, but "US" finds nothing: the generator drops names equal to
// their own country's code.
std::optional<std::string_view> country_by_english_name(std::string_view name) {
  // Names are short: one that is not is no country's.
  if (name.size() > 64) return std::nullopt;
  std::string key(name);
  // Folds ASCII letters only, as the generator does for its keys; other UTF-8 bytes must match
  // exactly.
  std::transform(key.begin(), key.end(), key.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return named(data::english_names(), key);
}

std::optional<std::string_view> country_by_chinese_name(std::string_view name) {
  return named(data::chinese_names(), name);
}

std::string_view english_name(std::string_view country) {
  const data::Country* c = country_of(country);
  return c ? c->english : std::string_view();
}

}  // namespace vantorel::temporal::nl::place
