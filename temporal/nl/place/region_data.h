#pragma once
// The shape of the region table that vantorel_regiongen writes at build time
// (temporal/nl/place/regiongen/main.cc says from what). Read through
// region.h; nothing else includes this.

#include <cstdint>
#include <span>
#include <string_view>

namespace vantorel::temporal::nl::place::data {

struct Country {
  std::string_view code;         // ISO 3166-1 alpha-2 ("GB")
  std::string_view english;      // CLDR's English name ("United Kingdom")
  std::string_view chinese;      // its simplified Chinese name (英国)
  std::string_view traditional;  // its traditional Chinese name (英國)
  bool month_first;              // its custom writes a month before the day in figures
  std::uint16_t first_zone;      // its zones, [first_zone, first_zone + zone_count) of country_zones()
  std::uint16_t zone_count;
};

struct Zone {
  std::string_view name;         // a zone or an alias of the database ("Australia/Sydney", "US/Eastern")
  std::uint16_t country;         // into countries()
  std::string_view subdivision;  // ISO 3166-2 code after the country's ("NSW"), or empty
};

struct Name {
  std::string_view name;  // English in lower case, Chinese as written
  std::uint16_t country;
};

// Sorted by code; the zone table's zones of each country, its main zone
// first; zones sorted by name; names sorted by bytes.
std::span<const Country> countries();
std::span<const std::string_view> country_zones();
std::span<const Zone> zones();
std::span<const Name> english_names();
std::span<const Name> chinese_names();

}  // namespace vantorel::temporal::nl::place::data
