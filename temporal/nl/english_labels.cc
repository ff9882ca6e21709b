// A number a label before it names ("room 1204", "gate 12"): no year, day
// or hour.

#include "temporal/nl/english.h"
#include "temporal/nl/english_settle_words.h"
#include "temporal/nl/english_words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl {

namespace settle {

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

}  // namespace settle

}  // namespace vantorel::temporal::nl
