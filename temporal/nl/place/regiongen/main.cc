// vantorel_regiongen: writes the table of regions the date parser embeds
// (temporal/nl/place/region.h): which country, and where the zone table
// says so which of its subdivisions, each zone of the time-zone database
// names; each country's zones, its names in English and Chinese, and the
// order in which its custom writes a date in figures.
//
//   vantorel_regiongen ZONE.TAB TZDATA.ZI ISO3166-2.JSON OUT.cc
//
// ZONE.TAB (tzdata's zone.tab) gives each zone its country and the comment
// that may name its subdivision, the country's main zone first; TZDATA.ZI
// (the database's compiled-in source) gives the links, so an alias
// ("US/Eastern", "Asia/Calcutta") names a country too (CLDR's for an old
// name, else that of the zone it stands for); ISO3166-2.JSON (Debian's iso-codes) gives the subdivisions' names
// that a comment starts with ("New South Wales (most areas)" is AU-NSW).
// ICU gives the rest from CLDR: the countries' display names, and the
// order of a month and a day in figures, read from the pattern of the
// skeleton "Md" in the country's English locale, or where CLDR has none in
// the locale of the country's likely language, or else in the English of
// the world (day first). A zone that names no country (UTC, Etc/GMT+5,
// EST5EDT) is left out: it gives no region.
//
// Any input that cannot be read or holds a line of the wrong shape stops
// the build with the file and the reason.

#include <unicode/dtptngen.h>
#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/uclean.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "vantorel_regiongen: " << what << "\n";
  std::exit(1);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = line.find(sep, start);
    out.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// A C++ string literal of UTF-8 text (written as it is: the sources are
// UTF-8).
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) fail("a control character in a name: " + std::string(s));
    out += c;
  }
  out += '"';
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

struct Zone {
  std::string country;
  std::string subdivision;  // ISO 3166-2 code after the country's ("NSW"), or empty
};

struct Country {
  std::vector<std::string> zones;  // zone.tab's, in its order (the main one first)
  std::string english, english_short, chinese, chinese_short, traditional, traditional_short;
  bool month_first = false;
  std::string order_from;  // the locale whose pattern decided the order
};

// Whether the pattern of a month and a day puts the month first ("M/d",
// "MM-dd", "d/M", "d.M."): the first of the two fields outside quotes.
std::optional<bool> month_first_in(const std::string& pattern) {
  bool quoted = false;
  for (char c : pattern) {
    if (c == '\'') quoted = !quoted;
    if (quoted) continue;
    if (c == 'M' || c == 'L') return true;
    if (c == 'd') return false;
  }
  return std::nullopt;
}

std::optional<std::string> month_day_pattern(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return std::nullopt;
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("Md"), status);
  if (U_FAILURE(status)) return std::nullopt;
  return utf8(pattern);
}

// The locales ICU holds data of ("en_GB", "zh_Hant_TW"), by name.
std::set<std::string> available_locales() {
  std::set<std::string> out;
  int32_t count = 0;
  const icu::Locale* all = icu::Locale::getAvailableLocales(count);
  for (int32_t k = 0; k < count; ++k) out.insert(all[k].getName());
  return out;
}

// The order a country's custom writes a month and a day in figures, and the
// locale it was read from.
std::pair<bool, std::string> date_order(const std::string& country, const std::set<std::string>& available) {
  std::vector<std::string> tried;
  if (available.contains("en_" + country)) tried.push_back("en_" + country);
  // The country's likely language ("und_TW" is zh_Hant_TW), or that
  // language without the country or the script, where ICU holds it.
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale likely(("und_" + country).c_str());
  likely.addLikelySubtags(status);
  if (U_SUCCESS(status) && *likely.getLanguage() != '\0' && std::string(likely.getLanguage()) != "und") {
    const std::string language = likely.getLanguage(), script = likely.getScript();
    for (const std::string& name : {std::string(likely.getName()), language + "_" + script + "_" + country,
                                    language + "_" + country, language + "_" + script, language}) {
      if (available.contains(name)) tried.push_back(name);
    }
  }
  tried.push_back("en_001");
  for (const std::string& name : tried) {
    auto pattern = month_day_pattern(icu::Locale(name.c_str()));
    if (!pattern) continue;
    if (auto first = month_first_in(*pattern)) return {*first, name + " " + *pattern};
  }
  fail("no month-day pattern for " + country);
}

std::string display(const icu::Locale& in, const std::string& country, bool short_form) {
  UDisplayContext contexts[] = {short_form ? UDISPCTX_LENGTH_SHORT : UDISPCTX_LENGTH_FULL};
  std::unique_ptr<icu::LocaleDisplayNames> names(icu::LocaleDisplayNames::createInstance(in, contexts, 1));
  if (!names) fail("no display names for " + std::string(in.getName()));
  icu::UnicodeString out;
  names->regionDisplayName(country.c_str(), out);
  return utf8(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: vantorel_regiongen ZONE.TAB TZDATA.ZI ISO3166-2.JSON OUT.cc\n";
    return 2;
  }
  const std::string zone_tab = argv[1], tzdata_zi = argv[2], subdivisions_json = argv[3], out_path = argv[4];

  // Subdivision names by country: "AU" -> {"New South Wales" -> "NSW"}.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> subdivisions;
  {
    nlohmann::json doc;
    try {
      doc = nlohmann::json::parse(read_all(subdivisions_json));
      for (const auto& row : doc.at("3166-2")) {
        const std::string code = row.at("code").get<std::string>();
        const std::size_t dash = code.find('-');
        if (dash == std::string::npos) fail(subdivisions_json + ": a code without a dash: " + code);
        subdivisions[code.substr(0, dash)].emplace_back(row.at("name").get<std::string>(), code.substr(dash + 1));
      }
    } catch (const nlohmann::json::exception& e) {
      fail(subdivisions_json + ": " + e.what());
    }
  }

  std::map<std::string, Zone> zones;
  std::map<std::string, Country> countries;
  int line_number = 0;
  for (const std::string& line : lines_of(read_all(zone_tab))) {
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    const auto f = split(line, '\t');
    if (f.size() < 3 || f[0].size() != 2 || f[2].empty()) {
      fail(zone_tab + ":" + std::to_string(line_number) + ": not 'code<TAB>coordinates<TAB>zone[<TAB>comment]'");
    }
    Zone z{f[0], ""};
    if (f.size() > 3) {
      // The longest subdivision name the comment starts with, as a whole
      // word or words.
      std::size_t best = 0;
      for (const auto& [name, code] : subdivisions[f[0]]) {
        const std::string& comment = f[3];
        if (name.size() <= best || !comment.starts_with(name)) continue;
        if (comment.size() > name.size() && comment[name.size()] != ' ' && comment[name.size()] != ',') continue;
        best = name.size();
        z.subdivision = code;
      }
    }
    if (!zones.emplace(f[2], z).second) fail(zone_tab + ": zone listed twice: " + f[2]);
    countries[f[0]].zones.push_back(f[2]);
  }

  // Links: "L target alias". An alias the zone table lists keeps its own
  // country. Any other is an old name: the database links an old name to a
  // zone of the same clocks, sometimes in another country (Africa/Asmera,
  // in Eritrea, to Africa/Nairobi), so its country is CLDR's (ICU's region
  // of the name), else its target's.
  std::map<std::string, std::string> links;
  std::string tz_version;
  line_number = 0;
  for (const std::string& line : lines_of(read_all(tzdata_zi))) {
    ++line_number;
    if (line.starts_with("# version ")) tz_version = line.substr(10);
    if (!line.starts_with("L ")) continue;
    const auto f = split(line, ' ');
    if (f.size() != 3) fail(tzdata_zi + ":" + std::to_string(line_number) + ": not 'L target alias'");
    links[f[2]] = f[1];
  }
  for (const auto& [alias, target] : links) {
    if (zones.contains(alias)) continue;
    char region[8] = {};
    UErrorCode status = U_ZERO_ERROR;
    icu::TimeZone::getRegion(icu::UnicodeString::fromUTF8(alias), region, sizeof region, status);
    if (U_SUCCESS(status) && std::strlen(region) == 2 && countries.contains(region)) {
      // Its subdivision only where its target is in the same country.
      const auto found = zones.find(target);
      const bool same = found != zones.end() && found->second.country == region;
      zones.emplace(alias, Zone{region, same ? found->second.subdivision : ""});
      continue;
    }
    std::string at = target;
    for (int hops = 0; hops < 8 && !zones.contains(at) && links.contains(at); ++hops) at = links[at];
    if (auto found = zones.find(at); found != zones.end()) zones.emplace(alias, found->second);
  }

  const std::set<std::string> available = available_locales();
  const icu::Locale english("en"), hans("zh_Hans"), hant("zh_Hant");
  for (auto& [code, c] : countries) {
    c.english = display(english, code, false);
    c.english_short = display(english, code, true);
    c.chinese = display(hans, code, false);
    c.chinese_short = display(hans, code, true);
    c.traditional = display(hant, code, false);
    c.traditional_short = display(hant, code, true);
    std::tie(c.month_first, c.order_from) = date_order(code, available);
  }

  // Names to countries, each name once (a name two countries share is
  // left out: it names neither).
  auto names_of = [&](auto pick, bool fold) {
    std::map<std::string, std::string> out;
    std::set<std::string> shared;
    for (const auto& [code, c] : countries) {
      for (const std::string& name : pick(c)) {
        const std::string key = fold ? lower(name) : name;
        // A code written as a name ("US") is a word too often ("us").
        if (key.empty() || lower(name) == lower(code)) continue;
        auto [it, fresh] = out.emplace(key, code);
        if (!fresh && it->second != code) shared.insert(key);
      }
    }
    for (const std::string& name : shared) out.erase(name);
    return out;
  };
  const auto english_names = names_of(
      [](const Country& c) {
        return std::vector<std::string>{c.english, c.english_short};
      },
      true);
  const auto chinese_names = names_of(
      [](const Country& c) {
        return std::vector<std::string>{c.chinese, c.chinese_short, c.traditional, c.traditional_short};
      },
      false);

  std::map<std::string, int> country_index;
  for (const auto& [code, c] : countries) country_index.emplace(code, static_cast<int>(country_index.size()));

  std::ostringstream out;
  out << "// Generated by vantorel_regiongen from tzdata " << tz_version << " (zone.tab, tzdata.zi), iso-codes'\n"
      << "// ISO 3166-2 names and ICU " << U_ICU_VERSION << " (CLDR). Do not edit.\n\n"
      << "#include \"temporal/nl/place/region_data.h\"\n\n"
      << "namespace vantorel::temporal::nl::place::data {\n\nnamespace {\n\n";
  out << "constexpr std::string_view kCountryZones[] = {\n";
  int zone_at = 0;
  std::map<std::string, std::pair<int, int>> zone_ranges;
  for (const auto& [code, c] : countries) {
    zone_ranges[code] = {zone_at, static_cast<int>(c.zones.size())};
    for (const std::string& z : c.zones) {
      out << "    " << literal(z) << ",\n";
      ++zone_at;
    }
  }
  out << "};\n\n";
  out << "// Each country's month-day order was read from the pattern after its code.\n";
  out << "constexpr Country kCountries[] = {\n";
  for (const auto& [code, c] : countries) {
    const auto [first, count] = zone_ranges[code];
    out << "    {" << literal(code) << ", " << literal(c.english) << ", " << literal(c.chinese) << ", "
        << literal(c.traditional) << ", " << (c.month_first ? "true" : "false") << ", " << first << ", " << count
        << "},  // " << c.order_from << "\n";
  }
  out << "};\n\n";
  out << "constexpr Zone kZones[] = {\n";
  for (const auto& [name, z] : zones) {
    out << "    {" << literal(name) << ", " << country_index.at(z.country) << ", " << literal(z.subdivision) << "},\n";
  }
  out << "};\n\n";
  auto name_table = [&](const char* table, const std::map<std::string, std::string>& names) {
    out << "constexpr Name " << table << "[] = {\n";
    for (const auto& [name, code] : names) out << "    {" << literal(name) << ", " << country_index.at(code) << "},\n";
    out << "};\n\n";
  };
  name_table("kEnglishNames", english_names);
  name_table("kChineseNames", chinese_names);
  out << "}  // namespace\n\n"
      << "std::span<const Country> countries() { return kCountries; }\n"
      << "std::span<const std::string_view> country_zones() { return kCountryZones; }\n"
      << "std::span<const Zone> zones() { return kZones; }\n"
      << "std::span<const Name> english_names() { return kEnglishNames; }\n"
      << "std::span<const Name> chinese_names() { return kChineseNames; }\n\n"
      << "}  // namespace vantorel::temporal::nl::place::data\n";

  std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file) fail("cannot write " + out_path);
  // ICU's caches, freed so that a leak checker of the sanitizer builds
  // finds none.
  u_cleanup();
  return 0;
}
