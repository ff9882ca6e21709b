// A time changed to another: "let's move the 4pm to 4:30", "push the 3pm
// call to 5", "change lunch from 12 to 1", "move the 3pm to tomorrow". What
// the sentence moves is where it went: the new clock on the old day, the old
// clock on the new day, and a bare hour in the half nearest the old time.

#include "temporal/nl/english/reader.h"

#include "temporal/nl/english/words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::english {

using sentence::Read;

namespace {

// The verbs that change when something is.
bool changes_a_time(const Tokens& t, std::size_t k) {
  return moves_a_time(t, k) || t.word_in(k, {"moving", "pushing", "shifting", "changing", "bumping", "change", "switch",
                                             "switched", "switching", "rescheduling", "postponing"});
}

// `to` set to the half of the day nearest `from` when it was said without
// one ("the 4pm to 4:30"); the later of two as near. From an hour said
// without its half too, only one that passes noon is known ("from 12 to
// 1", "from 11 to 1"); the sentence says the other.
TimeOfDay nearest_half(TimeOfDay to, const TimeOfDay& from) {
  if (!to.twelve_hour || to.hour < 1 || to.hour > 12) return to;
  if (from.twelve_hour) {
    const int was = from.hour % 12, now = to.hour % 12;
    if (from.hour >= 9 && from.hour <= 12 && now < was && now + 12 - was <= 6) {
      to.hour = now + 12;
      to.twelve_hour = false;
    }
    return to;
  }
  const int was = (from.next_day ? 24 * 60 : 0) + from.hour * 60 + from.minute;
  int best = -1, best_gap = 0;
  for (int hour : {to.hour % 12, to.hour % 12 + 12}) {
    const int at = hour * 60 + to.minute;
    int gap = at > was ? at - was : was - at;
    gap = gap > 720 ? 1440 - gap : gap;
    if (best < 0 || gap <= best_gap) {
      best = hour;
      best_gap = gap;
    }
  }
  to.hour = best;
  to.twelve_hour = false;
  return to;
}

}  // namespace

Maybe<Moment> English::changed(std::size_t i) const {
  // A verb of change before, in the same clause, with at most four words
  // between ("push the 3pm call", "can we move the friday 4pm").
  bool verb = false;
  for (std::size_t back = 1; back <= 5 && back <= i && !verb; ++back) {
    const std::size_t k = i - back;
    if (t_.ends_sentence(k) || t_.ch(k, ",") || t_.ch(k, ";")) break;
    verb = changes_a_time(t_, k);
  }
  if (!verb) return std::nullopt;
  ++changing_;
  auto m = change_to(i);
  --changing_;
  return m;
}

Maybe<Moment> English::change_to(std::size_t i) const {
  const std::size_t k = w(i, "from") ? i + 1 : i;
  // What moves: a day, a clock or both ("friday's 4pm", "the 3pm"), or a
  // bare hour ("from 12 to 1"), read only as far as the "to" after it and
  // a word or two naming what is moved ("the 3pm call to 5").
  auto to_after = [&](std::size_t end) -> std::optional<std::size_t> {
    for (int words = 0;
         words < 2 && !w(end, "to") && end < t_.size() && t_[end].kind == TokenKind::kWord && !t_[end].plain &&
         english_word_class(t_, end) != WordClass::kNegation && english_word_class(t_, end) != WordClass::kChoice;
         ++words) {
      ++end;
    }
    if (w(end, "to") || w(end, "till") || w(end, "until")) return end;
    return std::nullopt;
  };
  std::optional<Read<Moment>> left = simple(k);
  if (left && (left->value.interval || !(left->value.clock || left->value.day || left->value.clock_day) ||
               !to_after(left->end))) {
    left = std::nullopt;
  }
  if (!left) {
    if (auto hour = clock_or_hour(k); hour && to_after(hour->end)) {
      Moment m;
      m.clock = hour->value;
      left = Read<Moment>{hour->end, m};
    }
  }
  if (!left) return std::nullopt;
  const std::size_t to = *to_after(left->end);
  const std::size_t y = to + 1;
  const Moment& was = left->value;
  const std::optional<date::local_days> was_day = was.clock_day ? was.clock_day : was.day;
  // A clock alone: on the old day, in the half nearest the old clock.
  auto right_clock = clock_or_hour(y);
  auto right = simple(y);
  // "changed my mind at 4 to 5 people": a count is no time.
  if (right_clock && counted_next(t_, right_clock->end)) return std::nullopt;
  if (right_clock && (!right || right->end <= right_clock->end || !(right->value.day || right->value.clock_day))) {
    TimeOfDay time = right_clock->value;
    if (was.clock) time = nearest_half(time, *was.clock);
    if (was_day) return on_day(right_clock->end, *was_day, time);
    return next(right_clock->end, time);
  }
  if (!right) return std::nullopt;
  // A day alone: the old clock on the new day.
  const bool day_alone = !right->value.clock && right->value.start && right->value.start->grain == Grain::kDay;
  if (day_alone && was.clock) return on_day(right->end, day_of(*right->value.start), *was.clock);
  if (right->value.interval && !day_alone) return std::nullopt;
  return right;
}

}  // namespace vantorel::temporal::nl::english
