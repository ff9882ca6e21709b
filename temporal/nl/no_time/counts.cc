// Numbers that count, no hour and no year: a sum written in number words
// or with a magnitude ("Three Hundred and Thirty Eight Million Dollars",
// "5 million"), a quantity said as roughly so many where no hour can be
// meant ("the mean is about 15", "killed 5 million (actually about 1)"),
// and four figures that count a noun ("of 1024 pointers", "the 2600
// people", "out of 3000"); and a contest's score or margin ("won 3-1",
// "the 76ers won by 12", "the score was 2-0").

#include <string_view>

#include "temporal/nl/english/words.h"
#include "temporal/nl/no_time/families.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/no_time/sentence_words.h"
#include "temporal/nl/rules.h"
#include "temporal/nl/sentence/english_words.h"
#include "temporal/nl/sentence/tense.h"

namespace vantorel::temporal::nl::no_time {

using english::kMonths;
using english::kUnits;
using english::kWeekdays;
using english::longest_english;
using english::lookup;
using lexicon::EnglishTag;
using sentence::english_tags;
using sentence::TokenKind;

namespace {

bool counted(const Tokens& t, std::size_t k) {
  return k < t.size() && t[k].kind == TokenKind::kDigits && !t.inside_number(k);
}

// A word that multiplies the number before it.
bool magnitude(const Tokens& t, std::size_t k) {
  return t.word_in(k, {"hundred", "hundreds", "thousand", "thousands", "million", "millions", "billion", "billions",
                       "trillion", "dozen", "mn", "bn"});
}

// A number word of a sum ("three", "thirty", "ninety").
bool number_word(const Tokens& t, std::size_t k) {
  return t.word_in(
      k, {"one",      "two",    "three",  "four",     "five",     "six",     "seven",   "eight",     "nine",
          "ten",      "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
          "nineteen", "twenty", "thirty", "forty",    "fifty",    "sixty",   "seventy", "eighty",    "ninety"});
}

bool currency_word(const Tokens& t, std::size_t k) {
  return t.word_in(k, {"dollar", "dollars", "euro", "euros", "pound", "pounds", "bucks", "cents", "yen", "yuan",
                       "rupees", "francs", "usd", "eur", "gbp"});
}

// Words that say a number is roughly so many.
bool roughly(const Tokens& t, std::size_t k) {
  return t.word_in(k, {"about", "approximately", "approx", "around", "roughly", "nearly", "almost", "circa"});
}

// The first and last token of the sentence around k.
Span sentence_of(const Tokens& t, std::size_t k) {
  std::size_t from = k, to = k;
  while (from > 0 && !t.ends_sentence(from - 1)) --from;
  while (to < t.size() && !t.ends_sentence(to)) ++to;
  return {from, to};
}

// Whether the clause around token k names a day or a clock, within a few
// words of it: an hour said beside one is asked for ("around 15 on friday").
bool day_beside(const Tokens& t, std::size_t k, const Reference& ref) {
  constexpr std::size_t kReach = 8;
  const auto [from, to] = clause_around(t, k);
  const std::size_t first = k > from + kReach ? k - kReach : from;
  const std::size_t last = k + kReach < to ? k + kReach : to;
  for (std::size_t j = first; j < last;) {
    if (j == k) {
      ++j;
      continue;
    }
    auto r = longest_english(t, j, ref);
    // Not the number's own reading ("about 15" as an hour).
    if (r && j < k && r->end > k) {
      j = k + 1;
      continue;
    }
    if (r && (r->value.day || r->value.clock_day)) return true;
    j = r && r->end > j ? r->end : j + 1;
  }
  return false;
}

}  // namespace

// A sum: number words or figures that a magnitude multiplies, or a
// currency's name follows ("at Three Hundred and Thirty Eight Million
// Dollars", "5 million", "twenty dollars"): the whole sum, no hour.
std::optional<Span> sum_of_money_or_things(const Tokens& t, std::size_t i, const Reference&) {
  if (!counted(t, i) && !number_word(t, i)) return std::nullopt;
  std::size_t end = i;
  bool multiplied = false;
  while (end < t.size()) {
    if (number_word(t, end) || (counted(t, end) && end == i)) {
      ++end;
    } else if (magnitude(t, end)) {
      multiplied = true;
      ++end;
    } else if ((t.word(end, "and") || t.ch(end, "-")) && (number_word(t, end + 1) || magnitude(t, end + 1))) {
      ++end;
    } else {
      break;
    }
  }
  if (multiplied || currency_word(t, end)) return Span{i, currency_word(t, end) ? end + 1 : end};
  return std::nullopt;
}

// A quantity said as roughly so many: a number of 13 or more with nothing
// of a clock ("the mean is about 15", "approximately 15"), or one that
// restates a count a magnitude gave just before ("killed 5 million
// (actually about 1)"). A day or a clock beside it asks for its hour
// ("around 15 on friday"); "around 3", "at about 7" stay hours.
std::optional<Span> rough_quantity(const Tokens& t, std::size_t i, const Reference& ref) {
  if (!counted(t, i) || i == 0 || t[i].text.size() > 2 ||
      (t.joined(i + 1) && !t.ch(i + 1, ")") && !t.ch(i + 1, ",") && !t.ends_sentence(i + 1))) {
    return std::nullopt;
  }
  std::size_t b = i - 1;
  // Not a count of units of time ("in about 15 minutes", "almost 40 years
  // ago"), nor the first figures of a greater number ("around 70,000").
  if (!roughly(t, b) || lookup(kUnits, t, i + 1) || t.word_in(i + 1, {"decades", "centuries"}) ||
      ((t.ch(i + 1, ",") || t.ch(i + 1, ".")) && t.joined(i + 2) && i + 2 < t.size() &&
       t[i + 2].kind == TokenKind::kDigits)) {
    return std::nullopt;
  }
  const int n = t.digits(i)->value;
  constexpr int kLastHourOfTheDial = 12;
  if (n > kLastHourOfTheDial && !t.word_in(i + 1, {"am", "pm", "a", "p", "h", "hrs", "hours", "oclock", "o"}) &&
      !day_beside(t, i, ref)) {
    return Span{i, i + 1};
  }
  // A count restated: a magnitude a few words back in the sentence.
  constexpr std::size_t kReach = 8;
  const auto [from, to] = sentence_of(t, i);
  for (std::size_t k = b; k > from && b - k < kReach; --k) {
    if (magnitude(t, k - 1) && k >= 2 && (counted(t, k - 2) || number_word(t, k - 2))) return Span{i, i + 1};
  }
  return std::nullopt;
}

// Four figures that count a noun, no year: before a plural noun after a
// counting word or standing first ("of 1024 pointers", "over 2000 people",
// "2600 people died"), or after "the" where no year of late can be meant
// ("the 2600 people"); and after a word of a total ("out of 3000", "a total
// of 1500"). A year stands where one does: after in, since, by, until,
// before, after, from or during, beside a month, a season, an era or
// "year" ("in 2019 sales rose", "the 2019 results" stays a year).
std::optional<Span> count_in_four_figures(const Tokens& t, std::size_t i, const Reference& ref) {
  if (!counted(t, i) || t[i].text.size() != 4 || t.joined(i + 1) || (i > 0 && t.joined(i) && !t.ch(i - 1, "("))) {
    return std::nullopt;
  }
  const int n = t.digits(i)->value;
  const bool before_is = i > 0;
  auto season = [&](std::size_t k) {
    return t.word_in(k, {"spring", "summer", "autumn", "fall", "winter", "year", "years", "fy", "class", "vintage"});
  };
  if (before_is && (t.word_in(i - 1, {"in", "since", "by", "until", "till", "before", "after", "from", "during",
                                      "through", "thru", "circa", "c", "to", "year", "early", "late", "mid"}) ||
                    lookup(kMonths, t, i - 1) || lookup(kWeekdays, t, i - 1) || season(i - 1))) {
    return std::nullopt;
  }
  // A month a few words back: the year of its date ("On Dec. 26, 1776").
  constexpr std::size_t kDateReach = 4;
  for (std::size_t k = i; k > 0 && i - k < kDateReach; --k) {
    if (lookup(kMonths, t, k - 1)) return std::nullopt;
  }
  if (lookup(kMonths, t, i + 1) || season(i + 1) ||
      t.word_in(i + 1, {"bc", "bce", "ad", "ce", "ah", "season", "edition", "election", "elections"})) {
    return std::nullopt;
  }
  // "out of 3000", "a total of 1500", "a population of 2600".
  if (before_is && t.word(i - 1, "of") && i >= 2 &&
      t.word_in(i - 2, {"out", "total", "sum", "maximum", "minimum", "max", "min", "number", "population", "crowd",
                        "average", "mean", "budget", "score", "capacity", "tally", "count"})) {
    return Span{i, i + 1};
  }
  // A plural noun counted: not a unit of time, not an event's.
  const std::size_t k = i + 1;
  if (k >= t.size() || t[k].kind != TokenKind::kWord || lookup(kUnits, t, k) || event_noun(t, k)) return std::nullopt;
  if (sentence::closed_class(t[k].text) != sentence::Closed::kNone) return std::nullopt;
  const auto tags = english_tags(t, k);
  const bool plural =
      (tags.is(EnglishTag::kPlural) && !tags.is(EnglishTag::kThirdPerson)) ||
      t.word_in(k, {"people", "men", "women", "children", "persons", "staff", "employees", "users", "kids"});
  if (!plural) return std::nullopt;
  const bool counting =
      !before_is || t.ends_sentence(i - 1) ||
      t.word_in(i - 1, {"of",   "over", "than",    "about",  "approximately", "nearly", "almost",  "around", "roughly",
                        "some", "all",  "those",   "these",  "only",          "just",   "another", "had",    "has",
                        "have", "with", "employs", "killed", "sold",          "at",     "and",     "or",     "are",
                        "were", "is",   "was"});
  // A year of late before a plural noun after "the" is that year's ("the
  // 2019 results"); a number no recent year is counts ("the 2600 people").
  const int this_year = static_cast<int>(date::year_month_day(ref.today).year());
  constexpr int kFirstYearOfLate = 1900, kYearsAhead = 10;
  const bool year_of_late = n >= kFirstYearOfLate && n <= this_year + kYearsAhead;
  // A year of late that no round count is stays a year before its noun
  // ("prices of 2021 cars"); a round one counts ("of 2000 people").
  constexpr int kRound = 100;
  if (counting && !(year_of_late && (n % kRound != 0 || t.word_in(i - 1, {"at", "to"})))) return Span{i, i + 1};
  if (before_is && t.word_in(i - 1, {"the", "these", "those", "our", "their", "its", "his", "her", "my", "your"}) &&
      !year_of_late) {
    return Span{i, i + 1};
  }
  return std::nullopt;
}

// A contest's score or margin: two numbers with a dash, or "by" and a
// number, after a verb whose sense is a contest (WordNet's verb.competition:
// "won", "beat", "lost", "led"), perhaps with its object between ("beat
// them 24-17"), or after "score" ("the score was 3-1"). Hours with a dash
// elsewhere stay a span ("open 11-3 on saturday").
std::optional<Span> score_of_a_contest(const Tokens& t, std::size_t i, const Reference&) {
  if (!counted(t, i)) return std::nullopt;
  const bool pair = t.ch(i + 1, "-") && t.joined(i + 1) && t.joined(i + 2) && i + 2 < t.size() &&
                    t[i + 2].kind == TokenKind::kDigits && !(t.ch(i + 3, "-") && t.joined(i + 3));
  std::size_t b = i;
  if (!pair) {
    if (i == 0 || !t.word(i - 1, "by")) return std::nullopt;
    b = i - 1;
  }
  if (b == 0) return std::nullopt;
  std::size_t k = b - 1;
  // The object between ("beat them 24-17", "beat the bears 3-1").
  if (sentence::closed_class(t[k].kind == TokenKind::kWord ? t[k].text : std::string_view()) ==
          sentence::Closed::kObject &&
      k > 0) {
    --k;
  }
  // "won't" is no winning.
  if (t.word(k, "won") && (t.ch(k + 1, "'") || t.ch(k + 1, "’"))) return std::nullopt;
  // A margin needs a verb whose first sense is a contest ("won by 12", not
  // "submitted by 31 January"); a score one with a contest among its first
  // senses ("lost 2-1").
  const auto verb = english_tags(t, k);
  const bool contest =
      verb.verb_file == lexicon::LexFile::kVerbCompetition ||
      (pair && verb.means(lexicon::LexFile::kVerbCompetition) && verb.is(EnglishTag::kPast | EnglishTag::kThirdPerson));
  const bool score = pair && (t.word_in(k, {"score", "scoreline", "scores"}) ||
                              (t.word_in(k, {"was", "is", "of"}) && k > 0 && t.word_in(k - 1, {"score", "scoreline"})));
  if (!contest && !score) return std::nullopt;
  return Span{b, pair ? i + 3 : i + 1};
}

}  // namespace vantorel::temporal::nl::no_time
