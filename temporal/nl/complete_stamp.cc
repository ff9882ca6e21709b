/*
 * Gathers evidence in one pass over a moment's tokens, then looks one token past them before
 * accepting the stamp.
 */
#include "temporal/nl/complete_stamp.h"

#include "temporal/nl/english/words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl {

bool complete_stamp(const sentence::Tokens& tokens, std::size_t first, std::size_t end, const Moment& m) {
  // The bound on end keeps the loop's indexing valid; end == tokens.size() is allowed and means
  // nothing follows.
  if (!m.clock || !m.clock_day || end > tokens.size()) return false;
  bool month = false, year = false, figures = false;
  for (std::size_t k = first; k < end; ++k) {
    // Requiring k > first keeps the look back inside the range, so "noon" or "7.30" gives no
    // figures.
    figures = figures || (tokens.ch(k, ":") && k > first && tokens[k - 1].kind == sentence::TokenKind::kDigits);
    month = month || english::lookup(english::kMonths, tokens, k).has_value();
    year = year || (tokens[k].kind == sentence::TokenKind::kDigits && tokens[k].text.size() == 4);
  }
  // "Oct 4 10:07 2002": the year after it is its own.
  const bool year_after =
      end < tokens.size() && tokens[end].kind == sentence::TokenKind::kDigits && tokens[end].text.size() == 4;
  return figures && (month || year) && !year_after;
}

}  // namespace vantorel::temporal::nl
