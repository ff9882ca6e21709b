#include "temporal/nl/moment/names.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lexicon/zone_names.h"
#include "temporal/datetime.h"
#include "temporal/nl/place/region.h"
#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl::moment {

using sentence::fold;

namespace {

constexpr std::pair<std::string_view, int> kAbbreviations[] = {
    {"utc", 0},    {"gmt", 0},    {"z", 0},      {"wet", 0},    {"bst", 60},   {"cet", 60},    {"cest", 120},
    {"eet", 120},  {"eest", 180}, {"msk", 180},  {"ist", 330},  {"sgt", 480},  {"hkt", 480},   {"jst", 540},
    {"kst", 540},  {"aest", 600}, {"aedt", 660}, {"nzst", 720}, {"est", -300}, {"edt", -240},  {"cst", -360},
    {"cdt", -300}, {"mst", -420}, {"mdt", -360}, {"pst", -480}, {"pdt", -420}, {"akst", -540}, {"hst", -600},
};

constexpr Region kAmericanRegions[] = {
    {"eastern", "America/New_York", -300, -240},    {"et", "America/New_York", -300, -240},
    {"central", "America/Chicago", -360, -300},     {"ct", "America/Chicago", -360, -300},
    {"mountain", "America/Denver", -420, -360},     {"mt", "America/Denver", -420, -360},
    {"pacific", "America/Los_Angeles", -480, -420}, {"pt", "America/Los_Angeles", -480, -420},
    {"alaska", "America/Anchorage", -540, -480},    {"akt", "America/Anchorage", -540, -480},
    {"atlantic", "America/Halifax", -240, -180},    {"hawaii", "Pacific/Honolulu", -600, -600},
};

constexpr Region kEuropeanRegions[] = {
    {"western", "Europe/Lisbon", 0, 60},
    {"central", "Europe/Paris", 60, 120},
    {"eastern", "Europe/Athens", 120, 180},
};

// China keeps one time for the whole country, named after its capital
// (Beijing time, 北京时间), which is no name of the database: its clocks are
// those of Asia/Shanghai.
constexpr std::pair<std::string_view, std::string_view> kOfficialTimes[] = {{"beijing", "Asia/Shanghai"}};
constexpr std::pair<std::string_view, std::string_view> kChineseOfficialTimes[] = {{"北京", "Asia/Shanghai"}};

// The short names Chinese gives the United States' zones, which the
// Unicode locale data does not carry (it names them 北美东部时间, 北美太平洋时间,
// 北美中部时间, 北美山区时间): 美东, 美西, 美中, 美山 (美 for the United States,
// then the region's direction or its mountains), as news, schedules and
// chats write them (美东时间晚上8点), 美国西部 for its Pacific coast, and 山地, the
// usual mainland rendering of "Mountain". Each names the zone of the data's
// own name beside it, so its clocks are the data's.
constexpr std::pair<std::string_view, std::string_view> kChineseShortZones[] = {
    {"美东", "北美东部时间"}, {"美西", "北美太平洋时间"}, {"美国西部", "北美太平洋时间"},
    {"美中", "北美中部时间"}, {"美山", "北美山区时间"},   {"山地", "北美山区时间"},
};

const Region* find_region(std::span<const Region> table, std::string_view word) {
  for (const Region& r : table) {
    if (r.name == word) return &r;
  }
  return nullptr;
}

// A name's last part as a text writes it: lower case, its underscores and
// dashes spaces ("Los_Angeles" is "los angeles", "Port-au-Prince" "port
// au prince"); nothing for a part written in capitals alone, which
// abbreviates a region or an offset ("NSW", "GB", "EST5EDT").
std::optional<std::string> place_words(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::string out;
  bool lower = false;
  for (char c : last) {
    if (c >= 'a' && c <= 'z') {
      lower = true;
      out.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == '_' || c == '-') {
      out.push_back(' ');
    } else {
      return std::nullopt;  // "GMT+5", "Etc/GMT-3"
    }
  }
  if (!lower || out.empty()) return std::nullopt;
  return out;
}

struct Places {
  std::vector<std::pair<std::string, std::string_view>> by_words;  // sorted by words
  std::size_t most_words = 1;
};

const Places& places() {
  static const Places table = [] {
    Places out;
    for (std::string_view name : database_zone_names()) {
      if (auto words = place_words(name)) out.by_words.emplace_back(std::move(*words), name);
    }
    for (const auto& [words, area] : kOfficialTimes) out.by_words.emplace_back(std::string(words), area);
    std::sort(out.by_words.begin(), out.by_words.end());
    // Of two names that end alike, the first by name serves where their
    // clocks agree (a zone and its link, US/Central and Canada/Central);
    // where they do not (Australia/West and Brazil/West), the words name
    // no one place.
    const date::sys_seconds kInstants[] = {date::sys_days{date::year{2100} / 1 / 1},
                                           date::sys_days{date::year{2100} / 7 / 1}};
    auto clocks = [&](std::string_view zone) {
      std::vector<std::optional<std::chrono::seconds>> offsets;
      for (date::sys_seconds at : kInstants) offsets.push_back(zone_offset_at_instant(std::string(zone), at));
      return offsets;
    };
    std::vector<std::pair<std::string, std::string_view>> kept;
    for (std::size_t from = 0; from < out.by_words.size();) {
      std::size_t to = from + 1;
      bool agree = true;
      for (; to < out.by_words.size() && out.by_words[to].first == out.by_words[from].first; ++to) {
        agree = agree && clocks(out.by_words[to].second) == clocks(out.by_words[from].second);
      }
      if (agree) kept.push_back(std::move(out.by_words[from]));
      from = to;
    }
    out.by_words = std::move(kept);
    for (const auto& [words, area] : out.by_words) {
      out.most_words = std::max<std::size_t>(out.most_words, 1 + std::count(words.begin(), words.end(), ' '));
    }
    return out;
  }();
  return table;
}

// The characters of UTF-8 text.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The Chinese names, folded as the parser folds Chinese, of the places
// whose zones the database holds.
struct ChinesePlaces {
  std::vector<std::pair<std::string, std::string_view>> by_name;  // sorted by name
  std::size_t most_characters = 1;
};

const ChinesePlaces& chinese_places() {
  static const ChinesePlaces table = [] {
    ChinesePlaces out;
    const std::vector<std::string_view>& database = database_zone_names();
    const std::set<std::string_view> known(database.begin(), database.end());
    for (const lexicon::ZoneName& place : lexicon::chinese_zone_names()) {
      if (!known.contains(place.zone)) continue;
      out.by_name.emplace_back(fold(place.name, ParserLocale::kChineseTraditional), place.zone);
    }
    for (const auto& [name, zone] : kChineseOfficialTimes) out.by_name.emplace_back(std::string(name), zone);
    std::sort(out.by_name.begin(), out.by_name.end());
    // A traditional name folded to its simplified form is the same place.
    out.by_name.erase(std::unique(out.by_name.begin(), out.by_name.end(),
                                  [](const auto& a, const auto& b) { return a.first == b.first; }),
                      out.by_name.end());
    for (const auto& [name, zone] : out.by_name) out.most_characters = std::max(out.most_characters, characters(name));
    return out;
  }();
  return table;
}

// The names of the zones that span countries or regions, each with the
// zone of the database it names.
struct ZoneTimes {
  std::vector<std::pair<std::string, ZoneTime>> by_name;  // sorted by name
  std::size_t most_words = 1;
  std::size_t most_characters = 1;
};

const ZoneTimes& zone_times() {
  static const ZoneTimes table = [] {
    ZoneTimes out;
    const std::vector<std::string_view>& database = database_zone_names();
    const std::set<std::string_view> known(database.begin(), database.end());
    constexpr std::string_view kTime = " time", kChineseTime = "时间";
    for (const lexicon::ZoneTimeName& name : lexicon::zone_time_names()) {
      auto area = known.find(name.zone);
      if (area == known.end()) continue;
      ZoneTime what{*area, std::nullopt};
      if (name.kind != lexicon::ZoneTimeName::kClocks) what.fixed = name.minutes;
      const bool english = name.name.ends_with(kTime);
      std::string key = english ? std::string(name.name) : fold(name.name, ParserLocale::kChineseTraditional);
      if (english) {
        // The words before "time": as many as the spaces.
        out.most_words = std::max<std::size_t>(out.most_words, std::count(name.name.begin(), name.name.end(), ' '));
      } else if (key.ends_with(kChineseTime)) {
        out.most_characters = std::max(out.most_characters, characters(key) - 2);
      }
      out.by_name.emplace_back(std::move(key), what);
    }
    std::sort(out.by_name.begin(), out.by_name.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // A traditional name folded to its simplified form names the same zone.
    out.by_name.erase(std::unique(out.by_name.begin(), out.by_name.end(),
                                  [](const auto& a, const auto& b) { return a.first == b.first; }),
                      out.by_name.end());
    std::vector<std::pair<std::string, ZoneTime>> short_forms;
    for (const auto& [name, data_name] : kChineseShortZones) {
      auto it = std::lower_bound(out.by_name.begin(), out.by_name.end(), data_name,
                                 [](const auto& entry, std::string_view k) { return entry.first < k; });
      if (it == out.by_name.end() || it->first != data_name) continue;  // an older ICU names it otherwise
      short_forms.emplace_back(std::string(name) + std::string(kChineseTime), it->second);
      out.most_characters = std::max(out.most_characters, characters(name));
    }
    out.by_name.insert(out.by_name.end(), short_forms.begin(), short_forms.end());
    std::sort(out.by_name.begin(), out.by_name.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
  }();
  return table;
}

template <typename Table>
std::optional<std::string_view> find_in(const Table& table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const auto& entry, std::string_view k) { return entry.first < k; });
  if (it == table.end() || it->first != key) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<int> abbreviation_minutes(std::string_view word) {
  for (const auto& [abbreviation, minutes] : kAbbreviations) {
    if (abbreviation == word) return minutes;
  }
  return std::nullopt;
}

const Region* american_region(std::string_view word) { return find_region(kAmericanRegions, word); }

const Region* european_region(std::string_view word) { return find_region(kEuropeanRegions, word); }

std::optional<std::string_view> place_zone(std::string_view words) { return find_in(places().by_words, words); }

std::size_t longest_place_name() { return places().most_words; }

std::optional<std::string_view> chinese_place_zone(std::string_view folded_name) {
  return find_in(chinese_places().by_name, folded_name);
}

std::size_t longest_chinese_place_name() { return chinese_places().most_characters; }

std::optional<ZoneTime> zone_time_named(std::string_view name) {
  const auto& table = zone_times().by_name;
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const auto& entry, std::string_view k) { return entry.first < k; });
  if (it == table.end() || it->first != name) return std::nullopt;
  return it->second;
}

std::size_t longest_zone_time_words() { return zone_times().most_words; }

std::size_t longest_chinese_zone_time() { return zone_times().most_characters; }

std::optional<std::string_view> country_named(std::string_view words, bool capitals) {
  if (words.size() <= 3 && !capitals) return std::nullopt;
  return place::country_by_english_name(words);
}

std::optional<std::string_view> chinese_country_named(std::string_view folded_name) {
  return place::country_by_chinese_name(folded_name);
}

}  // namespace vantorel::temporal::nl::moment
