// A weekday or a part of the day said of any one ("on a rainy saturday",
// "call it a night"): no date.

#include "temporal/nl/english.h"
#include "temporal/nl/english_settle_words.h"
#include "temporal/nl/english_words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl {

namespace settle {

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

}  // namespace settle

}  // namespace vantorel::temporal::nl
