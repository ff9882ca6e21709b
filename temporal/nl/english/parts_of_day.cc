// English parts of the day ("morning", "late afternoon", "at night") and a
// day with a part of it ("tomorrow evening", "last night").

#include "temporal/nl/english/reader.h"

#include "temporal/nl/english/words.h"

namespace vantorel::temporal::nl::english {

using sentence::Longest;
using sentence::Read;

namespace {

constexpr std::pair<std::string_view, PartOfDay> kEnglishParts[] = {
    {"morning", PartOfDay::kMorning}, {"afternoon", PartOfDay::kAfternoon}, {"evening", PartOfDay::kEvening},
    {"night", PartOfDay::kNight},     {"noon", PartOfDay::kNoon},           {"lunch", PartOfDay::kNoon},
    {"lunchtime", PartOfDay::kNoon},  {"arvo", PartOfDay::kAfternoon},
};

}  // namespace

Maybe<PartEdge> English::edge_word(std::size_t i) const {
  if (late_for_something(t_, i)) return std::nullopt;
  if (w(i, "early")) return Read<PartEdge>{i + 1, PartEdge::kEarly};
  if (w(i, "late")) return Read<PartEdge>{i + 1, PartEdge::kLate};
  if (w(i, "mid")) return Read<PartEdge>{t_.ch(i + 1, "-") && t_.joined(i + 1) ? i + 2 : i + 1, PartEdge::kMid};
  return std::nullopt;
}

// "morning", "early morning", "late afternoon", "mid-morning", "midmorning"
Maybe<English::Part> English::part_word(std::size_t i) const {
  PartEdge edge = PartEdge::kWhole;
  std::size_t k = i;
  if (auto e = edge_word(i)) {
    edge = e->value;
    k = e->end;
  } else if (i < t_.size() && t_[i].kind == TokenKind::kWord && t_[i].text.starts_with("mid")) {
    for (const auto& [name, part] : kEnglishParts) {
      if (part != PartOfDay::kNoon && t_[i].text.substr(3) == name) return Read<Part>{i + 1, {part, PartEdge::kMid}};
    }
  }
  auto p = lookup(kEnglishParts, t_, k);
  // "noon" is a clock time; "lunch" a part of the day; "Arvo" written with
  // a capital a name (the slang word is written in lower case).
  if (!p || w(k, "noon") || (w(k, "arvo") && t_[k].capital)) return std::nullopt;
  return Read<Part>{k + 1, {*p, edge}};
}

// "in the morning", "in afternoon", "at night", "late at night", "early in
// the morning", "in the late afternoon" (the day left to the caller)
Maybe<English::Part> English::part_phrase(std::size_t i) const {
  std::optional<PartEdge> edge;
  std::size_t k = i;
  if (auto e = edge_word(i)) {
    edge = e->value;
    k = e->end;
  }
  Maybe<Part> p;
  if (w(k, "in")) p = part_word(skip_the(k + 1));
  if (w(k, "at") && w(k + 1, "night")) p = Read<Part>{k + 2, {PartOfDay::kNight}};
  if (w(k, "at") && (w(k + 1, "lunch") || w(k + 1, "lunchtime"))) p = Read<Part>{k + 2, {PartOfDay::kNoon}};
  // "3 in the am"
  if (w(k, "in") && w(k + 1, "the") && (w(k + 2, "am") || w(k + 2, "pm"))) {
    p = Read<Part>{k + 3, {w(k + 2, "am") ? PartOfDay::kMorning : PartOfDay::kAfternoon}};
  }
  if (p && edge) {
    if (p->value.edge != PartEdge::kWhole) return std::nullopt;
    p->value.edge = *edge;
  }
  return p;
}

// A day and a part of it: "tonight", "this morning", "tomorrow evening",
// "monday morning", "last night", "tomorrow in the afternoon", "monday
// early morning", "late tonight", "early tomorrow morning", and a part
// alone ("morning", "the afternoon"), which is today's.
Maybe<DayAndPart> English::day_part(std::size_t i) const {
  Longest<DayAndPart> best;
  auto offer = [&](std::size_t end, date::local_days d, const Part& p) {
    best(Read<DayAndPart>{end, {d, p.part, p.edge}});
  };
  if (w(i, "tonight") || w(i, "tonite")) offer(i + 1, ref_.today, {PartOfDay::kEvening});
  if (w(i, "this")) {
    if (auto p = part_word(i + 1)) offer(p->end, ref_.today, p->value);
  }
  if (w(i, "last") && w(i + 1, "night")) offer(i + 2, ref_.today - date::days(1), {PartOfDay::kNight});
  // A part before a noun it qualifies ("the morning meeting", "night
  // vision", "e nite scenery") names a kind of thing, no time.
  if (auto p = part_word(skip_the(i))) {
    const bool qualifies = names_a_thing(t_, p->end);
    // "that night", "one evening", "the other night", "a night": another
    // day's part, or any one, not today's, unless its clock follows ("one
    // night at 8"). A recurring one ("every night") is its next one.
    const bool clock_after = clock(p->end).has_value();
    const bool another =
        i > 0 && p->end == i + 1 && !clock_after &&
        t_.word_in(i - 1, {"that", "one", "whole", "other", "a", "an", "some", "any", "same", "entire"});
    if (!qualifies && !another) offer(p->end, part_day(p->value.part, p->value.edge), p->value);
  }
  if (auto p = part_phrase(i)) offer(p->end, part_day(p->value.part, p->value.edge), p->value);
  if (auto d = day(i)) {
    if (auto p = part_word(d->end)) offer(p->end, d->value, p->value);
    if (auto p = part_phrase(d->end)) offer(p->end, d->value, p->value);
    // "monday am", "sat pm": the half of that day; not "am i free" nor a
    // clock's half ("pm 3").
    const std::size_t k = d->end;
    if (w(k, "am") || w(k, "pm")) {
      const bool question = w(k, "am") && t_.word_in(k + 1, {"i", "we"});
      const bool clock_next = k + 1 < t_.size() && t_[k + 1].kind == TokenKind::kDigits;
      if (!question && !clock_next && !t_.joined(k)) {
        offer(k + 1, d->value, {w(k, "am") ? PartOfDay::kMorning : PartOfDay::kAfternoon});
      }
    }
  }
  // "the morning of may 5", "mid-afternoon tomorrow"
  if (auto p = part_word(skip_the(i)); p && (w(p->end, "of") || w(p->end, "on"))) {
    if (auto d = day(p->end + 1)) offer(d->end, d->value, p->value);
  }
  // (a meal before a day is the sentence's noun: "lunch tomorrow" is tomorrow)
  if (auto p = part_word(skip_the(i)); p && p->value.part != PartOfDay::kNoon) {
    if (auto d = day_word(p->end)) offer(d->end, d->value, p->value);
  }
  // "late tonight", "early tomorrow morning", "late last night"
  if (auto e = edge_word(i); e && anchor_depth_ < 2) {
    ++anchor_depth_;
    auto dp = day_part(e->end);
    --anchor_depth_;
    if (dp && dp->value.edge == PartEdge::kWhole) offer(dp->end, dp->value.day, {dp->value.part, e->value});
    // "early tomorrow", "early on friday", "late monday": the day's early
    // morning or its late evening.
    const std::size_t on = w(e->end, "on") ? e->end + 1 : e->end;
    if (auto d = day(on); d && e->value != PartEdge::kMid) {
      offer(d->end, d->value, {e->value == PartEdge::kEarly ? PartOfDay::kMorning : PartOfDay::kEvening, e->value});
    }
  }
  return best.best;
}

}  // namespace vantorel::temporal::nl::english
