// Whether a clock time starts at a token as a sentence says one, and the
// numbers and month names the word rules test beside a name.

#include "temporal/nl/english/reader.h"
#include "temporal/nl/english/settle_words.h"
#include "temporal/nl/english/words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::english {

namespace settle {

bool is_month(const Tokens& t, std::size_t i) { return lookup(kMonths, t, i).has_value(); }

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

}  // namespace settle

bool english_hour_at(const Tokens& t, std::size_t k) { return settle::hour_at(t, k); }

bool english_clock_at(const Tokens& t, std::size_t k) {
  if (t.word(k, "noon") || t.word(k, "midnight")) return true;
  if ((t.word(k, "at") || t.ch(k, "@")) &&
      (settle::number_at(t, k + 1) || settle::hour_at(t, k + 1) || t.word_in(k + 1, {"half", "quarter"}))) {
    return true;
  }
  if (t.word_in(k, {"by", "before", "after", "until", "till", "til", "around", "about", "from", "between"})) {
    return settle::hour_at(t, k + 1) || t.word_in(k + 1, {"noon", "midnight"});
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

}  // namespace vantorel::temporal::nl::english
