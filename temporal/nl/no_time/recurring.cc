// A recurrence of a period names no one day: "every month", "each summer",
// "per week", "twice a month", "$10 a month", "every 2 weeks", "every june",
// "every night". Of a part of the day with a clock beside it, the clock's
// next one is still meant ("every morning at 7"); a longer period takes its
// clock with it ("every month at 10": no day to put it on). A recurring
// weekday or holiday names its next one, as a calendar's first entry does
// ("swim lessons every saturday at 9", "every christmas"), and "every day"
// is left to the grammar ("every day at 3pm", "every day but sunday").

#include <string_view>

#include "temporal/nl/english/words.h"
#include "temporal/nl/no_time/families.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::no_time {

using english::kCountWords;
using english::kMonths;
using english::kUnits;
using english::longest_english;
using english::lookup;
using sentence::TokenKind;

namespace {

// The word of what recurs at k: a part of the day, a week, a month, a
// year, a season or a month's name, in either number; and whether it is a
// part of the day.
struct Recurs {
  std::size_t end;
  bool daily;
};
std::optional<Recurs> recurs_at(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord) return std::nullopt;
  if (t.word_in(k, {"night", "nights", "morning", "mornings", "afternoon", "afternoons", "evening", "evenings", "nite",
                    "nites"})) {
    return Recurs{k + 1, true};
  }
  if (t.word_in(
          k, {"week",     "weeks",    "weekend", "weekends", "month",   "months",  "year",      "years",    "quarter",
              "quarters", "summer",   "summers", "winter",   "winters", "spring",  "springs",   "autumn",   "autumns",
              "fall",     "season",   "hour",    "hours",    "minute",  "minutes", "fortnight", "semester", "term",
              "weekday",  "weekdays", "decade",  "wk",       "yr",      "mo"})) {
    return Recurs{k + 1, false};
  }
  // A month with its day ("every december 12") is a date, which recurs as a
  // holiday does.
  if (lookup(kMonths, t, k) && !(k + 1 < t.size() && t[k + 1].kind == TokenKind::kDigits)) return Recurs{k + 1, false};
  if (lookup(kUnits, t, k) && !t.word_in(k, {"day", "days"})) return Recurs{k + 1, false};
  return std::nullopt;
}

// Whether "a" or "an" at k says "per": after "once", "twice", "N times", an
// amount or a count of units ("twice a week", "$10 a month", "3 days a
// week", "8 hours a day"); so does a slash after an amount ("$1000/month").
bool a_as_per(const Tokens& t, std::size_t k) {
  // "$1000/month", "20/hr".
  if (k > 0 && t.ch(k, "/") && t.joined(k) && t.joined(k + 1) && t[k - 1].kind == TokenKind::kDigits) return true;
  if (!t.word_in(k, {"a", "an"}) || k == 0) return false;
  if (t.word_in(k - 1, {"once", "twice", "thrice", "times", "time"})) return true;
  if (t[k - 1].kind == TokenKind::kDigits) return true;
  if (t.word_in(k - 1, {"dollars", "bucks", "euros", "pounds", "quid", "grand", "k", "hours", "hrs", "days", "nights",
                        "weeks", "months", "miles", "km", "calls", "meals", "shifts"})) {
    return true;
  }
  return false;
}

}  // namespace

std::optional<Span> recurring(const Tokens& t, std::size_t i, const Reference& ref) {
  std::size_t k = i;
  const bool per = a_as_per(t, k);
  if (!t.word_in(k, {"every", "each", "per"}) && !per) return std::nullopt;
  ++k;
  // "twice a week", not "once a few years ago"; "$1000/month", not
  // "31/Oct/1974".
  if (per && !recurs_at(t, k)) return std::nullopt;
  if (t.ch(i, "/") && !lookup(kUnits, t, k) && !t.word_in(k, {"night", "nite"})) return std::nullopt;
  // "each and every", "every other", "every single", "every 2", "every
  // second", "every few".
  if (t.word(k, "and") && t.word(k + 1, "every")) k += 2;
  if (t.word_in(k, {"other", "single", "second", "third", "fourth", "few", "couple"})) ++k;
  if (t.word(k, "of") && t.word_in(i, {"every", "each"})) return std::nullopt;
  if (k < t.size() && (t[k].kind == TokenKind::kDigits || lookup(kCountWords, t, k)) && !t.word_in(k, {"a", "an"})) {
    ++k;
  }
  if (t.word(k, "single")) ++k;
  const auto recurs = recurs_at(t, k);
  if (!recurs) return std::nullopt;
  // Part of a longer phrase ("the last friday of every month"), or of one
  // that sets a day aside ("every week but this one").
  if ((i > 0 && t.word(i - 1, "of")) || t.word_in(recurs->end, {"but", "except"})) return std::nullopt;
  std::size_t first = i, end = recurs->end;
  // A clock beside it: the next one for a day's recurrence, with it for a
  // longer one.
  auto clock_alone = [&](std::size_t at) -> std::optional<std::size_t> {
    auto r = longest_english(t, at, ref);
    if (r && r->value.clock && !r->value.day && !r->value.clock_day) return r->end;
    return std::nullopt;
  };
  const std::size_t after = t.ch(end, ",") ? end + 1 : end;
  const auto clock_after = clock_alone(after);
  if (recurs->daily) return clock_after ? Span{i, k} : Span{i, end};
  if (clock_after) end = *clock_after;
  for (std::size_t from = i >= 6 ? i - 6 : 0; from < i; ++from) {
    if (auto c = clock_alone(from); c && *c == i) {
      first = from;
      break;
    }
  }
  return Span{first, end};
}

}  // namespace vantorel::temporal::nl::no_time
