// The zone said after an English clock time: an abbreviation ("CET",
// "PDT", "PT"), a region's name ("Pacific", "Eastern Standard Time"), GMT
// or UTC with or without an offset ("UTC+2", "GMT-0500"), or an offset
// alone ("+0530", "-05:00"). A zone named after an area whose clocks change
// is that area's clock on the day; a standard or daylight form, and an
// offset, are fixed.

#include "temporal/nl/english.h"

#include "temporal/nl/english_words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl {

namespace {

struct Region {
  std::string_view name;  // "pacific", or the two-letter "pt"
  std::string_view area;  // its clocks in the time-zone database
  std::int32_t standard;  // its standard and daylight offsets, minutes
  std::int32_t daylight;
};

constexpr Region kRegions[] = {
    {"eastern", "America/New_York", -300, -240},    {"et", "America/New_York", -300, -240},
    {"central", "America/Chicago", -360, -300},     {"ct", "America/Chicago", -360, -300},
    {"mountain", "America/Denver", -420, -360},     {"mt", "America/Denver", -420, -360},
    {"pacific", "America/Los_Angeles", -480, -420}, {"pt", "America/Los_Angeles", -480, -420},
    {"alaska", "America/Anchorage", -540, -480},    {"akt", "America/Anchorage", -540, -480},
    {"atlantic", "America/Halifax", -240, -180},    {"hawaii", "Pacific/Honolulu", -600, -600},
};

// Europe's regions, said with "european" after them.
constexpr Region kEuropeanRegions[] = {
    {"western", "Europe/Lisbon", 0, 60},
    {"central", "Europe/Paris", 60, 120},
    {"eastern", "Europe/Athens", 120, 180},
};

const Region* region(const Tokens& t, std::size_t i, std::span<const Region> table) {
  if (i >= t.size() || t[i].kind != TokenKind::kWord) return nullptr;
  for (const Region& r : table) {
    if (t[i].text == r.name) return &r;
  }
  return nullptr;
}

// Whether a region's bare name or short form at token i ends a zone there:
// nothing after it but punctuation, a time word or a joining word ("2pm PT
// tomorrow", "9:30 CT?", "3pm eastern on friday"); not a part, a scan or a
// park ("pt 2", "3 ct scan", "5 central park", "et al").
bool ends_zone(const Tokens& t, std::size_t k) {
  if (k >= t.size()) return true;
  if (t[k].kind == TokenKind::kDigits) return false;
  if (t[k].kind != TokenKind::kWord)
    return !(t.ch(k, "'") || t.ch(k, "’") || (t.ch(k, ".") && t.joined(k + 1) && k + 1 < t.size()));
  if (t.word(k, "al")) return false;
  const WordClass c = english_word_class(t, k);
  return c == WordClass::kTimeWord || c == WordClass::kJoining;
}

}  // namespace

Maybe<English::ZoneSaid> English::zone(std::size_t i, const TimeOfDay& clock) const {
  const bool twelve_hour = clock.twelve_hour;
  auto fixed = [](std::size_t end, std::int32_t seconds) { return Read<ZoneSaid>{end, ZoneSaid{seconds, {}}}; };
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
  if (auto z = lookup(kZones, t_, i)) {
    if (t_[i].text == "utc" || t_[i].text == "gmt") {
      if (auto o = signed_offset(i + 1, true)) return o;
    }
    return fixed(i + 1, *z * 60);
  }
  // "central european (summer) time", "pacific (standard|daylight) time",
  // "eastern", "PT".
  if (const Region* r = region(t_, i, kEuropeanRegions); r && w(i + 1, "european")) {
    std::size_t k = i + 2;
    const bool summer = w(k, "summer") || w(k, "daylight");
    const bool standard = w(k, "standard");
    if (summer || standard) ++k;
    if (!w(k, "time")) return std::nullopt;
    if (summer || standard) return fixed(k + 1, (summer ? r->daylight : r->standard) * 60);
    return Read<ZoneSaid>{k + 1, ZoneSaid{std::nullopt, r->area}};
  }
  if (const Region* r = region(t_, i, kRegions)) {
    const bool abbreviation = r->name.size() <= 3;
    std::size_t k = i + 1;
    if (!abbreviation && (w(k, "standard") || w(k, "daylight")) && w(k + 1, "time")) {
      return fixed(k + 2, (w(k, "daylight") ? r->daylight : r->standard) * 60);
    }
    if (w(k, "time")) return Read<ZoneSaid>{k + 1, ZoneSaid{std::nullopt, r->area}};
    // "at 3 mountain" is no zone: a region's name alone follows a clock
    // that is one by itself ("3pm pacific", "9:30 eastern").
    const bool bare_hour = twelve_hour && clock.minute == 0;
    if (!ends_zone(t_, k) || (!abbreviation && bare_hour)) return std::nullopt;
    return Read<ZoneSaid>{k, ZoneSaid{std::nullopt, r->area}};
  }
  return signed_offset(i, false);
}

}  // namespace vantorel::temporal::nl
