// The zone said after an English clock time: an abbreviation ("CET",
// "PDT", "PT"), a region's name ("Pacific", "Eastern Standard Time"), a
// place with "time" after it ("London time", "New York time"), GMT or UTC
// with or without an offset ("UTC+2", "GMT-0500"), or an offset alone
// ("+0530", "-05:00"). What each names is the moment's (moment/names.h);
// how a sentence says it is read here. A zone named after an area whose
// clocks change is that area's clock at the instant named; a standard or
// daylight form, and an offset, are fixed.

#include <algorithm>
#include <string>

#include "temporal/nl/english/reader.h"
#include "temporal/nl/english/words.h"
#include "temporal/nl/moment/names.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::english {

using sentence::Read;

namespace {

// The most words a country's English name takes that a text writes with
// words alone ("united states minor outlying islands").
constexpr std::size_t kLongestCountryName = 5;

const moment::Region* region(const Tokens& t, std::size_t i, const moment::Region* (*find)(std::string_view)) {
  if (i >= t.size() || t[i].kind != TokenKind::kWord) return nullptr;
  return find(t[i].text);
}

// Whether what stands at token k ends a zone named before it: the end of
// the text, punctuation, a time word or a word that joins ("2pm PT
// tomorrow", "9:30 CT?", "3pm eastern on friday", "3pm PT. Thanks", "3pm
// PT 'cause", "4pm PT ...then"). Not an apostrophe glued to it ("PT's"), nor a dot an
// abbreviation takes before more of its phrase ("pt. 2", "mt. hood", "Mt.
// Hood", "pt.3").
bool zone_ends_at(const Tokens& t, std::size_t k) {
  if (k >= t.size()) return true;
  if (t.ch(k, ".")) {
    // A dot apart from the word, or the first of an ellipsis ("4pm PT
    // ...then"), is no abbreviation's.
    if (!t.joined(k) || t.ch(k + 1, ".")) return true;
    return k + 1 >= t.size() || (t.ends_sentence(k) && t[k + 1].kind == TokenKind::kWord && t[k + 1].capital);
  }
  if (t[k].kind == TokenKind::kChar) return !((t.ch(k, "'") || t.ch(k, "’")) && t.joined(k));
  if (t[k].kind != TokenKind::kWord) return false;
  const WordClass c = english_word_class(t, k);
  return c == WordClass::kTimeWord || c == WordClass::kJoining;
}

// Whether a region's name or short form at token i is the zone of `clock`,
// said before it. Whatever follows a zone leaves it one ("PT pls", "PT
// lol", "PT with the team", "PT if that works"), save what shows the word
// to open a phrase of its own:
//   a number, an apostrophe or an abbreviation's dot after it: a part, a
//     point, a mount ("pt 2", "pt. 3", "mt. hood");
//   a capitalised word after a region's name, which goes on with it
//     ("Central Park", "Eastern Europe", "Central African");
//   a word after it that names a thing, which a region's name qualifies
//     ("central park", "pacific coast") and a short form written in lower
//     case may abbreviate the first word of ("ct scan", "pt session", "et
//     al"); a short form in capitals among words that are not is the zone's
//     own abbreviation whatever follows ("9am PT standup"), after a clock
//     that is one by itself;
//   a region's name after an hour that only "at" made a clock ("at 3
//     mountain"), and any word naming a thing after such an hour ("at 3 CT
//     scan").
bool region_is_zone(const Tokens& t, std::size_t i, const moment::Region& r, const TimeOfDay& clock) {
  const bool bare_hour = clock.twelve_hour && clock.minute == 0;
  if (!r.short_form() && bare_hour) return false;
  const std::size_t k = i + 1;
  if (zone_ends_at(t, k)) return true;
  if (t[k].kind != TokenKind::kWord) return false;
  // "Central Park", "Eastern Europe", "Central African": a name goes on
  // ("3pm Eastern I think" is no name).
  if (!r.short_form() && t[k].capital && t[k].text.size() > 1) return false;
  if (!names_a_thing(t, k)) return true;
  return r.short_form() && !bare_hour && t[i].capitals && !t[k].capitals;
}

}  // namespace

// A place or a country named with "time" after it at token i ("london
// time", "new york time", "port-au-prince time", "India time", "UK time",
// "japan standard time"): the index past "time" and the place's zone, or
// the country. A place of the database is that place's zone where a
// country has the same name ("Singapore time").
Maybe<English::ZoneSaid> English::place_time(std::size_t i) const {
  std::string words;
  std::size_t k = i;
  Maybe<ZoneSaid> found;
  const std::size_t most =
      std::max({moment::longest_place_name(), moment::longest_zone_time_words(), kLongestCountryName});
  for (std::size_t n = 0; n < most && k < t_.size() && t_[k].kind == TokenKind::kWord; ++n) {
    if (n > 0) words.push_back(' ');
    words.append(t_[k].text);
    const bool capitals = t_[k].capitals;
    ++k;
    const std::size_t time = w(k, "standard") ? k + 1 : k;
    // "japan standard time", "australian eastern time": a zone's own name.
    // A place of the database first ("Casey time" is the clocks there now).
    std::optional<std::string_view> place;
    if (w(time, "time")) place = moment::place_zone(words);
    std::optional<moment::ZoneTime> named;
    if (!place && w(k, "time")) named = moment::zone_time_named(words + " time");
    if (place) {
      found = Read<ZoneSaid>{time + 1, ZoneSaid{std::nullopt, *place, {}}};
    } else if (named && named->fixed) {
      found = Read<ZoneSaid>{k + 1, ZoneSaid{*named->fixed * 60, {}, {}}};
    } else if (named) {
      found = Read<ZoneSaid>{k + 1, ZoneSaid{std::nullopt, named->area, {}}};
    } else if (w(time, "time")) {
      if (auto country = moment::country_named(words, n == 0 && capitals)) {
        found = Read<ZoneSaid>{time + 1, ZoneSaid{std::nullopt, {}, *country}};
      }
    }
    // "port-au-prince": a dash inside the name.
    if (t_.ch(k, "-") && t_.joined(k) && t_.joined(k + 1)) ++k;
  }
  return found;
}

bool ends_a_zone_name(const Tokens& t, std::size_t k) {
  if (!t.word(k, "time")) return false;
  const std::size_t most =
      std::max({moment::longest_place_name(), moment::longest_zone_time_words(), kLongestCountryName});
  // The words before it, nearest first, each apart from the next.
  std::string words;
  for (std::size_t n = 1; n <= most && n <= k && t[k - n].kind == TokenKind::kWord && !t.joined(k - n + 1); ++n) {
    words.insert(0, n > 1 ? std::string(t[k - n].text) + " " : std::string(t[k - n].text));
    std::string_view place = words;
    if (place.ends_with(" standard")) place.remove_suffix(9);
    // Right after a clock ("3pm Spain time", "15:00 (Spain time)"), not
    // elsewhere ("at Christmas time").
    std::size_t before = k - n;
    if (before > 0 && t.ch(before - 1, "(")) --before;
    const bool after_clock = before > 0 && (t[before - 1].kind == TokenKind::kDigits ||
                                            t.word_in(before - 1, {"am", "pm", "a", "p", "m", "noon", "midnight"}));
    if (after_clock && (moment::zone_time_named(words + " time") || moment::place_zone(place) ||
                        moment::country_named(place, t[k - n].capitals))) {
      return true;
    }
  }
  return false;
}

Maybe<English::ZoneSaid> English::zone(std::size_t i, const TimeOfDay& clock) const {
  const bool twelve_hour = clock.twelve_hour;
  auto fixed = [](std::size_t end, std::int32_t seconds) { return Read<ZoneSaid>{end, ZoneSaid{seconds, {}, {}}}; };
  auto area = [](std::size_t end, std::string_view name) {
    return Read<ZoneSaid>{end, ZoneSaid{std::nullopt, name, {}}};
  };
  // After utc / gmt any offset ("utc+8"); alone a full one: "+08:00",
  // "+0800", "-0500", and "-05:00" after a clock that no range can start
  // from a bare hour ("1pm-2pm" and "9:00-10:00" stay ranges).
  auto signed_offset = [&](std::size_t k, bool after_zone) -> Maybe<ZoneSaid> {
    if (!(t_.ch(k, "+") || t_.ch(k, "-"))) return std::nullopt;
    const bool four = k + 1 < t_.size() && t_[k + 1].text.size() == 4;
    const bool colon = t_.ch(k + 2, ":") && t_.joined(k + 2);
    const bool minus_colon = colon && t_.ch(k, "-") && !twelve_hour && (!t_.joined(k) || clock.grain == Grain::kSecond);
    if (!after_zone && !(four || (colon && t_.ch(k, "+")) || minus_colon)) return std::nullopt;
    const int sign = t_.ch(k, "+") ? 1 : -1;
    auto h = t_.digits(k + 1, 4);
    if (!h || !t_.joined(k + 1)) return std::nullopt;
    int hours = h->value, minutes = 0;
    std::size_t end = h->end;
    if (t_[k + 1].text.size() == 4) {
      hours = h->value / 100;
      minutes = h->value % 100;
    } else if (t_[k + 1].text.size() > 2) {
      return std::nullopt;
    } else if (t_.ch(end, ":") && t_.joined(end)) {
      auto m = t_.digits_exactly(end + 1, 2);
      if (!m) return std::nullopt;
      minutes = m->value;
      end = m->end;
    }
    if (hours > 14 || minutes > 59) return std::nullopt;
    return fixed(end, sign * (hours * 3600 + minutes * 60));
  };
  // "(bst)", "(utc+8)", "(pacific time)"
  if (t_.ch(i, "(")) {
    auto inner = zone(i + 1, clock);
    if (!inner || !t_.ch(inner->end, ")")) return std::nullopt;
    return Read<ZoneSaid>{inner->end + 1, inner->value};
  }
  if (i < t_.size() && t_[i].kind == TokenKind::kWord && !t_[i].plain) {
    if (auto minutes = moment::abbreviation_minutes(t_[i].text)) {
      if (t_[i].text == "utc" || t_[i].text == "gmt") {
        if (auto o = signed_offset(i + 1, true)) return o;
      }
      return fixed(i + 1, *minutes * 60);
    }
  }
  // A place's, a zone's or a country's name with "time" ("central africa
  // time", "hawaii aleutian time") before a region's ("central").
  if (auto place = place_time(i)) return place;
  // "central european (summer) time", "pacific (standard|daylight) time",
  // "eastern", "PT".
  if (const moment::Region* r = region(t_, i, moment::european_region); r && w(i + 1, "european")) {
    std::size_t k = i + 2;
    const bool summer = w(k, "summer") || w(k, "daylight");
    const bool standard = w(k, "standard");
    if (summer || standard) ++k;
    if (!w(k, "time")) return std::nullopt;
    if (summer || standard) return fixed(k + 1, (summer ? r->daylight : r->standard) * 60);
    return area(k + 1, r->area);
  }
  if (const moment::Region* r = region(t_, i, moment::american_region)) {
    std::size_t k = i + 1;
    if (!r->short_form() && (w(k, "standard") || w(k, "daylight")) && w(k + 1, "time")) {
      return fixed(k + 2, (w(k, "daylight") ? r->daylight : r->standard) * 60);
    }
    if (w(k, "time")) return area(k + 1, r->area);
    if (!region_is_zone(t_, i, *r, clock)) return std::nullopt;
    return area(k, r->area);
  }
  return signed_offset(i, false);
}

}  // namespace vantorel::temporal::nl::english
