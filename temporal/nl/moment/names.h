#pragma once
// The zones a text names in words: the abbreviations of fixed offsets
// ("CET", "PDT", "IST"), the regions of North America and Europe and their
// short forms ("Pacific", "PT", "Central European"), and the places whose
// clocks a zone of the time-zone database keeps ("London", "New York",
// "Sydney"), which a text names with "time" after them ("3pm Paris time",
// 北京时间下午3点).
// How a grammar finds them in its sentence (what follows a zone, what
// precedes it) is the grammar's; what they name is here. Immutable; safe
// from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantorel::temporal::nl::moment {

// The UTC offset, in minutes, of a zone's abbreviation in lower case
// ("cet" 60, "pdt" -420, "ist" 330); nothing for any other word.
std::optional<int> abbreviation_minutes(std::string_view word);

// A region whose clocks keep one zone of the database, by its name or its
// two- or three-letter short form.
struct Region {
  std::string_view name;  // "pacific", or the short form "pt"
  std::string_view area;  // its clocks in the time-zone database
  std::int32_t standard;  // its standard and daylight offsets, minutes
  std::int32_t daylight;
  // A short form ("pt", "et") abbreviates other words too ("pt 2", "ct
  // scan", "et al"); a name ("pacific", "central") qualifies other nouns
  // ("pacific coast", "central park").
  bool short_form() const { return name.size() <= 3; }
};
// A region of North America ("eastern", "et", "pacific", "pt", "hawaii").
const Region* american_region(std::string_view word);
// A region of Europe, said with "european" after it ("central european").
const Region* european_region(std::string_view word);

// The zone of the place `words` names (lower-case ASCII words, one space
// between two): the last part of a name of the database, its underscores
// and dashes read as spaces ("paris" for Europe/Paris, "los angeles",
// "calcutta", "japan"), or China's official time, which is named after
// Beijing ("beijing"). Nothing for words that name no such place.
std::optional<std::string_view> place_zone(std::string_view words);
// The most words a place's name has.
std::size_t longest_place_name();

// A zone named as the Unicode locale data names the zones that span
// countries or regions ("japan time", "india standard time", "australian
// eastern time", "central european summer time", 日本时间, 澳大利亚东部时间;
// lexicon/zone_names.h), "time" and 时间 included: English in lower case,
// Chinese folded as the parser folds it. The clocks of its zone, or for a
// standard or daylight name the fixed offset it names.
struct ZoneTime {
  std::string_view area;              // a name of the database
  std::optional<std::int32_t> fixed;  // minutes east of UTC
};
std::optional<ZoneTime> zone_time_named(std::string_view name);
// The most words an English name of a zone has before "time", and the
// most characters a Chinese one before 时间.
std::size_t longest_zone_time_words();
std::size_t longest_chinese_zone_time();

// The country `words` names (lower-case ASCII words, one space between
// two) by its English name, whole or short, as the place room knows it
// ("india", "united kingdom", "japan"): its ISO code. A short name of
// three letters or fewer ("us", "uk", "uae") is one only where the text
// writes it in capitals (`capitals`): "us time" is the time of a few
// people. Whether its time is one zone is the instant's (zone.h).
std::optional<std::string_view> country_named(std::string_view words, bool capitals);
// The country a Chinese name names before 时间 (日本时间, 印度时间, 台湾时间),
// folded as the parser folds Chinese text: its ISO code.
std::optional<std::string_view> chinese_country_named(std::string_view folded_name);

// The zone of the place a Chinese name names before 时间 (北京时间, 东京时间,
// 紐約時間), the name as the parser folds Chinese text: China's official
// time for 北京, else a place whose zone the database holds, named as the
// Unicode locale data names it in simplified or traditional Chinese
// (lexicon/zone_names.h). Nothing for any other name.
std::optional<std::string_view> chinese_place_zone(std::string_view folded_name);
// The most characters a Chinese place's name has.
std::size_t longest_chinese_place_name();

}  // namespace vantorel::temporal::nl::moment
