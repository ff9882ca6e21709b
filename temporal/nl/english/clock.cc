// English times of day: figures with am / pm or on the 24-hour clock,
// hours in words, noon and midnight, "half past five", "a quarter to six",
// and the zone that may follow them.

#include "temporal/nl/english/reader.h"

#include "temporal/nl/english/words.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/place/phrases.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::english {

using sentence::Read;

namespace {

TimeOfDay midnight() {
  TimeOfDay t = clock_time(0, 0);
  t.next_day = true;
  return t;
}

std::optional<int> twelve_hour(int hour, bool pm) {
  if (hour < 0 || hour > 12) return std::nullopt;
  if (hour == 0) return pm ? std::nullopt : std::optional<int>(0);
  return hour % 12 + (pm ? 12 : 0);
}

}  // namespace

// am / pm / a.m. / p.m. / a m / p m, and "3:15p", "3:18a" glued to the
// figures: true for pm.
Maybe<bool> English::meridiem(std::size_t i) const {
  if (w(i, "am") || w(i, "pm")) return Read<bool>{i + 1, t_[i].text == "pm"};
  if (!w(i, "a") && !w(i, "p")) return std::nullopt;
  const bool pm = t_[i].text == "p";
  if (t_.ch(i + 1, ".") && t_.joined(i + 1) && w(i + 2, "m") && t_.joined(i + 2)) {
    std::size_t end = t_.ch(i + 3, ".") && t_.joined(i + 3) ? i + 4 : i + 3;
    return Read<bool>{end, pm};
  }
  if (w(i + 1, "m")) return Read<bool>{i + 2, pm};
  // Glued to the figures, before a space or punctuation ("8p?", "9:15a,"),
  // unless the two are a label ("room 4a", "4a" alone).
  const bool ends = !(t_.joined(i + 1) && i + 1 < t_.size()) || t_[i + 1].kind == TokenKind::kChar;
  if (t_.joined(i) && i > 0 && t_[i - 1].kind == TokenKind::kDigits && ends && !letter_label(t_, i - 1)) {
    return Read<bool>{i + 1, pm};
  }
  return std::nullopt;
}

// An hour and minutes, then am / pm if given. An hour written with a
// leading zero ("09:00") is on the 24-hour clock.
Maybe<TimeOfDay> English::finish_clock(std::size_t k, int hour, int minute, int second, bool leading_zero) const {
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  if (auto m = meridiem(k)) {
    auto h = twelve_hour(hour, m->value);
    if (!h) return std::nullopt;
    return Read<TimeOfDay>{m->end, clock_time(*h, minute, second)};
  }
  TimeOfDay time = clock_time(hour, minute, second);
  // Seconds are a machine's, and machines keep the 24-hour clock.
  time.twelve_hour = hour >= 1 && hour <= 12 && !leading_zero && second < 0;
  return Read<TimeOfDay>{k, time};
}

// Whether the number at token k, read as an hour up to token end, counts
// or numbers what follows: "one" before a thing ("at one point"), any
// other before things ("at ten paces", "at 150 shekels", not "at eight
// sound?"), three figures before a scale ("at 800 million", "at 150
// each"), or a house number before its street ("at 221 baker street", "at
// 12 oak st").
bool English::counts_next(std::size_t k, std::size_t end) const {
  if (!names_a_thing(t_, end)) return false;
  for (std::size_t s = end + 1; s <= end + 4 && s < t_.size() && (t_[s].kind == TokenKind::kWord || t_.ch(s, "-"));
       ++s) {
    if (t_.word_in(s, {"street", "st", "avenue", "ave", "road", "rd", "boulevard", "blvd", "lane", "ln", "drive",
                       "court", "terrace", "parkway", "pkwy", "highway", "hwy"})) {
      return true;
    }
  }
  const std::string_view next = t_[end].text;
  const bool things = next.size() >= 4 && next.ends_with("s") && !next.ends_with("ss") &&
                      !(t_.joined(end + 1) && t_[end + 1].kind != TokenKind::kChar);
  if (t_[k].kind == TokenKind::kDigits) {
    return t_[k].text.size() >= 3 &&
           (things || t_.word_in(end, {"million", "billion", "thousand", "hundred", "percent", "per", "each"}));
  }
  return w(k, "one") || things;
}

// A time of day, with "at", "@" or "around" before it when there is one,
// and a zone after it.
Maybe<TimeOfDay> English::clock(std::size_t i) const {
  Maybe<TimeOfDay> c;
  if (w(i, "at") || t_.ch(i, "@") || w(i, "around") || w(i, "about") || w(i, "approximately") || w(i, "approx") ||
      w(i, "roughly")) {
    std::size_t k = i + 1;
    if (w(i, "at") && (w(k, "around") || w(k, "about"))) ++k;
    c = bare_clock(k, true);
    // "about 800 people", "around 1900", "about seven times the cash flow":
    // a number that only "about" or "around" makes a clock is a quantity
    // when it counts the thing after it, or has three figures in a sentence
    // that says more.
    const bool at = w(i, "at") || t_.ch(i, "@");
    // "at one point", "at ten paces", "at 150 shekels", "at 221 baker
    // street", "about one of them": a number only "at" made a clock is a
    // count, a price or a house number before what it counts or numbers,
    // or before "of".
    if (c && at && !bare_clock(k, false) && (w(c->end, "of") || counts_next(k, c->end))) c = std::nullopt;
    if (c && !at && !bare_clock(k, false)) {
      bool more = false;
      for (std::size_t m = 0; m < t_.size() && !more; ++m)
        more = (m < i || m >= c->end) && t_[m].kind != TokenKind::kChar;
      // Before a word it does not count, the hour is the clock of the day
      // its sentence names ("around 2 pick up the kids friday").
      const bool thing = counted_next(t_, c->end) || (names_a_thing(t_, c->end) && !day_in_sentence(i, c->end));
      // "it fell about ten", "cost around 20": the amount of a change or a
      // price, after the verb that measures it.
      const bool amount = i > 0 && measures_next(i - 1);
      // "about 3 of them": a share of something.
      if ((t_[k].kind == TokenKind::kDigits && t_[k].text.size() >= 3 && more) || thing || amount || w(c->end, "of")) {
        c = std::nullopt;
      }
    }
  }
  if (!c) c = bare_clock(i, false);
  // "friday works, 3?", "tomorrow works, 11?": an hour alone between a
  // comma and a question mark, in a sentence that names its day, is the
  // time it asks for.
  if (!c && i > 0 && t_.ch(i - 1, ",")) {
    if (auto h = t_.digits(i, 2);
        h && h->value >= 1 && h->value <= 12 && t_.ch(h->end, "?") && day_in_sentence(i, h->end)) {
      c = bare_clock(i, true);
    }
  }
  if (!c) return std::nullopt;
  if (auto z = zone(c->end, c->value)) {
    c->value.zone_offset = z->value.offset;
    c->value.zone_area = z->value.area;
    c->value.zone_country = z->value.country;
    c->end = z->end;
  }
  if (on_any_day(c->end)) return std::nullopt;
  return c;
}

// Whether a clock time ending at token k is said of a day of any one
// ("2pm on a sunday", "4:30 on a friday night", "a 10:30am table on a
// sunday"): a time of any such day, not of one coming.
bool English::on_any_day(std::size_t k) const {
  for (int words = 0; words < 2 && k < t_.size() && t_[k].kind == TokenKind::kWord && !w(k, "on"); ++words) ++k;
  if (!w(k, "on") || !t_.word_in(k + 1, {"a", "an", "any"})) return false;
  for (std::size_t d = k + 2; d < k + 6 && d < t_.size() && t_[d].kind == TokenKind::kWord; ++d) {
    for (const auto& [name, day] : kWeekdays) {
      if (t_[d].text == name) return t_[d].plain;
    }
  }
  return false;
}

// Whether the word at token k is a verb that measures the number after
// it: the amount of a change, a price, a weight or a score ("it fell
// about ten", "cost around 20", "won 3.15").
bool English::measures_next(std::size_t k) const {
  // "the score was 6.30", "the price is 7.45".
  if (k > 0 && t_.word_in(k, {"was", "is", "were", "are", "of"}) &&
      t_.word_in(k - 1, {"score", "price", "cost", "total", "rate", "average", "balance", "odds", "result"})) {
    return true;
  }
  return t_.word_in(k,
                    {"fell", "fall",  "falls",     "rose",      "rise",    "rises",   "dropped", "drops",  "grew",
                     "grow", "grows", "cost",      "costs",     "weighs",  "weighed", "gained",  "lost",   "won",
                     "beat", "sold",  "increased", "decreased", "climbed", "jumped",  "paid",    "earned", "scored"});
}

// Whether "H.MM" at tokens [i, end) is a clock as the region writes one
// (see bare_clock): where the custom writes a clock with a dot, wherever a
// clock with a colon is read ("there by 12.15", "doors 7.30", "a 12.30
// start", "the 6.20 tonight"), save a price ("£7.45"), an amount a verb
// measures ("won 3.15", "cost 7.45"), a number with its unit ("2.50 kg",
// "1.30 hours", "7.45%"), an approximate quantity ("about 3.14"), and a day
// and month after a word that only a date follows ("due 15.11":
// English::dotted_date_meant). A version ("version 9.10", "3.4.11") is set
// aside before (no_time).
bool English::dotted_clock(std::size_t i, std::size_t end) const {
  if (!place::writes_dotted_clock(ref_.region) || (t_.joined(end) && end < t_.size())) return false;
  if (t_[i].text.size() > 2) return false;
  if (i > 0 && t_.joined(i) && (t_.ch(i - 1, "$") || t_.ch(i - 1, "£") || t_.ch(i - 1, "€"))) return false;
  if (i > 0 && (w(i - 1, "at") || t_.ch(i - 1, "@"))) {
    return !(end < t_.size() && t_[end].kind == TokenKind::kWord && names_a_thing(t_, end));
  }
  // "0.50", "0.01": a fraction; the night's hours are written "00.30".
  if (t_[i].text == "0") return false;
  // "in 2.40", "won 3.15", "cost 7.45", "score was 6.30": a version, a
  // year or an amount.
  if (i > 0 && (w(i - 1, "in") || measures_next(i - 1))) return false;
  // Its unit or what it counts: "2.50 kg", "1.30 hours", "7.45%", "3.15 of
  // them", "5.30 hits".
  if (counted_next(t_, end) || t_.ch(end, "%")) return false;
  // "about 3.14", "roughly 2.71": people round a clock to five minutes,
  // not a quantity.
  if (i > 0 && t_.word_in(i - 1, {"about", "around", "approximately", "approx", "roughly", "nearly", "almost"}) &&
      t_.digits(i + 2)->value % 5 != 0) {
    return false;
  }
  if (dotted_date_meant(i)) return false;
  // Without "at", a clock by a word that bounds or books a time ("by
  // 12.15", "from 9.30", "for 7.45"), in a sentence that names its day
  // ("the 6.20 train tomorrow morning"), or in a short message ("doors
  // 7.30", "a 12.30 start", "9.15 ugh"); in a long sentence that says no
  // time it is a version or an amount ("if you think 2.40 is ready", "3.19
  // In its resolution of 17 December 1991").
  if (i > 0 && t_.word_in(i - 1, {"by", "from", "until", "till", "til", "for", "before", "after", "between", "around",
                                  "about", "approx", "approximately", "roughly", "to"})) {
    return true;
  }
  return day_beside(i, end) || short_sentence(i, end);
}

// Whether a day is named within a few words of tokens [i, end), in their
// sentence ("the 6.20 train tomorrow morning", "friday 7.30").
bool English::day_beside(std::size_t i, std::size_t end) const {
  constexpr std::size_t kMostApart = 4;
  for (std::size_t k = i; k > 0 && i - k < kMostApart && !t_.ends_sentence(k - 1); --k) {
    if (day(k - 1) || w(k - 1, "tonight")) return true;
  }
  for (std::size_t k = end; k < t_.size() && k - end < kMostApart && !t_.ends_sentence(k); ++k) {
    if (day(k) || w(k, "tonight")) return true;
  }
  return false;
}

// Whether the sentence around tokens [i, end), or its part between commas,
// says at most a few words beside them ("doors 7.30", "a 12.30 start",
// "anzac day dawn service, 4.30 start").
bool English::short_sentence(std::size_t i, std::size_t end) const {
  constexpr int kMostWords = 3;
  int words = 0;
  for (std::size_t k = i; k > 0 && !t_.ends_sentence(k - 1) && !t_.ch(k - 1, ",") && words <= kMostWords; --k) {
    words += t_[k - 1].kind != TokenKind::kChar;
  }
  for (std::size_t k = end; k < t_.size() && !t_.ends_sentence(k) && !t_.ch(k, ",") && words <= kMostWords; ++k) {
    words += t_[k].kind != TokenKind::kChar;
  }
  return words <= kMostWords;
}

Maybe<int> English::hour_word(std::size_t i) const {
  if (auto n = t_.digits(i, 2)) return n->value <= 24 ? Maybe<int>(Read<int>{n->end, n->value}) : std::nullopt;
  auto n = lookup(kCountWords, t_, i);
  if (!n || *n > 12 || t_[i].text == "a" || t_[i].text == "an" || t_[i].text == "several" || t_[i].text == "few") {
    return std::nullopt;
  }
  return Read<int>{i + 1, *n};
}

Maybe<TimeOfDay> English::bare_clock(std::size_t i, bool after_at) const {
  if (w(i, "noon") || w(i, "midday")) return Read<TimeOfDay>{i + 1, clock_time(12, 0)};
  // "mid day", "mid-day"
  if (w(i, "mid") && w(i + 1, "day")) return Read<TimeOfDay>{i + 2, clock_time(12, 0)};
  if (w(i, "mid") && t_.ch(i + 1, "-") && t_.joined(i + 1) && w(i + 2, "day")) {
    return Read<TimeOfDay>{i + 3, clock_time(12, 0)};
  }
  if (w(i, "midnight")) return Read<TimeOfDay>{i + 1, midnight()};
  if (t_.is(i, TokenKind::kDigits, "12") && w(i + 1, "noon")) return Read<TimeOfDay>{i + 2, clock_time(12, 0)};
  if (t_.is(i, TokenKind::kDigits, "12") && w(i + 1, "midnight")) {
    return Read<TimeOfDay>{i + 2, midnight()};
  }
  if (auto c = past_to(i)) return c;
  auto hour = t_.digits(i, 4);
  // "1,100", "8,000": thousands, no hour.
  if (hour && t_.ch(hour->end, ",") && t_.joined(hour->end) && t_.joined(hour->end + 1) && t_.digits(hour->end + 1)) {
    return std::nullopt;
  }
  // Not the tail of a number or of a clock ("24" in "5/1/24"); after a
  // dash it may be the end of a range ("9:00-17:00").
  const bool glued =
      i > 0 && t_.joined(i) &&
      (t_[i - 1].kind == TokenKind::kDigits || t_.ch(i - 1, ":") || t_.ch(i - 1, ".") || t_.ch(i - 1, "/"));
  // Three or four figures are an hour and its minutes: with am / pm ("330
  // pm"), after "at" ("at 730", "at 0800": four on the 24-hour clock), or
  // before "hours" ("1530 hours").
  if (hour && !glued && t_[i].text.size() >= 3) {
    const int h = hour->value / 100, m = hour->value % 100;
    std::size_t k = hour->end;
    if (h > 23 || m > 59) return std::nullopt;
    if (meridiem(k)) return finish_clock(k, h, m, -1, false);
    const bool four = t_[i].text.size() == 4;
    if (four && (w(k, "hours") || w(k, "hrs"))) return finish_clock(k + 1, h, m, -1, true);
    if (after_at && !(t_.joined(k) && k < t_.size())) return finish_clock(k, h, m, -1, four);
    return std::nullopt;
  }
  if (hour && !glued) {
    const bool zero = t_[i].text.size() == 2 && t_[i].text[0] == '0';
    std::size_t k = hour->end;
    // H:MM[:SS], H.MM (with am / pm only)
    if ((t_.ch(k, ":") || t_.ch(k, ".")) && t_.joined(k) && t_.joined(k + 1)) {
      const bool dot = t_.ch(k, ".");
      auto minute = t_.digits_exactly(k + 1, 2);
      if (!minute) return std::nullopt;
      int second = -1;
      std::size_t end = minute->end;
      if (!dot && t_.ch(end, ":") && t_.joined(end) && t_.joined(end + 1)) {
        auto s = t_.digits_exactly(end + 1, 2);
        if (!s) return std::nullopt;
        if (t_.ch(s->end, ":") && t_.joined(s->end)) return std::nullopt;
        second = s->value;
        end = s->end;
      } else if (!dot && t_.ch(end, ":") && t_.joined(end)) {
        return std::nullopt;
      }
      // "7.30" without am or pm: a clock where the region writes one so,
      // right after "at" ("meet at 7.30", not "at 0.38 km2") or before the
      // day it is on ("the 6.20 tonight", "7.30 on friday"); not after
      // "about" ("pi is about 3.14"), a price ("$1.20 in her purse"), nor
      // part of a longer number ("3.4.11").
      if (dot && !meridiem(end) && !dotted_clock(i, end)) return std::nullopt;
      return finish_clock(end, hour->value, minute->value, second, zero);
    }
    // 15h30, 15h
    if (w(k, "h") && t_.joined(k)) {
      if (auto minute = t_.digits_exactly(k + 1, 2); minute && t_.joined(k + 1)) {
        return finish_clock(minute->end, hour->value, minute->value, -1, true);
      }
      if (!(k + 1 < t_.size() && t_.joined(k + 1))) return finish_clock(k + 1, hour->value, 0, -1, true);
      return std::nullopt;
    }
    if (auto m = meridiem(k)) return finish_clock(k, hour->value, 0, -1, zero);
    if (auto oclock = o_clock(k)) return finish_clock(*oclock, hour->value, 0, -1, zero);
    // "at 3 15", "at 12 15 pm": the minutes as a second number.
    if (after_at && k < t_.size() && !t_.joined(k) && t_[k].kind == TokenKind::kDigits && t_[k].text.size() == 2 &&
        !(k + 1 < t_.size() && t_.joined(k + 1)) && !lookup(kUnits, t_, k + 1)) {
      if (auto minute = t_.digits_exactly(k, 2)) return finish_clock(minute->end, hour->value, minute->value, -1, zero);
    }
    // "at 5": an hour alone only after "at", or said with "ish" ("5ish"),
    // unless it counts the plural after it ("15ish goals", "3ish people").
    const bool about = t_[i].about && hour->value >= 1 && hour->value <= 12 && !counted_next(t_, k);
    if ((after_at || about) && hour->value <= 23 &&
        !(k < t_.size() && t_.joined(k) && t_[k].kind == TokenKind::kWord)) {
      return finish_clock(k, hour->value, 0, -1, zero);
    }
    return std::nullopt;
  }
  // "five pm", "five o'clock", "at five", "five thirty pm"
  auto h = hour_word(i);
  if (!h) return std::nullopt;
  std::size_t k = h->end;
  int minute = 0;
  if (auto m = lookup(kCountWords, t_, k); m && *m >= 10 && *m < 60 && t_[k].text != "a") {
    minute = *m;
    k = k + 1;
    const std::size_t u = t_.ch(k, "-") && t_.joined(k) ? k + 1 : k;  // "twenty-three"
    if (auto unit = lookup(kCountWords, t_, u); unit && *unit < 10 && minute >= 20 && t_[u].text != "a") {
      minute += *unit;
      k = u + 1;
    }
    if (!meridiem(k) && !after_at) return std::nullopt;
  }
  if (meridiem(k)) return finish_clock(k, h->value, minute, -1, false);
  if (auto oclock = o_clock(k)) return finish_clock(*oclock, h->value, 0, -1, false);
  if (after_at) return finish_clock(k, h->value, minute, -1, false);
  return std::nullopt;
}

// The whole hour a "past" or "to" counts from: noon, midnight, 3, 3pm,
// three o'clock, 15h, 15.
Maybe<TimeOfDay> English::named_hour(std::size_t i) const {
  if (w(i, "noon") || w(i, "midday")) return Read<TimeOfDay>{i + 1, clock_time(12, 0)};
  if (w(i, "midnight")) return Read<TimeOfDay>{i + 1, midnight()};
  auto h = hour_word(i);
  if (!h || h->value > 23) return std::nullopt;
  if (auto m = meridiem(h->end)) {
    auto h24 = twelve_hour(h->value, m->value);
    if (!h24) return std::nullopt;
    return Read<TimeOfDay>{m->end, clock_time(*h24, 0)};
  }
  std::size_t end = h->end;
  if (w(end, "h") && t_.joined(end)) {
    return Read<TimeOfDay>{end + 1, clock_time(h->value, 0)};
  } else if (auto oclock = o_clock(end)) {
    end = *oclock;
  } else if (end < t_.size() && t_.joined(end) && t_[end].kind != TokenKind::kChar) {
    return std::nullopt;
  }
  TimeOfDay time = clock_time(h->value, 0);
  time.twelve_hour = h->value >= 1 && h->value <= 12;
  return Read<TimeOfDay>{end, time};
}

// "half past five", "a quarter to six", "ten past 5", "20 to 6 pm", "15
// minutes past noon", "at 20 past 3pm", "twenty after 3pm".
Maybe<TimeOfDay> English::past_to(std::size_t i) const {
  std::size_t k = w(i, "a") ? i + 1 : i;
  int minutes = 0;
  bool bare_figure = false;  // "20" said without "minutes"
  if (w(k, "half")) {
    minutes = 30;
    ++k;
  } else if (w(k, "quarter")) {
    minutes = 15;
    ++k;
  } else if (auto n = count(k); n && n->value > 0 && n->value < 60 && !w(k, "a") && !w(k, "an")) {
    minutes = n->value;
    k = n->end;
    const std::size_t unit = skip(k, {"minutes", "minute", "mins", "min"});
    bare_figure = unit == k && t_[n->end - 1].kind == TokenKind::kDigits;
    k = unit;
  } else {
    return std::nullopt;
  }
  const bool past = w(k, "past") || w(k, "after");
  const bool to = w(k, "to") || w(k, "till") || w(k, "before");
  // "half three": half past three, as said in Britain.
  if (!past && !to && minutes == 30 && w(k - 1, "half") && k - 1 == i) {
    auto h = named_hour(k);
    if (!h || lookup(kUnits, t_, h->end)) return std::nullopt;
    TimeOfDay time = clock_time(h->value.hour, 30);
    time.twelve_hour = h->value.twelve_hour;
    if (h->value.next_day || h->value.hour == 12) time.twelve_hour = false;
    return Read<TimeOfDay>{h->end, time};
  }
  if (!past && !to) return std::nullopt;
  if (to && minutes == 30) return std::nullopt;
  auto h = named_hour(k + 1);
  if (!h) return std::nullopt;
  TimeOfDay target = h->value;
  // "9 to 11" is a range of hours, "10 to 3pm" one from ten; "20 to 3pm"
  // and "10 to noon" can only be minutes.
  const bool noon_or_midnight = target.next_day || (target.hour == 12 && !target.twelve_hour && w(k + 1, "noon"));
  if (to && bare_figure && minutes <= 12 && !noon_or_midnight && !w(k + 1, "midday")) return std::nullopt;
  // Minutes said before an hour without "minutes" are counted in fives on
  // a twelve-hour clock ("ten to six", "twenty past 3", "25 to noon"):
  // "21 to 14", "three to one", "two to three per box" are a score or a
  // range of counts.
  const bool said_as_minutes =
      k > i + 1 && !bare_figure && t_[k - 1].kind == TokenKind::kWord && lookup(kUnits, t_, k - 1).has_value();
  const bool counted_in_fives = minutes % 5 == 0 && (target.twelve_hour || noon_or_midnight || w(k + 1, "noon") ||
                                                     w(k + 1, "midday") || meridiem(k + 2).has_value());
  if (!said_as_minutes && !counted_in_fives) return std::nullopt;
  int total = (target.next_day ? 24 * 60 : 0) + target.hour * 60 + (past ? minutes : -minutes);
  bool next_day = false;
  if (total >= 24 * 60) {
    total -= 24 * 60;
    next_day = true;
  }
  if (total < 0) total += 24 * 60;
  TimeOfDay time = clock_time(total / 60, total % 60);
  time.next_day = next_day;
  time.twelve_hour = target.twelve_hour && time.hour >= 1 && time.hour <= 12;
  if (target.twelve_hour && time.hour == 0) {
    time.hour = 12;  // "a quarter to one" said with no part of the day
    time.twelve_hour = true;
  }
  return Read<TimeOfDay>{h->end, time};
}

// A bare hour ("8", "nine"), read as a time only where a part of the day
// or a range says so.
Maybe<TimeOfDay> English::hour_only(std::size_t i) const {
  auto h = hour_word(i);
  if (!h || h->value > 12 || h->value == 0 || t_.inside_number(i)) return std::nullopt;
  // An age ("turns 3 tomorrow") is no hour.
  if (t_[i].kind == TokenKind::kDigits && english_word_class(t_, i) == WordClass::kOther) return std::nullopt;
  // Joined only to a range's dash or to the punctuation that ends a
  // sentence ("until 6?").
  const bool ends = (t_.ch(h->end, "?") || t_.ch(h->end, "!") || t_.ch(h->end, ",") || t_.ch(h->end, ".")) &&
                    !(h->end + 1 < t_.size() && t_.joined(h->end + 1) && t_[h->end + 1].kind == TokenKind::kDigits);
  if (h->end < t_.size() && t_.joined(h->end) && !t_.ch(h->end, "-") && !t_.ch(h->end, "–") && !ends) {
    return std::nullopt;
  }
  TimeOfDay time = clock_time(h->value, 0);
  time.twelve_hour = true;
  return Read<TimeOfDay>{h->end, time};
}

Maybe<TimeOfDay> English::clock_or_hour(std::size_t i) const {
  if (auto c = clock(i)) return c;
  return hour_only(i);
}

}  // namespace vantorel::temporal::nl::english
