// The natural-language date parser: a left-to-right scanner over tokens that
// takes, at each position, the longest expression its rule set finds there
// and goes on after it, so entities never overlap. An expression that is only
// a fragment of what was written is passed over, not offered, and so are two
// that are offered as alternatives ("friday or saturday", 周五或周六): no one
// of them is what was said.

#include "temporal/parser.h"

#include <algorithm>
#include <utility>

#include "temporal/nl/chinese/spans.h"
#include "temporal/nl/complete_stamp.h"
#include "temporal/nl/no_time/counted_from.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/rules.h"
#include "temporal/nl/sentence/tense.h"
#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal {

namespace {

// Whether tokens [from, to), between two expressions, offer the second as
// another choice for the first: an alternative word ("or", 或者), with no
// other word than those that join ("friday, or saturday").
bool alternatives(const nl::sentence::Tokens& tokens, std::size_t from, std::size_t to, nl::WordClassifier classify) {
  bool offered = false;
  for (std::size_t k = from; k < to; ++k) {
    const nl::WordClass c = classify(tokens, k);
    if (c == nl::WordClass::kChoice) {
      offered = true;
    } else if (c != nl::WordClass::kJoining) {
      return false;
    }
  }
  return offered;
}

// An expression the scanner offers: its tokens and what it names. A day
// held back is offered only as the day of a clock time the sentence says
// later.
struct Reading {
  std::size_t first;
  std::size_t end;
  nl::Moment moment;
  bool held = false;
  // A day to come said in a clause about the past: the last such day before
  // the reference is meant ("i met her monday").
  bool back = false;
  // Said in a perfective that may look ahead too (Chinese 了 alone): the
  // nearer of the last and the coming one is meant.
  bool nearer = false;
  // Counted from a date the text wrote before it (TimeEntity::counted).
  bool counted = false;
};

// Whether a day, or a clock time with no day, read at [first, end) was
// passed over as a fragment only for a number or a time word after it at
// which no time is read ("monday 2 meetings", "friday 5k run", "10am 2
// meetings monday", 下周一3个人开会, 周五午饭): the sentence's day or time.
bool before_a_count(const std::vector<nl::sentence::Token>& list, std::size_t first, std::size_t end,
                    const nl::Moment& m, nl::WordClassifier classify, const nl::Reference& ref,
                    std::optional<nl::sentence::Read<nl::Moment>> (*longest)(const nl::sentence::Tokens&, std::size_t,
                                                                             const nl::Reference&)) {
  const nl::sentence::Tokens tokens(list);
  if (!(m.day || (m.clock && !m.clock_day)) || end >= tokens.size()) return false;
  const nl::WordClass c = classify(tokens, end);
  if (c != nl::WordClass::kNumber && c != nl::WordClass::kWeakNumber && c != nl::WordClass::kTimeWord) return false;
  if (longest(tokens, end, ref)) return false;
  // Nothing before the day makes it a fragment.
  const std::vector<nl::sentence::Token> before(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(end));
  return !nl::is_fragment(nl::sentence::Tokens(before), first, end, classify);
}

// Whether a day, or a clock time with no day, read at [first, end) was
// passed over as a fragment only for the other half of its time beside it
// (a clock for a day, a day for a clock), with at most two joining words
// between ("friday by 5pm", "after 3 on fri"): the two say one time, which
// composed() makes of them.
bool beside_a_time(const std::vector<nl::sentence::Token>& list, std::size_t first, std::size_t end,
                   const nl::Moment& m, const std::optional<nl::sentence::Read<nl::Moment>>& previous,
                   nl::WordClassifier classify, const nl::Reference& ref,
                   std::optional<nl::sentence::Read<nl::Moment>> (*longest)(const nl::sentence::Tokens&, std::size_t,
                                                                            const nl::Reference&)) {
  const bool clock_alone = m.clock && !m.clock_day;
  if (!m.day && !clock_alone) return false;
  // The other half of the time: a day for a clock, a clock for a day.
  auto completes = [&](const nl::Moment& other) {
    return clock_alone ? other.day.has_value() : other.clock && !other.clock_day;
  };
  const nl::sentence::Tokens tokens(list);
  constexpr int kMostBetween = 2;
  std::size_t from = 0, to = list.size();
  bool found = false;
  const std::optional<std::size_t> previous_end =
      previous && completes(previous->value) ? std::optional<std::size_t>(previous->end) : std::nullopt;
  if (previous_end && *previous_end <= first) {
    std::size_t k = first;
    for (int skipped = 0;
         k > *previous_end && skipped < kMostBetween && classify(tokens, k - 1) == nl::WordClass::kJoining; ++skipped) {
      --k;
    }
    if (k == *previous_end) {
      from = k;
      found = true;
    }
  }
  std::size_t k = end;
  for (int skipped = 0; k < tokens.size() && skipped <= kMostBetween; ++skipped, ++k) {
    if (auto next = longest(tokens, k, ref)) {
      if (!completes(next->value)) break;
      to = k;
      found = true;
      break;
    }
    if (classify(tokens, k) != nl::WordClass::kJoining) break;
  }
  if (!found) return false;
  const std::vector<nl::sentence::Token> alone(list.begin() + static_cast<std::ptrdiff_t>(from),
                                               list.begin() + static_cast<std::ptrdiff_t>(to));
  return !nl::is_fragment(nl::sentence::Tokens(alone), first - from, end - from, classify);
}

// Whether the second of two expressions stands beside the first: nothing
// between them, or one word that joins ("on"), not one that lists ("and",
// a comma).
bool beside(const nl::sentence::Tokens& tokens, std::size_t from, std::size_t to, nl::WordClassifier classify) {
  if (from == to) return true;
  if (to != from + 1 || classify(tokens, from) != nl::WordClass::kJoining) return false;
  for (std::string_view listing : {",", "，", "、", "and", "but", "&"}) {
    if (tokens[from].text == listing) return false;
  }
  return true;
}

// Whether a sentence ends between tokens [from, to).
bool sentence_ends(const nl::sentence::Tokens& tokens, std::size_t from, std::size_t to) {
  for (std::size_t k = from; k < to; ++k) {
    if (tokens.ends_sentence(k)) return true;
  }
  return false;
}

// Whether token k ends a clause: a sentence's end, a comma or semicolon
// in either script (not inside a number), and the English words that open
// another clause ("then", "but", "so").
bool ends_clause(const nl::sentence::Tokens& t, std::size_t k) {
  if (t.ends_sentence(k)) return true;
  for (std::string_view mark : {",", "，", ";", "；", "、"}) {
    if (!t.ch(k, mark)) continue;
    // "1,000" is one number.
    const bool in_number = k > 0 && k + 1 < t.size() && t.joined(k) && t.joined(k + 1) &&
                           t[k - 1].kind == nl::sentence::TokenKind::kDigits &&
                           t[k + 1].kind == nl::sentence::TokenKind::kDigits;
    return !in_number;
  }
  return t.word_in(k, {"then", "but", "so"});
}

// The clause holding tokens [first, end): from just after the clause break
// before them to the one after them.
std::pair<std::size_t, std::size_t> clause_of(const nl::sentence::Tokens& tokens, std::size_t first, std::size_t end) {
  std::size_t from = first, to = end;
  while (from > 0 && !ends_clause(tokens, from - 1)) --from;
  while (to < tokens.size() && !ends_clause(tokens, to)) ++to;
  return {from, to};
}

// A time of day on `day`, or its next occurrence; an hour said without
// am / pm read within `part` where it can lie in it, but never moved into
// the small hours by a morning: an hour before 6 is morning only where the
// phrase says so ("5am", "5 in the morning", the early morning or dawn of
// its clause). On a day said, a part a meal or an
// event of the clause says (`inferred`) leaves 12 at noon: only the night
// said ("friday night at 12:20", "tonight at 12") makes it midnight.
std::optional<TimePoint> placed(const nl::Reference& ref, nl::TimeOfDay time, std::optional<date::local_days> day,
                                std::optional<nl::PartOfDay> part, bool back = false, bool inferred = false) {
  const bool small_hours = time.hour < 6 && part == nl::PartOfDay::kMorning;
  if (inferred && day && time.hour == 12) part.reset();
  if (time.twelve_hour && part && !small_hours) {
    if (auto within = nl::within_part(time, *part)) time = *within;
  }
  if (day) return nl::at_time(ref, *day, time);
  return back ? nl::last_time(ref, time) : nl::next_time(ref, time);
}

nl::Moment clock_moment(const TimePoint& p, const nl::TimeOfDay& time, std::optional<date::local_days> day) {
  nl::Moment m = nl::point_moment(p);
  m.clock = time;
  m.clock_day = day;
  return m;
}

// A moment read from a clock time, moved so that the time falls at `p`: a
// point, or a stretch bounded by the time ("by 5pm", "after 3", "2-4pm")
// kept whole and moved with it.
nl::Moment clock_moved(const nl::Moment& m, const TimePoint& p, std::optional<date::local_days> day) {
  const TimePoint* lead = nl::lead_point(m);
  if (!m.interval || !lead) return clock_moment(p, *m.clock, day);
  const auto by = nl::wall_clock(p) - nl::wall_clock(*lead);
  auto shift = [&](std::optional<TimePoint>& end) {
    if (!end) return;
    if (auto* wall = std::get_if<LocalDateTime>(&end->value)) {
      *wall += by;
    } else {
      std::get<FixedOffsetDateTime>(end->value).instant += by;
    }
  };
  nl::Moment out = m;
  shift(out.start);
  shift(out.end);
  out.clock_day = day;
  return out;
}

using PartSaid = std::optional<nl::PartOfDay> (*)(const nl::sentence::Tokens&, std::size_t, std::size_t);

// Joins what one sentence says in pieces: a time of day said with no day of
// its own takes the day the sentence names, before it or after it and
// whatever words stand between ("monday 2 meetings at 10", "3pm call w/
// legal on thursday"), and the half of the day a meal, a part of the day or
// an evening event of its own clause says ("dinner w/ sam fri at 8"). Of two
// different days, the time takes the one beside it, else the nearest when
// all the others lie on its other side; else the time names no one day and
// it alone is set aside, the days still offered. Only the days of the
// clock's own sentence count. A time of day that takes no day in a clause
// that tells of the past (`past`, where the grammar knows it) is its last
// one ("breakfast was at 8" is today's 8:00); a day after today in such a
// clause is marked to be read again in the clause's direction, as its last
// one ("i saw it monday");
// a part of the day said alone in such a sentence is not offered ("had a
// crap nite").
template <typename RefAt>
std::vector<Reading> composed(std::vector<Reading> reads, const nl::sentence::Tokens& tokens, const RefAt& ref_at,
                              nl::WordClassifier classify, PartSaid part_said, const nl::sentence::Tenses* tenses) {
  // Whether the clause of a reading tells of the past (the sentence room
  // decides, from the clause's verb); a part of the day said alone, whether
  // its sentence does.
  auto in_past = [&](const Reading& r, bool part_alone = false) {
    if (!tenses) return false;
    return part_alone ? tenses->sentence_past(r.first, r.end) : tenses->past(r.first, r.end);
  };
  std::vector<bool> used(reads.size(), false);
  std::vector<Reading> joined;
  for (std::size_t c = 0; c < reads.size(); ++c) {
    const nl::Moment& m = reads[c].moment;
    if (!m.clock) continue;
    const auto [clause_from, clause_to] = clause_of(tokens, reads[c].first, reads[c].end);
    const std::optional<nl::PartOfDay> half = part_said(tokens, clause_from, clause_to);
    // A time held back counts only with the day it takes.
    const bool held = reads[c].held;
    const nl::Reference& ref = ref_at(reads[c].first);
    if (m.clock_day) {
      if (m.clock->twelve_hour && half && m.clock->hour != 12) {
        if (auto p = placed(ref, *m.clock, m.clock_day, half)) reads[c].moment = clock_moved(m, *p, m.clock_day);
      }
      continue;
    }
    // The days of the clock's own sentence, the nearest on either side, and
    // whether they differ.
    std::vector<std::size_t> days;
    for (std::size_t d = 0; d < reads.size(); ++d) {
      if (reads[d].moment.day &&
          !sentence_ends(tokens, std::min(reads[d].end, reads[c].end), std::max(reads[d].first, reads[c].first))) {
        days.push_back(d);
      }
    }
    std::optional<std::size_t> before, after;
    bool differ = false;
    for (std::size_t d : days) {
      differ = differ || reads[d].moment.day != reads[days.front()].moment.day;
      if (reads[d].end <= reads[c].first) before = d;
      if (reads[d].first >= reads[c].end && !after) after = d;
    }
    std::optional<std::size_t> day;
    const bool before_beside = before && beside(tokens, reads[*before].end, reads[c].first, classify);
    const bool after_beside = after && beside(tokens, reads[c].end, reads[*after].first, classify);
    if (before_beside) {
      day = before;
    } else if (after_beside) {
      day = after;
    } else if (!differ || !before || !after) {
      day = before ? before : after;
    }
    if (!day && (before || after)) {
      used[c] = true;
      continue;
    }
    if (!day && held) continue;
    const bool back = !day && in_past(reads[c]);
    std::size_t first = reads[c].first, end = reads[c].end;
    std::optional<date::local_days> on;
    std::optional<nl::PartOfDay> part = half;
    bool inferred = true;
    if (day) {
      on = reads[*day].moment.day;
      if (reads[*day].moment.part) {
        part = reads[*day].moment.part;
        inferred = false;
      }
      first = std::min(first, reads[*day].first);
      end = std::max(end, reads[*day].end);
      used[*day] = true;
    } else if (!half && !back) {
      continue;
    }
    // A part of the day said alone is part of the time it gives its half.
    if (half && part == half) {
      for (std::size_t p = 0; p < reads.size(); ++p) {
        if (reads[p].moment.part != half || reads[p].moment.day) continue;
        if (reads[p].first < clause_from || reads[p].end > clause_to) continue;
        first = std::min(first, reads[p].first);
        end = std::max(end, reads[p].end);
        used[p] = true;
      }
    }
    auto p = placed(ref, *m.clock, on, part, back, inferred);
    if (!p) continue;
    used[c] = true;
    joined.push_back(Reading{first, end, clock_moved(m, *p, on)});
  }
  // A part of the day said alone beside a clock time is not the time meant
  // ("早上好，3点开会").
  bool clock = false;
  for (const Reading& r : joined) clock = clock || r.moment.clock;
  for (std::size_t k = 0; k < reads.size(); ++k) {
    clock = clock || (!used[k] && !reads[k].held && reads[k].moment.clock);
  }
  // Nor is one said alone in a sentence that names its day, even one held
  // back before a count: it goes with the day ("bin night is weds" is
  // Wednesday, "game night fri 8 people" is no time tonight).
  auto day_in_sentence = [&](std::size_t k) {
    for (std::size_t d = 0; d < reads.size(); ++d) {
      if (reads[d].moment.day &&
          !sentence_ends(tokens, std::min(reads[d].end, reads[k].end), std::max(reads[d].first, reads[k].first))) {
        return true;
      }
    }
    return false;
  };
  for (std::size_t k = 0; k < reads.size(); ++k) {
    const nl::Moment& m = reads[k].moment;
    const bool part_alone = m.part && !m.day && !m.clock;
    if (!used[k] && !reads[k].held && !(part_alone && (clock || day_in_sentence(k) || in_past(reads[k], true)))) {
      joined.push_back(std::move(reads[k]));
    }
  }
  // A clause about the past names no day to come ("i saw it monday", "On
  // November 22, an image was released"): its day is read backwards.
  for (Reading& r : joined) {
    const TimePoint* p = nl::lead_point(r.moment);
    if (!p || nl::day_of(*p) <= ref_at(r.first).today) continue;
    r.back = in_past(r);
    r.nearer = r.back && tenses && tenses->perfective(r.first, r.end);
  }
  // In the order of the text, as the resolver breaks its ties.
  std::stable_sort(joined.begin(), joined.end(), [](const Reading& a, const Reading& b) { return a.first < b.first; });
  return joined;
}

class NaturalLanguageParser final : public DateParser {
 public:
  std::vector<TimeEntity> parse(std::string_view text, ParserLocale locale, const FixedOffsetDateTime& reference,
                                std::string_view timezone) const override {
    const std::string folded = nl::sentence::fold(text, locale);
    std::vector<nl::sentence::Token> list = nl::sentence::tokenize(folded, text);
    const bool english = locale == ParserLocale::kEnglish;
    const std::vector<std::size_t> unknown =
        english ? nl::english::read_english_day_words(list) : std::vector<std::size_t>{};
    nl::Reference ref(reference.local(), reference.offset, timezone);
    ref.region = nl::place::region_of_zone(timezone);
    nl::no_time::set_aside(list, english, ref);
    if (!english) nl::chinese::set_aside_chinese_spans(list, ref);
    // "review for q1 at 3pm friday", "a table for 4 at 7:30": what a thing
    // is for is no time of it where the sentence names another; alone it is
    // read as before.
    if (english) {
      std::vector<nl::sentence::Token> unlabelled = list;
      if (nl::english::set_aside_english_purposes(unlabelled)) {
        auto out = entities(unlabelled, english, ref, unknown);
        if (!out.empty()) return out;
      }
    }
    return entities(list, english, ref, unknown);
  }

 private:
  static std::vector<TimeEntity> entities(const std::vector<nl::sentence::Token>& list, bool english,
                                          const nl::Reference& ref, const std::vector<std::size_t>& unknown) {
    const nl::sentence::Tokens tokens(list);
    std::vector<Reading> reads = scan(list, english, ref, {});
    // A day word nobody can tell (one slip from two days) leaves the clock
    // and the part of the day of its sentence without their day: they are
    // set aside, as a day dropped would leave a wrong one; the other times
    // of the text are read.
    std::erase_if(reads, [&](const Reading& r) {
      const nl::Moment& m = r.moment;
      if (m.day || m.clock_day || !(m.clock || m.part)) return false;
      return std::any_of(unknown.begin(), unknown.end(), [&](std::size_t k) {
        return !sentence_ends(tokens, std::min(k + 1, r.end), std::max(k, r.first));
      });
    });
    // A date written with the weekday it falls on in the coming year says
    // which day it is, as one with its year does.
    if (english) {
      for (Reading& r : reads) {
        if (r.back && nl::no_time::weekday_says_the_coming_date(tokens, {r.first, r.end, &r.moment, true}, ref)) {
          r.back = false;
        }
      }
    }
    // A day to come that a clause about the past names is read again in
    // that clause's direction: its last one at or before the reference.
    // Whether each token was read in a past clause's direction.
    std::vector<bool> backwards;
    if (std::any_of(reads.begin(), reads.end(), [](const Reading& r) { return r.back; })) {
      nl::Reference past = ref;
      past.direction = nl::Direction::kPast;
      std::vector<const nl::Reference*> at(list.size(), &ref);
      backwards.assign(list.size(), false);
      for (const Reading& r : reads) {
        if (!r.back) continue;
        for (std::size_t k = r.first; k < r.end; ++k) {
          at[k] = &past;
          backwards[k] = true;
        }
      }
      std::vector<Reading> ahead;
      for (const Reading& r : reads) {
        if (r.nearer) ahead.push_back(r);
      }
      reads = scan(list, english, ref, at);
      // Of a perfective's last and coming day, the nearer.
      auto distance = [&](const Reading& r) {
        const TimePoint* p = nl::lead_point(r.moment);
        const auto d = p ? nl::day_of(*p) - ref.today : date::days(0);
        return d < date::days(0) ? -d : d;
      };
      for (Reading& r : reads) {
        for (const Reading& a : ahead) {
          if (a.first != r.first || a.end != r.end) continue;
          if (r.back || distance(a) < distance(r)) r = a;
          r.back = false;
        }
      }
      // One it cannot bring back to the reference or before names no day
      // of that past ("we waited in 2 weeks", "a few weeks later"): it is
      // not offered. A date with its year written says which day it is.
      std::erase_if(reads, [&](const Reading& r) {
        if (!r.back) return false;
        for (std::size_t k = r.first; k < r.end; ++k) {
          if (tokens[k].kind == nl::sentence::TokenKind::kDigits && tokens[k].text.size() == 4) return false;
        }
        return true;
      });
    }
    // A weekday after a date written in full counts from that date; one
    // read backwards counts from nothing else.
    if (english) {
      std::vector<nl::no_time::ReadTime> said;
      for (Reading& r : reads) {
        said.push_back({r.first, r.end, &r.moment, r.back || (r.first < backwards.size() && backwards[r.first])});
      }
      for (std::size_t i : nl::no_time::count_from_written_dates(tokens, said, ref)) reads[i].counted = true;
    }
    std::vector<TimeEntity> out;
    for (const Reading& r : reads) {
      const nl::Moment& m = r.moment;
      TimeEntity entity{tokens[r.first].begin, tokens[r.end - 1].end, TimePoint{}, r.counted};
      if (m.interval) {
        entity.value = TimeInterval{m.start, m.end};
      } else {
        entity.value = *m.start;
      }
      out.push_back(std::move(entity));
    }
    return out;
  }

  // Reads the expressions of the text, each against the reference of the
  // token it starts at (`at`, where given: its clause's direction), else
  // against `ref`.
  static std::vector<Reading> scan(const std::vector<nl::sentence::Token>& list, bool english, const nl::Reference& ref,
                                   const std::vector<const nl::Reference*>& at) {
    const nl::sentence::Tokens tokens(list);
    auto longest = english ? nl::english::longest_english : nl::chinese::longest_chinese;
    auto classify = english ? nl::english::english_word_class : nl::chinese::chinese_word_class;
    std::vector<Reading> reads;
    // The previous expression read, and whether it was offered.
    std::optional<std::size_t> previous_end;
    bool previous_offered = false;
    std::optional<nl::sentence::Read<nl::Moment>> previous;
    auto ref_at = [&](std::size_t i) -> const nl::Reference& { return i < at.size() ? *at[i] : ref; };
    for (std::size_t i = 0; i < tokens.size();) {
      auto match = longest(tokens, i, ref_at(i));
      if (!match) {
        ++i;
        continue;
      }
      const bool alternative = previous_end && alternatives(tokens, *previous_end, i, classify);
      if (alternative && previous_offered) reads.pop_back();
      previous_end = match->end;
      previous_offered = false;
      const std::optional<nl::sentence::Read<nl::Moment>> before = std::exchange(previous, match);
      // A time joined by "of" to another that was not read with it ("the
      // last monday of q1") is part of a phrase the grammar does not know.
      const bool bound_to_more = classify(tokens, match->end) == nl::WordClass::kBinding &&
                                 longest(tokens, match->end + 1, ref_at(match->end + 1)).has_value();
      if (alternative || bound_to_more ||
          (nl::is_fragment(tokens, i, match->end, classify) &&
           !nl::complete_stamp(tokens, i, match->end, match->value))) {
        if (!alternative && !bound_to_more &&
            (before_a_count(list, i, match->end, match->value, classify, ref_at(i), longest) ||
             beside_a_time(list, i, match->end, match->value, before, classify, ref_at(i), longest))) {
          reads.push_back(Reading{i, match->end, std::move(match->value), true});
        }
        i = match->end;
        continue;
      }
      previous_offered = true;
      reads.push_back(Reading{i, match->end, std::move(match->value)});
      i = match->end;
    }
    auto part_said = english ? nl::english::english_part_said : nl::chinese::chinese_part_said;
    if (reads.empty()) return reads;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const Reading& r : reads) spans.emplace_back(r.first, r.end);
    const nl::sentence::Tenses tenses(tokens, spans, english);
    return composed(std::move(reads), tokens, ref_at, classify, part_said, &tenses);
  }
};

}  // namespace

const DateParser& natural_language_parser() {
  static const NaturalLanguageParser parser;
  return parser;
}

}  // namespace vantorel::temporal
