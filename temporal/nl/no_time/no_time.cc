// What is no time; see no_time.h.

#include "temporal/nl/no_time/no_time.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "temporal/nl/english/reader.h"
#include "temporal/nl/english/words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::no_time {

using english::english_clock_at;
using english::english_hour_at;
using english::english_word_class;
using english::kMonths;
using english::kUnits;
using english::kWeekdays;
using english::kWhich;
using english::lookup;
using english::names_a_person_next;
using sentence::TokenKind;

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
  // Nor a number that goes on ("platform 9 3/4", not "room 12, ...") or
  // counts ("an apartment 4 months ago").
  const bool ends_clause = t.ch(i + 1, ",") || t.ch(i + 1, ";") || t.ends_sentence(i + 1);
  if ((t.joined(i + 1) && !ends_clause) || t.word_in(i + 1, {"am", "pm", "a", "p", "oclock", "o"}) ||
      lookup(kUnits, t, i + 1) || (i + 1 < t.size() && t[i + 1].kind == TokenKind::kDigits)) {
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

bool measure_at(const Tokens& t, std::size_t k) {
  return t.word_in(k, {"km",     "kms",  "kilometers", "kilometres", "mi",    "mile",   "miles",    "meters",
                       "metres", "feet", "ft",         "inches",     "cm",    "mm",     "kg",       "kgs",
                       "kilos",  "lbs",  "lb",         "pounds",     "grams", "liters", "litres",   "gallons",
                       "mph",    "kph",  "dollars",    "bucks",      "euros", "usd",    "calories", "steps"});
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

bool message_tail(const Tokens& t, std::size_t k) {
  return t.word_in(k, {"please", "pls",  "plz",    "lol", "lmao", "rofl",   "haha", "hahaha", "hehe", "ok",
                       "okay",   "kk",   "thanks", "thx", "tho",  "though", "too",  "guys",   "asap", "already",
                       "ya",     "yeah", "babe",   "x",   "xx",   "xoxo",   "lmk",  "btw",    "bro",  "dude"});
}

bool refused_day(const Tokens& t, std::size_t i) {
  auto apostrophe = [&](std::size_t k) { return t.ch(k, "'") || t.ch(k, "’"); };
  // "can't", "won't", "doesn't", "isn't": the word, an apostrophe and a t.
  auto negated = [&](std::size_t k, std::initializer_list<std::string_view> words) {
    return t.word_in(k, words) && apostrophe(k + 1) && t.word(k + 2, "t");
  };
  // Before it: "can't do friday", "cannot make tuesday".
  if (i >= 2 && t.word_in(i - 1, {"do", "make"}) &&
      (t.word_in(i - 2, {"cannot", "cant"}) || (i >= 4 && negated(i - 4, {"can"})))) {
    return true;
  }
  // After it, with "is" or "'s" between: "tuesday is bad", "monday's out".
  std::size_t k = i + 1;
  if (apostrophe(k) && t.word(k + 1, "s")) {
    k += 2;
  } else if (t.word(k, "is")) {
    ++k;
  }
  if (k > i + 1) {
    if (t.word_in(k, {"bad", "tough", "rough", "impossible"})) return true;
    // "monday's out", not "monday is out of office day".
    if (t.word(k, "out") && !t.word_in(k + 1, {"of", "and", "with", "to"})) return true;
    if (t.word_in(k, {"no", "not"}) && t.word_in(k + 1, {"good", "great", "possible", "an"})) return true;
  }
  if (k == i + 1) {
    // "friday doesn't work", "friday won't work", "friday does not work".
    std::size_t w = k;
    if (negated(k, {"doesn", "won", "wont", "isn"})) {
      w = k + 3;
    } else if (t.word_in(k, {"does", "will"}) && t.word(k + 1, "not")) {
      w = k + 2;
    } else if (t.word_in(k, {"doesnt", "wont"})) {
      w = k + 1;
    }
    if (w > k && t.word_in(w, {"work", "suit", "good"})) return true;
  }
  return false;
}

}  // namespace vantorel::temporal::nl::no_time
