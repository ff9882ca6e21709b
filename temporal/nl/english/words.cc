// The English rules' words: spellings with an apostrophe, words skipped,
// numbers in figures or in words, and the class of each word for the
// fragment rule.

#include "temporal/nl/english/reader.h"

#include <string>

#include "temporal/nl/english/words.h"
#include "temporal/nl/moment/names.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::english {

using sentence::Read;

// A word with an apostrophe inside ("year's", "o'clock") is three tokens.
Maybe<std::string_view> English::word_apostrophe(std::size_t i) const {
  if (i >= t_.size() || t_[i].kind != TokenKind::kWord) return std::nullopt;
  if ((t_.ch(i + 1, "'") || t_.ch(i + 1, "’")) && t_.joined(i + 1) && t_.joined(i + 2) && i + 2 < t_.size() &&
      t_[i + 2].kind == TokenKind::kWord) {
    return Read<std::string_view>{i + 3, {}};
  }
  return std::nullopt;
}

// Whether tokens from i spell `word`, an apostrophe allowed in it.
std::optional<std::size_t> English::spelled(std::size_t i, std::string_view word) const {
  auto apostrophe = word.find('\'');
  if (apostrophe == std::string_view::npos) return w(i, word) ? std::optional<std::size_t>(i + 1) : std::nullopt;
  if (!word_apostrophe(i) || t_[i].text != word.substr(0, apostrophe) ||
      t_[i + 2].text != word.substr(apostrophe + 1)) {
    return std::nullopt;
  }
  return i + 3;
}

// "o'clock", "oclock"
std::optional<std::size_t> English::o_clock(std::size_t i) const {
  if (w(i, "oclock")) return i + 1;
  return spelled(i, "o'clock");
}

Maybe<std::int32_t> English::count(std::size_t i) const {
  if (auto n = t_.digits(i)) return n;
  auto n = lookup(kCountWords, t_, i);
  if (!n) return std::nullopt;
  // "twenty-five", "twenty five"
  if (*n >= 20 && *n % 10 == 0) {
    std::size_t k = t_.ch(i + 1, "-") ? i + 2 : i + 1;
    if (auto unit = lookup(kCountWords, t_, k); unit && *unit < 10 && *unit > 1) {
      return Read<std::int32_t>{k + 1, *n + *unit};
    }
    if (w(k, "one")) return Read<std::int32_t>{k + 1, *n + 1};
  }
  // "a couple of", "a few"
  if (t_[i].text == "a" && w(i + 1, "couple")) return Read<std::int32_t>{w(i + 2, "of") ? i + 3 : i + 2, 2};
  if (t_[i].text == "a" && w(i + 1, "few")) return Read<std::int32_t>{i + 2, 3};
  if (t_[i].text == "a" && w(i + 1, "pair") && w(i + 2, "of")) return Read<std::int32_t>{i + 3, 2};
  // "few" without "a" counts only a unit: "in few hours".
  if (t_[i].text == "few" && !lookup(kUnits, t_, i + 1)) return std::nullopt;
  return Read<std::int32_t>{i + 1, *n};
}

Maybe<std::int32_t> English::ordinal(std::size_t i) const {
  if (auto n = t_.digits(i, 2)) {
    if (t_.joined(n->end) && n->end < t_.size() && t_[n->end].kind == TokenKind::kWord) {
      std::string_view suffix = t_[n->end].text;
      if (suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th")
        return Read<std::int32_t>{n->end + 1, n->value};
    }
    return std::nullopt;
  }
  if (auto tens = lookup(kCountWords, t_, i); tens && (*tens == 20 || *tens == 30)) {
    std::size_t k = t_.ch(i + 1, "-") ? i + 2 : i + 1;
    if (auto unit = lookup(kOrdinalWords, t_, k); unit && *unit < 10) return Read<std::int32_t>{k + 1, *tens + *unit};
  }
  if (auto n = lookup(kOrdinalWords, t_, i)) return Read<std::int32_t>{i + 1, *n};
  return std::nullopt;
}

// A day of the month: 1-2 digits, an ordinal suffix allowed; joined to a
// word only when it is a month ("14april").
Maybe<std::int32_t> English::day_number(std::size_t i) const {
  if (auto o = ordinal(i)) return o;
  auto n = t_.digits(i, 2);
  if (!n || (t_.joined(n->end) && n->end < t_.size() && t_[n->end].kind == TokenKind::kWord &&
             !lookup(kMonths, t_, n->end))) {
    return std::nullopt;
  }
  return n;
}

Maybe<std::int32_t> English::year_number(std::size_t i) const {
  auto y = t_.digits_exactly(i, 4);
  // "2002:08" goes on as a number; "May 2, 2002:" ends a line's label.
  if (!y || t_.inside_number(i) ||
      (t_.joined(y->end) && t_.ch(y->end, ":") && t_.joined(y->end + 1) && y->end + 1 < t_.size() &&
       t_[y->end + 1].kind == TokenKind::kDigits)) {
    return std::nullopt;
  }
  return y;
}

namespace {

// One letter of an era written with dots ("b.c.", "a.d.", "b.c.e.", "c.e."),
// each letter followed by its dot.
bool era_with_dots(const Tokens& t, std::size_t i) {
  auto letter = [&](std::size_t k) { return k < t.size() && t[k].kind == TokenKind::kWord && t[k].text.size() == 1; };
  auto dot_after = [&](std::size_t k) { return t.ch(k + 1, ".") && t.joined(k + 1); };
  if (!letter(i)) return false;
  std::size_t k = i;
  while (k >= 2 && letter(k - 2) && dot_after(k - 2) && t.joined(k)) k -= 2;
  std::string letters;
  for (; letter(k) && letters.size() < 4; k += 2) {
    if (!letters.empty() && !t.joined(k)) break;
    letters += t[k].text;
    if (!dot_after(k)) return false;
  }
  return letters == "bc" || letters == "bce" || letters == "ad" || letters == "ce";
}

// Whether token i lies in a holiday's name the parser does not compute.
bool in_uncomputed_holiday(const Tokens& t, std::size_t i) {
  for (std::size_t from = i >= 6 ? i - 6 : 0; from <= i; ++from) {
    if (auto end = english_uncomputed_holiday(t, from); end && *end > i) return true;
  }
  return false;
}

// Whether token i lies in a run of capitalised words that ends in "Day",
// "Eve" or "Festival" and names no holiday the grammar knows ("Frobnitz
// Day", "Civil Rights Day"): a day of its own. The words that join a phrase
// ("The Day after tomorrow") are no part of such a run.
bool in_unknown_capitalised_name(const Tokens& t, std::size_t i) {
  static constexpr std::string_view kNotNames[] = {"the",  "a",    "an",    "on",   "in",   "at",
                                                   "of",   "and",  "by",    "to",   "for",  "this",
                                                   "next", "last", "every", "each", "that", "from"};
  auto name_word = [&](std::size_t k) {
    if (k >= t.size() || t[k].kind != TokenKind::kWord || !t[k].capital) return false;
    for (auto w : kNotNames) {
      if (t[k].text == w) return false;
    }
    return true;
  };
  // "Founder's Day": the apostrophe and its "s" stay inside the run.
  auto possessive = [&](std::size_t k) {
    return (t.ch(k, "'") || t.ch(k, "’")) && t.joined(k) && k > 0 && name_word(k - 1);
  };
  auto in_run = [&](std::size_t k) {
    return name_word(k) || possessive(k) || (t.word(k, "s") && t.joined(k) && k > 0 && possessive(k - 1));
  };
  if (!in_run(i)) return false;
  std::size_t first = i, last = i;
  while (first > 0 && i - first < 8 && in_run(first - 1)) --first;
  while (last - i < 8 && in_run(last + 1)) ++last;
  if (!t.word(last, "day") && !t.word(last, "eve") && !t.word(last, "festival")) return false;
  int words = 0;
  for (std::size_t k = first; k <= last; ++k) words += name_word(k) ? 1 : 0;
  if (words < 2) return false;
  // A known name may start a few tokens before the run ("St. Patrick's Day").
  for (std::size_t from = first >= 3 ? first - 3 : 0; from < last; ++from) {
    if (auto h = english_holiday(t, from); h && h->end == last + 1) return false;
  }
  return true;
}

// Whether token i names a country, church, calendar, people or faith
// written straight before a holiday or a weekday ("Korean" in "Korean
// Independence Day", "holy" in "holy friday"), and the whole is no name the
// grammar knows ("Mexican Independence Day", "holy saturday"): the phrase
// names that country's or church's own day.
bool qualifies_a_day(const Tokens& t, std::size_t i) {
  if (t[i].kind != TokenKind::kWord) return false;
  bool qualifier = false;
  for (std::string_view q : holiday_qualifier_names()) {
    if (t[i].text == q) {
      qualifier = true;
      break;
    }
  }
  if (!qualifier) return false;
  // "Korea's Independence Day", "the Philippines' Independence Day"
  std::size_t k = i + 1;
  if ((t.ch(k, "'") || t.ch(k, "’")) && t.joined(k)) k = t.word(k + 1, "s") && t.joined(k + 1) ? k + 2 : k + 1;
  if (!english_holiday(t, k) && !lookup(kWeekdays, t, k)) return false;
  // "lunch with julian friday": a person before a weekday, no calendar.
  if (!english_holiday(t, k) && names_a_person_next(t, i)) return false;
  for (std::size_t from = i >= 5 ? i - 5 : 0; from <= i; ++from) {
    if (auto h = english_holiday(t, from); h && h->end > k) return false;
  }
  return true;
}

// Whether token i says that the time after it is not meant: "not friday",
// "never on a monday", "except (for) friday", "excluding friday", "other
// than friday", and "but" after a word for any time ("any day but friday",
// "anything but friday"), not the "but" of a sentence ("sorry but friday
// works"). "not" before a bound keeps the time the bound names: "not until
// friday" starts then, "not before 3pm" too.
bool english_negation(const Tokens& t, std::size_t i) {
  if (t.word_in(i, {"except", "excluding", "excepting", "never"})) return true;
  if (t.word(i, "not")) {
    // "whether or not friday works" asks about friday.
    if (i > 0 && t.word(i - 1, "or")) return false;
    return !t.word_in(i + 1, {"until", "till", "til", "untill", "before", "after", "later", "earlier", "sooner", "by",
                              "past", "since", "from"});
  }
  // A comparison sets aside what follows "than" ("rather than friday",
  // "better than monday"); a bound does not ("no later than 5pm", "more
  // than 3 days").
  if (t.word(i, "than")) {
    return i > 0 && !t.word_in(i - 1, {"later", "earlier", "sooner", "more", "less", "fewer", "longer", "shorter",
                                       "after", "before", "no", "any", "over", "under"});
  }
  // "tuesday over wednesday": a time preferred over another.
  if (t.word(i, "over")) {
    const std::size_t k = t.word(i + 1, "the") ? i + 2 : i + 1;
    const WordClass before = i > 0 ? english_word_class(t, i - 1) : WordClass::kOther;
    const WordClass after = english_word_class(t, k);
    return (before == WordClass::kTimeWord || before == WordClass::kNumber) &&
           (k == i + 1 ? after == WordClass::kTimeWord && !t.word_in(k, {"next", "this"})
                       : after == WordClass::kNumber);
  }
  if (!t.word(i, "but") || i == 0) return false;
  if (t.word_in(i - 1, {"anything", "anytime", "anyday", "nothing", "everything", "all", "whenever", "always"}))
    return true;
  return t.word_in(i - 1, {"day", "days", "time", "times", "week", "weekday", "weekdays", "date", "dates", "night",
                           "nights", "evening", "morning", "afternoon"}) &&
         i >= 2 && t.word_in(i - 2, {"any", "every", "all", "other", "no", "whatever"});
}

}  // namespace

bool late_for_something(const Tokens& t, std::size_t i) {
  return t.word_in(i, {"early", "late"}) && i > 0 && t.word_in(i - 1, {"be", "been", "being", "running", "too"});
}

bool names_a_person_next(const Tokens& t, std::size_t i) {
  if (i == 0) return false;
  return t.word_in(i - 1, {"with", "call",  "tell", "ask",     "meet", "meeting", "and", "for", "from", "to",
                           "text", "email", "ping", "message", "dm",   "see",     "hi",  "hey", "dear", "cc"}) ||
         (t.ch(i - 1, "/") && i > 1 && t.word(i - 2, "w")) || t.ch(i - 1, "&") ||
         // "coffee w sundar": "w" for with, without its slash
         (t.word(i - 1, "w") && !t.joined(i - 1) && !t.joined(i));
}

bool names_a_thing(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord || t.joined(k)) return false;
  static constexpr std::string_view kAfterATime[] = {
      "is",     "was",   "are",     "were",   "be",    "isn",   "wasn",    "works",  "work",   "worked", "would",
      "will",   "wd",    "should",  "could",  "can",   "might", "must",    "suits",  "sounds", "looks",  "fits",
      "good",   "fine",  "ok",      "okay",   "great", "then",  "please",  "pls",    "plz",    "i",      "we",
      "you",    "u",     "he",      "she",    "they",  "it",    "me",      "us",     "him",    "them",   "if",
      "when",   "so",    "because", "cause",  "cuz",   "as",    "instead", "too",    "also",   "either", "again",
      "anyway", "sharp", "yes",     "no",     "maybe", "right", "that",    "this",   "or",     "and",    "with",
      "w",      "re",    "ish",     "latest", "at",    "lol",   "thx",     "thanks", "still"};
  const std::string_view w = t[k].text;
  for (std::string_view after : kAfterATime) {
    if (w == after) return false;
  }
  return english_word_class(t, k) == WordClass::kOther;
}

bool moves_a_time(const Tokens& t, std::size_t k) {
  return t.word_in(k, {"moved", "pushed", "shifted", "changed", "bumped", "rescheduled", "postponed", "move", "push",
                       "shift", "bump", "reschedule", "postpone"});
}

bool counted_next(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord) return false;
  if (lookup(kUnits, t, k) || no_time::measure_at(t, k) ||
      t.word_in(k, {"people", "ppl", "men", "women", "children", "of"})) {
    return true;
  }
  return names_a_thing(t, k) && t[k].text.size() > 2 && t[k].text.back() == 's';
}

WordClass english_word_class(const Tokens& t, std::size_t i) {
  if (i >= t.size() || t[i].no_time) return WordClass::kOther;
  if (in_uncomputed_holiday(t, i) || in_unknown_capitalised_name(t, i)) return WordClass::kName;
  // The name with its possessive ("Korea's").
  const bool apostrophe = (t.ch(i, "'") || t.ch(i, "’")) && t.joined(i);
  if (qualifies_a_day(t, i) || (apostrophe && i >= 1 && qualifies_a_day(t, i - 1)) ||
      (t.word(i, "s") && t.joined(i) && i >= 2 && (t.ch(i - 1, "'") || t.ch(i - 1, "’")) &&
       qualifies_a_day(t, i - 2))) {
    return WordClass::kName;
  }
  const std::string_view w = t[i].text;
  switch (t[i].kind) {
    case TokenKind::kDigits:
      // An age is no count of a time beside it: "she turns 40 next month".
      if (i > 0 && !t.joined(i) && t.word_in(i - 1, {"turns", "turning", "turn", "aged"})) return WordClass::kOther;
      // Nor is a label's number: "Vol. 12 Friday 4 June 2027".
      if (labelled_number(t, i)) return WordClass::kOther;
      return WordClass::kNumber;
    case TokenKind::kChar:
      if (w == "-" || w == "–" || w == "~" || w == "@" || w == "," || w == "(" || w == ")") return WordClass::kJoining;
      // "at 20%": a number of per cent is no time.
      if (w == "%" || w == "％") return WordClass::kUnit;
      // Inside a written date or clock: "31/oct", "10.31", "3:20", "o'clock".
      if ((w == "/" || w == "." || w == ":" || w == "'" || w == "’") && t.joined(i) && t.joined(i + 1)) {
        return WordClass::kJoining;
      }
      return WordClass::kOther;
    case TokenKind::kWord: break;
  }
  // "for", "but", "than" and "between" join a second time or bound to the
  // first ("on saturday for 9am", "later than 3:30pm but before 6pm");
  // "since", as "after" and "from", opens a time.
  static constexpr std::string_view kJoiningWords[] = {
      "in",  "at",    "on",   "of",      "the",    "to",    "from",   "past", "after", "and",  "by",      "till",
      "til", "until", "thru", "through", "around", "about", "before", "for",  "but",   "than", "between", "since"};
  // Words that change what the time beside them means: an era, how near or
  // how loosely it is meant, a day named in an old calendar.
  static constexpr std::string_view kQualifiers[] = {"bc", "bce", "ish", "closest", "nearest", "anytime", "ides"};
  static constexpr std::string_view kTimeWords[] = {
      "am",      "pm",     "noon",   "midnight", "midday", "morning",   "afternoon", "evening", "night",
      "tonight", "tonite", "today",  "tomorrow", "tmr",    "tmrw",      "yesterday", "oclock",  "clock",
      "weekend", "next",   "last",   "previous", "coming", "following", "ago",       "hence",   "early",
      "late",    "mid",    "summer", "winter",   "autumn", "spring",    "arvo"};
  // "for two weeks" says how long, not when: it leaves "starting monday".
  if (w == "for") {
    const bool counted = i + 1 < t.size() && (t[i + 1].kind == TokenKind::kDigits || lookup(kCountWords, t, i + 1));
    const std::size_t unit = t.word(i + 2, "more") ? i + 3 : i + 2;
    if (counted && (lookup(kUnits, t, unit) || t.word(unit, "fortnight"))) return WordClass::kOther;
  }
  if (w == "of") return WordClass::kBinding;
  if (w == "or" || w == "nor") return WordClass::kChoice;
  if (english_negation(t, i)) return WordClass::kNegation;
  for (auto j : kJoiningWords) {
    if (w == j) return WordClass::kJoining;
  }
  for (auto q : kQualifiers) {
    if (w == q) return WordClass::kTimeWord;
  }
  if (era_with_dots(t, i)) return WordClass::kTimeWord;
  // "2014 ad", "ad 2014"; not the word "ad" elsewhere.
  if ((w == "ad" || w == "ce") &&
      ((i > 0 && t[i - 1].kind == TokenKind::kDigits) || (i + 1 < t.size() && t[i + 1].kind == TokenKind::kDigits))) {
    return WordClass::kTimeWord;
  }
  // "afternoonish", "5ish"
  if (w.size() > 3 && w.ends_with("ish")) {
    const std::string_view stem = w.substr(0, w.size() - 3);
    for (auto tw : {"morning", "afternoon", "evening", "night", "noon", "midnight", "tonight", "lunch", "am", "pm"}) {
      if (stem == tw) return WordClass::kTimeWord;
    }
  }
  if (w == "ish" || (t[i].text == "ish" && t.joined(i))) return WordClass::kTimeWord;
  // A zone: "9am bst" is read whole, "tomorrow est" is not a day anywhere;
  // nor is a day beside a place's or a country's time whose clock names no
  // one instant ("3pm Spain time on january 5").
  if (w == "time" && ends_a_zone_name(t, i)) return WordClass::kTimeWord;
  // A region's short form in capitals right after a clock's half or
  // minutes, which is its zone ("8am PT and noon" is two times as "8am and
  // noon" is).
  const moment::Region* region = moment::american_region(w);
  if (region && region->short_form() && t[i].capitals && i >= 2 &&
      (t.word_in(i - 1, {"am", "pm", "a", "p", "m"}) || (t[i - 1].kind == TokenKind::kDigits && t.ch(i - 2, ":")))) {
    return WordClass::kTimeWord;
  }
  if (!t[i].plain && w != "z" && moment::abbreviation_minutes(w)) return WordClass::kTimeWord;
  // The edge of a period: "end of", "the beginning of".
  if ((w == "end" || w == "beginning" || w == "start" || w == "middle") && t.word(i + 1, "of")) {
    return WordClass::kTimeWord;
  }
  // The suffix of "21st"; the letters of "a.m."
  if ((w == "st" || w == "nd" || w == "rd" || w == "th") && i > 0 && t.joined(i) &&
      t[i - 1].kind == TokenKind::kDigits) {
    return WordClass::kNumber;
  }
  if ((w == "m" && i >= 2 && t.ch(i - 1, ".") && t.joined(i) && (t.word(i - 2, "a") || t.word(i - 2, "p"))) ||
      ((w == "a" || w == "p") && t.ch(i + 1, ".") && t.joined(i + 1) && t.word(i + 2, "m"))) {
    return WordClass::kTimeWord;
  }
  // "a day from right now": "a" counts a unit, as a number does.
  if (w == "a" || w == "an") return lookup(kUnits, t, i + 1) ? WordClass::kNumber : WordClass::kOther;
  // "a half day friday", "half-day on christmas eve": a kind of day (a
  // school's or an office's short one), no length of time.
  const std::size_t after_half = t.ch(i + 1, "-") && t.joined(i + 1) ? i + 2 : i + 1;
  if (w == "half" && t.word(after_half, "day")) return WordClass::kOther;
  if (w == "day" && i > 0 && (t.word(i - 1, "half") || (t.ch(i - 1, "-") && i > 1 && t.word(i - 2, "half")))) {
    return WordClass::kOther;
  }
  if (lookup(kCountWords, t, i) || lookup(kOrdinalWords, t, i) || w == "half" || w == "quarter" || w == "couple") {
    return WordClass::kNumber;
  }
  // "happy hour at 5" names an event, no length of time.
  if (w == "hour" && i > 0 && t.word(i - 1, "happy")) return WordClass::kOther;
  if (lookup(kUnits, t, i) || w == "wk" || w == "wks" || w == "yr" || w == "yrs" || w == "fortnight") {
    return WordClass::kUnit;
  }
  if (lookup(kMonths, t, i)) {
    // "may" is a verb unless a number stands beside it or it starts a
    // holiday's name ("may day").
    if (w != "may") return WordClass::kTimeWord;
    const bool numbered =
        (i > 0 && t[i - 1].kind == TokenKind::kDigits) || (i + 1 < t.size() && t[i + 1].kind == TokenKind::kDigits);
    return numbered || english_holiday(t, i) ? WordClass::kTimeWord : WordClass::kOther;
  }
  // "friday", "fridays"
  if (lookup(kWeekdays, t, i) || lookup(kMisspeltWeekdays, t, i)) return WordClass::kTimeWord;
  if (w.size() > 6 && w.back() == 's') {
    for (const auto& [name, day] : kWeekdays) {
      if (name.size() > 5 && w.substr(0, w.size() - 1) == name) return WordClass::kTimeWord;
    }
  }
  // "movie night", "game night": a part of the day after a plain word is
  // a noun of the sentence ("movie night friday" is friday).
  // The word before is classified only when it is no such part itself, so
  // a run of them costs one step each.
  auto part = [&](std::size_t k) {
    return t.word(k, "morning") || t.word(k, "afternoon") || t.word(k, "evening") || t.word(k, "night");
  };
  if (part(i) && i > 0 && t[i - 1].kind == TokenKind::kWord && !part(i - 1) &&
      english_word_class(t, i - 1) == WordClass::kOther && !t.word(i - 1, "this") && !t.word(i - 1, "every") &&
      !t.word(i - 1, "all")) {
    return WordClass::kOther;
  }
  if (late_for_something(t, i)) return WordClass::kOther;
  // "the coming week", "coming monday"; not the verb ("he is coming
  // between 8 and 10").
  if (w == "coming" && !(lookup(kWeekdays, t, i + 1) || lookup(kMonths, t, i + 1) || lookup(kUnits, t, i + 1) ||
                         t.word_in(i + 1, {"weekend", "wknd", "summer", "winter", "autumn", "fall", "spring", "morning",
                                           "afternoon", "evening", "night"}) ||
                         english_holiday(t, i + 1))) {
    return WordClass::kOther;
  }
  for (auto tw : kTimeWords) {
    if (w == tw) return WordClass::kTimeWord;
  }
  for (auto tw : {"tommorow", "tommorrow", "tmrow", "tomorrw", "tomorow"}) {
    if (w == tw) return WordClass::kTimeWord;
  }
  // A holiday's name, whichever of its words this is.
  for (std::size_t from = i >= 5 ? i - 5 : 0; from <= i; ++from) {
    if (auto h = english_holiday(t, from); h && h->end > i) return WordClass::kTimeWord;
  }
  return WordClass::kOther;
}

}  // namespace vantorel::temporal::nl::english
