// A day's, a month's or a season's name that begins a street's name is no
// time: "12 may st", "on spring rd", "meet at the sunday st entrance",
// "4 June Street". The same words with no street after them stay times
// ("may 12", "in spring"), and so does a saint's day ("st patrick's day").

#include <string_view>

#include "temporal/nl/english/words.h"
#include "temporal/nl/no_time/families.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/no_time/sentence_words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::no_time {

using english::kMonths;
using english::kWeekdays;
using english::lookup;
using sentence::TokenKind;

namespace {

// How a word names a kind of street.
enum class Street {
  kNone,
  // Only a street: an abbreviation of the postal list ("st", "rd", "ave"),
  // or a word that is nothing else where it ends its noun ("street",
  // "road").
  kSure,
  // A street only where the text writes an address: a word of another use
  // as well ("drive", "place", "court", "way"; "dr" is also a doctor, "pl"
  // a please).
  kIfAddressed,
};

// The street designators, from the street suffixes of the United States
// Postal Service's Publication 28 (Appendix C1, "Street Suffix
// Abbreviations": each suffix's primary name and its standard
// abbreviation): the suffixes that name a way through a town. Those of the
// list that name what a town holds or what a land is (park, hill, lake,
// camp, club, spring, fall, run) are left out: after a day word they say
// what is done or seen then ("summer camp", "sunday run").
struct Designator {
  std::string_view name;
  std::string_view abbreviation;
  bool other_use;  // the full name is also a common word of another use
};
constexpr Designator kDesignators[] = {
    {"alley", "aly", false},   {"avenue", "ave", false},      {"boulevard", "blvd", false},
    {"circle", "cir", true},   {"court", "ct", true},         {"crescent", "cres", false},
    {"drive", "dr", true},     {"expressway", "expy", false}, {"freeway", "fwy", false},
    {"highway", "hwy", false}, {"lane", "ln", false},         {"parkway", "pkwy", false},
    {"place", "pl", true},     {"plaza", "plz", true},        {"road", "rd", false},
    {"row", "row", true},      {"square", "sq", true},        {"street", "st", false},
    {"terrace", "ter", false}, {"trail", "trl", true},        {"turnpike", "tpke", false},
    {"way", "way", true},      {"walk", "walk", true},        {"mews", "mews", true},
};

// Abbreviations read the same way elsewhere: "dr" a doctor, "pl" please,
// "ct" a state, "cir" and "sq" rarely but alike.
bool abbreviation_of_another_use(std::string_view w) {
  return w == "dr" || w == "pl" || w == "ct" || w == "cir" || w == "sq" || w == "plz";
}

// The kind of street the word at k names, read with what follows it.
Street street_at(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord) return Street::kNone;
  const std::string_view w = t[k].text;
  for (const Designator& d : kDesignators) {
    if (w == d.abbreviation && w != d.name) {
      // "st" before a name is a saint ("st patrick's day", "St Louis").
      if (w == "st" && k + 1 < t.size() && t[k + 1].kind == TokenKind::kWord &&
          ((apostrophe(t, k + 2) && t.word(k + 3, "s")) || (t[k].capital && t[k + 1].capital))) {
        return Street::kNone;
      }
      return abbreviation_of_another_use(w) ? Street::kIfAddressed : Street::kSure;
    }
    if (w == d.name || (w.size() == d.name.size() + 1 && w.starts_with(d.name) && w.ends_with("s"))) {
      if (d.other_use) return Street::kIfAddressed;
      // A street's name ends its noun; a word of its own after it makes
      // another ("a summer road trip", "a spring street party").
      const bool more = k + 1 < t.size() && t[k + 1].kind == TokenKind::kWord && !t.joined(k + 1) &&
                        english::english_word_class(t, k + 1) == WordClass::kOther && !clause_break(t, k + 1) &&
                        verb_form(t, k + 1) == VerbForm::kNone && !person(t, k + 1) &&
                        !t.word_in(k + 1, {"in", "on", "at", "by", "near", "to", "from", "and", "or", "for"});
      return more ? Street::kIfAddressed : Street::kSure;
    }
  }
  return Street::kNone;
}

// A weekday's, a month's or a season's name at k.
bool day_name(const Tokens& t, std::size_t k) {
  return lookup(kWeekdays, t, k).has_value() || lookup(kMonths, t, k).has_value() ||
         t.word_in(k, {"spring", "summer", "autumn", "fall", "winter"});
}

}  // namespace

// A day word that begins a street's name: before a designator, or with a
// second word of the name between them when both are capitalised ("Spring
// Valley Rd"). A designator of another use too ("drive", "place", "dr"),
// and any after a weekday, names a street after a house number ("12
// spring drive") or written capitalised as names are ("Sunday Drive"); a
// weekday's street also after "the" ("the sunday st entrance"). The house
// number goes with its street.
std::optional<Span> street_name(const Tokens& t, std::size_t i, const Reference&) {
  if (!day_name(t, i)) return std::nullopt;
  std::size_t d = i + 1;
  if (t[i].capital && d < t.size() && t[d].kind == TokenKind::kWord && t[d].capital && !day_name(t, d) &&
      street_at(t, d) == Street::kNone && street_at(t, d + 1) != Street::kNone && t[d + 1].capital) {
    ++d;
  }
  const Street street = street_at(t, d);
  if (street == Street::kNone || t.joined(d)) return std::nullopt;
  const bool numbered = i > 0 && t[i - 1].kind == TokenKind::kDigits && !t.joined(i) &&
                        !(i > 1 && t.joined(i - 1) && t[i - 2].kind != TokenKind::kWord);
  const bool capitalised = t[i].capital && t[d].capital && capitalised_inside(t, i) && !title_case(t, i);
  // A weekday is a street's name more rarely than a month's or a season's
  // (May St, Spring Rd): it needs the address said ("the sunday st
  // entrance", "12 Friday St", "Sunday St"), or it is the day ("friday st").
  const bool weekday = lookup(kWeekdays, t, i).has_value();
  if ((street == Street::kIfAddressed || weekday) && !numbered && !capitalised &&
      !(weekday && street == Street::kSure && i > 0 && t.word(i - 1, "the"))) {
    return std::nullopt;
  }
  return Span{numbered ? i - 1 : i, d + 1};
}

}  // namespace vantorel::temporal::nl::no_time
