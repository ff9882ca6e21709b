#pragma once
// Where a text is said: the region the reference's zone names. A zone of the
// time-zone database names a country (the database's zone table; an alias
// such as "US/Eastern" or "Asia/Calcutta" names its zone's), and where the
// table's comment says so one of its subdivisions ("Australia/Melbourne" is
// Victoria, AU-VIC). A zone that names no country (UTC, Etc/GMT+5, a
// name the database does not hold) gives no region: the parser then keeps
// its defaults (a date in figures month first, the holidays' usual days).
//
// The table is made at build time from tzdata, iso-codes and ICU's CLDR
// data (regiongen/main.cc) and embedded: nothing is read at run time.

#include <optional>
#include <span>
#include <string_view>

namespace vantorel::temporal::nl::place {

struct Region {
  std::string_view country;      // ISO 3166-1 alpha-2 ("AU"); empty when unknown
  std::string_view subdivision;  // ISO 3166-2 code after the country's ("VIC"); often empty
  bool known() const { return !country.empty(); }
  // Whether it is `country`, and when `subdivision` is given also that one.
  bool is(std::string_view c, std::string_view s = {}) const { return country == c && (s.empty() || subdivision == s); }
  friend bool operator==(const Region&, const Region&) = default;
};

// The region a zone names (an exact name of the database); none for any other.
Region region_of_zone(std::string_view zone);

// The order a region's custom writes a month and a day in figures, as CLDR
// records it for the region's English (or, where CLDR has no English of the
// region, for its likely language): month first in the United States and
// the few places that write so, day first elsewhere. No region: month first.
enum class DateOrder : unsigned char { kMonthFirst, kDayFirst };
DateOrder numeric_date_order(const Region& region);

// The zones of a country by its ISO 3166-1 code, its main zone first
// ("IN": Asia/Kolkata); none for a code the table does not hold.
std::span<const std::string_view> zones_of_country(std::string_view country);

// A country by its English name as CLDR writes it, whole or short, in any
// letter case ("India", "united kingdom", "UK", "Hong Kong"), or by its
// Chinese name, simplified or traditional (印度, 英国, 英國): its ISO code.
std::optional<std::string_view> country_by_english_name(std::string_view name);
std::optional<std::string_view> country_by_chinese_name(std::string_view name);

// A country's English name ("India"); empty for an unknown code.
std::string_view english_name(std::string_view country);

}  // namespace vantorel::temporal::nl::place
