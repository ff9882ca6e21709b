// What a thing is said to be for ("budget review for q1", "a table for 4
// at 7:30"): a period or a number of people, no time of it.

#include "temporal/nl/english/reader.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::english {

using sentence::Token;
using sentence::TokenKind;

bool set_aside_english_purposes(std::vector<Token>& tokens) {
  bool found = false;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    auto end = no_time::purpose_end(Tokens(tokens), i);
    if (!end) continue;
    for (std::size_t k = i; k < *end; ++k) {
      tokens[k].kind = TokenKind::kWord;
      tokens[k].plain = true;
    }
    found = true;
  }
  return found;
}

}  // namespace vantorel::temporal::nl::english
