// vantorel_zonenamesgen: writes the Chinese names of the places whose
// clocks the zones of the time-zone database keep, as the Unicode locale
// data that ICU carries names them (its exemplar cities: 东京 for
// Asia/Tokyo, 紐約 for America/New_York), into the table lexicon/zone_names.h
// declares.
//
//   vantorel_zonenamesgen OUT.cc
//
// Simplified (zh) and traditional (zh_Hant) names both; a name ICU gives two
// zones is ambiguous and left out.
//
// And the names of the zones that span countries or regions, as the same
// data names them in English and Chinese (its metazones: "Japan Time",
// "Australian Eastern Standard Time", 日本时间, 澳大利亚东部标准时间), each with
// its reference zone and, for a standard or daylight name, the offset it
// names. A standard name without "Standard" ("Australian Eastern Time")
// names the zone too. A name two metazones give is left out. Run at build
// time only: the runtime does not link ICU.

#include <unicode/locid.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/tznames.h>
#include <unicode/uclean.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string cxx_literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A metazone's name as the parser reads it: English in lower case, a
// dash between words a space ("Hawaii-Aleutian"); Chinese as written.
std::string folded(const icu::UnicodeString& name) {
  std::string out = utf8(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = ' ';
  }
  return out;
}

struct ZoneTimeName {
  std::string zone;
  char kind;  // 'g' the zone's clocks, 's' standard, 'd' daylight
  int minutes;
  bool operator==(const ZoneTimeName&) const = default;
};

// The metazones' names in `locale` into `out`; a name given two meanings
// into `ambiguous`.
bool metazone_names(const char* locale, std::map<std::string, ZoneTimeName>& out, std::set<std::string>& ambiguous) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::TimeZoneNames> names(icu::TimeZoneNames::createInstance(icu::Locale(locale), status));
  if (U_FAILURE(status)) return false;
  std::unique_ptr<icu::StringEnumeration> metazones(names->getAvailableMetaZoneIDs(status));
  if (U_FAILURE(status)) return false;
  auto add = [&](const std::string& name, const ZoneTimeName& what) {
    if (name.empty()) return;
    auto [it, added] = out.emplace(name, what);
    if (!added && !(it->second == what)) ambiguous.insert(name);
  };
  while (const icu::UnicodeString* metazone = metazones->snext(status)) {
    icu::UnicodeString reference;
    names->getReferenceZoneID(*metazone, "001", reference);
    if (reference.isEmpty()) continue;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(reference));
    const int standard = zone->getRawOffset() / 60000;
    // A zone that keeps no daylight time now names its summer an hour on,
    // as its clocks did when it kept one.
    const int savings = zone->getDSTSavings() / 60000;
    const int daylight = standard + (savings != 0 ? savings : 60);
    const std::string area = utf8(reference);
    icu::UnicodeString generic, standard_name, daylight_name;
    names->getMetaZoneDisplayName(*metazone, UTZNM_LONG_GENERIC, generic);
    names->getMetaZoneDisplayName(*metazone, UTZNM_LONG_STANDARD, standard_name);
    names->getMetaZoneDisplayName(*metazone, UTZNM_LONG_DAYLIGHT, daylight_name);
    add(folded(generic), {area, 'g', 0});
    add(folded(standard_name), {area, 's', standard});
    if (!daylight_name.isEmpty()) add(folded(daylight_name), {area, 'd', daylight});
    // "Australian Eastern Standard Time" said as "Australian Eastern Time".
    const std::string plain = folded(standard_name);
    const std::size_t at = plain.find(" standard time");
    if (at != std::string::npos && at + 14 == plain.size()) add(plain.substr(0, at) + " time", {area, 'g', 0});
  }
  return U_SUCCESS(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vantorel_zonenamesgen OUT.cc\n";
    return 2;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::map<std::string, std::string> zone_of;  // name -> zone
  std::set<std::string> ambiguous;
  for (const char* locale : {"zh", "zh_Hant"}) {
    std::unique_ptr<icu::TimeZoneNames> names(icu::TimeZoneNames::createInstance(icu::Locale(locale), status));
    std::unique_ptr<icu::StringEnumeration> zones(
        icu::TimeZone::createTimeZoneIDEnumeration(UCAL_ZONE_TYPE_CANONICAL_LOCATION, nullptr, nullptr, status));
    if (U_FAILURE(status)) {
      std::cerr << "vantorel_zonenamesgen: ICU: " << u_errorName(status) << "\n";
      return 1;
    }
    while (const icu::UnicodeString* id = zones->snext(status)) {
      icu::UnicodeString place;
      names->getExemplarLocationName(*id, place);
      if (place.isEmpty()) continue;
      const std::string name = utf8(place), zone = utf8(*id);
      auto [it, added] = zone_of.emplace(name, zone);
      if (!added && it->second != zone) ambiguous.insert(name);
    }
    if (U_FAILURE(status)) {
      std::cerr << "vantorel_zonenamesgen: ICU: " << u_errorName(status) << "\n";
      return 1;
    }
  }
  std::map<std::string, ZoneTimeName> metazones;
  std::set<std::string> ambiguous_metazones;
  for (const char* locale : {"en", "zh", "zh_Hant"}) {
    if (!metazone_names(locale, metazones, ambiguous_metazones)) {
      std::cerr << "vantorel_zonenamesgen: ICU could not name the metazones of " << locale << "\n";
      return 1;
    }
  }
  // ICU's caches go before the exit, so that a leak checker sees none.
  u_cleanup();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "// Generated by vantorel_zonenamesgen from the locale data of ICU " << U_ICU_VERSION << ". Do not edit.\n"
      << "#include \"lexicon/zone_names.h\"\n\n"
      << "namespace vantorel::lexicon {\n\nnamespace {\n\nconstexpr ZoneName kNames[] = {\n";
  std::size_t written = 0;
  for (const auto& [name, zone] : zone_of) {
    if (ambiguous.contains(name)) continue;
    out << "    {" << cxx_literal(name) << ", " << cxx_literal(zone) << "},\n";
    ++written;
  }
  out << "};\n\nconstexpr ZoneTimeName kZoneTimes[] = {\n";
  std::size_t zone_times = 0;
  for (const auto& [name, what] : metazones) {
    if (ambiguous_metazones.contains(name)) continue;
    const char* kind = what.kind == 'g' ? "kClocks" : what.kind == 's' ? "kStandard" : "kDaylight";
    out << "    {" << cxx_literal(name) << ", " << cxx_literal(what.zone) << ", ZoneTimeName::" << kind << ", "
        << what.minutes << "},\n";
    ++zone_times;
  }
  out << "};\n\n}  // namespace\n\nstd::span<const ZoneName> chinese_zone_names() { return kNames; }\n\n"
      << "std::span<const ZoneTimeName> zone_time_names() { return kZoneTimes; }\n\n"
      << "}  // namespace vantorel::lexicon\n";
  out.close();
  if (!out || written == 0 || zone_times == 0) {
    std::cerr << "vantorel_zonenamesgen: could not write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
