// Weekdays counted from a written date; see counted_from.h.

#include "temporal/nl/no_time/counted_from.h"

#include <optional>

#include "temporal/nl/english_words.h"

namespace vantorel::temporal::nl::no_time {

namespace {

// The weekday a reading names alone, without a word that says which week
// ("next", "this", "last") nor a date of its own: its day is the next such
// weekday after today.
std::optional<unsigned> weekday_alone(const Tokens& t, const ReadTime& r, const Reference& ref) {
  std::optional<unsigned> weekday;
  for (std::size_t k = r.first; k < r.end; ++k) {
    if (lookup(kWhich, t, k) || lookup(kMonths, t, k) || t.word_in(k, {"week", "weeks", "after", "before", "from"})) {
      return std::nullopt;
    }
    if (auto wd = lookup(kWeekdays, t, k)) {
      if (weekday) return std::nullopt;
      weekday = wd;
    }
  }
  const Moment& m = *r.moment;
  const auto day = m.day ? m.day : m.clock_day;
  if (!weekday || !day || *day != weekday_after(ref.today, *weekday)) return std::nullopt;
  return weekday;
}

// Whether a reading is a date written with its day and month, as the time
// of what the text tells ("closed Friday 7 May", "we fly out june 3"): a
// month's name or a date in figures beside a day number, not one that
// dates a thing or starts a count ("the invoice dated 3 march", "since june
// 3", "the letter of 7 may").
bool written_date(const Tokens& t, const ReadTime& r) {
  const Moment& m = *r.moment;
  if (!m.day) return false;
  if (r.first > 0) {
    const std::size_t b = r.first - 1;
    // The words that date a thing or a letter, and those that start a
    // count.
    if (t.word_in(b, {"dated", "of", "from", "since", "issued", "sent", "received", "born", "signed", "posted",
                      "written", "filed", "published", "stamped", "invoiced", "ordered"})) {
      return false;
    }
  }
  bool month = false, number = false;
  for (std::size_t k = r.first; k < r.end; ++k) {
    month = month || lookup(kMonths, t, k).has_value() || (t.ch(k, "/") && t.joined(k));
    number = number || t[k].kind == TokenKind::kDigits;
  }
  return month && number;
}

}  // namespace

void count_from_written_dates(const Tokens& t, const std::vector<ReadTime>& reads, const Reference& ref) {
  std::optional<date::local_days> from;
  for (const ReadTime& r : reads) {
    if (written_date(t, r)) {
      from = *r.moment->day;
      continue;
    }
    if (!from || *from <= ref.today || r.back) continue;
    const auto wd = weekday_alone(t, r, ref);
    if (!wd) continue;
    const date::local_days day = weekday_after(*from, *wd);
    Moment& m = *r.moment;
    if (day == m.day || day == m.clock_day) continue;
    if (m.clock) {
      auto p = at_time(ref, day, *m.clock);
      if (!p) continue;
      Moment moved = point_moment(*p);
      moved.clock = m.clock;
      moved.clock_day = day;
      moved.day = day;
      m = moved;
    } else {
      Moment moved = day_moment(day);
      moved.day = day;
      moved.part = m.part;
      m = moved;
    }
  }
}

}  // namespace vantorel::temporal::nl::no_time
