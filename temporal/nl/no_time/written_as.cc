// Numbers written as something else than a time: inside a code ("P2P",
// "B2B", "H2O"), a price in pence or cents ("50p each", "2c 8c 3p"), a
// version ("v4.2.1", "new in 3.4.11", "the 2.4.19 kernel", "version 9.10"),
// "always" or a ratio ("24/7", "a ratio of 3/4"), a count of things ("at 3
// places"), a size ("47k", "2 MB") and a length ("for one week"); and a
// word of another language that holds a month's or a day's letters
// ("Après", "Märzen").

#include <string_view>

#include "temporal/nl/english/words.h"
#include "temporal/nl/fragment.h"
#include "temporal/nl/no_time/families.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/no_time/sentence_words.h"
#include "temporal/nl/rules.h"
#include "temporal/nl/sentence/tense.h"

namespace vantorel::temporal::nl::no_time {

using english::english_word_class;
using english::kCountWords;
using english::kMonths;
using english::kUnits;
using english::kWeekdays;
using english::longest_english;
using english::lookup;
using sentence::TokenKind;

namespace {

bool digits(const Tokens& t, std::size_t k) { return k < t.size() && t[k].kind == TokenKind::kDigits; }

bool letters(const Tokens& t, std::size_t k) { return k < t.size() && t[k].kind == TokenKind::kWord; }

// Words that say a date follows ("on 3.4.11", "due 12.5.26", "dated
// 1.2.03"), or that a line of a form labels one.
bool date_word(const Tokens& t, std::size_t k) {
  return t.word_in(
      k, {"on",    "due",     "dated",  "date", "from", "since", "until", "till",    "til",      "by",     "before",
          "after", "expires", "expiry", "exp",  "born", "dob",   "thru",  "through", "starting", "ending", "ends"});
}

}  // namespace

// A number written inside a word: letters on both sides ("P2P", "B2B",
// "H2O", "i18n"), no hour and no day. Not after a word that a clock follows
// ("at2pm" written without its space).
// A number a dash fuses to a word that is no unit of time nor a time's
// word ("20-fold", "23-bits", "a 64-bit machine", "3-way"): a measure or a
// kind, no hour ("10-day", "5-minute", "6-ish" stay).
std::optional<Span> number_fused_by_a_dash(const Tokens& t, std::size_t i, const Reference&) {
  // From the number's first figures only ("4,025-foot" whole).
  if (!digits(t, i) || (i > 0 && t.joined(i) && (digits(t, i - 1) || letters(t, i - 1))) ||
      (i > 1 && t.joined(i) && (t.ch(i - 1, ",") || t.ch(i - 1, ".")) && digits(t, i - 2))) {
    return std::nullopt;
  }
  std::size_t k = i;
  while ((t.ch(k + 1, ",") || t.ch(k + 1, ".")) && t.joined(k + 1) && t.joined(k + 2) && digits(t, k + 2)) k += 2;
  if (!t.ch(k + 1, "-") || !t.joined(k + 1) || !letters(t, k + 2) || !t.joined(k + 2)) return std::nullopt;
  if (english_word_class(t, k + 2) != WordClass::kOther || lookup(kMonths, t, k + 2) || lookup(kWeekdays, t, k + 2) ||
      t.word_in(k + 2, {"ish", "ishes", "am", "pm", "a", "p", "th", "st", "nd", "rd"})) {
    return std::nullopt;
  }
  return Span{i, k + 3};
}

std::optional<Span> code_with_a_number(const Tokens& t, std::size_t i, const Reference&) {
  if (!digits(t, i) || i == 0 || !letters(t, i - 1) || !t.joined(i) || !letters(t, i + 1) || !t.joined(i + 1)) {
    return std::nullopt;
  }
  if (english_word_class(t, i - 1) == WordClass::kJoining || lookup(kWeekdays, t, i - 1) || lookup(kMonths, t, i - 1)) {
    return std::nullopt;
  }
  std::size_t first = i - 1, end = i + 2;
  while (end < t.size() && t.joined(end) && (letters(t, end) || digits(t, end))) ++end;
  return Span{first, end};
}

// A price in pence or cents: a number with "p" or "c" written against it
// before what it prices ("50p each", "3p cheaper", "60p a stamp", "10p
// coin") or among other such prices ("Canada 2c 8c 3p"). A bare "8p"
// elsewhere is an hour ("dinner at 8p").
std::optional<Span> price_in_pence(const Tokens& t, std::size_t i, const Reference&) {
  auto priced = [&](std::size_t k) {
    return digits(t, k) && (t.word(k + 1, "p") || t.word(k + 1, "c")) && t.joined(k + 1) && !t.joined(k + 2) &&
           !t.inside_number(k);
  };
  if (!priced(i)) return std::nullopt;
  const std::size_t end = i + 2;
  const bool listed = priced(end) || (i >= 2 && priced(i - 2));
  const bool before_what =
      t.word_in(end, {"each", "apiece", "per", "coin", "coins", "stamp", "stamps", "off", "cheaper", "dearer", "more",
                      "less", "extra", "piece", "pieces", "a", "an", "change"});
  const bool currency_before = i > 0 && (t.ch(i - 1, "£") || t.ch(i - 1, "$") || t.ch(i - 1, "€") || t.ch(i - 1, "+"));
  if (listed || before_what || currency_before) return Span{i, end};
  return std::nullopt;
}

// A version: three numbers or more with dots between them ("3.4.11",
// "2.4.19", "10.0.0.1"), unless a date is what the text says (a year of
// four figures, a word that a date follows, a weekday beside it, or the
// numbers alone); two after a word of versions ("version 9.10", "v9.10",
// "release 2.4").
std::optional<Span> dotted_version(const Tokens& t, std::size_t i, const Reference&) {
  if (!digits(t, i) || t.inside_number(i)) return std::nullopt;
  std::size_t end = i + 1, parts = 1;
  while (t.ch(end, ".") && t.joined(end) && t.joined(end + 1) && digits(t, end + 1)) {
    end += 2;
    ++parts;
  }
  if (parts < 2) return std::nullopt;
  // What is installed, or upgraded to, is a version ("install 9.10",
  // "upgrade to 9.10"); a time is moved to ("move it to 9.10").
  const std::size_t verb = i >= 2 && t.word(i - 1, "to") ? i - 2 : i - 1;
  const std::string_view lemma = i > 0 ? sentence::english_tags(t, verb).lemma : std::string_view();
  const bool installed =
      lemma == "upgrade" || lemma == "update" || lemma == "downgrade" || lemma == "install" || lemma == "reinstall";
  const bool labelled =
      installed || (i > 0 && (t.word_in(i - 1, {"version", "ver", "release", "rel", "build", "rev", "revision",
                                                "kernel", "patch", "update", "firmware", "v"}) ||
                              (t.word(i - 1, "v") && t.joined(i))));
  const bool named_after = t.word_in(end, {"kernel", "release", "version", "build", "update", "beta", "alpha", "rc",
                                           "patch", "branch", "series", "firmware", "api", "sdk"});
  if (labelled || named_after) return Span{i, end};
  // Two numbers after a product's name written capitalised ("Red Hat 7.2",
  // "Python 2.2"), not after an event's ("Lunch 12.30").
  if (parts == 2) {
    const bool product = i > 0 && capitalised_inside(t, i - 1) && !event_noun(t, i - 1) &&
                         !lookup(kWeekdays, t, i - 1) && !lookup(kMonths, t, i - 1) &&
                         english_word_class(t, i - 1) == WordClass::kOther && t[i].text.size() <= 2 &&
                         t[end - 1].text.size() <= 2;
    return product ? std::optional<Span>(Span{i, end}) : std::nullopt;
  }
  if (parts == 3) {
    // A year: four figures, or two that no day or month can be ("10.7.76").
    constexpr int kMostDays = 31;
    const bool year = t[i].text.size() == 4 || t[end - 1].text.size() == 4 ||
                      (t[end - 1].text.size() == 2 && t.digits(end - 1) && t.digits(end - 1)->value > kMostDays);
    const bool said = (i > 0 && (date_word(t, i - 1) || lookup(kWeekdays, t, i - 1) ||
                                 (t.ch(i - 1, ",") && i > 1 && lookup(kWeekdays, t, i - 2)))) ||
                      lookup(kWeekdays, t, end);
    bool alone = true;
    for (std::size_t k = 0; k < t.size() && alone; ++k) alone = (k >= i && k < end) || t[k].kind == TokenKind::kChar;
    if (year || said || alone) return std::nullopt;
  }
  return Span{i, end};
}

// Two numbers with a slash (or an "x") that mean "always": the hours of a
// day over the days of a week or a year ("24/7", "24x7", "24/365",
// "24/7/365"); and a ratio after a word that names one ("a ratio of 3/4",
// "odds of 5/1", "a 3/4 split").
std::optional<Span> always_or_ratio(const Tokens& t, std::size_t i, const Reference&) {
  if (!digits(t, i) || t.inside_number(i)) return std::nullopt;
  const bool slash = (t.ch(i + 1, "/") || t.word(i + 1, "x")) && t.joined(i + 1) && t.joined(i + 2) && digits(t, i + 2);
  if (!slash) return std::nullopt;
  std::size_t end = i + 3;
  while (t.ch(end, "/") && t.joined(end) && t.joined(end + 1) && digits(t, end + 1)) end += 2;
  auto value = [&](std::size_t k) { return t.digits(k) ? t.digits(k)->value : -1; };
  constexpr int kHoursOfADay = 24;
  constexpr int kDaysOfAWeek = 7, kDaysOfAYear = 365;
  // Written as a date it is one: a zero before the day ("24/07"), a year
  // after it ("24/7/2028"), a weekday or a word that takes a day before it
  // ("on 24/7", "fri 24/7").
  const bool written_as_date =
      t[i + 2].text.starts_with('0') || (end > i + 3 && value(end - 1) != kDaysOfAYear) ||
      (i > 0 && (lookup(kWeekdays, t, i - 1) ||
                 t.word_in(i - 1, {"on", "by", "until", "till", "til", "due", "before", "after", "from", "since"})));
  if (value(i) == kHoursOfADay && (value(i + 2) == kDaysOfAWeek || value(i + 2) == kDaysOfAYear) && !written_as_date) {
    return Span{i, end};
  }
  auto ratio_word = [&](std::size_t k) {
    return t.word_in(k, {"ratio", "ratios", "odds", "score", "scores", "grade", "rating", "fraction", "proportion",
                         "share", "chance", "chances", "probability", "split", "mix", "aspect", "rate", "mark"});
  };
  std::size_t b = i;
  if (b > 0 && t.word(b - 1, "of")) --b;
  if (b > 0 && t.word_in(b - 1, {"a", "an", "the"})) --b;
  if ((b > 0 && ratio_word(b - 1)) || (i > 0 && ratio_word(i - 1)) || ratio_word(end)) return Span{i, end};
  return std::nullopt;
}

// A word of another language written with a letter English does not use,
// whose English letters hold a month's or a day's name ("Après" read as
// "apr", "Märzen", "Sonntag's"): the whole word, no date.
std::optional<Span> foreign_word(const Tokens& t, std::size_t i, const Reference&) {
  // A Latin letter with a mark (U+00C0 to U+024F, not × or ÷).
  auto marked_letter = [&](std::size_t k) {
    if (k >= t.size() || t[k].kind != TokenKind::kChar || t[k].text.size() != 2) return false;
    const auto lead = static_cast<unsigned char>(t[k].text[0]);
    const auto next = static_cast<unsigned char>(t[k].text[1]);
    if (lead == 0xC3 && (next == 0x97 || next == 0xB7)) return false;
    return lead >= 0xC3 && lead <= 0xC9;
  };
  if (!letters(t, i)) return std::nullopt;
  // Only from the word's first piece.
  if (i > 0 && t.joined(i) && (letters(t, i - 1) || marked_letter(i - 1))) return std::nullopt;
  std::size_t end = i + 1;
  bool marked = false;
  while (end < t.size() && t.joined(end) && (letters(t, end) || marked_letter(end))) {
    marked = marked || marked_letter(end);
    ++end;
  }
  if (!marked) return std::nullopt;
  return Span{i, end};
}

// A price written with its currency's sign ("$19.95", "£5", "€ 20"): no
// time beside it.
std::optional<Span> price_with_a_sign(const Tokens& t, std::size_t i, const Reference&) {
  if (!digits(t, i) || i == 0 || !(t.ch(i - 1, "$") || t.ch(i - 1, "£") || t.ch(i - 1, "€") || t.ch(i - 1, "¥"))) {
    return std::nullopt;
  }
  std::size_t end = i + 1;
  while ((t.ch(end, ".") || t.ch(end, ",")) && t.joined(end) && t.joined(end + 1) && digits(t, end + 1)) end += 2;
  return Span{i, end};
}

// A number after a word an hour follows that counts the things a plural
// noun after it names ("at 3 places", "we shop at 4 stores", "by 2
// lengths"): no hour. Not a unit of time, a day's name, a name written
// capitalised ("at 5 Guys"), a word that ends a message ("at 8 thanks") nor
// a verb that says the time suits ("at 2 works"); nor after a day the
// sentence names, which asks for its hour.
std::optional<Span> count_of_things(const Tokens& t, std::size_t i, const Reference& ref) {
  if (!digits(t, i) || t.inside_number(i) || t[i].text.size() > 2 || t.joined(i + 1) || !letters(t, i + 1) || i == 0 ||
      !(t.word_in(i - 1, {"at", "by", "around", "after", "before", "until", "till", "from", "about"}) ||
        t.ch(i - 1, "@"))) {
    return std::nullopt;
  }
  const std::size_t k = i + 1;
  if (t.word_in(k, {"works", "suits", "fits", "sounds", "helps", "counts", "sucks"})) return std::nullopt;
  const std::string_view w = t[k].text;
  if (w.size() < 5 || !w.ends_with("s") || w.ends_with("ss") || w.ends_with("us") || w.ends_with("is") ||
      t[k].capital || t[k].plain || message_tail(t, k) || english_word_class(t, k) != WordClass::kOther ||
      lookup(kUnits, t, k) || (t.ch(k + 1, "'") || t.ch(k + 1, "’"))) {
    return std::nullopt;
  }
  // "3 fridays from now", "2 sundays ago".
  for (const auto& [name, day] : kWeekdays) {
    if (w.substr(0, w.size() - 1) == name) return std::nullopt;
  }
  // A day said before it in its sentence, a few words back, asks for its
  // hour ("next tuesday at 3 ...").
  constexpr std::size_t kReach = 8;
  std::size_t from = i;
  while (from > 0 && i - from < kReach && !t.ends_sentence(from - 1)) --from;
  for (std::size_t j = from; j < i;) {
    auto r = longest_english(t, j, ref);
    if (r && (r->value.day || r->value.clock_day)) return std::nullopt;
    j = r && r->end > j ? r->end : j + 1;
  }
  return Span{i, i + 1};
}

// A size of data written against its number or beside it ("47k", "2mb", "10
// GB", "300 kbps"): no hour after a clock it follows.
std::optional<Span> size_of_data(const Tokens& t, std::size_t i, const Reference&) {
  if (!digits(t, i) || t.inside_number(i) || !letters(t, i + 1)) return std::nullopt;
  const bool glued = t.joined(i + 1);
  if (t.word_in(i + 1,
                {"kb", "mb", "gb", "tb", "kib", "mib", "gib", "bytes", "kbps", "mbps", "gbps", "mhz", "ghz", "px"}) ||
      (glued && t.word(i + 1, "k") && !t.joined(i + 2) && !t.word(i + 2, "run") && !t.word(i + 2, "race"))) {
    return Span{i, i + 2};
  }
  return std::nullopt;
}

// How long, said with "for": "for one week", "for 3 days", "for a few more
// hours". A length is never when: a time said beside it is read alone ("for
// one week, starting tomorrow").
std::optional<Span> length_with_for(const Tokens& t, std::size_t i, const Reference&) {
  if (!t.word(i, "for")) return std::nullopt;
  std::size_t k = i + 1;
  if (t.word(k, "a") && t.word_in(k + 1, {"few", "couple"})) {
    k += 2;
    if (t.word(k, "of")) ++k;
  } else if (digits(t, k) && !t.joined(k + 1)) {
    ++k;
  } else if (lookup(kCountWords, t, k)) {
    ++k;
  } else {
    return std::nullopt;
  }
  if (t.word(k, "more")) ++k;
  if (!lookup(kUnits, t, k) && !t.word_in(k, {"fortnight", "decades", "decade"})) return std::nullopt;
  // "for five years now": how long up to now, no moment.
  if (t.word(k + 1, "now")) return Span{i, k + 2};
  return Span{i, k + 1};
}

// A rating said as what a thing is: a score out of 5 or 10 after a form of
// be whose subject is no event ("the food was 8/10", not "the party is
// 8/10"), after a colon ("the service: 2/5"), or after a word of giving a
// score (这部电影我打8/10, 给了4/5, "gave it 7/10").
std::optional<Span> rating_said(const Tokens& t, std::size_t i, const Reference&) {
  if (!digits(t, i) || t.inside_number(i) || !t.ch(i + 1, "/") || !t.joined(i + 1) || !t.joined(i + 2) ||
      !digits(t, i + 2) || (t.joined(i + 3) && t.ch(i + 3, "/"))) {
    return std::nullopt;
  }
  const int score = t.digits(i)->value, out_of = t.digits(i + 2)->value;
  if ((out_of != 5 && out_of != 10) || score > out_of || i == 0) return std::nullopt;
  const Span span{i, i + 3};
  if (t.ch(i - 1, ":") || t.ch(i - 1, "：") || t.ch(i - 1, "打") || t.ch(i - 1, "给") || t.ch(i - 1, "评")) return span;
  if (t.word_in(i - 1, {"gave", "give", "gives", "giving"}) ||
      (i > 1 && t.word(i - 1, "it") && t.word(i - 2, "gave"))) {
    return span;
  }
  if (t.word_in(i - 1, {"was", "is", "were", "are", "s"}) && i > 1) {
    std::size_t s = i - 2;
    if (t.ch(s, "'") || t.ch(s, "’")) --s;
    if (s < i && t[s].kind == TokenKind::kWord && !event_noun(t, s) &&
        !t.word_in(s, {"it", "that", "this", "date", "day", "deadline", "when", "which"})) {
      return span;
    }
  }
  return std::nullopt;
}

}  // namespace vantorel::temporal::nl::no_time
