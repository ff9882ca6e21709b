// Numbers that label a thing rather than count or tell a time: "room 4a",
// "gate 12", "Vol. 12", "ISSUE 303", "seat 3b", and a number with a letter
// where no clock word is near ("4a", "3b"): none is a clock, and none is a
// count beside a day after it ("Vol. 12 Friday 4 June 2027").

#include "temporal/nl/english/reader.h"

#include "temporal/nl/english/words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::english {

namespace {

// The words after which a number names one of a kind.
constexpr std::string_view kLabelWords[] = {
    "room",    "rm",      "apt",      "apartment", "gate",   "bus",     "exercise", "section", "sec",
    "seat",    "row",     "platform", "suite",     "flat",   "vol",     "volume",   "issue",   "page",
    "chapter", "episode", "ep",       "item",      "ticket", "order",   "question", "problem", "terminal",
    "unit",    "level",   "floor",    "building",  "route",  "edition", "lesson",   "table",   "pt",
};

bool label_word(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord) return false;
  for (std::string_view word : kLabelWords) {
    if (t[k].text == word) return true;
  }
  return false;
}

}  // namespace

bool labelled_number(const Tokens& t, std::size_t i) {
  if (i == 0 || i >= t.size() || t[i].kind != TokenKind::kDigits || t.inside_number(i)) return false;
  // "platform 9 3/4": a number goes on after it.
  if (i + 1 < t.size() && t[i + 1].kind == TokenKind::kDigits) return false;
  std::size_t k = i - 1;
  // "Vol. 12", "No. 5", "#12", "issue #303", "gate: 12"
  if (t.ch(k, "#") && t.joined(i)) {
    if (k == 0) return true;
    --k;
  }
  if ((t.ch(k, ".") || t.ch(k, ":")) && k > 0 && t.joined(k)) {
    if (t.word(k - 1, "no") || t.word(k - 1, "nr")) return true;
    --k;
  }
  return label_word(t, k);
}

bool letter_label(const Tokens& t, std::size_t i) {
  // A number glued to one letter and nothing after it.
  if (i + 1 >= t.size() || t[i].kind != TokenKind::kDigits || t[i + 1].kind != TokenKind::kWord ||
      t[i + 1].text.size() != 1 || !t.joined(i + 1)) {
    return false;
  }
  if (t.joined(i + 2) && i + 2 < t.size() && t[i + 2].kind != TokenKind::kChar) return false;
  if (labelled_number(t, i)) return true;
  // Minutes before it make it a clock ("9:15a").
  if (i >= 2 && t.ch(i - 1, ":") && t.joined(i)) return false;
  // A clock word near ("at 4a", "8p tomorrow", "til 6a"): the hour's half.
  const std::size_t from = i >= 3 ? i - 3 : 0;
  for (std::size_t k = from; k < i + 5 && k < t.size(); ++k) {
    if (k == i || k == i + 1) continue;
    if (t.word_in(
            k, {"at",     "by",    "until", "til", "till",    "from",     "around", "before", "after",   "meet", "call",
                "starts", "start", "call",  "til", "tonight", "tomorrow", "today",  "tmrw",   "morning", "night"}) ||
        t.ch(k, "@")) {
      return false;
    }
    if (lookup(kWeekdays, t, k)) return false;
  }
  // The start of a range to a clock with its half ("7a-3p", "11a - 2p",
  // "7a PT-3p", "7a Tokyo time-3p").
  std::size_t to = i + 2;
  while (to < i + 5 && to < t.size() && t[to].kind == TokenKind::kWord) ++to;
  if ((t.ch(to, "-") || t.ch(to, "–")) && to + 2 < t.size() && t[to + 1].kind == TokenKind::kDigits &&
      t.joined(to + 2) && t.word_in(to + 2, {"a", "p", "am", "pm"})) {
    return false;
  }
  // Alone, "8p" is a clock; "4a" and "3b" name a flat, a seat, an exercise.
  return !t.word(i + 1, "p");
}

}  // namespace vantorel::temporal::nl::english
