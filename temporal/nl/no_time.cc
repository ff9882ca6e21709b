// What is no time; see no_time.h.

#include "temporal/nl/no_time.h"

#include "temporal/nl/english.h"
#include "temporal/nl/english_words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl {

namespace {

// The end of a period's label at token i: a quarter or a half ("q1",
// "h2"), a fiscal year ("fy27"), or a year in four figures, with a year
// after a quarter or a half ("q1 2027"); nothing joined after it.
std::optional<std::size_t> period_label(const Tokens& t, std::size_t i) {
  std::optional<std::size_t> end;
  auto digit = [&](std::size_t k, int most) {
    auto n = t.digits_exactly(k, 1);
    return n && t.joined(k) && n->value >= 1 && n->value <= most;
  };
  auto four_figures = [&](std::size_t k) {
    return k < t.size() && t[k].kind == TokenKind::kDigits && t[k].text.size() == 4 && !t.inside_number(k);
  };
  if ((t.word(i, "q") && digit(i + 1, 4)) || (t.word(i, "h") && digit(i + 1, 2))) {
    end = four_figures(i + 2) && !t.joined(i + 2) ? i + 3 : i + 2;
  } else if (t.word(i, "fy") && i + 1 < t.size() && t[i + 1].kind == TokenKind::kDigits &&
             (t[i + 1].text.size() == 2 || t[i + 1].text.size() == 4)) {
    end = i + 2;
  } else if (four_figures(i)) {
    end = i + 1;
  }
  if (!end || (t.joined(*end) && *end < t.size() && !t.ends_sentence(*end) && !t.ch(*end, ","))) return std::nullopt;
  return end;
}

// The end of the number of people at token i that a table or a booking
// is for ("for 4 at 7:30", "for two on christmas eve at eight"): a count no
// clock time starts at, with one later in its sentence.
std::optional<std::size_t> party_size(const Tokens& t, std::size_t i) {
  if (!english_hour_at(t, i) || english_clock_at(t, i) || t.joined(i + 1)) return std::nullopt;
  for (std::size_t k = i + 1; k < t.size() && !t.ends_sentence(k); ++k) {
    if (english_clock_at(t, k)) return i + 1;
  }
  return std::nullopt;
}

}  // namespace

// A number that a label before it names ("room 1204", "flight 2045", "gate
// 12"): a room, a flight, a bus, no year, day or hour. Figures with a
// clock's own signs ("gate 12 at 3pm" aside, "bus 5pm", "room 3:30") stay.
bool label_number(const Tokens& t, std::size_t i) {
  if (i == 0 || t[i].kind != TokenKind::kDigits || t.joined(i)) return false;
  if (!t.word_in(i - 1, {"room",      "rm",    "suite",    "flight",   "gate", "bus", "route",     "apt",
                         "apartment", "unit",  "platform", "terminal", "seat", "ext", "extension", "ticket",
                         "invoice",   "order", "ward",     "building", "bldg", "lot", "locker",    "bay",
                         "dock",      "track", "exit",     "highway",  "hwy"})) {
    return false;
  }
  // Nor a number that goes on ("platform 9 3/4") or counts ("an apartment
  // 4 months ago").
  if (t.joined(i + 1) || t.word_in(i + 1, {"am", "pm", "a", "p", "oclock", "o"}) || lookup(kUnits, t, i + 1) ||
      (i + 1 < t.size() && t[i + 1].kind == TokenKind::kDigits)) {
    return false;
  }
  return true;
}

// A month's, a season's or a day's name written against four figures
// ("summer2024", "march1999", "friday2027"): a name or a password, no date.
bool glued_to_a_year(const Tokens& t, std::size_t i) {
  if (i + 1 >= t.size() || t[i].kind != TokenKind::kWord || t[i + 1].kind != TokenKind::kDigits || !t.joined(i + 1) ||
      t[i + 1].text.size() != 4) {
    return false;
  }
  return lookup(kMonths, t, i).has_value() || lookup(kWeekdays, t, i) ||
         t.word_in(i, {"spring", "summer", "autumn", "fall", "winter"});
}

// "nye" is New Year's Eve, but in a run of capitalised names ("Nye
// County", "Bill Nye") a name.
bool nye_named(const Tokens& t, std::size_t i) {
  if (!t.word(i, "nye")) return false;
  auto name = [&](std::size_t k) { return k < t.size() && t[k].kind == TokenKind::kWord && t[k].capital; };
  return name(i + 1) ||
         (i > 0 && name(i - 1) && !t.word_in(i - 1, {"happy", "merry", "for", "on", "at", "by", "this", "our", "my"}));
}

std::optional<std::size_t> purpose_end(const Tokens& t, std::size_t i) {
  if (i == 0 || !t.word(i - 1, "for")) return std::nullopt;
  auto end = period_label(t, i);
  if (!end) end = party_size(t, i);
  return end;
}

// A weekday or a part of the day said of any one ("on a Saturday night",
// "for a Thursday", "a rainy afternoon", "any given Sunday", "call it a
// night"): it names no date. The weekday stands right after "a", "an" or
// "any", or after a few words that describe it when the article follows a
// preposition ("on a rainy Saturday"); a part of the day after an article
// and words that describe it, none of them a day of its own ("a meeting
// friday night" is Friday's).
bool said_of_any(const Tokens& t, std::size_t i) {
  const bool weekday = lookup(kWeekdays, t, i).has_value();
  if (!weekday && !t.word_in(i, {"morning", "afternoon", "evening", "night"})) return false;
  // "on a saturday or sunday", "a morning or afternoon shift": each one
  // listed after one said of any.
  if (i >= 2 && (t.word_in(i - 1, {"or", "and"}) || t.ch(i - 1, "&") || t.ch(i - 1, ",") || t.ch(i - 1, "/")) &&
      (lookup(kWeekdays, t, i - 2) || t.word_in(i - 2, {"morning", "afternoon", "evening", "night"}))) {
    return said_of_any(t, i - 2);
  }
  std::size_t k = i;
  int words = 0;
  while (k > 0 && words < 3) {
    const std::size_t b = k - 1;
    if (t.word_in(b, {"a", "an", "any"})) break;
    const bool day_before = lookup(kWeekdays, t, b).has_value();
    // Not a word that says which one ("a nap this afternoon").
    const bool which = lookup(kWhich, t, b).has_value() || t.word_in(b, {"that", "these", "those", "every", "each"});
    const bool describes = t[b].kind == TokenKind::kWord && !t.joined(b + 1) && !which &&
                           (english_word_class(t, b) == WordClass::kOther || lookup(kMonths, t, b).has_value() ||
                            t.word_in(b, {"early", "late", "mid"}) || (day_before && !weekday));
    if (!describes) return false;
    if (day_before) {
      return said_of_any(t, b);
    }
    --k;
    ++words;
  }
  if (k == 0 || !t.word_in(k - 1, {"a", "an", "any"}) || t.joined(k)) return false;
  // "lunch with any friday": Any the name.
  if (t.word(k - 1, "any") && k >= 2 &&
      t.word_in(k - 2, {"with", "call", "tell", "ask", "meet", "text", "hi", "hey"})) {
    return false;
  }
  // "christmas falls on a friday": the weekday a date falls on.
  if (weekday && words == 0 && k >= 3 && t.word(k - 2, "on") &&
      t.word_in(k - 3, {"falls", "fall", "fell", "lands", "land", "landed", "is", "was", "be"})) {
    return false;
  }
  if (words == 0 || t.word(k - 1, "any")) return true;
  if (!weekday) return true;
  return k >= 2 && t.word_in(k - 2, {"on", "for", "in", "of", "like", "during", "from"});
}

bool english_tells_past(const Tokens& t, std::size_t from, std::size_t to) {
  bool past = false;
  for (std::size_t k = from; k < to && k < t.size(); ++k) {
    // What is arranged, meant or about to be names a time to come: "got
    // moved to 4", "was going to call at 3", "said to come at 5", "we'll
    // eat at 7", "i was thinking dinner at 8".
    if (t.word_in(
            k, {"moved",   "pushed",   "changed",   "shifted",  "rescheduled", "bumped", "postponed", "delayed",
                "booked",  "planned",  "scheduled", "arranged", "said",        "told",   "asked",     "agreed",
                "decided", "supposed", "meant",     "going",    "gonna",       "will",   "ll",        "would",
                "should",  "wanted",   "invited",   "promised", "expected",    "set",    "due",       "tonight",
                "next",    "tomorrow", "tmrw",      "coming",   "upcoming",    "works",  "excited",   "interested"})) {
      return false;
    }
    if (t.word_in(k, {"was", "were", "wasn", "weren"})) {
      // "was thinking", "were hoping": what is wished is still to come; not
      // "was boring".
      if (t.word_in(k + 1, {"thinking", "hoping", "planning", "wondering", "going", "meaning", "wanting", "looking",
                            "trying", "leaning", "aiming", "counting"})) {
        return false;
      }
      past = true;
    }
    // Past forms of having and of the day's common acts; one where a name
    // stands ("call with had") is that name.
    if (names_a_person_next(t, k)) continue;
    if (t.word_in(k, {"had",   "ate",  "woke",  "slept", "went",  "came",  "arrived", "left",    "saw",
                      "met",   "took", "gave",  "found", "heard", "felt",  "bought",  "brought", "ran",
                      "spent", "won",  "drove", "flew",  "wrote", "broke", "forgot",  "happened"})) {
      // ("won't" is no past.)
      past = past || !(t.word(k, "won") && (t.ch(k + 1, "'") || t.ch(k + 1, "’")));
    }
    // A past form in -ed ("he drowned a few days later", "they wandered
    // about the whole night"), not "-eed" ("need", "indeed") nor "hundred".
    // After a present "be" ("we are closed", "we're short staffed") it
    // says how things are.
    auto present_be = [&](std::size_t at) {
      return t.word_in(at, {"is", "are", "am", "re", "be", "been", "being", "get", "gets", "s", "m"});
    };
    if (k < t.size() && t[k].kind == TokenKind::kWord && t[k].text.size() > 4 && t[k].text.ends_with("ed") &&
        !t[k].text.ends_with("eed") && !t.word(k, "hundred") && !(k > 0 && t.joined(k)) &&
        !(k > 0 && present_be(k - 1)) && !(k > 1 && present_be(k - 2))) {
      past = true;
    }
    // "got home at 2", not "got tickets for 8".
    if (t.word(k, "got") && t.word_in(k + 1, {"home", "back", "there", "here", "up", "in", "off", "out"})) past = true;
  }
  return past;
}

}  // namespace vantorel::temporal::nl
