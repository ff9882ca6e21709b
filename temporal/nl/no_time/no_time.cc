// What is no time; see no_time.h.

#include "temporal/nl/no_time/no_time.h"

#include <algorithm>
#include <cstdint>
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

namespace {

// What a word of a clause says of the time it governs.
enum class Tense : std::uint8_t { kNone, kPast, kComing };

// A word after which the next is an adjective, not a verb: "the printed
// tickets", "a revised plan", "our booked slot".
bool determiner(const Tokens& t, std::size_t k) {
  return t.word_in(
      k, {"the",   "a",     "an",   "my",  "your", "his",   "her",  "our",   "their",    "its",     "this", "that",
          "these", "those", "some", "any", "no",   "every", "each", "newly", "recently", "already", "fully"});
}

// Whether the word at k is written as a label, not said as a verb: followed
// by a colon, an exclamation mark or a dash ("booked:", "noted!",
// "confirmed -"), or opening its sentence before a comma ("Confirmed, thu
// 10am").
bool label_word(const Tokens& t, std::size_t k) {
  if (t.ch(k + 1, ":") || t.ch(k + 1, "!") || t.ch(k + 1, "-") || t.ch(k + 1, "–")) return true;
  return (k == 0 || t.ends_sentence(k - 1)) && t.ch(k + 1, ",");
}

// The tense the word at k gives a time it governs, said at tokens [first,
// end): a past form of be, have or a common act, a past in -ed that is no
// adjective or label, "got home"; or a present or coming form (a present
// be, do or have, a modal, a verb after its subject: "we meet friday").
Tense tense_at(const Tokens& t, std::size_t k, std::size_t first) {
  // A word set aside as something else (a name's "called") is no verb of
  // the sentence.
  if (k >= t.size() || t[k].kind != TokenKind::kWord || t[k].no_time) return Tense::kNone;
  // The half of a clock ("8 am"), not the verb.
  if (t.word(k, "am") && k > 0 && t[k - 1].kind == TokenKind::kDigits) return Tense::kNone;
  // "we moved on june 3rd", "they moved in may": a move made then, no time
  // it was moved to.
  if (t.word(k, "moved") && k < first && (k + 1 < first || t.word_in(first, {"on", "in"}))) {
    bool made = true;
    for (std::size_t j = k + 1; j < first && made; ++j)
      made = t.word_in(j, {"on", "in", "out", "back", "house", "away"});
    if (made) return label_word(t, k) ? Tense::kNone : Tense::kPast;
  }
  // What is arranged or meant names the time it arranged, in any tense:
  // "got moved to 4", "booked the court for friday", "said to come at 5".
  if (t.word_in(k, {"moved",   "pushed",     "changed",    "shifted",  "rescheduled", "bumped", "postponed", "delayed",
                    "booked",  "planned",    "scheduled",  "arranged", "said",        "told",   "asked",     "agreed",
                    "decided", "supposed",   "meant",      "going",    "gonna",       "will",   "ll",        "would",
                    "should",  "wanted",     "invited",    "promised", "expected",    "set",    "due",       "works",
                    "excited", "interested", "confirmed",  "reserved", "move",        "push",   "book",      "schedule",
                    "plan",    "confirm",    "reschedule", "invite",   "is",          "are",    "am",        "re",
                    "can",     "do",         "does",       "let",      "lets",        "shall",  "must",      "need",
                    "needs",   "want",       "wants",      "wanna",    "have",        "has"})) {
    return Tense::kComing;
  }
  if (t.word_in(k, {"was", "were", "wasn", "weren"})) {
    // "was thinking", "were hoping": what is wished is still to come; not
    // "was boring".
    if (t.word_in(k + 1, {"thinking", "hoping", "planning", "wondering", "going", "meaning", "wanting", "looking",
                          "trying", "leaning", "aiming", "counting"})) {
      return Tense::kComing;
    }
    return Tense::kPast;
  }
  // One where a name stands ("call with had") is that name.
  if (names_a_person_next(t, k)) return Tense::kNone;
  if (t.word_in(k, {"had",   "ate",  "woke",  "slept",   "went",   "came",     "arrived", "left",  "saw",   "met",
                    "took",  "gave", "found", "heard",   "felt",   "bought",   "brought", "ran",   "spent", "won",
                    "drove", "flew", "wrote", "broke",   "forgot", "happened", "did",     "began", "fell",  "sang",
                    "spoke", "sold", "sent",  "thought", "knew",   "lost",     "paid"})) {
    // ("won't" is no past.)
    if (t.word(k, "won") && (t.ch(k + 1, "'") || t.ch(k + 1, "’"))) return Tense::kComing;
    return label_word(t, k) ? Tense::kNone : Tense::kPast;
  }
  // A past form in -ed ("he drowned a few days later", "they wandered
  // about the whole night"), not "-eed" ("need", "indeed") nor "hundred".
  // After a present "be" ("we are closed", "we're short staffed") it says
  // how things are; after an article it describes a thing ("the printed
  // tickets"); written as a label it names the message ("noted!").
  auto present_be = [&](std::size_t at) {
    return t.word_in(at, {"is", "are", "am", "re", "be", "been", "being", "get", "gets", "s", "m"});
  };
  if (t[k].text.size() > 4 && t[k].text.ends_with("ed") && !t[k].text.ends_with("eed") && !t.word(k, "hundred") &&
      !(k > 0 && t.joined(k))) {
    if ((k > 0 && present_be(k - 1)) || (k > 1 && present_be(k - 2))) return Tense::kNone;
    if ((k > 0 && determiner(t, k - 1)) || label_word(t, k)) return Tense::kNone;
    return Tense::kPast;
  }
  // "got home at 2", not "got tickets for 8".
  if (t.word(k, "got") && t.word_in(k + 1, {"home", "back", "there", "here", "up", "in", "off", "out"})) {
    return Tense::kPast;
  }
  // A verb after its subject: "we meet friday", "they play at 6".
  if (k > 0 && t.word_in(k - 1, {"i", "we", "you", "they", "u"}) && english_word_class(t, k) == WordClass::kOther &&
      !t.word_in(k, {"just", "also", "all", "both", "never", "only", "still", "then", "usually", "really"})) {
    return Tense::kComing;
  }
  return Tense::kNone;
}

}  // namespace

bool english_tells_past(const Tokens& t, std::size_t from, std::size_t to, std::size_t first, std::size_t end) {
  to = std::min(to, t.size());
  // A time to come said anywhere in the clause: "was going to call
  // tomorrow", "the next one".
  for (std::size_t k = from; k < to; ++k) {
    if (t.word_in(k, {"tonight", "next", "tomorrow", "tmrw", "coming", "upcoming"})) return false;
  }
  // The verb that governs the time: the nearest before it in its clause
  // (or among the words a rule read with it: "breakfast was around 7pm"),
  // else the nearest after it ("monday was fun").
  for (std::size_t k = std::min(end, to); k-- > from;) {
    if (const Tense tense = tense_at(t, k, first); tense != Tense::kNone) return tense == Tense::kPast;
  }
  for (std::size_t k = std::max(end, from); k < to; ++k) {
    // Not past a word that opens another clause ("from labor day til this
    // holiday was first observed").
    if (t.word_in(k, {"til", "till", "until", "that", "which", "who", "when", "because", "while", "if"})) break;
    if (const Tense tense = tense_at(t, k, first); tense != Tense::kNone) return tense == Tense::kPast;
  }
  return false;
}

bool english_tells_past(const Tokens& t, std::size_t from, std::size_t to) {
  return english_tells_past(t, from, to, to, to);
}

bool english_holds_past(const Tokens& t, std::size_t from, std::size_t to) {
  to = std::min(to, t.size());
  bool past = false;
  for (std::size_t k = from; k < to; ++k) {
    if (t.word_in(k, {"tonight", "next", "tomorrow", "tmrw", "coming", "upcoming"})) return false;
    past = past || tense_at(t, k, to) == Tense::kPast;
  }
  return past;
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
