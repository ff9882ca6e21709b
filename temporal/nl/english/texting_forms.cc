// The forms people text, read as the words they stand for before any rule
// runs ("2nite", "wknd", "b4", "7ish", "eta 10", "in 5" after a word of
// arriving).

#include "temporal/nl/english/reader.h"
#include "temporal/nl/english/settle_words.h"
#include "temporal/nl/english/words.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::english {

namespace settle {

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
  if (t.word(i, "in") && count(i + 1) &&
      (i + 2 >= tokens.size() || t.ends_sentence(i + 2) || t.ch(i + 2, ",") || no_time::message_tail(t, i + 2))) {
    bool arriving = false;
    for (std::size_t k = 0; k < tokens.size() && !arriving; ++k) {
      // Arriving, or meeting when one has ("see u in 10", "call you in 5").
      arriving =
          t.word_in(k, {"there", "here",    "omw",  "otw",  "way", "coming", "leaving", "arriving", "arrive", "ready",
                        "down",  "outside", "home", "back", "see", "c",      "meet",    "call",     "join",   "talk"});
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

}  // namespace settle

}  // namespace vantorel::temporal::nl::english
