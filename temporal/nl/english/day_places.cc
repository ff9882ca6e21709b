// Where a day word stands as a day: a slip of one or a name near one only
// where a day is said, and no day inside a title or a rating.

#include "temporal/nl/english/day_places.h"

#include "temporal/nl/english/reader.h"
#include "temporal/nl/english/words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::english {

namespace {

// The names of papers, magazines and shows a weekday starts ("the sunday
// times", "saturday night live" aside, which is a part of the day).
bool title_noun(const Tokens& t, std::size_t k) {
  return t.word_in(k, {"times",     "post",       "telegraph", "mail",  "herald", "express", "observer", "review",
                       "magazine",  "supplement", "edition",   "paper", "papers", "gazette", "tribune",  "independent",
                       "chronicle", "journal",    "mirror",    "sport", "people", "club"});
}

bool capital_word(const Tokens& t, std::size_t k) {
  return k < t.size() && t[k].kind == TokenKind::kWord && t[k].capital;
}

}  // namespace

bool names_someone(const Tokens& t, std::size_t i) {
  // "thanks sundar", "hi mondal!": a greeting's or a thanks' name.
  const bool closing =
      i + 1 >= t.size() || (t[i + 1].kind == TokenKind::kChar && !t.ch(i + 1, "'") && !t.ch(i + 1, "’"));
  if (closing && i > 0 &&
      t.word_in(i - 1, {"thanks", "thank", "thx", "ty", "bye", "love", "cheers", "regards", "dr", "mr", "mrs", "ms"})) {
    return true;
  }
  // Before a verb of saying, calling or coming, with its auxiliaries and
  // a negation between: "mondal will call", "sundar can't make it",
  // "fridah said", "tuesdai just texted".
  std::size_t k = i + 1;
  for (int skipped = 0; skipped < 4 && k < t.size(); ++skipped) {
    if (t.word_in(k, {"will", "ll",  "can",  "cannot", "could",   "would", "should", "might", "won",
                      "not",  "t",   "just", "also",   "already", "has",   "have",   "had",   "is",
                      "s",    "was", "did",  "didn",   "does",    "doesn", "never",  "still", "d"}) ||
        t.ch(k, "'") || t.ch(k, "’")) {
      ++k;
      continue;
    }
    break;
  }
  return t.word_in(
      k, {"say",     "says",    "said",     "saying",    "call",    "calls",   "called",  "calling",   "come",
          "comes",   "came",    "coming",   "text",      "texts",   "texted",  "texting", "email",     "emails",
          "emailed", "write",   "writes",   "wrote",     "ask",     "asks",    "asked",   "tell",      "tells",
          "told",    "make",    "makes",    "made",      "join",    "joins",   "joined",  "ring",      "rings",
          "rang",    "phone",   "phoned",   "reply",     "replied", "replies", "mention", "mentioned", "arrive",
          "arrives", "arrived", "arriving", "drop",      "drops",   "dropped", "stop",    "stops",     "stopped",
          "swing",   "swings",  "send",     "sends",     "sent",    "pick",    "picks",   "picked",    "bring",
          "brings",  "brought", "confirm",  "confirmed", "thinks",  "think",   "wants",   "needs"});
}

void set_aside_titled_days(std::vector<Token>& tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Tokens t(tokens);
    if (!lookup(kWeekdays, t, i)) continue;
    // "the sunday times", "the saturday paper".
    if (i > 0 && t.word(i - 1, "the") && title_noun(t, i + 1) && !t.joined(i + 1)) {
      tokens[i].plain = true;
      continue;
    }
    // "the Monday Club": a capitalised weekday after "the", a capitalised
    // word of no time after it.
    if (capital_word(t, i) && i > 0 && t.word(i - 1, "the") && capital_word(t, i + 1) &&
        english_word_class(t, i + 1) == WordClass::kOther) {
      tokens[i].plain = true;
    }
  }
}

bool rating_meant(const Tokens& t, std::size_t i, std::size_t end, int first, int second) {
  if ((second != 5 && second != 10) || first < 0 || first > second) return false;
  if (i > 0 && t.word_in(i - 1, {"on", "due", "by", "until", "till", "til", "since", "from", "before", "after",
                                 "through", "thru", "starting", "dated", "this", "next", "see"})) {
    return false;
  }
  return t.word_in(end, {"would", "wd", "recommend", "recommended", "stars", "star", "rating", "overall", "again"}) ||
         (i > 0 && t.word_in(i - 1, {"solid", "easy", "rated", "rating", "score", "scored", "honestly", "overall",
                                     "strong", "maybe", "like", "a", "an"}));
}

}  // namespace vantorel::temporal::nl::english
