// Spans that name no date from today: a vague one ("the last few years",
// "within a few days", "in the coming weeks"), one counted from an event of
// a story ("a few days later", "six months later she came", "after 5
// years", "the next 2 months after that"), and the time a result takes
// ("lose 10-12 lbs in 30 days", "double your sales in just 90 days"). A
// span counted from now stays ("in 2 weeks", "a few days ago", "30 minutes
// later" said alone).

#include <string_view>

#include "temporal/nl/english/words.h"
#include "temporal/nl/no_time/families.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/no_time/sentence_words.h"
#include "temporal/nl/rules.h"
#include "temporal/nl/sentence/english_words.h"
#include "temporal/nl/sentence/tense.h"

namespace vantorel::temporal::nl::no_time {

using english::kCountWords;
using english::kUnits;
using english::kWhich;
using english::longest_english;
using english::lookup;
using sentence::TokenKind;

namespace {

// A unit of time in the plural ("days", "years", "decades").
bool plural_unit(const Tokens& t, std::size_t k) {
  if (t.word_in(k, {"decades", "centuries", "ages"})) return true;
  auto unit = lookup(kUnits, t, k);
  return unit && t[k].text.ends_with("s") && *unit >= Grain::kMinute;
}

bool unit(const Tokens& t, std::size_t k) {
  return lookup(kUnits, t, k).has_value() || t.word_in(k, {"decade", "decades", "century", "centuries"});
}

// A count no one counted: "few", "a few", "several", "some", "many", "a
// number of": the end of it.
std::optional<std::size_t> vague_count(const Tokens& t, std::size_t k) {
  if (t.word(k, "a") && t.word(k + 1, "few")) return k + 2;
  if (t.word(k, "a") && t.word(k + 1, "number") && t.word(k + 2, "of")) return k + 3;
  if (t.word_in(k, {"few", "several", "some", "many", "numerous", "countless"})) return k + 1;
  return std::nullopt;
}

// A count of units as a span names one: figures, a number word, "a", "an",
// or a vague count; the end of it and whether it is vague.
struct Count {
  std::size_t end;
  bool vague;
};
std::optional<Count> count_at(const Tokens& t, std::size_t k) {
  if (auto v = vague_count(t, k)) return Count{*v, true};
  if (k < t.size() && t[k].kind == TokenKind::kDigits && !t.inside_number(k)) {
    std::size_t e = k + 1;
    // "10-12", "2 or 3".
    if ((t.ch(e, "-") || t.word(e, "or") || t.word(e, "to")) && e + 1 < t.size() &&
        t[e + 1].kind == TokenKind::kDigits) {
      e += 2;
    }
    return Count{e, false};
  }
  if (lookup(kCountWords, t, k)) {
    std::size_t e = k + 1;
    // "a couple of", "two or three".
    if (t.word(e, "couple")) e = t.word(e + 1, "of") ? e + 2 : e + 1;
    if (t.word(e, "or") && lookup(kCountWords, t, e + 1)) e += 2;
    return Count{e, false};
  }
  return std::nullopt;
}

}  // namespace

// A span of time named without a count, or with one nobody counted, after
// which-words or a word of a stretch: "the last few years", "over the past
// several months", "within a few days", "for some weeks", "in the coming
// weeks", "in recent years". Not "in a few days" nor "a few days ago",
// which count from now.
std::optional<Span> vague_span(const Tokens& t, std::size_t i, const Reference&) {
  // Counted before it ("two upcoming weeks"), or offered as another choice
  // for a time ("for the month or next few months"), which it leaves
  // unmatched as it is.
  if (i > 0 && (count_at(t, i - 1) || t.word(i - 1, "or"))) return std::nullopt;
  std::size_t k = i;
  const bool stretch = t.word_in(k, {"within", "over", "for", "during", "throughout", "across", "in"});
  const bool in = t.word(k, "in");
  if (stretch) ++k;
  if (t.word_in(k, {"the", "these", "those"})) ++k;
  const bool which = t.word_in(k, {"last", "past", "next", "coming", "following", "previous", "recent", "upcoming"});
  if (which) ++k;
  if (k == i) {
    // Only from the first word of the phrase.
    if (!vague_count(t, k)) return std::nullopt;
    if (i > 0 && (t.word_in(i - 1, {"the", "these", "those", "within", "over", "for", "during", "throughout"}) ||
                  lookup(kWhich, t, i - 1))) {
      return std::nullopt;
    }
  }
  auto count = count_at(t, k);
  if (count) k = count->end;
  if (!plural_unit(t, k)) return std::nullopt;
  const std::size_t end = k + 1;
  if (t.word_in(end, {"ago", "from", "before", "after", "later", "earlier", "back"})) return std::nullopt;
  if (count && count->vague && (which || (stretch && !in))) return Span{i, end};
  if (!count && which && (stretch || i == k - 1 || t.word_in(i, {"the", "these", "those"}))) return Span{i, end};
  return std::nullopt;
}

// A span counted from an event of a story: "<count> <units> later" in a
// text that tells of the past or with a count nobody counted ("six months
// later she came back", "a few days later"), "<count> <units> afterwards",
// "... after that", "... thereafter" (from what was just told), and "after
// <count> <units>" (from something the text does not date: "after 5 years").
// "30 minutes later" said alone counts from now and stays. "in <count>
// <units>" after a past verb is how long the act took ("it was caught in 6
// hours"), and "within <count> <units> after" or "of" an event counts from
// that event ("within three years after the claim accrued").
std::optional<Span> span_of_a_story(const Tokens& t, std::size_t i, const Reference& ref) {
  if (t.word_in(i, {"in", "within"})) {
    // "selling 200,000 copies in the next 20 years" in a sentence that
    // tells of the past: the years after the story's event.
    if (t.word(i + 1, "the") && t.word_in(i + 2, {"next", "following", "coming", "subsequent"})) {
      auto ahead = count_at(t, i + 3);
      if (!ahead || !unit(t, ahead->end)) return std::nullopt;
      std::size_t from = i;
      while (from > 0 && !t.ends_sentence(from - 1)) --from;
      const auto told = finite_verb(t, from, i);
      if (told && told->form == VerbForm::kPast) return Span{i, ahead->end + 1};
      return std::nullopt;
    }
    auto count = count_at(t, i + 1);
    if (!count || !unit(t, count->end)) return std::nullopt;
    const std::size_t end = count->end + 1;
    // "within three years after the claim accrued", "within 30 days of
    // receipt": counted from the event named after it, not from a day.
    if (t.word(i, "within") && t.word_in(end, {"after", "of"}) && end + 1 < t.size() &&
        t[end + 1].kind == TokenKind::kWord && !t.word_in(end + 1, {"now", "each", "one", "another", "a", "an"}) &&
        !longest_english(t, end + 1, ref)) {
      return Span{i, end};
    }
    // "it was caught in 6 hours": how long a past act took.
    const Clause c = clause_around(t, i);
    const auto f = finite_verb(t, c.from, i);
    if (t.word(i, "in") && f && f->form == VerbForm::kPast) return Span{i, end};
    return std::nullopt;
  }
  if (t.word(i, "after")) {
    std::size_t k = i + 1;
    auto count = count_at(t, k);
    if (!count || !unit(t, count->end)) return std::nullopt;
    // Counted from a day: "after 2 weeks from today", "1 day after 1 day
    // after tomorrow".
    if (t.word_in(count->end + 1, {"from", "after", "before", "since"}) || (i > 0 && unit(t, i - 1))) {
      return std::nullopt;
    }
    // Minutes or hours from now said so ("i'll give it back after 5 mins",
    // "log back in after 44 hours") stay, unless the sentence tells of the
    // past.
    const auto grain = lookup(kUnits, t, count->end);
    if (grain && *grain < Grain::kDay && !count->vague) {
      std::size_t from = i, to = count->end;
      while (from > 0 && !t.ends_sentence(from - 1)) --from;
      while (to < t.size() && !t.ends_sentence(to)) ++to;
      if (!sentence::holds_past(t, from, to)) return std::nullopt;
    }
    return Span{i, count->end + 1};
  }
  // From the first word of the count only.
  if (i > 0 && (count_at(t, i - 1) || t.word(i - 1, "a"))) return std::nullopt;
  auto count = count_at(t, i);
  if (!count || !unit(t, count->end)) return std::nullopt;
  std::size_t k = count->end + 1;
  if (t.word(k, "or") && t.word(k + 1, "so")) k += 2;
  std::size_t first = i;
  // "the next 2 months after that": the words before the count too.
  if (first >= 2 && t.word(first - 2, "the") && lookup(kWhich, t, first - 1)) first -= 2;
  if (t.word_in(k, {"afterwards", "afterward", "thereafter"})) return Span{first, k + 1};
  if (t.word(k, "after") && t.word_in(k + 1, {"that", "this", "which", "it"})) return Span{first, k + 2};
  if (!t.word(k, "later")) return std::nullopt;
  // "a year later than planned": how late, against a plan, no moment.
  if (t.word(k + 1, "than")) return Span{first, k + 2};
  if (count->vague) return Span{first, k + 1};
  // Said after a clause of its own that names what it counts from ("the
  // contract will terminate automatically, one year later"), ending its
  // sentence: from that event, in any tense.
  if (first >= 2 && t.ch(first - 1, ",") && (k + 1 >= t.size() || t.ends_sentence(k + 1))) {
    const Clause before = clause_around(t, first - 2);
    for (std::size_t q = before.from; q + 1 < first; ++q) {
      const auto tags = sentence::english_tags(t, q);
      const auto closed = q < t.size() && t[q].kind == TokenKind::kWord ? sentence::closed_class(t[q].text)
                                                                         : sentence::Closed::kNone;
      const bool verb = closed == sentence::Closed::kAuxPast || closed == sentence::Closed::kAuxPresent ||
                        closed == sentence::Closed::kAuxComing ||
                        (closed == sentence::Closed::kNone && q > before.from &&
                         (tags.is(lexicon::EnglishTag::kPast) || tags.is(lexicon::EnglishTag::kThirdPerson)));
      if (verb) return Span{first, k + 1};
    }
  }
  // A story: its clause, the clause it opens before a comma ("Twelve years
  // later, Poland's Prime Minister didn't ..."), or the text before it tells
  // of the past.
  const Clause c = clause_around(t, k);
  std::size_t to = k + 1;
  while (to < t.size() && !t.ends_sentence(to)) ++to;
  if (sentence::holds_past(t, c.from, c.to) || sentence::holds_past(t, k + 1, to) ||
      sentence::holds_past(t, 0, first)) {
    return Span{first, k + 1};
  }
  return std::nullopt;
}

// A whole unit said as a length ("after a whole month", "a full week",
// "an entire year"): how long, no month, week or year of the calendar.
std::optional<Span> length_of_a_whole_unit(const Tokens& t, std::size_t i, const Reference&) {
  if (!t.word_in(i, {"a", "an", "one"}) || !t.word_in(i + 1, {"whole", "full", "entire", "solid", "complete"}) ||
      !unit(t, i + 2)) {
    return std::nullopt;
  }
  return Span{i, i + 3};
}

// Years counted from now in a prediction said of everyone, not of a plan
// ("in 50 years we will all drive electric cars", "in 20 years nobody will
// own a car", "people will live on mars in 100 years"): no year to resolve.
// A plan of the speaker's own stays ("in 5 years i'll retire").
std::optional<Span> span_of_a_prediction(const Tokens& t, std::size_t i, const Reference&) {
  if (!t.word(i, "in")) return std::nullopt;
  auto count = count_at(t, i + 1);
  if (!count || count->vague || !t.word_in(count->end, {"years", "decades", "centuries", "yrs"})) return std::nullopt;
  std::size_t from = i, to = i;
  while (from > 0 && !t.ends_sentence(from - 1)) --from;
  while (to < t.size() && !t.ends_sentence(to)) ++to;
  // The subject of what is foretold: everyone, or "we all", right before
  // its modal or "all".
  auto foretold = [&](std::size_t k) {
    return t.word_in(k, {"will", "would", "shall", "might", "may", "could", "wo", "all"}) ||
           (apostrophe(t, k) && t.word(k + 1, "ll"));
  };
  for (std::size_t k = from; k < to; ++k) {
    const bool everyone =
        t.word_in(k, {"everyone", "everybody", "nobody", "humanity", "mankind", "humans", "people", "society"}) ||
        (t.word(k, "one") && k > from && t.word(k - 1, "no")) ||
        (t.word(k, "world") && k > from && t.word(k - 1, "the"));
    if (everyone && foretold(k + 1)) return Span{i, count->end + 1};
    // "we will all", "we all".
    const std::size_t modal_end = apostrophe(t, k + 1) ? k + 3 : k + 2;
    if (t.word(k, "we") && (t.word(k + 1, "all") || (foretold(k + 1) && t.word(modal_end, "all")))) {
      return Span{i, count->end + 1};
    }
  }
  return std::nullopt;
}

// The time a result takes, said after what it gives: "in <count> <units>"
// in a clause that measures what is done (a number of pounds, dollars, per
// cent or times: "lose 10-12 lbs in 30 days", "earn $5,000 in 30 days"), or
// with "just", "only", "as little as", "under" or "less than" before the
// count ("results in just 90 days").
std::optional<Span> span_of_a_result(const Tokens& t, std::size_t i, const Reference&) {
  if (!t.word(i, "in")) return std::nullopt;
  std::size_t k = i + 1;
  bool fast = false;
  if (t.word_in(k, {"just", "only", "under"})) {
    ++k;
    fast = true;
  } else if ((t.word(k, "as") && t.word(k + 1, "little") && t.word(k + 2, "as")) ||
             (t.word(k, "less") && t.word(k + 1, "than"))) {
    k += t.word(k, "as") ? 3 : 2;
    fast = true;
  }
  auto count = count_at(t, k);
  if (!count || !unit(t, count->end)) return std::nullopt;
  const Span span{i, count->end + 1};
  if (fast) return span;
  const Clause c = clause_around(t, i);
  for (std::size_t q = c.from; q < i; ++q) {
    const bool money = t.ch(q, "$") || t.ch(q, "£") || t.ch(q, "€");
    if (money && q + 1 < i && t[q + 1].kind == TokenKind::kDigits) return span;
    if (t[q].kind != TokenKind::kDigits) continue;
    std::size_t after = q + 1;
    while (after < i && (t.ch(after, "-") || t.ch(after, ",") || t[after].kind == TokenKind::kDigits ||
                         t.word_in(after, {"hundred", "thousand", "million", "billion"}))) {
      ++after;
    }
    if (after < i && (measure_at(t, after) || t.ch(after, "%") || t.word_in(after, {"percent", "times", "x"}))) {
      return span;
    }
  }
  return std::nullopt;
}

}  // namespace vantorel::temporal::nl::no_time
