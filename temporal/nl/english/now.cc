// "now" of the talk: most "now"s of a text say how things stand ("we now
// know", "it's done now", "for now"); only the moment of an act ("call me
// now", "leaving now") or "now" as the time itself ("now works") is a time.

#include "temporal/nl/english/now.h"

#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/sentence/english_words.h"
#include "temporal/nl/sentence/meaning.h"

namespace vantorel::temporal::nl::english {

using sentence::TokenKind;

namespace {

bool apostrophe(const Tokens& t, std::size_t k) { return t.ch(k, "'") || t.ch(k, "’"); }

// Whether token k ends the clause "now" stands in: the text's end, any
// mark but an apostrophe, or a word that opens another clause.
bool closes(const Tokens& t, std::size_t k) {
  if (k >= t.size()) return true;
  if (t[k].kind == TokenKind::kChar) return !apostrophe(t, k);
  return t.word_in(k, {"and", "but", "so", "then", "or", "because", "cause", "cos", "coz", "if", "when", "while",
                       "before", "since", "cuz"});
}

bool tail_word(const Tokens& t, std::size_t k) { return no_time::message_tail(t, k); }

// A verb in -ing that says what is being done ("leaving", "heading"); not a
// noun in -ing nor "being".
bool acting(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord) return false;
  const std::string_view w = t[k].text;
  return w.size() > 4 && w.ends_with("ing") &&
         !t.word_in(k, {"thing", "nothing", "something", "anything", "everything", "morning", "evening", "during",
                        "being", "feeling", "according", "building", "meeting", "wedding"});
}

// Where someone is or that they are free: what is said of them is that they
// can meet now ("i'm free now", "home now").
bool available(const Tokens& t, std::size_t k) {
  return t.word_in(
      k, {"free", "available", "ready", "here",  "there", "around", "online", "outside", "downstairs", "upstairs",
          "home", "back",      "up",    "awake", "off",   "out",    "in",     "on",      "over",       "way"});
}

// Whether tokens [from, to) tell a state, read from their end back to the
// verb that governs them: a form of "be" or a verb of knowing, having or
// feeling, or a participle in -ed, tells a state; an -ing verb, a modal or
// "to", or no such word at all (an imperative: "call me"), an act.
bool tells_state(const Tokens& t, std::size_t from, std::size_t to) {
  for (std::size_t k = from; k + 1 < to; ++k) {
    if (t.word(k, "what") && t.word(k + 1, "time")) return false;
    // "let's be honest now": what is proposed is an act.
    if (t.word_in(k, {"let", "lets"})) return false;
  }
  for (std::size_t k = to; k-- > from;) {
    if (t[k].kind != TokenKind::kWord) continue;
    if (acting(t, k)) return false;
    if (t.word_in(k, {"will", "ll", "can", "could", "should", "would", "must", "shall", "gonna", "gotta", "wanna",
                      "let", "lets", "to", "need", "needs", "want", "wants", "d"})) {
      return false;
    }
    // "let's" is "let us".
    if (t.word(k, "s") && k >= 2 && apostrophe(t, k - 1) && t.word(k - 2, "let")) return false;
    // Having an event or a meal is taking part in it ("i have a meeting
    // now", "we have lunch now"), unlike having a thing ("we have bread
    // now"): the moment, as the noun's sense tells.
    if (t.word_in(k, {"have", "has", "ve"}) && sentence::had_taken_part_in(t, k + 1, to)) return false;
    if (t.word_in(k,
                  {"is", "are", "am", "was", "were", "be", "been", "isn", "aren", "wasn", "weren", "s", "re", "m"})) {
      return true;
    }
    if (t.word_in(k, {"know",    "knew",     "known",    "believe", "believes", "think", "thought", "understand",
                      "realize", "realise",  "remember", "feel",    "feels",    "felt",  "seem",    "seems",
                      "have",    "has",      "had",      "got",     "like",     "likes", "love",    "loves",
                      "hate",    "mean",     "means",    "guess",   "wonder",   "live",  "lives",   "own",
                      "owns",    "cost",     "costs",    "belong",  "belongs",  "exist", "exists",  "matter",
                      "matters", "agree",    "doubt",    "look",    "looks",    "sound", "sounds",  "stand",
                      "stands",  "consider", "see",      "use",     "uses",     "hold",  "holds",   "contain"})) {
      return true;
    }
    const std::string_view w = t[k].text;
    if (w.size() > 4 && w.ends_with("ed") && !w.ends_with("eed")) return true;
  }
  return false;
}

}  // namespace

bool now_of_the_talk(const Tokens& t, std::size_t i) {
  const std::size_t lead = i > 0 && t.word(i - 1, "right") ? i - 1 : i;
  auto before = [&](std::size_t back) { return lead >= back ? lead - back : t.size(); };
  // Fixed ways of speaking: "now that you ask", "by now", "for now", "until
  // now", "up to now", "even now", "as of now", "from now on", "every now
  // and then".
  if (t.word(i + 1, "that")) return true;
  if (t.word_in(before(1), {"by", "for", "until", "till", "til", "even"})) return true;
  if (t.word(before(1), "to") && t.word(before(2), "up")) return true;
  if (t.word(before(1), "of") && t.word(before(2), "as")) return true;
  if (t.word(before(1), "from") && t.word(i + 1, "on")) return true;
  if (t.word(i + 1, "and") && t.word_in(i + 2, {"then", "again"})) return true;
  // The moment itself as what the clause speaks of, or one end of a span:
  // "now works", "now is good", "now's fine", "now or later", "now until
  // 5", "between now and friday".
  if (t.word_in(i + 1, {"is", "works", "work", "would", "could", "good", "ok", "okay", "fine", "or", "until", "till",
                        "til", "to", "through", "thru", "better", "and"})) {
    return false;
  }
  if (apostrophe(t, i + 1) && t.joined(i + 1) && t.word(i + 2, "s")) return false;
  if (t.ch(i + 1, "-") || t.ch(i + 1, "–")) return false;
  std::size_t from = lead;
  while (from > 0 && !closes(t, from - 1)) --from;
  std::size_t end = i + 1;
  while (end < t.size() && tail_word(t, end)) ++end;
  // "now, i'm calling the shots", "right now, they are ...": opening its
  // clause before a comma, it opens the clause after it.
  const bool opens = from == lead;
  bool comma_then_clause = false;
  if (opens && t.ch(end, ",") && end + 1 < t.size() && t[end + 1].kind == TokenKind::kWord && !tail_word(t, end + 1)) {
    ++end;
    comma_then_clause = true;
  }
  const bool goes_on = comma_then_clause || !closes(t, end);
  if (goes_on) {
    std::size_t to = end + 1;
    while (to < t.size() && !t.ends_sentence(to) && !t.ch(to, ",")) ++to;
    // "right now i'm swamped": the state it opens; "right now call him":
    // the act.
    if (opens && lead != i) return tells_state(t, end, to);
    // Inside a clause ("we now know", "it is now raised", "now we can
    // go"), but after an act under way ("leaving now for the airport").
    return !(lead > from && acting(t, lead - 1));
  }
  // Alone in a clause after a comma ("i'm very, very upset right now",
  // "that's all in the past, now"): the clause before it tells of it.
  if (opens && from > 0 && t.ch(from - 1, ",")) {
    --from;
    while (from > 0 && !closes(t, from - 1)) --from;
  }
  if (from == lead) return false;
  // Closing its clause: the moment of the act the clause tells, or where
  // someone is ("i'm free now", "home now"); not a state ("it's done now").
  if (available(t, lead - 1)) return false;
  return tells_state(t, from, lead);
}

}  // namespace vantorel::temporal::nl::english
