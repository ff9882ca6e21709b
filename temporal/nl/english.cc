// The English grammar's moments ("now", a time of day alone or joined to a
// day or a part of one) and its entry point.

#include "temporal/nl/english.h"

#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl {

// "now", "right now"
std::optional<std::size_t> English::now_word(std::size_t i) const {
  if (w(i, "now") || w(i, "asap")) return i + 1;
  if (w(i, "at") && w(i + 1, "the") && w(i + 2, "moment")) return i + 3;
  if (w(i, "right") && w(i + 1, "now")) return i + 2;
  return std::nullopt;
}

// A point with a time of day, alone or joined to a day or a part of one.
Maybe<Moment> English::timed(std::size_t i) const {
  Longest<Moment> best;
  auto c = clock_or_hour(i);
  if (c) {
    const bool bare_hour = !clock(i);
    if (!bare_hour) best(next(c->end, c->value));
    std::size_t k = c->end;
    if (t_.ch(k, ",")) ++k;
    // "3pm tomorrow", "9am on friday"
    if (auto d = day(k); d && !bare_hour) best(on_day(d->end, d->value, c->value));
    // "9 tomorrow": a bare hour before a day's own word.
    if (auto d = day_word(k); d && bare_hour) best(on_day(d->end, d->value, c->value));
    // "8 tonight", "9 in the morning", "3 tomorrow afternoon"
    if (auto dp = day_part(k)) {
      if (auto t = within_part(c->value, dp->value.part)) {
        // A part alone ("9 in the morning") takes the time's next occurrence.
        const bool today_only = dp->value.day == ref_.today && !w(k, "tonight") && !w(k, "this") && !w(k, "today");
        best(today_only ? next(dp->end, *t) : on_day(dp->end, dp->value.day, *t));
      }
    }
  }
  // "tomorrow at 3pm", "friday, 9:30", "tomorrow 9 in the morning"
  if (auto d = day(i)) {
    std::size_t k = t_.ch(d->end, ",") ? d->end + 1 : d->end;
    k = skip(k, {"for"});  // "on saturday for 9am"
    if (auto time = clock(k)) {
      best(on_day(time->end, d->value, time->value));
      if (auto p = part_phrase(time->end)) {
        if (auto t = within_part(time->value, p->value.part)) best(on_day(p->end, d->value, *t));
      }
    }
  }
  // "tonight at 8", "tomorrow morning at 9", "this afternoon 3:30"; a part
  // said alone takes a day after the time: "lunch at noon friday".
  if (auto dp = day_part(i)) {
    std::size_t k = t_.ch(dp->end, ",") ? dp->end + 1 : dp->end;
    if (auto time = clock(k)) {
      if (auto t = within_part(time->value, dp->value.part)) {
        best(on_day(time->end, dp->value.day, *t));
        const bool bare_part = dp->end == i + 1 && !w(i, "tonight") && !w(i, "tonite") && !w(i, "today");
        if (auto d = day(time->end); d && bare_part) best(on_day(d->end, d->value, *t));
      }
    }
  }
  return best.best;
}

std::optional<Read<Moment>> longest_english(const Tokens& tokens, std::size_t i, const Reference& ref) {
  return English(tokens, ref).longest(i);
}

}  // namespace vantorel::temporal::nl
