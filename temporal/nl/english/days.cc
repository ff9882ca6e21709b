// English days: today, tomorrow and their kin, weekdays this, next or last
// week or counted from now, and holidays.

#include "temporal/nl/english/reader.h"

#include "temporal/nl/english/words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::english {

using sentence::Longest;
using sentence::Read;

namespace {

// One word of a name at token i: the index past it.
std::optional<std::size_t> name_word(const Tokens& t, std::size_t i, std::string_view word) {
  auto apostrophe = [&](std::size_t k) { return (t.ch(k, "'") || t.ch(k, "’")) && t.joined(k); };
  std::optional<std::size_t> end;
  if (auto hyphen = word.find('-'); hyphen != std::string_view::npos) {
    const std::string_view a = word.substr(0, hyphen), b = word.substr(hyphen + 1);
    if (!t.word(i, a)) return std::nullopt;
    std::size_t k = i + 1;
    if (t.ch(k, "-") && t.joined(k)) ++k;
    if (!t.word(k, b)) return std::nullopt;
    end = k + 1;
  } else if (word.ends_with("'s") || word.ends_with("'")) {
    const bool s = word.ends_with("'s");
    const std::string_view stem = word.substr(0, word.size() - (s ? 2 : 1));
    auto plural = [&](std::size_t k) {
      return k < t.size() && t[k].kind == TokenKind::kWord && t[k].text.size() == stem.size() + 1 &&
             t[k].text.starts_with(stem) && t[k].text.back() == 's';
    };
    if (t.word(i, stem)) {
      end = i + 1;
      if (apostrophe(i + 1)) {
        end = i + 2;
        if (s && t.word(i + 2, "s") && t.joined(i + 2)) end = i + 3;
      }
    } else if (s && plural(i)) {
      end = apostrophe(i + 1) ? i + 2 : i + 1;
    }
  } else if (t.word(i, word)) {
    end = i + 1;
  }
  if (end && t.ch(*end, ".") && t.joined(*end)) ++*end;
  return end;
}

}  // namespace

Maybe<date::local_days> English::day(std::size_t i) const {
  if (w(i, "on")) {
    if (auto d = bare_day(i + 1)) return d;
  }
  return bare_day(i);
}

Maybe<date::local_days> English::read_day(std::size_t i) const {
  Longest<date::local_days> best;
  best(day_word(i));
  best(weekday(i));
  best(counted_weekday(i));
  best(week_on(i));
  best(with_weekday(i, month_first(i)));
  best(with_weekday(i, day_first(i)));
  best(with_weekday(i, t_.iso_date(i)));
  best(with_weekday(i, numeric_date(i), true));
  best(day_of_month(i));
  best(holiday(i));
  best(qualified_holiday(i));
  best(nth_in_period(i));
  best(ides(i));
  best(relative_day(i));
  best(day_from_day(i));
  return best.best;
}

Maybe<date::local_days> English::day_word(std::size_t i) const {
  auto at = [&](std::size_t end, int days) {
    // "tomorrow (thursday)", "today, wednesday": its own weekday may follow.
    const date::local_days d = ref_.today + date::days(days);
    // "tomorrow week", "tomorrow fortnight": a week or two on from it.
    if (auto on = week_after(end); on && days >= 0) return Read<date::local_days>{on->end, d + date::days(on->value)};
    std::size_t k = t_.ch(end, ",") || t_.ch(end, "(") ? end + 1 : end;
    if (auto wd = lookup(kWeekdays, t_, k); wd && *wd == date::weekday(d).c_encoding() && k != end) {
      if (!t_.ch(end, "(")) return Read<date::local_days>{k + 1, d};
      if (t_.ch(k + 1, ")")) return Read<date::local_days>{k + 2, d};
    }
    return Read<date::local_days>{end, d};
  };
  if (w(i, "today")) return at(i + 1, 0);
  if (w(i, "tomorrow") || w(i, "tmr") || w(i, "tmrw") || w(i, "tomorow") || w(i, "tommorow") || w(i, "tommorrow") ||
      w(i, "tmrow") || w(i, "tomorrw")) {
    return at(i + 1, 1);
  }
  if (w(i, "yesterday")) return at(i + 1, -1);
  std::size_t k = skip_the(i);
  if (w(k, "day") && w(k + 1, "after") && w(k + 2, "tomorrow")) return at(k + 3, 2);
  if (w(k, "day") && w(k + 1, "before") && w(k + 2, "yesterday")) return at(k + 3, -2);
  return std::nullopt;
}

// A week named relative to the reference's: "this week", "next week",
// "the week after next".
Maybe<int> English::week_word(std::size_t i) const {
  std::size_t k = skip_the(i);
  if (w(k, "week") && w(k + 1, "after") && w(k + 2, "next")) return Read<int>{k + 3, 2};
  if (w(k, "week") && w(k + 1, "before") && w(k + 2, "last")) return Read<int>{k + 3, -2};
  auto which = lookup(kWhich, t_, i);
  if (which && w(i + 1, "week")) return Read<int>{i + 2, *which};
  return std::nullopt;
}

// A weekday: "friday" (the next one), "this / next / last friday", "this
// coming friday", "friday next week", "friday after next" (the second one
// from today), "friday before last", and with a date that says which:
// "monday, may 20", "thursday 10/31/1974", "tuesday the 19th".
Maybe<date::local_days> English::weekday(std::size_t i) const {
  // "next week's tuesday"
  if (auto week = week_word(i); week && t_.ch(week->end, "'") && w(week->end + 1, "s")) {
    if (auto wd = lookup(kWeekdays, t_, week->end + 2)) {
      return Read<date::local_days>{week->end + 3, weekday_in_week(ref_.today, *wd, week->value)};
    }
  }
  if (w(i, "this") && w(i + 1, "coming")) ++i;
  if (auto which = lookup(kWhich, t_, i)) {
    auto wd = lookup(kWeekdays, t_, i + 1);
    if (!wd) wd = lookup(kMisspeltWeekdays, t_, i + 1);
    if (!wd) return std::nullopt;
    if (t_[i].text == "coming" || t_[i].text == "upcoming") {
      return Read<date::local_days>{i + 2, weekday_after(ref_.today, *wd)};
    }
    // "last monday" said on a wednesday is the monday just gone, as "last
    // friday" is the one just gone.
    if (t_[i].text == "last") return Read<date::local_days>{i + 2, weekday_before(*wd)};
    // Told of the past, "this friday" is the last one.
    if (t_[i].text == "this" && naming_back()) return Read<date::local_days>{i + 2, named_weekday(*wd)};
    return Read<date::local_days>{i + 2, weekday_in_week(ref_.today, *wd, *which)};
  }
  const std::size_t at = skip_the(i);
  // "the closest monday to oct 5th": the one nearest that day.
  if ((w(at, "closest") || w(at, "nearest")) && w(at + 2, "to") && anchor_depth_ < 2) {
    auto near = lookup(kWeekdays, t_, at + 1);
    if (!near) return std::nullopt;
    ++anchor_depth_;
    auto anchor = bare_day(at + 3);
    --anchor_depth_;
    if (!anchor) return std::nullopt;
    const date::local_days after = weekday_on_or_after(anchor->value, *near);
    const date::local_days before = after - date::days(7);
    const bool ahead = after - anchor->value <= anchor->value - before;
    return Read<date::local_days>{anchor->end, ahead ? after : before};
  }
  // The weekday, or after an ordinal that counts it (below) also its
  // plural: "the 2nd fridays after ...".
  const auto o = ordinal(at);
  const std::size_t named = o ? o->end : at;
  auto wd = lookup(kWeekdays, t_, named);
  if (!wd && !o) wd = lookup(kMisspeltWeekdays, t_, named);
  if (!wd && o) wd = weekday_plural(named);
  if (!wd) return std::nullopt;
  if (!o && w(at + 1, "after") && w(at + 2, "next")) {
    return Read<date::local_days>{at + 3, weekday_after(ref_.today, *wd) + date::days(7)};
  }
  if (!o && w(at + 1, "before") && w(at + 2, "last")) {
    return Read<date::local_days>{at + 3, weekday_before(*wd) - date::days(7)};
  }
  // "the third tuesday after christmas 2014", "the 2nd friday before may
  // 5"; without an ordinal the first: "the tuesday after christmas".
  const int nth = o ? o->value : 1;
  const bool after = w(named + 1, "after"), before = w(named + 1, "before");
  if ((after || before) && nth >= 1 && nth <= 53 && anchor_depth_ < 2) {
    ++anchor_depth_;
    auto anchor = bare_day(named + 2);
    --anchor_depth_;
    if (anchor) {
      const date::days weeks(7 * (nth - 1));
      const date::local_days d = after ? weekday_after(anchor->value, *wd) + weeks
                                       : weekday_on_or_after(anchor->value - date::days(7), *wd) - weeks;
      return Read<date::local_days>{anchor->end, d};
    }
  }
  if (o || at != i) return std::nullopt;
  // The dot of a short name ("fri.", "thurs."), then a comma.
  std::size_t k = i + 1;
  if (t_[i].text.size() <= 5 && t_.ch(k, ".") && t_.joined(k)) ++k;
  if (t_.ch(k, ",")) ++k;
  // "monday next week", "friday of this week", "sunday from last week"
  if (auto week = week_word(skip(k, {"of", "from"}))) {
    return Read<date::local_days>{week->end, weekday_in_week(ref_.today, *wd, week->value)};
  }
  Longest<date::local_days> date;
  date(month_first(k));
  date(day_first(skip_the(k)));
  // Figures: the weekday chooses their order, and never moves their year.
  bool figures = false;
  // "thu 4-6" after a weekday is a range of hours, not April 6; "thu
  // 04-06", written as a date is, is one.
  auto small = [&](std::size_t at) {
    auto n = t_.digits(at, 2);
    return n && n->value >= 1 && n->value <= 12 && t_[at].text.front() != '0';
  };
  const bool hours = small(k) && t_.ch(k + 1, "-") && small(k + 2) && !(t_.ch(k + 3, "-") && t_.joined(k + 3)) &&
                     !(t_.ch(k + 3, "/") && t_.joined(k + 3));
  if (!hours) {
    auto numeric = numeric_date(k, *wd);
    figures = numeric && (!date.best || numeric->end > date.best->end);
    date(numeric);
  }
  if (auto iso = t_.iso_date(k); iso && (!date.best || iso->end > date.best->end)) {
    figures = false;
    date(iso);
  }
  // "tuesday the 19th", "tuesday 19th": the first month from this one
  // whose 19th is a tuesday.
  auto ranked = ordinal(skip_the(k));
  // "thursday, the first round is on me": after a comma, an ordinal that
  // ranks the thing after it is that clause's, not the weekday's date.
  if (ranked && k == i + 2 && names_a_thing(t_, ranked->end) && !subject_of_verb(ranked->end)) ranked = std::nullopt;
  if (ranked) {
    if (w(ranked->end, "of")) {
      date(day_of_month(k));
    } else if (auto d = day_on_weekday(ranked->value, *wd)) {
      date(Read<date::local_days>{ranked->end, *d});
    }
  }
  if (date.best) {
    // Figures are read as numeric_date chose, whatever their weekday.
    if (figures) return date.best;
    auto agreed = agreeing_date(date.best->value, *wd, year_in(k, date.best->end));
    if (!agreed) return std::nullopt;
    return Read<date::local_days>{date.best->end, *agreed};
  }
  // "monday week", "saturday fortnight": a week or two after the coming one.
  if (auto on = week_after(i + 1); on && naming_back_ == 0) {
    return Read<date::local_days>{on->end, named_weekday(*wd) + date::days(on->value)};
  }
  return Read<date::local_days>{i + 1, named_weekday(*wd)};
}

// "week" or "fortnight" at token k, after a day it counts on from ("monday
// week", "tomorrow fortnight"): the days it adds. Not a week that is
// numbered or named ("monday week 3", "friday week of the fair").
Maybe<int> English::week_after(std::size_t k) const {
  const int days = w(k, "week") ? 7 : w(k, "fortnight") ? 14 : 0;
  if (days == 0 || t_.joined(k)) return std::nullopt;
  if (k + 1 < t_.size() && (t_[k + 1].kind == TokenKind::kDigits || ordinal(k + 1) || w(k + 1, "of") ||
                            (t_.ch(k + 1, "'") && t_.joined(k + 1)))) {
    return std::nullopt;
  }
  return Read<int>{k + 1, days};
}

// "a week today", "a week tomorrow", "a week on tuesday", "a fortnight on
// friday": a week or two after that day (the coming one of a weekday).
Maybe<date::local_days> English::week_on(std::size_t i) const {
  if (!w(i, "a") && !w(i, "one")) return std::nullopt;
  const int days = w(i + 1, "week") ? 7 : w(i + 1, "fortnight") ? 14 : 0;
  if (days == 0) return std::nullopt;
  const std::size_t k = i + 2;
  if (w(k, "today")) return Read<date::local_days>{k + 1, ref_.today + date::days(days)};
  if (w(k, "tomorrow")) return Read<date::local_days>{k + 1, ref_.today + date::days(days + 1)};
  if (!w(k, "on") || naming_back_ != 0) return std::nullopt;
  auto wd = lookup(kWeekdays, t_, k + 1);
  if (!wd) return std::nullopt;
  return Read<date::local_days>{k + 2, named_weekday(*wd) + date::days(days)};
}

// A date followed by its weekday: "may 20, monday", "10/31/1974
// thursday", "may 20 (mon)". The date says which day; of a date in
// `figures` the weekday chooses the order (numeric_date) and never moves
// the year.
Maybe<date::local_days> English::with_weekday(std::size_t i, Maybe<date::local_days> d, bool figures) const {
  if (!d) return d;
  std::size_t k = t_.ch(d->end, ",") ? d->end + 1 : d->end;
  const bool paren = t_.ch(k, "(");
  if (paren) ++k;
  auto wd = lookup(kWeekdays, t_, k);
  if (!wd) return d;
  std::size_t end = t_.ch(k + 1, ".") && t_.joined(k + 1) ? k + 2 : k + 1;
  if (paren) {
    if (!t_.ch(end, ")")) return d;
    ++end;
  }
  if (figures) {
    d = numeric_date(i, *wd);
    if (!d) return std::nullopt;
    return Read<date::local_days>{end, d->value};
  }
  auto agreed = agreeing_date(d->value, *wd, year_in(i, d->end));
  if (!agreed) return std::nullopt;
  return Read<date::local_days>{end, *agreed};
}

// Whether tokens [from, end), a date, hold its year: a third number, a
// second one beside a month's name, or "year" ("of next year").
bool English::year_in(std::size_t from, std::size_t end) const {
  int numbers = 0;
  bool month = false;
  for (std::size_t k = from; k < end && k < t_.size(); ++k) {
    if (t_[k].kind == TokenKind::kDigits) ++numbers;
    if (lookup(kMonths, t_, k)) month = true;
    if (w(k, "year")) return true;
  }
  return numbers >= 3 || (month && numbers >= 2);
}

// The day of the month `day` that falls on `wd`, not before today, in the
// reference month or one of the twelve after it; looking back ("since
// tuesday the 8th"), not after today, in it or one of the twelve before.
std::optional<date::local_days> English::day_on_weekday(int day, unsigned wd) const {
  const date::year_month_day today(ref_.today);
  const bool back = naming_back();
  for (int m = 0; m <= 12; ++m) {
    const date::year_month ym = today.year() / today.month() + date::months(back ? -m : m);
    auto d = civil_date(static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()), day);
    if (d && (back ? *d <= ref_.today : *d >= ref_.today) && date::weekday(*d).c_encoding() == wd) return d;
  }
  return std::nullopt;
}

// The last such weekday before today.
date::local_days English::weekday_before(unsigned wd) const {
  return weekday_on_or_after(ref_.today - date::days(7), wd);
}

// "fridays", "mondays"
std::optional<unsigned> English::weekday_plural(std::size_t i) const {
  if (i >= t_.size() || t_[i].kind != TokenKind::kWord || t_[i].text.size() < 7 || t_[i].text.back() != 's') {
    return std::nullopt;
  }
  const std::string_view stem = t_[i].text.substr(0, t_[i].text.size() - 1);
  for (const auto& [name, day] : kWeekdays) {
    if (name == stem) return day;
  }
  return std::nullopt;
}

// "3 fridays from now", "in 2 mondays", "2 sundays ago": the n-th such day
// after (before) today.
Maybe<date::local_days> English::counted_weekday(std::size_t i) const {
  const bool in = w(i, "in");
  auto n = count(in ? i + 1 : i);
  if (!n || n->value < 1 || n->value > 5200) return std::nullopt;
  std::size_t k = n->end;
  auto wd = lookup(kWeekdays, t_, k);
  if (!wd) wd = weekday_plural(k);
  if (!wd) return std::nullopt;
  ++k;
  const date::days weeks(7 * (n->value - 1));
  if (in) return Read<date::local_days>{k, weekday_after(ref_.today, *wd) + weeks};
  if (w(k, "from") && (w(k + 1, "now") || w(k + 1, "today"))) {
    return Read<date::local_days>{k + 2, weekday_after(ref_.today, *wd) + weeks};
  }
  if (w(k, "hence") || w(k, "later")) return Read<date::local_days>{k + 1, weekday_after(ref_.today, *wd) + weeks};
  if (w(k, "ago") || w(k, "back")) return Read<date::local_days>{k + 1, weekday_before(*wd) - weeks};
  return std::nullopt;
}

std::optional<std::size_t> english_name(const Tokens& t, std::size_t i, std::string_view words) {
  // Every name is tried at every word of a text: a word that does not begin
  // as the name does ends the try at once.
  // A word marked plain is a name or a word of the sentence ("Nye County").
  if (!words.empty() &&
      (i >= t.size() || t[i].kind != TokenKind::kWord || t[i].plain || t[i].text.empty() || t[i].text[0] != words[0])) {
    return std::nullopt;
  }
  std::size_t k = i;
  for (std::size_t from = 0; from < words.size();) {
    std::size_t space = words.find(' ', from);
    if (space == std::string_view::npos) space = words.size();
    auto next = name_word(t, k, words.substr(from, space - from));
    if (!next) return std::nullopt;
    k = *next;
    from = space + 1;
  }
  // The full stop after its last word ends the sentence, not the name
  // ("dinner on christmas. We had a blast last year.": the next sentence's
  // year is no qualifier of this christmas).
  if (k > i + 1 && t.ch(k - 1, ".") && t.ends_sentence(k - 1)) --k;
  return k;
}

Maybe<Holiday> english_holiday(const Tokens& t, std::size_t i, const place::Region* region) {
  Maybe<Holiday> best;
  for (const auto& h : place::english_holidays()) {
    auto end = english_name(t, i, h.words);
    if (end && (!best || *end > best->end)) best = Read<Holiday>{*end, h.holiday};
  }
  for (const auto& h : place::regional_english_holidays()) {
    if (region != nullptr && !region->is(h.country, h.subdivision)) continue;
    auto end = english_name(t, i, h.words);
    if (end && (!best || *end > best->end)) best = Read<Holiday>{*end, h.holiday};
  }
  return best;
}

std::vector<std::pair<std::string_view, Holiday>> english_holiday_names() {
  std::vector<std::pair<std::string_view, Holiday>> out;
  for (const auto& h : place::english_holidays()) out.emplace_back(h.words, h.holiday);
  return out;
}

std::optional<std::size_t> english_uncomputed_holiday(const Tokens& t, std::size_t i) {
  std::optional<std::size_t> best;
  for (std::string_view name : uncomputed_holiday_names()) {
    if (name.empty() || static_cast<unsigned char>(name[0]) >= 0x80) continue;
    auto end = english_name(t, i, name);
    if (end && (!best || *end > *best)) best = end;
  }
  return best;
}

// A holiday's name qualified by the day or the year it is said of, which
// decides: "christmas tomorrow", "easter is on monday", "the christmas
// sales last year", "thanksgiving at my sister's this year" after it (a few
// words of the sentence between), "tomorrow's christmas party", "last
// year's halloween" before it. A day word names that day; a year the
// holiday in that year.
Maybe<date::local_days> English::qualified_holiday(std::size_t i) const {
  // A day counted from the holiday ("the sunday before christmas is
  // tomorrow"): what is said of it is said of that day.
  if (i > 0 && t_.word_in(i - 1, {"before", "after"})) return std::nullopt;
  // The index past a possessive "'s" at token k.
  auto possessive = [&](std::size_t k) -> std::optional<std::size_t> {
    if ((t_.ch(k, "'") || t_.ch(k, "’")) && t_.joined(k) && w(k + 1, "s") && t_.joined(k + 1)) return k + 2;
    return std::nullopt;
  };
  // "last year's christmas", "tomorrow's anzac day"
  if (auto which = lookup(kWhich, t_, i); which && (w(i + 1, "year") || w(i + 1, "yr"))) {
    if (auto k = possessive(i + 2)) {
      if (auto h = english_holiday(t_, *k, &ref_.region)) {
        auto d = holiday_in_year(h->value, reference_year() + *which, ref_.region);
        if (d) return Read<date::local_days>{h->end, *d};
      }
    }
  }
  if (auto d = day_word(i)) {
    if (auto k = possessive(d->end)) {
      if (auto h = english_holiday(t_, *k, &ref_.region)) return Read<date::local_days>{h->end, d->value};
    }
  }
  // "christmas tomorrow", "the christmas sales last year": the first
  // qualifier after the name, with a few words of the sentence between.
  auto h = english_holiday(t_, skip_the(i), &ref_.region);
  if (!h) return std::nullopt;
  const std::optional<date::local_days> own = named_holiday(h->value);
  auto qualifier = [&](std::size_t k) -> Maybe<date::local_days> {
    if (auto which = lookup(kWhich, t_, k); which && (w(k + 1, "year") || w(k + 1, "yr"))) {
      auto d = holiday_in_year(h->value, reference_year() + *which, ref_.region);
      if (!d) return std::nullopt;
      return Read<date::local_days>{k + 2, *d};
    }
    const std::size_t said = skip(k, {"is", "falls"});
    if (auto d = day_word(skip(said, {"on"}))) return d;
    // "easter is on sunday", "april fools is on a thursday": a weekday said
    // of it after "is" or "on" is its own day where it falls on that
    // weekday, else the day it is kept on ("anzac day is on monday" where
    // it is moved).
    if (said == k && !w(k, "on")) return std::nullopt;
    const std::size_t on = skip(said, {"on"});
    if (w(on, "a") || w(on, "an")) {
      auto wd = lookup(kWeekdays, t_, on + 1);
      if (wd && own && date::weekday(*own).c_encoding() == *wd) return Read<date::local_days>{on + 2, *own};
      return std::nullopt;
    }
    auto d = weekday(on);
    if (d && own && date::weekday(*own) == date::weekday(d->value)) return Read<date::local_days>{d->end, *own};
    return d;
  };
  const auto words = sentence_words(h->end, 5);
  const std::size_t last = words.count > 0 ? words.end : h->end;
  for (std::size_t k = h->end; k <= last; ++k) {
    if (auto d = qualifier(k)) return d;
  }
  return std::nullopt;
}

// "christmas", "next easter", "thanksgiving 2025", "christmas of next year"
Maybe<date::local_days> English::holiday(std::size_t i) const {
  std::size_t k = skip_the(i);
  std::optional<int> which = lookup(kWhich, t_, k);
  if (which) ++k;
  auto h = english_holiday(t_, k, &ref_.region);
  if (!h) return std::nullopt;
  if (auto y = date_year(h->end)) {
    auto d = holiday_in_year(h->value, y->value, ref_.region);
    if (!d) return std::nullopt;
    return Read<date::local_days>{y->end, *d};
  }
  // "christmas trees", "this christmas ribbon", "an easter egg": the name
  // describes things, or a thing it names with an article, no day; a meal,
  // an event or a plan on it is on the day ("christmas dinner", "the
  // halloween party", "christmas eve call at 4").
  if (names_a_thing(t_, h->end) && !lookup(kUnits, t_, h->end) &&
      !t_.word_in(h->end,
                  {"party",       "parties",      "dinner",  "lunch",       "brunch",      "breakfast", "supper",
                   "feast",       "eve",          "day",     "week",        "weekend",     "break",     "holiday",
                   "holidays",    "vacation",     "time",    "season",      "service",     "services",  "mass",
                   "celebration", "celebrations", "concert", "show",        "drinks",      "plans",     "trip",
                   "shift",       "call",         "meeting", "appointment", "festivities", "game",      "sale"})) {
    const std::string_view next = t_[h->end].text;
    const bool things = next.size() >= 4 && next.ends_with("s") && !next.ends_with("ss");
    const std::size_t before = which ? k - 1 : k;
    const bool article = before > 0 && t_.word_in(before - 1, {"a", "an", "the", "this", "that", "my", "our", "your",
                                                               "his", "her", "their"});
    // Things after a name that is no subject of theirs ("decorate christmas
    // trees", not "since christmas falls on a friday").
    const bool subject = before == 0 || t_.ends_sentence(before - 1) || t_.ch(before - 1, ",") ||
                         t_.word_in(before - 1, {"since", "because", "cause", "cuz", "when", "if", "as", "until",
                                                 "till", "and", "but", "so", "that", "once", "whether"});
    if ((things && !subject) || article || which) return std::nullopt;
  }
  std::optional<date::local_days> d;
  if (!which) {
    d = named_holiday(h->value);
  } else if (*which == 0) {
    d = holiday_in_year(h->value, reference_year(), ref_.region);
    // Told of the past, "this christmas" is the one just gone when this
    // year's is still to come.
    if (d && *d > ref_.today && naming_back()) d = holiday_in_year(h->value, reference_year() - 1, ref_.region);
  } else if (*which > 0) {
    d = holiday_next(ref_, h->value, true);
  } else {
    d = holiday_last(ref_, h->value);
  }
  if (!d) return std::nullopt;
  return Read<date::local_days>{h->end, *d};
}

}  // namespace vantorel::temporal::nl::english
