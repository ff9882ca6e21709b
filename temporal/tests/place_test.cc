// Where a text is said: the region its zone names and what the region
// decides (the order of a date in figures, which reading a weekday beside
// one chooses, the day a holiday's name means, the phrases read), each
// class as a loop against material the rules were not made from: ICU's
// own region of each zone, the C library's locales' order of a date, two
// public holiday libraries' days (fixtures/place/holidays.tsv), a clock
// written with a colon, and the judged sets said in another region.

#include <gtest/gtest.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/uclean.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <date/date.h>

#include "base/paths.h"
#include "temporal/datetime.h"
#include "temporal/nl/place/holidays.h"
#include "temporal/nl/place/region.h"
#include "temporal/parser.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"
#include "temporal/tests/fixture.h"
#include "temporal/tests/judged.h"

namespace vantorel::temporal::tests {
namespace {

namespace place = nl::place;
using date::local_days;

constexpr const char* kSaid = "2026-12-16T10:00:00";
const local_days kToday = local_days(date::year(2026) / 12 / 16);

std::string resolve_in(std::string_view text, const std::string& zone, const std::string& at = kSaid) {
  auto reference = fixed_offset_datetime(zone, at);
  EXPECT_TRUE(reference.has_value()) << zone << " " << at;
  if (!reference) return "no reference";
  return answer(resolve_temporal(text, *reference, zone, TemporalLanguage::Unknown));
}

std::string show(local_days d) { return format_date(LocalDateTime(d)); }

std::string read_text(const std::string& path) {
  auto text = base::read_file(path);
  EXPECT_TRUE(text.has_value()) << path;
  return text.value_or("");
}

std::string icu_region(const std::string& zone) {
  char region[8] = {};
  UErrorCode status = U_ZERO_ERROR;
  icu::TimeZone::getRegion(icu::UnicodeString::fromUTF8(zone), region, sizeof region, status);
  return U_SUCCESS(status) ? std::string(region) : std::string();
}

// zone.tab's rows: zone -> country, in the file's order per country.
struct ZoneTab {
  std::map<std::string, std::string> country;
  std::map<std::string, std::vector<std::string>> zones;
};

ZoneTab zone_tab() {
  ZoneTab out;
  const std::string text = read_text(VANTOREL_ZONE_TAB);
  for (std::string_view row : rows(text)) {
    const auto f = fields(row);
    if (f.size() < 3) continue;
    out.country[std::string(f[2])] = std::string(f[0]);
    out.zones[std::string(f[0])].emplace_back(f[2]);
  }
  return out;
}

// ---- the region a zone names ----

// Every zone of the zone table names its country, as ICU's own data (CLDR's
// metazones, not the zone table) says too; every alias the database links
// names its target's; a name that is no country's zone names none.
TEST(PlaceRegion, EveryZoneNamesItsCountryAsIcuSays) {
  const ZoneTab tab = zone_tab();
  ASSERT_GT(tab.country.size(), 300u);
  int icu_agrees = 0, icu_unknown = 0;
  for (const auto& [zone, country] : tab.country) {
    const place::Region r = place::region_of_zone(zone);
    EXPECT_EQ(r.country, country) << zone;
    const std::string icu = icu_region(zone);
    if (icu.empty() || icu == "001") {
      ++icu_unknown;
      continue;
    }
    EXPECT_EQ(icu, country) << zone << ": ICU names another country";
    icu_agrees += icu == country;
  }
  // Every zone ICU knows (its aliases and old names too) that names a
  // country in ICU names the same one here (the table takes an old name's
  // country from ICU, so this holds the generator to it).
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::StringEnumeration> all(icu::TimeZone::createEnumeration(status));
  ASSERT_TRUE(U_SUCCESS(status));
  int icu_zones = 0, icu_known_here = 0;
  while (const icu::UnicodeString* id = all->snext(status)) {
    std::string zone;
    id->toUTF8String(zone);
    const std::string icu = icu_region(zone);
    if (icu.size() != 2) continue;
    ++icu_zones;
    const place::Region r = place::region_of_zone(zone);
    if (!r.known()) continue;
    ++icu_known_here;
    EXPECT_EQ(r.country, icu) << zone;
  }
  // The database's links: an alias names one of the countries that
  // zone1970.tab says its target's clocks serve.
  std::map<std::string, std::set<std::string>> served;
  const std::string zone1970 = read_text(std::filesystem::path(VANTOREL_ZONE_TAB).parent_path() / "zone1970.tab");
  for (std::string_view row : rows(zone1970)) {
    const auto f = fields(row);
    if (f.size() < 3) continue;
    for (std::string_view rest = f[0]; !rest.empty();) {
      const std::size_t comma = rest.find(',');
      served[std::string(f[2])].insert(std::string(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  int links = 0;
  const std::string tzdata = read_text(VANTOREL_TZDATA_ZI);
  for (std::string_view line : lines(tzdata)) {
    if (!line.starts_with("L ")) continue;
    const std::string_view rest = line.substr(2);
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view target = rest.substr(0, space), alias = rest.substr(space + 1);
    if (tab.country.contains(std::string(alias))) continue;
    const place::Region r = place::region_of_zone(alias);
    std::string at(target);
    // An alias of a zone of no country (GMT, UCT) names none either.
    EXPECT_EQ(r.known(), place::region_of_zone(target).known()) << alias << " -> " << target;
    // A target zone1970.tab lists under another name is left to ICU above.
    if (!served.contains(at)) continue;
    ++links;
    // Or the country ICU names (Pacific/Johnston is in the United States'
    // minor islands, whose clocks zone1970.tab lists as Honolulu's).
    EXPECT_TRUE(served.at(at).contains(std::string(r.country)) || icu_region(std::string(alias)) == r.country)
        << alias << " -> " << target << ": " << r.country;
  }
  for (std::string_view zone :
       {"UTC", "Etc/UTC", "Etc/GMT+5", "EST5EDT", "CET", "", "Mars/Olympus_Mons", "america/new_york", "US/Eastern "}) {
    EXPECT_FALSE(place::region_of_zone(zone).known()) << zone;
  }
  EXPECT_EQ(place::region_of_zone("US/Eastern"), (place::Region{"US", ""}));
  EXPECT_EQ(place::region_of_zone("Asia/Calcutta"), (place::Region{"IN", ""}));
  EXPECT_EQ(place::region_of_zone("Australia/Melbourne"), (place::Region{"AU", "VIC"}));
  EXPECT_EQ(place::region_of_zone("Australia/Canberra"), (place::Region{"AU", "NSW"}));
  EXPECT_EQ(place::region_of_zone("ROC"), (place::Region{"TW", ""}));
  std::printf(
      "regions: %zu zones of the zone table (%d as ICU says, %d unknown to ICU), %d links; "
      "%d of ICU's %d zones of a country known here\n",
      tab.country.size(), icu_agrees, icu_unknown, links, icu_known_here, icu_zones);
  u_cleanup();
}

// A country's zones and names, as the moment's readers ask them ("India
// time", 北京时间): every country of the zone table.
TEST(PlaceRegion, CountriesByTheirNamesAndZones) {
  const ZoneTab tab = zone_tab();
  for (const auto& [country, zones] : tab.zones) {
    const auto mine = place::zones_of_country(country);
    ASSERT_EQ(mine.size(), zones.size()) << country;
    for (std::size_t k = 0; k < zones.size(); ++k) EXPECT_EQ(mine[k], zones[k]) << country;
    const std::string_view name = place::english_name(country);
    ASSERT_FALSE(name.empty()) << country;
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    EXPECT_EQ(place::country_by_english_name(name), country) << name;
    EXPECT_EQ(place::country_by_english_name(upper), country) << upper;
  }
  EXPECT_TRUE(place::zones_of_country("XX").empty());
  EXPECT_EQ(place::zones_of_country("IN").front(), "Asia/Kolkata");
  EXPECT_EQ(place::zones_of_country("US").front(), "America/New_York");
  EXPECT_EQ(place::zones_of_country("CN").front(), "Asia/Shanghai");
  const std::pair<std::string_view, std::string_view> kNames[] = {
      {"india", "IN"},  {"United Kingdom", "GB"}, {"UK", "GB"},   {"united states", "US"}, {"China", "CN"},
      {"Taiwan", "TW"}, {"印度", "IN"},           {"英国", "GB"}, {"英國", "GB"},          {"美国", "US"},
      {"日本", "JP"},   {"澳大利亚", "AU"},       {"澳洲", "AU"}, {"新加坡", "SG"},
  };
  for (const auto& [name, code] : kNames) {
    auto found = place::country_by_english_name(name);
    if (!found) found = place::country_by_chinese_name(name);
    EXPECT_EQ(found, code) << name;
  }
  // A code or an ordinary word is no name.
  for (std::string_view word : {"us", "US", "in", "time", "", "the united states of nowhere"}) {
    EXPECT_FALSE(place::country_by_english_name(word).has_value()) << word;
  }
}

// ---- the order of a date in figures ----

// The C library's English locales write a date day first or month first
// (d_fmt "%d/%m/%y", "%m/%d/%Y"): the table, read from CLDR, says the same
// of each region, save South Africa, whose CLDR date is year, month, day
// (so a month first) while its C locale writes the day first.
TEST(PlaceDateOrder, TheCLibraryLocalesWriteTheOrderTheTableSays) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/i18n/locales")) {
    const std::string name = entry.path().filename().string();
    if (name.size() != 5 || !name.starts_with("en_")) continue;
    const std::string country = name.substr(3);
    std::string format;
    const std::string locale = read_text(entry.path().string());
    for (std::string_view line : lines(locale)) {
      if (line.starts_with("d_fmt")) format = std::string(line);
    }
    const std::size_t d = format.find("%d"), m = format.find("%m");
    const bool year_first = format.find("%Y") < std::min(d, m) || format.find("%y") < std::min(d, m);
    if (d == std::string::npos || m == std::string::npos || year_first || country == "ZA") continue;
    const auto order = place::numeric_date_order(place::Region{country, ""});
    EXPECT_EQ(order == place::DateOrder::kDayFirst, d < m) << name << " " << format;
    ++checked;
  }
  EXPECT_GE(checked, 10);
  EXPECT_EQ(place::numeric_date_order(place::Region{"ZA", ""}), place::DateOrder::kMonthFirst);
  EXPECT_EQ(place::numeric_date_order(place::Region{}), place::DateOrder::kMonthFirst);
  std::printf("date order: %d English locales of the C library agree\n", checked);
}

// Regions whose English locale in the C library writes the day first, and
// month first.
constexpr const char* kDayFirstZones[] = {"Europe/London", "Australia/Sydney", "Asia/Kolkata"};
constexpr const char* kMonthFirstZones[] = {"America/New_York", "America/Los_Angeles", "UTC"};

// The coming day of a month and day said without a year, from kToday.
std::optional<local_days> coming(int month, int day) {
  for (int year = 2026; year <= 2034; ++year) {
    const date::year_month_day ymd{date::year(year), date::month(month), date::day(day)};
    if (ymd.ok() && local_days(ymd) >= kToday) return local_days(ymd);
  }
  return std::nullopt;
}

bool valid(int year, int month, int day) {
  return month >= 1 && month <= 12 &&
         date::year_month_day{date::year(year), date::month(month), date::day(static_cast<unsigned>(day))}.ok();
}

// Two figures with "/" after "on", with "-" after "due", and with a year
// after a "/" or a ".": month and day in the region's order, unless only
// the other order is a date, in every region.
TEST(PlaceDateOrder, FiguresAreReadInTheRegionsOrderUnlessOnlyTheOtherIsADate) {
  int phrases = 0;
  for (bool day_first : {true, false}) {
    for (const char* zone : day_first ? kDayFirstZones : kMonthFirstZones) {
      for (int a = 1; a <= 31; ++a) {
        for (int b = 1; b <= 31; ++b) {
          int month = a, day = b;
          if (!valid(2000, a, b) || (day_first && valid(2000, b, a))) std::swap(month, day);
          if (!valid(2000, month, day)) continue;
          const std::string figures = std::to_string(a) + "/" + std::to_string(b);
          const auto next = coming(month, day);
          ASSERT_TRUE(next.has_value());
          const std::pair<std::string, std::string> kForms[] = {
              {"on " + figures, show(*next)},
              {"due " + std::to_string(a) + "-" + std::to_string(b), show(*next)},
              {figures + "/2028",
               valid(2028, month, day) ? show(local_days(date::year(2028) / month / day)) : "unmatched"},
              {std::to_string(a) + "." + std::to_string(b) + ".2027",
               valid(2027, month, day) ? show(local_days(date::year(2027) / month / day)) : "unmatched"},
          };
          for (const auto& [text, want] : kForms) {
            EXPECT_EQ(resolve_in(text, zone), want) << zone << " \"" << text << "\"";
            ++phrases;
          }
        }
      }
    }
  }
  std::printf("figures: %d phrases in day-first and month-first regions\n", phrases);
}

constexpr const char* kWeekdayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Each way a weekday is written beside a date: its full name or its first
// three letters, bare, with a dot or a comma, before the date or after it.
std::vector<std::string> weekday_forms(unsigned wd, const std::string& date) {
  const std::string full = kWeekdayNames[wd], abbreviated = full.substr(0, 3);
  std::vector<std::string> out;
  for (const std::string& name : {full, abbreviated}) {
    out.push_back(name + " " + date);
    out.push_back(name + ", " + date);
    out.push_back(date + " " + name);
    out.push_back(date + ", " + name);
  }
  out.push_back(abbreviated + ". " + date);
  out.push_back(date + " " + abbreviated + ".");
  return out;
}

// The day a month and day said without a year names from `today`: the
// coming one, or looking back the last one.
local_days yearless_from(local_days today, int month, int day, bool back) {
  const int year = static_cast<int>(date::year_month_day(today).year());
  for (int step = 0; step <= 8; ++step) {
    const date::year_month_day ymd{date::year(back ? year - step : year + step), date::month(month),
                                   date::day(static_cast<unsigned>(day))};
    if (ymd.ok() && (back ? local_days(ymd) <= today : local_days(ymd) >= today)) return local_days(ymd);
  }
  return today;
}

// Two figures up to 12 beside a weekday, in every form of both: each
// order is read as a date is (its written year, else the coming one), the
// weekday takes the one it falls on where it falls on exactly one, and the
// region's order where it falls on both or neither: it never moves the
// year nor leaves the date unread. The regions' zones are the place
// room's own for the United States (month first) and Britain and
// Australia (day first). Beside them, the opposites: the same figures with
// the weekday in another clause are read in the region's order whatever
// the weekday, and in a clause about the past each order is its last one.
TEST(PlaceDateOrder, AWeekdayChoosesBetweenTheOrdersAndMovesNoYear) {
  struct Place {
    std::string zone;
    bool day_first;
  };
  const std::vector<Place> places = {{std::string(place::zones_of_country("US").front()), false},
                                     {std::string(place::zones_of_country("GB").front()), true},
                                     {std::string(place::zones_of_country("AU").front()), true}};
  // How the figures are written: separator, a leading zero, a year.
  struct Written {
    const char* sep;
    bool zero;
    int year_digits;  // 0, 2 or 4
  };
  constexpr Written kWritten[] = {{"/", false, 0}, {"/", true, 0}, {"-", true, 0},
                                  {"/", true, 2},  {"-", true, 2}, {"/", false, 4}};
  int phrases = 0, other_order = 0, neither = 0, index = 0;
  for (const Place& at : places) {
    for (int offset = 0; offset < 365; offset += 17) {
      const local_days today = kToday + date::days(offset);
      const std::string said = show(today) + "T10:00:00";
      const int year = static_cast<int>(date::year_month_day(today).year()) + 1 + offset % 2;
      for (int a = 1; a <= 12; ++a) {
        for (int b = 1; b <= 12; ++b) {
          const Written& form = kWritten[index % std::size(kWritten)];
          auto figure = [&](int n) { return (form.zero && n < 10 ? "0" : "") + std::to_string(n); };
          std::string figures = figure(a) + form.sep + figure(b);
          if (form.year_digits == 2) figures += form.sep + std::to_string(year % 100);
          if (form.year_digits == 4) figures += form.sep + std::to_string(year);
          const auto [month, day] = at.day_first ? std::pair{b, a} : std::pair{a, b};
          auto reading = [&](int m, int d) {
            if (form.year_digits == 0) return yearless_from(today, m, d, false);
            return local_days(date::year(year) / m / d);
          };
          const local_days region = reading(month, day), other = reading(day, month);
          for (unsigned wd = 0; wd < 7; ++wd, ++index) {
            const bool fits_region = date::weekday(region).c_encoding() == wd;
            const bool fits_other = date::weekday(other).c_encoding() == wd;
            const local_days want = fits_other && !fits_region ? other : region;
            other_order += want != region;
            neither += !fits_region && !fits_other;
            const auto forms = weekday_forms(wd, figures);
            const std::string& text = forms[static_cast<std::size_t>(index) % forms.size()];
            EXPECT_EQ(resolve_in(text, at.zone, said), show(want)) << at.zone << " " << said << " \"" << text << "\"";
            ++phrases;
          }
          // The opposite: the weekday in another clause chooses nothing.
          if (a != b && index % 3 == 0) {
            const std::string text = "the form is due " + figures + " and the party is on " + kWeekdayNames[index % 7];
            auto reference = fixed_offset_datetime(at.zone, said);
            ASSERT_TRUE(reference.has_value());
            const auto found = natural_language_parser().parse(text, ParserLocale::kEnglish, *reference, at.zone);
            ASSERT_FALSE(found.empty()) << text;
            const auto* p = std::get_if<TimePoint>(&found.front().value);
            const auto* span = std::get_if<TimeInterval>(&found.front().value);
            if (!p && span && span->start) p = &*span->start;
            ASSERT_NE(p, nullptr) << text;
            EXPECT_EQ(show(local_days(date::floor<date::days>(std::get<LocalDateTime>(p->value)))), show(region))
                << at.zone << " " << said << " \"" << text << "\"";
            ++phrases;
          }
        }
      }
    }
  }
  // The rows, and a written year kept.
  EXPECT_EQ(resolve_in("fri 06/11 works for me", "Europe/London", "2027-03-26T10:00:00"), "2027-06-11");
  EXPECT_EQ(resolve_in("can you do Thursday 11/03?", "America/New_York", "2027-03-26T10:00:00"), "2027-11-03");
  EXPECT_EQ(resolve_in("Sunday 12/11 works for me", "America/New_York", "2027-03-26T10:00:00"), "2027-12-11");
  EXPECT_EQ(resolve_in("Sunday 12/11 works for me", "Europe/London", "2027-03-26T10:00:00"), "2027-11-12");
  EXPECT_EQ(resolve_in("Wed 09/06/2028", "America/New_York"), "2028-09-06");
  EXPECT_EQ(resolve_in("Wed 09/06/2028", "Europe/London"), "2028-09-06");
  EXPECT_EQ(resolve_in("Wed 09/06", "Europe/London"), "2027-06-09");
  EXPECT_EQ(resolve_in("Mon 12/07", "Europe/London"), "2027-07-12");
  EXPECT_EQ(resolve_in("Mon 12/07", "America/New_York"), "2027-07-12");
  // Figures that are a date in one order only are that date, whatever the
  // weekday beside them, in its coming year.
  EXPECT_EQ(resolve_in("fri 12/18", "America/New_York", "2026-12-23T10:00:00"), "2027-12-18");
  EXPECT_EQ(resolve_in("Fri 7/18", "Asia/Shanghai", "2013-02-12T10:00:00"), "2013-07-18");
  EXPECT_EQ(resolve_in("sat 18/12", "America/New_York"), "2026-12-18");
  // Hours beside a weekday stay hours; figures with a leading zero are a
  // date.
  EXPECT_EQ(resolve_in("thu 4-6", "America/New_York"), "2026-12-17 16:00");
  // A month written in letters keeps its rule: the nearest year where the
  // weekday is that date's.
  EXPECT_EQ(resolve_in("fri, jul 18", "America/New_York"), "2025-07-18");
  EXPECT_EQ(resolve_in("fri, jul 18", "Europe/London"), "2025-07-18");
  std::printf("weekday beside figures: %d phrases (%d in the other order, %d fitting neither)\n", phrases, other_order,
              neither);
}

// ---- holidays ----

struct HolidayRow {
  std::string zone, phrase;
  int year;
  std::string date;
};

std::vector<HolidayRow> holiday_rows() {
  std::vector<HolidayRow> out;
  const std::string text = fixture("place/holidays.tsv");
  for (std::string_view row : rows(text)) {
    const auto f = fields(row);
    if (f.size() < 4) continue;
    out.push_back(HolidayRow{std::string(f[0]), std::string(f[1]), std::stoi(std::string(f[2])), std::string(f[3])});
  }
  return out;
}

std::string with_year(const HolidayRow& r) {
  return is_chinese(r.phrase) ? std::to_string(r.year) + "年" + r.phrase : r.phrase + " " + std::to_string(r.year);
}

// Each region's days as the public holiday libraries compute them; and
// beside each, the same name said where that region's custom is not kept:
// there a name other regions keep on other days means its usual day (as
// in a text with no region), and a name only one region says still means
// that region's.
TEST(PlaceHolidays, EachRegionKeepsItsDaysAsThePublicLibrariesSay) {
  const auto all = holiday_rows();
  ASSERT_GT(all.size(), 500u);
  // (phrase, year) -> zone -> date
  std::map<std::pair<std::string, int>, std::map<std::string, std::string>> days;
  for (const auto& r : all) days[{r.phrase, r.year}][r.zone] = r.date;
  int right = 0, opposite = 0, differ = 0;
  for (const auto& r : all) {
    const std::string got = resolve_in(with_year(r), r.zone);
    EXPECT_EQ(got, r.date) << r.zone << " \"" << with_year(r) << "\"";
    right += got == r.date;
    const std::string away = r.zone == "America/New_York" ? "Europe/Paris" : "America/New_York";
    const auto& zones = days[{r.phrase, r.year}];
    const std::string there = resolve_in(with_year(r), away);
    if (auto kept = zones.find(away); kept != zones.end()) {
      EXPECT_EQ(there, kept->second) << away << " \"" << with_year(r) << "\"";
    } else {
      // The usual day, as a text said where no region is known.
      EXPECT_EQ(there, resolve_in(with_year(r), "UTC")) << away << " \"" << with_year(r) << "\"";
    }
    ++opposite;
    differ += there != r.date;
  }
  // Names that more than one region keeps on its own day differ where said.
  EXPECT_EQ(resolve_in("mother's day", "Europe/London"), "2027-03-07");
  EXPECT_EQ(resolve_in("mother's day", "America/New_York"), "2027-05-09");
  EXPECT_EQ(resolve_in("thanksgiving", "America/Toronto"), "2027-10-11");
  EXPECT_EQ(resolve_in("labour day long weekend", "Australia/Sydney"), "2027-10-04");
  EXPECT_EQ(resolve_in("兒童節", "Asia/Taipei"), "2027-04-04");
  EXPECT_EQ(resolve_in("教師節", "Asia/Taipei"), "2027-09-28");
  EXPECT_EQ(resolve_in("教师节", "Asia/Shanghai"), "2027-09-10");
  EXPECT_EQ(resolve_in("国庆节", "Asia/Shanghai"), "2027-10-01");
  EXPECT_EQ(resolve_in("father's day", "Australia/Sydney"), "2027-09-05");
  EXPECT_EQ(resolve_in("father's day", "America/Chicago"), "2027-06-20");
  // Read everywhere as the one country's day.
  EXPECT_EQ(resolve_in("the spring bank holiday", "America/New_York"), "2027-05-31");
  EXPECT_EQ(resolve_in("boxing day", "America/New_York"), "2026-12-26");
  std::printf(
      "regional holidays: %d of %zu rows as the libraries say; %d said away from their region, %d of them "
      "on another day there\n",
      right, all.size(), opposite, differ);
}

// ---- phrases ----

const local_days kWeek = local_days(date::year(2026) / 12 / 14);  // a Monday

std::string said_on(local_days d) { return show(d) + "T10:00:00"; }

local_days weekday_after(local_days today, unsigned wd) {
  local_days d = today + date::days(1);
  while (date::weekday(d).c_encoding() != wd) d += date::days(1);
  return d;
}

constexpr const char* kFullWeekdays[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

// A week or a fortnight on from a day, said on each day of a week, in every
// kind of region; beside them, a week that is numbered or a week on a thing
// names no day a week on.
TEST(PlacePhrases, AWeekOrAFortnightOnFromADay) {
  int phrases = 0;
  for (const char* zone : {"Europe/London", "Australia/Sydney", "America/New_York", "UTC"}) {
    for (int k = 0; k < 7; ++k) {
      const local_days today = kWeek + date::days(k);
      const std::string at = said_on(today);
      for (unsigned wd = 0; wd < 7; ++wd) {
        const local_days next = weekday_after(today, wd);
        const std::string name = kFullWeekdays[wd];
        EXPECT_EQ(resolve_in("see you " + name + " week", zone, at), show(next + date::days(7))) << zone << at << name;
        EXPECT_EQ(resolve_in(name + " fortnight", zone, at), show(next + date::days(14))) << zone << at << name;
        EXPECT_EQ(resolve_in("a week on " + name, zone, at), show(next + date::days(7))) << zone << at << name;
        EXPECT_EQ(resolve_in("a fortnight on " + name, zone, at), show(next + date::days(14))) << zone << name;
        // The opposite: the weekday alone, a numbered week.
        EXPECT_EQ(resolve_in("see you " + name, zone, at), show(next)) << zone << at << name;
        EXPECT_EQ(resolve_in(name + " week 3", zone, at), show(next)) << zone << at << name;
        phrases += 6;
      }
      EXPECT_EQ(resolve_in("a week today", zone, at), show(today + date::days(7)));
      EXPECT_EQ(resolve_in("a week tomorrow", zone, at), show(today + date::days(8)));
      EXPECT_EQ(resolve_in("tomorrow week", zone, at), show(today + date::days(8)));
      EXPECT_EQ(resolve_in("tomorrow fortnight", zone, at), show(today + date::days(15)));
      EXPECT_EQ(resolve_in("we spent a week on the boat", zone, at), "unmatched");
      phrases += 5;
    }
  }
  std::printf("a week on: %d phrases\n", phrases);
}

// "7.30" is the clock "7:30" where the region writes a clock so (its dates
// day first), after "at" or before its day or part of the day; elsewhere it
// is not read without am or pm. Prices, measures and versions are no clock
// anywhere.
TEST(PlacePhrases, AClockWrittenWithADotWhereTheRegionWritesOne) {
  int phrases = 0;
  for (bool dotted : {true, false}) {
    for (const char* zone : dotted ? kDayFirstZones : kMonthFirstZones) {
      for (int hour = 1; hour <= 23; ++hour) {
        for (const char* minutes : {"00", "05", "15", "30", "45"}) {
          const std::string h = std::to_string(hour);
          for (const auto& [dot, colon] :
               {std::pair{"meet at " + h + "." + minutes, "meet at " + h + ":" + minutes},
                std::pair{"the " + h + "." + minutes + " tonight", "the " + h + ":" + minutes + " tonight"},
                std::pair{h + "." + minutes + " on friday", h + ":" + minutes + " on friday"},
                std::pair{h + "." + minutes + "pm", h + ":" + minutes + "pm"}}) {
            const std::string got = resolve_in(dot, zone), want = resolve_in(colon, zone);
            const bool meridiem = dot.ends_with("pm");
            if (dotted || meridiem) {
              EXPECT_EQ(got, want) << zone << " \"" << dot << "\"";
            } else {
              EXPECT_NE(got, want) << zone << " \"" << dot << "\"";
            }
            ++phrases;
          }
        }
      }
      for (std::string_view text :
           {"it cost £7.30", "the total came to $12.50 each", "the fix is in v2.10.3", "version 3.12 is out",
            "we ran 7.30 miles", "rates rose 3.25%", "score was 6.30", "pi is about 3.14"}) {
        EXPECT_EQ(resolve_in(text, zone), "unmatched") << zone << " \"" << text << "\"";
        ++phrases;
      }
    }
  }
  std::printf("dotted clocks: %d phrases\n", phrases);
}

// Where the custom writes a clock with a dot, "H.MM" is read wherever
// "H:MM" is: by a word that bounds or books a time, in a short message, in
// a short part between commas, beside its day; with am or pm anywhere.
// Elsewhere it is no clock. Beside it, in every region, a version, a price,
// an amount, a measure, a section's number and a decimal in a long
// sentence stay no time whatever word follows them.
TEST(PlacePhrases, ADottedClockIsReadWhereAColonClockIs) {
  int phrases = 0;
  const std::vector<std::pair<std::string, std::string>> frames = {{"there by ", ""},
                                                                   {"i'll book for ", ""},
                                                                   {"from ", ""},
                                                                   {"until ", ""},
                                                                   {"doors ", ""},
                                                                   {"", " ugh"},
                                                                   {"dentist at ", " lol"},
                                                                   {"the ", " train tomorrow morning"},
                                                                   {"", " start"},
                                                                   {"a ", " start"},
                                                                   {"boxing day, ", " start"},
                                                                   {"", " kick-off friday"}};
  for (bool dotted : {true, false}) {
    for (const char* zone : dotted ? kDayFirstZones : kMonthFirstZones) {
      for (int hour = 1; hour <= 23; hour += 2) {
        for (const char* minutes : {"00", "15", "30", "45", "52"}) {
          const std::string h = std::to_string(hour);
          for (const auto& [before, after] : frames) {
            const std::string dot = before + h + "." + minutes + after, colon = before + h + ":" + minutes + after;
            const std::string got = resolve_in(dot, zone), want = resolve_in(colon, zone);
            ASSERT_NE(want, "unmatched") << colon;
            if (dotted) {
              EXPECT_EQ(got, want) << zone << " \"" << dot << "\"";
            } else {
              EXPECT_NE(got, want) << zone << " \"" << dot << "\"";
            }
            if (hour <= 11) {
              EXPECT_EQ(resolve_in(before + h + "." + minutes + "pm" + after, zone),
                        resolve_in(before + h + ":" + minutes + "pm" + after, zone))
                  << zone << " \"" << dot << "\" pm";
              ++phrases;
            }
            ++phrases;
          }
        }
      }
      for (const char* text :
           {"v4.2.1", "version 9.10 is out", "new in 3.4", "it cost £7.45", "it cost 7.45", "2.5 kg",
            "2.50 kg of flour", "we won 3.15", "the score was 6.30", "pi is about 3.14", "rates rose 3.25%",
            "set it to 0.01", "this test existed in 2.31", "if you think 2.40 is ready we should ship it right away",
            "3.19 In its resolution of 46/137 the assembly endorsed the view", "(5.30 hits, 5 required)"}) {
        for (const char* tail : {"", " lol", " tho"}) {
          EXPECT_EQ(resolve_in(std::string(text) + tail, zone), "unmatched") << zone << " \"" << text << tail << "\"";
          ++phrases;
        }
      }
    }
  }
  std::printf("dotted clocks where colon clocks are: %d phrases\n", phrases);
}

// Where the custom writes the day first, a day and month with a dot after a
// word only a date follows ("due 2.4", "save the date 15.11"), or after
// "by" or "until" where no clock can be read ("by 25.12", "until 3.4"), is
// that day; with a year ("on 3.5.2027") it is a date there too. Where the
// month is written first it is none, nor is it anywhere before a unit or a
// mark, or after "on" and "from" where versions stand as often.
TEST(PlaceDateOrder, ADayAndMonthWithADot) {
  int phrases = 0;
  for (bool day_first : {true, false}) {
    for (const char* zone : day_first ? kDayFirstZones : kMonthFirstZones) {
      for (int day = 1; day <= 31; day += 3) {
        for (int month = 1; month <= 12; ++month) {
          const auto want = coming(month, day);
          if (!want) continue;
          const std::string dm = std::to_string(day) + "." + std::to_string(month);
          for (const char* word : {"due ", "rates due ", "save the date ", "payment due "}) {
            const std::string got = resolve_in(word + dm, zone);
            if (day_first) {
              EXPECT_EQ(got, show(*want)) << zone << " \"" << word << dm << "\"";
            } else {
              EXPECT_NE(got, show(*want)) << zone << " \"" << word << dm << "\"";
            }
            ++phrases;
          }
          // "by": a date only where no clock is read.
          const bool clock = day <= 23 && month >= 10;
          const std::string by = resolve_in("by " + dm, zone);
          if (day_first && !clock) {
            EXPECT_EQ(by, show(*want)) << zone << " by " << dm;
          }
          if (!day_first) {
            EXPECT_NE(by, show(*want)) << zone << " by " << dm;
          }
          if (day_first && clock) {
            EXPECT_EQ(by, resolve_in("by " + std::to_string(day) + ":" + std::to_string(month), zone))
                << zone << " by " << dm;
          }
          if (day_first && valid(2027, month, day)) {
            const std::string y = "on " + dm + ".2027";
            EXPECT_EQ(resolve_in(y, zone), show(local_days(date::year(2027) / month / day))) << zone << " " << y;
          }
          phrases += 2;
        }
      }
      for (const char* text : {"due 2.5 kg", "the painting is 30.5\" by 20.9\" wide",
                               "raised the rate by 5.4 percentage points", "it runs on 10.2", "upgraded from 7.2"}) {
        EXPECT_EQ(resolve_in(text, zone), "unmatched") << zone << " \"" << text << "\"";
        ++phrases;
      }
    }
  }
  std::printf("a day and month with a dot: %d phrases\n", phrases);
}

// A day and its clock apart: an hour alone asked for after a comma ("friday
// works, 3?") is that day's; a clock in a short part after a comma ("boxing
// day, 4.30 start") joins the day before it. Beside them, a number asked
// for with no day, or counting a thing, is no clock.
TEST(PlacePhrases, ADayAndItsClockApart) {
  int phrases = 0;
  for (const char* zone : {"Europe/London", "Australia/Sydney", "America/New_York"}) {
    for (const char* day : {"tomorrow", "friday", "monday"}) {
      const std::string alone = resolve_in(std::string(day) + " works", zone).substr(0, 10);
      for (int hour = 1; hour <= 12; ++hour) {
        const std::string h = std::to_string(hour);
        const std::string got = resolve_in(std::string(day) + " works, " + h + "?", zone);
        EXPECT_EQ(got, resolve_in(std::string(day) + " works, " + h + " o'clock?", zone)) << zone << day << h;
        EXPECT_EQ(got.substr(0, 10), alone) << zone << day << h;
        EXPECT_EQ(resolve_in(std::string(day) + " works, " + h + " people?", zone), alone) << zone << day << h;
        EXPECT_EQ(resolve_in("how many, " + h + "?", zone), "unmatched") << zone << h;
        phrases += 4;
      }
    }
  }
  for (const char* zone : kDayFirstZones) {
    for (const char* day : {"boxing day", "christmas day", "friday", "the 10th"}) {
      for (const char* clock : {"4.30", "10.15", "7.45"}) {
        // A plural after the clock is what it counts ("5.30 hits"): "doors"
        // goes before it.
        for (const auto& [before, noun] :
             {std::pair{"", " start"}, std::pair{"", " kick-off"}, std::pair{"doors ", ""}, std::pair{"", ""}}) {
          std::string colon = clock;
          colon[colon.find('.')] = ':';
          EXPECT_EQ(resolve_in(std::string(day) + ", " + before + clock + noun, zone),
                    resolve_in(std::string(day) + ", " + before + colon + noun, zone))
              << zone << " " << day << ", " << before << clock << noun;
          ++phrases;
        }
      }
    }
  }
  std::printf("a day and its clock apart: %d phrases\n", phrases);
}

// A holiday's name before one of the things it names is no day ("the
// christmas tree", "an easter egg"); alone it is the holiday.
TEST(PlacePhrases, AHolidayBeforeTheThingsItNamesIsNoDay) {
  const std::string at = "2027-04-20T10:00:00";
  for (const char* name : {"the early may bank holiday", "the spring bank holiday", "boxing day", "easter monday",
                           "new year's day", "the summer bank holiday"}) {
    EXPECT_NE(resolve_in(name, "Europe/London", at), "unmatched") << name;
  }
  for (const char* text : {"the christmas tree", "an easter egg", "the christmas lights", "decorate christmas trees",
                           "10 themed valentine's day cards"}) {
    EXPECT_EQ(resolve_in(text, "Europe/London", at), "unmatched") << text;
  }
}

// "arvo" is the afternoon wherever it is said, beside any day; "Arvo"
// written as a name is none.
TEST(PlacePhrases, ArvoIsTheAfternoon) {
  int phrases = 0;
  for (const char* zone : {"Australia/Sydney", "America/New_York", "Europe/London"}) {
    for (const char* day : {"this", "tomorrow", "sat", "saturday", "friday", "monday", "in the", "wed", "sunday"}) {
      const std::string d = day;
      EXPECT_EQ(resolve_in(d + " arvo", zone), resolve_in(d + " afternoon", zone)) << zone << " " << day;
      EXPECT_EQ(resolve_in("see you " + d + " arvo at 3", zone), resolve_in("see you " + d + " afternoon at 3", zone))
          << zone << " " << day;
      phrases += 2;
    }
    for (std::string_view text : {"tell Arvo I said hi", "ask Arvo about it", "Arvo Part wrote it"}) {
      EXPECT_EQ(resolve_in(text, zone), "unmatched") << zone << " " << text;
      ++phrases;
    }
  }
  std::printf("arvo: %d phrases\n", phrases);
}

// ---- the same text in two regions ----

// Swaps the month and day of "YYYY-MM-DD[ HH:MM]".
std::string swapped(const std::string& a) {
  if (a.size() < 10 || a[4] != '-') return a;
  return a.substr(0, 5) + a.substr(8, 2) + "-" + a.substr(5, 2) + a.substr(10);
}

// Whether the text holds two figures of at most 12 joined by "/", "-" or
// "." (a date whose order the region decides), or a clock written with a
// dot.
bool holds_figures(std::string_view text) {
  for (std::size_t k = 0; k + 2 < text.size(); ++k) {
    const char sep = text[k + 1];
    if ((sep == '/' || sep == '-' || sep == '.') && std::isdigit(static_cast<unsigned char>(text[k])) &&
        std::isdigit(static_cast<unsigned char>(text[k + 2]))) {
      return true;
    }
  }
  return false;
}

// Every English row of the judged sets said in a month-first region
// (America/New_York) and a day-first one (America/Jamaica: the same offset
// in the winter the sets are said in, no holiday custom of its own): a text
// without figures answers the same in both; one with them answers the same
// or with its month and day swapped.
TEST(PlaceRegion, TheSameTextInADayFirstAndAMonthFirstRegion) {
  ASSERT_EQ(place::numeric_date_order(place::region_of_zone("America/Jamaica")), place::DateOrder::kDayFirst);
  int rows_read = 0, same = 0, swapped_rows = 0;
  std::vector<std::string> files;
  for (int n = 1; n <= 9; ++n) files.push_back("chat_sets/set" + std::to_string(n) + ".tsv");
  for (const char* f :
       {"chat_phrases.tsv", "chat_phrases_second.tsv", "chat_phrases_back_not_or.tsv", "chat_phrases_names.tsv",
        "chat_phrases_words.tsv", "chat_phrases_day_clock.tsv", "chat_phrases_bounds_halves.tsv"}) {
    files.push_back(f);
  }
  for (const std::string& file : files) {
    const std::string text = fixture(file);
    for (std::string_view line : rows(text)) {
      const std::string phrase(fields(line)[0]);
      if (is_chinese(phrase)) continue;
      const std::string home = resolve_in(phrase, "America/New_York");
      const std::string away = resolve_in(phrase, "America/Jamaica");
      ++rows_read;
      if (home == away) {
        ++same;
        continue;
      }
      if (holds_figures(phrase) && swapped(home).substr(5) == away.substr(std::min<std::size_t>(5, away.size()))) {
        ++swapped_rows;
        continue;
      }
      ADD_FAILURE() << file << " \"" << phrase << "\": " << home << " in New York, " << away << " in Jamaica";
    }
  }
  std::printf("two regions: %d judged English rows, %d the same, %d with month and day swapped\n", rows_read, same,
              swapped_rows);
}

}  // namespace
}  // namespace vantorel::temporal::tests
