// The English day and month words as the rules are to read them, settled
// word by word before any rule runs: a day word written with a slip of one
// letter, "2morrow", and the names of days and months that a sentence uses
// as ordinary words or as a person's name ("the kids sat on the bench",
// "tell april I said hi").

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "temporal/nl/english.h"
#include "temporal/nl/english_words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl {

namespace {

// The day words a slip is measured against. Shorter ones ("sun", "thur")
// lie one letter from too many ordinary words ("run", "thru") to be guessed.
constexpr std::array<std::string_view, 8> kSlipTargets = {"sunday",   "monday", "tuesday",  "wednesday",
                                                          "thursday", "friday", "saturday", "tomorrow"};

// Words of their own one or two letters from a day word.
constexpr std::string_view kNearWords[] = {"sundae", "sundry", "funday", "frida", "morrow"};

// The names of days and months that are also ordinary words or given names.
constexpr std::string_view kWordNames[] = {"sat",   "sun", "wed",   "mon",  "mar",   "may",
                                           "march", "jan", "april", "june", "august"};

// Letters changed, dropped, added or two neighbours swapped to turn `a` into
// `b` (each letter edited once); anything over `most` is `most` + 1.
int slip_distance(std::string_view a, std::string_view b, int most) {
  const std::size_t n = a.size(), m = b.size();
  if ((n > m ? n - m : m - n) > static_cast<std::size_t>(most)) return most + 1;
  constexpr std::size_t kLongest = 16;
  if (n >= kLongest || m >= kLongest) return most + 1;
  std::array<std::array<int, kLongest + 1>, kLongest + 1> d{};
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const int change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return std::min(d[n][m], most + 1);
}

// Whether the grammar reads the word as it stands.
bool known_word(const Tokens& t, std::size_t i) {
  const std::string_view w = t[i].text;
  for (const auto& [name, day] : kMisspeltWeekdays) {
    if (w == name) return true;
  }
  for (std::string_view near : kNearWords) {
    if (w == near) return true;
  }
  // "fridays", "tomorrows"
  for (std::string_view target : kSlipTargets) {
    if (w.size() == target.size() + 1 && w.starts_with(target) && w.back() == 's') return true;
  }
  return english_word_class(t, i) != WordClass::kOther;
}

// Whether a word near a day word ends as a slip of it does: with the day
// word's last letter, its last two letters swapped ("fridya"), or short of
// it ("monda"). A last letter changed or one added after it makes another
// word as often, mostly a name ("sundar", "mondal", "fridah", "thurstan").
bool ending_kept(std::string_view word, std::string_view target) {
  if (word.size() < target.size()) return true;
  if (word.back() == target.back()) return true;
  return word.size() >= 2 && word[word.size() - 2] == target.back() && word.back() == target[target.size() - 2];
}

enum class Slip : std::uint8_t { kNone, kRead, kUnreadable };

// A word one slip from exactly one day word is that word; one slip from
// several, or only near a long one, is a day word nobody can tell.
Slip read_slip(std::vector<Token>& tokens, std::size_t i) {
  Token& token = tokens[i];
  if (token.kind != TokenKind::kWord || token.text.size() < 5) return Slip::kNone;
  std::string_view found;
  int near = 0, close = 0;
  // After a word that names a person next ("with", "call", "tell"), a
  // spelling that ends as no slip of a day word does is a name.
  const Tokens t(tokens);
  const bool after_a_person_word = names_a_person_next(t, i);
  for (std::string_view target : kSlipTargets) {
    const int d = slip_distance(token.text, target, 3);
    if (d == 0) return Slip::kNone;
    if (after_a_person_word && !ending_kept(token.text, target)) continue;
    if (d == 1) {
      ++near;
      found = target;
      continue;
    }
    // Two slips from a long day word, three from "tomorrow" ("tommorw"),
    // its first letter kept: a day meant, but which is a guess.
    const bool kept = token.text.size() >= 6 && token.text[0] == target[0];
    if (kept && ((d == 2 && target.size() >= 7) || (d == 3 && target == kSlipTargets.back()))) ++close;
  }
  if (near == 0 && close == 0) return Slip::kNone;
  if (known_word(Tokens(tokens), i)) return Slip::kNone;
  if (near == 1) {
    token.text = found;
    return Slip::kRead;
  }
  return Slip::kUnreadable;
}

// The letters of a word that are no vowel, a doubled one once: "tmrw" for
// "tomorrow", "thrsdy" for "thursday".
std::string consonants(std::string_view word) {
  std::string out;
  for (char c : word) {
    if (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u') continue;
    if (out.empty() || out.back() != c) out += c;
  }
  return out;
}

// A day word written without its vowels, as texts shorten them ("tmrrw",
// "thrs", "wdnsdy", "mndy"): four letters or more, none a vowel, that begin
// the consonants of exactly one day word. A shorter one ("snd", "frd") is
// as often another word.
void read_without_vowels(std::vector<Token>& tokens, std::size_t i) {
  Token& token = tokens[i];
  if (token.kind != TokenKind::kWord || token.text.size() < 4 || token.text.size() > 9) return;
  for (char c : token.text) {
    if (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c < 'a' || c > 'z') return;
  }
  if (known_word(Tokens(tokens), i)) return;
  const std::string letters = consonants(token.text);
  if (letters.size() < 4) return;
  std::string_view found;
  int matches = 0;
  for (std::string_view target : kSlipTargets) {
    if (consonants(target).starts_with(letters)) {
      found = target;
      ++matches;
    }
  }
  if (matches == 1) token.text = found;
}

// "2morrow", "2moro": a 2 written against the rest of "tomorrow".
void read_two_for_to(std::vector<Token>& tokens, std::size_t i) {
  const Tokens t(tokens);
  if (!t.is(i, TokenKind::kDigits, "2") || t.inside_number(i) || !t.joined(i + 1) ||
      tokens[i + 1].kind != TokenKind::kWord) {
    return;
  }
  const std::string_view rest = tokens[i + 1].text;
  // "2mrw", "2mrrw", "2mrow": the rest without its vowels.
  const bool bare = consonants(rest) == "mrw" && std::count(rest.begin(), rest.end(), 'o') <= 1 &&
                    rest.find_first_of("aeiu") == std::string_view::npos;
  if (rest != "moro" && !bare && slip_distance(rest, "morrow", 1) > 1) return;
  if (t.joined(i + 2) && tokens[i + 2].kind != TokenKind::kChar) return;
  tokens[i].kind = TokenKind::kWord;
  tokens[i].end = tokens[i + 1].end;
  tokens[i].text = kSlipTargets.back();
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i) + 1);
}

// The forms people text, read as the words they stand for: "2nite",
// "tonite" and "nite", "2day", "wknd", "b4"; a "2" or "4" for "to" or "for"
// before a clock time ("shifted 2 4pm"); "eta 10 mins" and "eta 10"; a bare
// count after "in" that ends a message about arriving or meeting ("be there in 5", "see u in 10",
// "omw, in 10") is minutes.
void read_texting_forms(std::vector<Token>& tokens, std::size_t i) {
  const Tokens t(tokens);
  auto join_next = [&](std::string_view as) {
    tokens[i].kind = TokenKind::kWord;
    tokens[i].end = tokens[i + 1].end;
    tokens[i].text = as;
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  };
  auto minutes_after = [&](std::size_t k) {
    tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                  Token{TokenKind::kWord, tokens[k].end, tokens[k].end, "min", true, false, false});
  };
  // Two tokens written as one word ("2nite", "b4"), nothing joined to them.
  const bool pair = !t.inside_number(i) && !(i > 0 && t.joined(i) && tokens[i - 1].kind != TokenKind::kChar) &&
                    t.joined(i + 1) && !(t.joined(i + 2) && tokens[i + 2].kind != TokenKind::kChar);
  if (pair && t.is(i, TokenKind::kDigits, "2") && t.word_in(i + 1, {"nite", "night", "nyt"})) {
    return join_next("tonight");
  }
  if (pair && t.is(i, TokenKind::kDigits, "2") && t.word(i + 1, "day")) return join_next("today");
  if (pair && t.word(i, "b") && t.is(i + 1, TokenKind::kDigits, "4")) return join_next("before");
  // "by end of day tomorrow": the end of that working day, as "eod"; not
  // "at the end of the day", a way of speaking.
  if (t.word(i, "end") && t.word(i + 1, "of") && t.word(i + 2, "day") && !(i > 0 && t.word(i - 1, "the"))) {
    join_next("eod");
    tokens[i].end = tokens[i + 1].end;
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return;
  }
  // "our 1:1": a meeting of two, no clock.
  if (t.digits_exactly(i, 1) && t.ch(i + 1, ":") && t.joined(i + 1) && t.digits_exactly(i + 2, 1) && t.joined(i + 2) &&
      !t.inside_number(i) && !(t.joined(i + 3) && i + 3 < tokens.size() && !t.ends_sentence(i + 3))) {
    for (std::size_t k = i; k < i + 3; ++k) {
      tokens[k].kind = TokenKind::kWord;
      tokens[k].plain = true;
    }
    return;
  }
  // "7ish", "7pm-ish": about that hour, read as the hour.
  if (i > 0 && t.joined(i) && (tokens[i - 1].kind == TokenKind::kDigits || t.word_in(i - 1, {"am", "pm"}))) {
    const std::size_t ish = t.ch(i, "-") && t.joined(i + 1) ? i + 1 : i;
    if (t.word(ish, "ish") && !(t.joined(ish + 1) && tokens[ish + 1].kind != TokenKind::kChar)) {
      tokens[i - 1].end = tokens[ish].end;
      tokens[i - 1].about = tokens[i - 1].kind == TokenKind::kDigits;
      tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i),
                   tokens.begin() + static_cast<std::ptrdiff_t>(ish) + 1);
      return;
    }
  }
  if (t.word(i, "tonite")) tokens[i].text = "tonight";
  // "2 nite" is "tonight" written apart.
  if (t.is(i, TokenKind::kDigits, "2") && !t.inside_number(i) && t.word(i + 1, "nite") && !t.joined(i + 1) &&
      (i == 0 || tokens[i - 1].kind == TokenKind::kWord)) {
    return join_next("tonight");
  }
  if (t.word(i, "nite")) tokens[i].text = "night";
  // "good night", "gud nite": a greeting, no time.
  if (t.word(i, "night") && i > 0 && t.word_in(i - 1, {"good", "gud", "gd", "nite", "night"})) tokens[i].plain = true;
  if (t.word_in(i, {"wknd", "wkend"})) tokens[i].text = "weekend";
  auto count = [&](std::size_t k) {
    return k < tokens.size() && tokens[k].kind == TokenKind::kDigits && tokens[k].text.size() <= 2 &&
           (!t.joined(k + 1) || t.ends_sentence(k + 1));
  };
  if (t.word(i, "eta") && count(i + 1)) {
    tokens[i].text = "in";
    if (!lookup(kUnits, t, i + 2)) minutes_after(i + 1);
    return;
  }
  if (t.word(i, "in") && count(i + 1) && (i + 2 >= tokens.size() || t.ends_sentence(i + 2) || t.ch(i + 2, ","))) {
    bool arriving = false;
    for (std::size_t k = 0; k < tokens.size() && !arriving; ++k) {
      // Arriving, or meeting when one has ("see u in 10", "call you in 5").
      arriving = t.word_in(k, {"there", "here", "omw", "otw", "way", "coming", "leaving", "arriving", "arrive", "ready",
                               "down", "outside", "home", "back", "see", "c", "meet", "call", "join", "talk"});
    }
    if (arriving) minutes_after(i + 1);
    return;
  }
  // "2" / "4" between a word and a clock time: "moved 2 3pm", "table 4 8pm".
  const bool clock_next =
      i + 1 < tokens.size() && tokens[i + 1].kind == TokenKind::kDigits &&
      ((t.word_in(i + 2, {"am", "pm"}) && t.joined(i + 2)) ||
       (t.ch(i + 2, ":") && t.joined(i + 2) && i + 3 < tokens.size() && tokens[i + 3].kind == TokenKind::kDigits));
  // And a "2" between a word that moves a time and the day it goes to
  // ("practice moved 2 wed").
  const bool day_next = t.is(i, TokenKind::kDigits, "2") && i > 0 && moves_a_time(t, i - 1) &&
                        (lookup(kWeekdays, t, i + 1) || t.word_in(i + 1, {"tomorrow", "tmrw", "tmr", "today"}));
  // Not the day after a month ("Dec 4 14:00:00").
  if ((t.is(i, TokenKind::kDigits, "2") || t.is(i, TokenKind::kDigits, "4")) && i > 0 &&
      tokens[i - 1].kind == TokenKind::kWord && !t.joined(i) && !t.joined(i + 1) && (clock_next || day_next) &&
      !lookup(kMonths, t, i - 1)) {
    tokens[i].kind = TokenKind::kWord;
    tokens[i].text = tokens[i].text == "2" ? "to" : "for";
  }
}

bool is_word_name(const Token& token) {
  if (token.kind != TokenKind::kWord) return false;
  return std::find(std::begin(kWordNames), std::end(kWordNames), token.text) != std::end(kWordNames);
}

bool is_month(const Tokens& t, std::size_t i) { return lookup(kMonths, t, i).has_value(); }

// A word after which a name is a noun or a person's name ("the sun", "we
// sat", "tell april", "hey mon").
bool is_determiner_or_pronoun(const Tokens& t, std::size_t k) {
  return t.word_in(k, {"the", "a",  "an",   "my", "your", "his",  "her", "our", "their", "its", "i",  "he",
                       "she", "we", "they", "it", "to",   "with", "and", "for", "dear",  "hi",  "hey"});
}

// A number, an ordinal ("5th") or a clock time at token i.
bool number_at(const Tokens& t, std::size_t i) {
  if (i >= t.size()) return false;
  if (t[i].kind == TokenKind::kDigits) return true;
  return lookup(kOrdinalWords, t, i).has_value() || t.word(i, "noon") || t.word(i, "midnight");
}

// An hour in figures or words at token k ("3", "three"), not part of a
// longer number nor counting a unit.
bool hour_at(const Tokens& t, std::size_t k) {
  if (k >= t.size()) return false;
  // Not a count: "around 3 hours".
  if (lookup(kUnits, t, k + 1)) return false;
  if (t[k].kind == TokenKind::kDigits) return t[k].text.size() <= 2 && !t.inside_number(k);
  auto n = lookup(kCountWords, t, k);
  return n && *n >= 1 && *n <= 12 && !t.word_in(k, {"a", "an", "few", "several"});
}

// A weekday's short form ("mon standup at 10", "10am call w/ sam sat")
// that opens or closes a sentence saying a clock time: the day that time
// is on. Used as a word, the name stands inside the sentence after its
// subject or an article ("the sun rose at 6", "at noon we sat down"), or
// is joined to the word beside it ("c'mon", "sun's").
bool opens_or_closes_a_timed_sentence(const Tokens& t, std::size_t i) {
  if (!lookup(kWeekdays, t, i) || (i > 0 && t.joined(i)) || t.joined(i + 1)) return false;
  std::size_t first = i, end = i + 1;
  while (first > 0 && !t.ends_sentence(first - 1)) --first;
  while (end < t.size() && !t.ends_sentence(end)) ++end;
  auto has_word = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      if (t[k].kind != TokenKind::kChar) return true;
    }
    return false;
  };
  const bool opens = !has_word(first, i);
  const bool closes = !has_word(i + 1, end) && !(i > 0 && is_determiner_or_pronoun(t, i - 1));
  if (!opens && !closes) return false;
  for (std::size_t k = first; k < end; ++k) {
    if (k != i && english_clock_at(t, k)) return true;
  }
  return false;
}

// A short form that the word after it shows to be a word of the sentence,
// opening it or not: "we'd" written "wed" ("wed love to come"), "sat" the
// verb ("sat in the car", "sat down"), "sun" the noun ("sun is out"), "mon"
// in French ("mon ami").
bool used_as_a_word(const Tokens& t, std::size_t i) {
  const std::size_t k = i + 1;
  if (t.word(i, "wed")) {
    return t.word_in(k, {"love",   "like",   "be",     "have",     "need",       "want",  "go",      "get",
                         "better", "rather", "prefer", "probably", "definitely", "never", "already", "also",
                         "just",   "all",    "both",   "really",   "appreciate", "enjoy", "come",    "can"});
  }
  if (t.word(i, "sat")) {
    return t.word_in(
        k, {"in",     "on",   "down",   "up",     "at",    "with",     "there", "by",      "around", "outside",
            "inside", "next", "beside", "behind", "alone", "together", "back",  "quietly", "for",    "through"});
  }
  if (t.word(i, "sun")) {
    if ((t.ch(k, "'") || t.ch(k, "’")) && t.joined(k) && t.word(k + 1, "s")) return true;
    return t.word_in(k, {"is",    "was",  "rose",    "rises", "set",   "sets", "came",  "comes", "shines",  "shining",
                         "shone", "goes", "went",    "will",  "has",   "had",  "beats", "burns", "cream",   "screen",
                         "block", "tan",  "glasses", "light", "shine", "rise", "dress", "hat",   "bathing", "burn"});
  }
  if (t.word(i, "mon")) {
    return t.word_in(k, {"ami", "amie", "amour", "dieu", "cher", "cherie", "chéri", "chérie", "frere", "frère", "petit",
                         "coeur", "cœur", "pote"});
  }
  return false;
}

// Whether the name at token i stands where a date is meant: a number or a
// clock time beside it, a word before it that a date follows, a part of
// the day or a week after it, another date it is joined to, or the name
// (nearly) alone.
bool shows_a_date(const Tokens& t, std::size_t i) {
  const bool last = [&] {
    for (std::size_t k = i + 1; k < t.size(); ++k) {
      if (t[k].kind != TokenKind::kChar) return false;
    }
    return true;
  }();
  // A number before it ("5 april", "the 5th june"), or after it, across a
  // comma or "the" ("march 15", "june, 2027", "april the 3rd").
  if (i > 0 && (t[i - 1].kind == TokenKind::kDigits || (t.joined(i - 1) && t.word_in(i - 1, {"st", "nd", "rd", "th"}) &&
                                                        i >= 2 && t[i - 2].kind == TokenKind::kDigits))) {
    return true;
  }
  const std::size_t after = t.ch(i + 1, ",") || t.word(i + 1, "the") ? i + 2 : i + 1;
  if (number_at(t, after)) return true;
  // "sun at 3", "sat @ 10am", "mon at three", and a clock's bound or range
  // after it ("sat between 8am and noon", "wed by 5pm", "mon after 3")
  if (english_clock_at(t, i + 1)) return true;
  if (used_as_a_word(t, i)) return false;
  if (t.word_in(i + 1, {"between", "from"}) && number_at(t, i + 2)) return true;
  if (t.word_in(i + 1, {"morning", "afternoon", "evening", "night", "nite", "am", "pm"})) return true;
  if (t.word_in(i + 1, {"next", "this", "last"}) && t.word(i + 2, "week")) return true;
  // "june next year", "june of next year", "march of 2014"
  const std::size_t of = t.word(i + 1, "of") ? i + 2 : i + 1;
  if (t.word_in(of, {"next", "this", "last"}) && t.word(of + 1, "year")) return true;
  if (of != i + 1 && of < t.size() && t[of].kind == TokenKind::kDigits && t[of].text.size() == 4) return true;
  // "march after next", "june before last", "march in 1 year"
  if (t.word_in(i + 1, {"after", "before"}) && t.word_in(i + 2, {"next", "last"})) return true;
  if (t.word(i + 1, "in") && number_at(t, i + 2)) return true;
  // A word that a date follows; "this" only where no sentence goes on after
  // the name ("this may take a while").
  if (i > 0 && t.word_in(i - 1, {"on",  "by",      "next", "last",     "until", "till",   "til",     "since", "every",
                                 "due", "in",      "from", "before",   "after", "of",     "coming",  "early", "late",
                                 "mid", "through", "thru", "starting", "each",  "during", "upcoming"})) {
    return true;
  }
  if (i > 0 && t.word(i - 1, "this") && (last || number_at(t, after))) return true;
  // "mid-june", "late-march"
  if (i >= 2 && t.ch(i - 1, "-") && t.joined(i - 1) && t.word_in(i - 2, {"mid", "early", "late"})) return true;
  // Joined to a date beside it: "march to may", "mon-wed", "sat and sun".
  auto joiner = [&](std::size_t k) {
    return t.ch(k, "-") || t.ch(k, "–") || t.ch(k, "/") || t.ch(k, "&") || t.word_in(k, {"to", "and", "or", "thru"});
  };
  auto date_name = [&](std::size_t k) {
    return k < t.size() && (lookup(kWeekdays, t, k) || is_month(t, k) || t[k].kind == TokenKind::kDigits);
  };
  if (i >= 2 && joiner(i - 1) && date_name(i - 2)) return true;
  // "moved to wed": where a time was moved.
  if (i >= 2 && t.word(i - 1, "to") && moves_a_time(t, i - 2)) return true;
  // "sat, feb 2"
  if (t.ch(i + 1, ",") && date_name(i + 2) && !is_word_name(t[i + 2])) return true;
  const bool tight = t.ch(i + 1, "-") || t.ch(i + 1, "–") || t.ch(i + 1, "/") || t.ch(i + 1, "&");
  if (joiner(i + 1) && date_name(i + 2) && (tight || !is_word_name(t[i + 2]))) return true;
  if (tight && i + 2 < t.size() && is_word_name(t[i + 2])) return true;
  // Nearly alone: "sat?", "see you sat"; a month's name quite alone
  // ("april?"). Not after a word that makes it a noun or a name.
  if (opens_or_closes_a_timed_sentence(t, i)) return true;
  if (!last) return false;
  int words = 0;
  for (std::size_t k = 0; k < t.size(); ++k) words += t[k].kind == TokenKind::kWord ? 1 : 0;
  if (words > (is_month(t, i) ? 1 : 3)) return false;
  return !(i > 0 && is_determiner_or_pronoun(t, i - 1));
}

// A number that a label before it names ("room 1204", "flight 2045", "gate
// 12"): a room, a flight, a bus, no year, day or hour. Figures with a
// clock's own signs ("gate 12 at 3pm" aside, "bus 5pm", "room 3:30") stay.
void read_label_number(std::vector<Token>& tokens, std::size_t i) {
  const Tokens t(tokens);
  if (i == 0 || t[i].kind != TokenKind::kDigits || t.joined(i)) return;
  if (!t.word_in(i - 1, {"room",      "rm",    "suite",    "flight",   "gate", "bus", "route",     "apt",
                         "apartment", "unit",  "platform", "terminal", "seat", "ext", "extension", "ticket",
                         "invoice",   "order", "ward",     "building", "bldg", "lot", "locker",    "bay",
                         "dock",      "track", "exit",     "highway",  "hwy"})) {
    return;
  }
  // Nor a number that goes on ("platform 9 3/4") or counts ("an apartment
  // 4 months ago").
  if (t.joined(i + 1) || t.word_in(i + 1, {"am", "pm", "a", "p", "oclock", "o"}) || lookup(kUnits, t, i + 1) ||
      (i + 1 < t.size() && t[i + 1].kind == TokenKind::kDigits)) {
    return;
  }
  tokens[i].kind = TokenKind::kWord;
  tokens[i].plain = true;
}

// A month's, a season's or a day's name written against four figures
// ("summer2024", "march1999", "friday2027"): a name or a password, no date.
bool glued_to_a_year(const Tokens& t, std::size_t i) {
  if (i + 1 >= t.size() || t[i].kind != TokenKind::kWord || t[i + 1].kind != TokenKind::kDigits || !t.joined(i + 1) ||
      t[i + 1].text.size() != 4) {
    return false;
  }
  return is_month(t, i) || lookup(kWeekdays, t, i) || t.word_in(i, {"spring", "summer", "autumn", "fall", "winter"});
}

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

// "nye" is New Year's Eve, but in a run of capitalised names ("Nye
// County", "Bill Nye") a name.
bool nye_named(const Tokens& t, std::size_t i) {
  if (!t.word(i, "nye")) return false;
  auto name = [&](std::size_t k) { return k < t.size() && t[k].kind == TokenKind::kWord && t[k].capital; };
  return name(i + 1) ||
         (i > 0 && name(i - 1) && !t.word_in(i - 1, {"happy", "merry", "for", "on", "at", "by", "this", "our", "my"}));
}

// The end of the number of people at token i that a table or a booking
// is for ("for 4 at 7:30", "for two on christmas eve at eight"): a count no
// clock time starts at, with one later in its sentence.
std::optional<std::size_t> party_size(const Tokens& t, std::size_t i) {
  if (!hour_at(t, i) || english_clock_at(t, i) || t.joined(i + 1)) return std::nullopt;
  for (std::size_t k = i + 1; k < t.size() && !t.ends_sentence(k); ++k) {
    if (english_clock_at(t, k)) return i + 1;
  }
  return std::nullopt;
}

// "fall" is a verb far more often than the season ("prices fall", "fall
// asleep", "fall in love", "the fall of rome"): it is the season only where
// the phrase says a season is meant: after a word that names which one or
// places a time in it ("this fall", "next fall", "in the fall", "by fall",
// "early fall", "every fall"), before its year ("fall 2027") or what a
// calendar divides into seasons ("fall semester"), as a sentence's subject
// ("fall is here"), or alone. A fall of something else is the noun.
bool fall_meant_as_season(const Tokens& t, std::size_t i) {
  if (t.word(i + 1, "of")) return i + 2 < t.size() && t[i + 2].kind == TokenKind::kDigits;
  if (i + 1 < t.size() && t[i + 1].kind == TokenKind::kDigits && t[i + 1].text.size() == 4 && !t.joined(i + 1)) {
    return true;
  }
  if (t.word_in(i + 1, {"semester", "term", "quarter", "session", "break", "season", "classes", "schedule"})) {
    return true;
  }
  // "mid-fall", "late-fall"
  if (i >= 2 && t.ch(i - 1, "-") && t.joined(i - 1) && t.joined(i)) return t.word_in(i - 2, {"mid", "early", "late"});
  if (i > 0 && !t.joined(i) &&
      t.word_in(i - 1, {"in",    "during", "until", "till", "til",    "by",    "through",  "thru",      "throughout",
                        "since", "over",   "this",  "next", "last",   "past",  "coming",   "each",      "every",
                        "early", "late",   "mid",   "for",  "before", "after", "upcoming", "following", "previous"})) {
    return true;
  }
  if (i > 1 && t.word(i - 1, "the") &&
      t.word_in(i - 2, {"in", "during", "until", "till", "by", "through", "throughout", "over", "since"})) {
    return true;
  }
  // Opening its sentence as its subject, or alone ("fall", "the fall").
  auto opens_at = [&](std::size_t first) {
    while (first > 0 && !t.ends_sentence(first - 1) && t[first - 1].kind == TokenKind::kChar) --first;
    return first == 0 || t.ends_sentence(first - 1);
  };
  std::size_t end = i + 1;
  while (end < t.size() && t[end].kind == TokenKind::kChar) ++end;
  const bool alone = end == t.size() && (opens_at(i) || (i > 0 && t.word(i - 1, "the") && opens_at(i - 1)));
  return alone || (opens_at(i) && t.word_in(i + 1, {"is", "was"}));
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
                           (english_word_class(t, b) == WordClass::kOther || is_month(t, b) ||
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

}  // namespace

bool english_clock_at(const Tokens& t, std::size_t k) {
  if (t.word(k, "noon") || t.word(k, "midnight")) return true;
  if ((t.word(k, "at") || t.ch(k, "@")) &&
      (number_at(t, k + 1) || hour_at(t, k + 1) || t.word_in(k + 1, {"half", "quarter"}))) {
    return true;
  }
  if (t.word_in(k, {"by", "before", "after", "until", "till", "til", "around", "about", "from", "between"})) {
    return hour_at(t, k + 1) || t.word_in(k + 1, {"noon", "midnight"});
  }
  if (k >= t.size() || t[k].kind != TokenKind::kDigits || t.inside_number(k)) return false;
  if (t[k].about) return true;
  for (std::string_view half : {"am", "pm", "a", "p", "oclock"}) {
    if (t.word(k + 1, half)) return true;
  }
  // "4 o'clock"
  if (t.word(k + 1, "o") && (t.ch(k + 2, "'") || t.ch(k + 2, "’")) && t.word(k + 3, "clock")) return true;
  // "2-4pm"
  if (t.ch(k + 1, "-") && t.joined(k + 1) && t.joined(k + 2) && k + 2 < t.size() &&
      t[k + 2].kind == TokenKind::kDigits && t.word_in(k + 3, {"am", "pm"})) {
    return true;
  }
  return t.ch(k + 1, ":") && t.joined(k + 1) && t.joined(k + 2) && k + 2 < t.size() &&
         t[k + 2].kind == TokenKind::kDigits;
}

bool set_aside_english_purposes(std::vector<Token>& tokens) {
  bool found = false;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const Tokens t(tokens);
    if (!t.word(i - 1, "for")) continue;
    auto end = period_label(t, i);
    if (!end) end = party_size(t, i);
    if (!end) continue;
    for (std::size_t k = i; k < *end; ++k) {
      tokens[k].kind = TokenKind::kWord;
      tokens[k].plain = true;
    }
    found = true;
  }
  return found;
}

bool read_english_day_words(std::vector<Token>& tokens) {
  bool readable = true;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    read_texting_forms(tokens, i);
    read_two_for_to(tokens, i);
    read_without_vowels(tokens, i);
    read_label_number(tokens, i);
    if (read_slip(tokens, i) == Slip::kUnreadable) readable = false;
  }
  // Left to right, so a name joined to one before it sees how that one was
  // read ("march to may").
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (nye_named(Tokens(tokens), i)) tokens[i].plain = true;
    if (glued_to_a_year(Tokens(tokens), i) ||
        (tokens[i].kind == TokenKind::kWord && tokens[i].text == "fall" && !fall_meant_as_season(Tokens(tokens), i))) {
      tokens[i].plain = true;
      continue;
    }
    // "monday mornings are the worst", "friday nights": a habit, no day.
    if (lookup(kWeekdays, Tokens(tokens), i) &&
        Tokens(tokens).word_in(i + 1, {"mornings", "afternoons", "evenings", "nights", "nites"})) {
      tokens[i].plain = true;
      continue;
    }
    if (!is_word_name(tokens[i])) continue;
    const Tokens t(tokens);
    // A holiday's name keeps its words ("may day", "april fools' day").
    bool holiday = false;
    for (std::size_t from = i >= 3 ? i - 3 : 0; from <= i && !holiday; ++from) {
      if (auto h = english_holiday(t, from); h && h->end > i) holiday = true;
    }
    if (!holiday && !shows_a_date(t, i)) tokens[i].plain = true;
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Tokens t(tokens);
    if (!t.word_in(i, {"morning", "afternoon", "evening", "night"})) continue;
    // "good morning", "gud evening": a greeting.
    if (i > 0 && t.word_in(i - 1, {"good", "gud", "gd"})) tokens[i].plain = true;
    // "the night of our lives", "the night of the murder": a night that
    // what follows names, no date unless it is one ("the night of the
    // 31st", "the night of 28 december").
    const std::size_t of = i + 1, what = t.word(i + 2, "the") ? i + 3 : i + 2;
    if (i > 0 && t.word(i - 1, "the") && t.word(of, "of") && !number_at(t, what) && !is_month(t, what) &&
        !lookup(kWeekdays, t, what)) {
      tokens[i].plain = true;
    }
  }
  // Right to left, so a part of the day sees whether the weekday before it
  // was said of any one.
  for (std::size_t i = tokens.size(); i-- > 0;) {
    if (said_of_any(Tokens(tokens), i)) tokens[i].plain = true;
  }
  return readable;
}

}  // namespace vantorel::temporal::nl
