// What a thing is said to be for ("budget review for q1", "a table for 4
// at 7:30"): a period or a number of people, no time of it.

#include "temporal/nl/english.h"
#include "temporal/nl/english_settle_words.h"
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
  if (!settle::hour_at(t, i) || english_clock_at(t, i) || t.joined(i + 1)) return std::nullopt;
  for (std::size_t k = i + 1; k < t.size() && !t.ends_sentence(k); ++k) {
    if (english_clock_at(t, k)) return i + 1;
  }
  return std::nullopt;
}

}  // namespace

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

}  // namespace vantorel::temporal::nl
