// Weekdays counted from a written date; see counted_from.h.

#include "temporal/nl/no_time/counted_from.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "temporal/nl/english/words.h"
#include "temporal/nl/no_time/sentence_words.h"

namespace vantorel::temporal::nl::no_time {

using english::kMonths;
using english::kWeekdays;
using english::kWhich;
using english::lookup;
using sentence::TokenKind;

namespace {

// The weekday a reading names alone, without a word that says which week
// ("next", "this", "last", "saturday week"), a date of its own or a count
// from it ("2 days after saturday"), with whatever word puts the time
// before it ("on", "from", "until", "by"); and the day it was read as, the
// coming such weekday, found among the days the reading names.
struct Named {
  unsigned weekday = 0;
  date::local_days read;
};
std::optional<Named> weekday_alone(const Tokens& t, const ReadTime& r, const Reference& ref) {
  std::optional<unsigned> weekday;
  for (std::size_t k = r.first; k < r.end; ++k) {
    if (lookup(kWhich, t, k) || lookup(kMonths, t, k) ||
        t.word_in(k, {"week", "weeks", "fortnight", "after", "before"}) ||
        (t[k].kind == TokenKind::kDigits && (t.ch(k + 1, "/") || t.ch(k + 1, "-")) && t.joined(k + 1))) {
      return std::nullopt;
    }
    if (auto wd = lookup(kWeekdays, t, k)) {
      if (weekday) return std::nullopt;
      weekday = wd;
    }
  }
  if (!weekday) return std::nullopt;
  const date::local_days coming = weekday_after(ref.today, *weekday);
  const Moment& m = *r.moment;
  const bool named = m.day == coming || m.clock_day == coming || (m.start && day_of(*m.start) == coming) ||
                     (m.end && day_of(*m.end) == coming);
  if (!named) return std::nullopt;
  return Named{*weekday, coming};
}

// Whether a reading is a date written with its day and month, as the time
// of what the text tells ("closed Friday 7 May", "we fly out june 3",
// "away 07/05"): a month's name or a date in figures beside a day number,
// not one that dates a thing or starts a count ("the invoice dated 3 march",
// "since june 3", "the letter of 7 may").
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
    const bool figures = (t.ch(k, "/") || t.ch(k, "-") || t.ch(k, ".")) && t.joined(k) && k + 1 < r.end &&
                         t[k + 1].kind == TokenKind::kDigits;
    month = month || lookup(kMonths, t, k).has_value() || figures;
    number = number || t[k].kind == TokenKind::kDigits;
  }
  return month && number;
}

// The words that only point to what a noun names ("the", "my"): no part of
// what a subject is about.
bool determiner(const Tokens& t, std::size_t k) {
  return t.word_in(
      k, {"the", "a", "an", "my", "our", "your", "his", "her", "their", "its", "this", "that", "these", "those"});
}

// Whether the sentence of a weekday at `at`, after the sentence of a written
// date [date_first, date_end), goes on telling what the date's sentence
// told: one with no subject of its own before its verb ("Open again
// Saturday", "Normal hours monday"), a pronoun for one ("We reopen
// saturday"), or a subject the date's sentence names ("Shop closed 7 May.
// The shop reopens saturday"). One whose subject a determiner brings in as
// something new ("My dentist appointment is saturday", "The bins go out
// monday") talks of that thing, and its weekday is the coming one.
bool goes_on(const Tokens& t, std::size_t date_first, std::size_t date_end, std::size_t at) {
  std::size_t from = at;
  while (from > date_end && !t.ends_sentence(from - 1)) --from;
  if (from == date_end) return true;  // one sentence
  while (from < at && t[from].kind == TokenKind::kChar) ++from;
  if (!determiner(t, from)) return true;
  const auto verb = finite_verb(t, from, at);
  if (!verb) return true;
  std::size_t date_from = date_first;
  while (date_from > 0 && !t.ends_sentence(date_from - 1)) --date_from;
  std::size_t date_to = date_end;
  while (date_to < t.size() && !t.ends_sentence(date_to)) ++date_to;
  std::unordered_set<std::string> told;
  for (std::size_t k = date_from; k < date_to; ++k) {
    if (t[k].kind == TokenKind::kWord && !determiner(t, k)) told.insert(std::string(t[k].text));
  }
  for (std::size_t k = from; k < verb->at; ++k) {
    if (t[k].kind == TokenKind::kWord && told.contains(std::string(t[k].text))) return true;
  }
  return false;
}

// A moment moved by whole days on the wall clock: its clock, its day and
// both ends of a stretch.
void move_days(Moment& m, const Reference& ref, date::days by) {
  if (m.clock && !m.interval && m.clock_day) {
    if (auto p = at_time(ref, *m.clock_day + by, *m.clock)) {
      Moment moved = point_moment(*p);
      moved.clock = m.clock;
      moved.clock_day = *m.clock_day + by;
      if (m.day) moved.day = *m.day + by;
      moved.part = m.part;
      m = moved;
      return;
    }
  }
  auto shift = [&](std::optional<TimePoint>& p) {
    if (!p) return;
    if (auto* wall = std::get_if<LocalDateTime>(&p->value)) {
      *wall += by;
    } else {
      std::get<FixedOffsetDateTime>(p->value).instant += by;
    }
  };
  shift(m.start);
  shift(m.end);
  if (m.day) *m.day += by;
  if (m.clock_day) *m.clock_day += by;
}

}  // namespace

bool weekday_says_the_coming_date(const Tokens& t, const ReadTime& r, const Reference& ref) {
  // The next one of the day and month, not one years on that a weekday
  // moved it to.
  const date::local_days day = *r.moment->day;
  if (!written_date(t, r) || day <= ref.today || day - ref.today > date::days(366)) return false;
  for (std::size_t k = r.first; k < r.end; ++k) {
    // The weekday written with the date ("friday 30 april", "30 april, a
    // friday") must be the one it falls on.
    if (const auto named = lookup(kWeekdays, t, k)) {
      return date::weekday(day).c_encoding() == *named;
    }
  }
  return false;
}

bool count_weekday_from(const Tokens& t, std::size_t first, std::size_t end, date::local_days from, Moment& m,
                        const Reference& ref) {
  if (from <= ref.today) return false;
  const auto named = weekday_alone(t, ReadTime{first, end, &m, false}, ref);
  if (!named) return false;
  const date::local_days day = weekday_after(from, named->weekday);
  if (day != named->read) move_days(m, ref, day - named->read);
  return true;
}

std::vector<std::size_t> count_from_written_dates(const Tokens& t, const std::vector<ReadTime>& reads,
                                                  const Reference& ref) {
  std::vector<std::size_t> counted;
  const ReadTime* from = nullptr;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const ReadTime& r = reads[i];
    if (written_date(t, r)) {
      // One told of the past is turned back: it counts nothing.
      from = r.back ? nullptr : &r;
      continue;
    }
    if (!from || r.back || !goes_on(t, from->first, from->end, r.first)) continue;
    if (count_weekday_from(t, r.first, r.end, *from->moment->day, *r.moment, ref)) counted.push_back(i);
  }
  return counted;
}

}  // namespace vantorel::temporal::nl::no_time
