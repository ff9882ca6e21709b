// The English words as the rules are to read them, settled word by word
// before any rule runs: texted forms, slips of day words, labels' numbers,
// weekdays in titles, and the names of days, months and seasons a sentence
// uses as no date (each family in its own file, settle_words.h);
// then greetings and nights that what follows names.

#include "temporal/nl/english/settle_words.h"
#include "temporal/nl/english/day_places.h"
#include "temporal/nl/english/reader.h"
#include "temporal/nl/english/words.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::english {

std::vector<std::size_t> read_english_day_words(std::vector<Token>& tokens) {
  std::vector<std::size_t> unknown;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    settle::read_texting_forms(tokens, i);
    settle::read_two_for_to(tokens, i);
    settle::read_without_vowels(tokens, i);
    if (no_time::label_number(Tokens(tokens), i)) {
      tokens[i].kind = TokenKind::kWord;
      tokens[i].plain = true;
    }
    if (settle::read_slip(tokens, i) == settle::Slip::kUnreadable) unknown.push_back(i);
  }
  set_aside_titled_days(tokens);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (lookup(kWeekdays, Tokens(tokens), i) && no_time::refused_day(Tokens(tokens), i)) tokens[i].plain = true;
  }
  // Left to right, so a name joined to one before it sees how that one was
  // read ("march to may").
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (no_time::nye_named(Tokens(tokens), i)) tokens[i].plain = true;
    if (no_time::glued_to_a_year(Tokens(tokens), i) ||
        (tokens[i].kind == TokenKind::kWord && tokens[i].text == "fall" &&
         !settle::fall_meant_as_season(Tokens(tokens), i))) {
      tokens[i].plain = true;
      continue;
    }
    // "monday mornings are the worst", "friday nights": a habit, no day.
    if (lookup(kWeekdays, Tokens(tokens), i) &&
        Tokens(tokens).word_in(i + 1, {"mornings", "afternoons", "evenings", "nights", "nites"})) {
      tokens[i].plain = true;
      continue;
    }
    if (!settle::is_word_name(tokens[i])) continue;
    const Tokens t(tokens);
    // A holiday's name keeps its words ("may day", "april fools' day").
    bool holiday = false;
    for (std::size_t from = i >= 3 ? i - 3 : 0; from <= i && !holiday; ++from) {
      if (auto h = english_holiday(t, from); h && h->end > i) holiday = true;
    }
    if (!holiday && !settle::shows_a_date(t, i)) tokens[i].plain = true;
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Tokens t(tokens);
    if (!t.word_in(i, {"morning", "afternoon", "evening", "night"})) continue;
    // "good morning", "gud evening": a greeting.
    if (i > 0 && t.word_in(i - 1, {"good", "gud", "gd"})) tokens[i].plain = true;
    // "the night of our lives", "the night of the murder": a night that
    // what follows names, no date unless it is one ("the night of the
    // 31st", "the night of 28 december").
    const std::size_t of = i + 1, what = t.word(i + 2, "the") ? i + 3 : i + 2;
    if (i > 0 && t.word(i - 1, "the") && t.word(of, "of") && !settle::number_at(t, what) &&
        !settle::is_month(t, what) && !lookup(kWeekdays, t, what)) {
      tokens[i].plain = true;
    }
  }
  // Right to left, so a part of the day sees whether the weekday before it
  // was said of any one.
  for (std::size_t i = tokens.size(); i-- > 0;) {
    if (no_time::said_of_any(Tokens(tokens), i)) tokens[i].plain = true;
  }
  return unknown;
}

}  // namespace vantorel::temporal::nl::english
