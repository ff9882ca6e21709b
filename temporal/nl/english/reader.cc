// The English grammar's moments ("now", a time of day alone or joined to a
// day or a part of one) and its entry point.

#include "temporal/nl/english/reader.h"

#include "temporal/nl/english/now.h"
#include "temporal/nl/english/words.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::english {

using sentence::Longest;
using sentence::Read;
using sentence::Token;

namespace {

// A time read in the half of the day a meal says; a meal never moves an
// hour before 6 into the small hours ("breakfast at 5" is as said). On a
// day said with it, 12 is noon: only the night said makes it midnight
// ("dinner friday at 12:30").
std::optional<TimeOfDay> within_meal(TimeOfDay time, PartOfDay part, bool day_said) {
  // A stated am or pm wins ("dinner at 7am lol").
  if (!time.twelve_hour || (day_said && time.hour == 12)) return time;
  if (time.hour < 6 && (part == PartOfDay::kMorning || part == PartOfDay::kEarlyMorning)) {
    return time;
  }
  return within_part(time, part);
}

}  // namespace

// "now", "right now"; not "now" said to hold a listener or turn the talk
// ("come on now", "now, let's see", "well now, ..."), nor "now" of how
// things stand ("for now", "it's done now"), which name no time.
std::optional<std::size_t> English::now_word(std::size_t i) const {
  if (w(i, "now") && !now_in_discourse(i) && !now_of_the_talk(t_, i)) return i + 1;
  if (w(i, "asap")) return i + 1;
  if (w(i, "at") && w(i + 1, "the") && w(i + 2, "moment")) return i + 3;
  if (w(i, "right") && w(i + 1, "now") && !now_of_the_talk(t_, i + 1)) return i + 2;
  return std::nullopt;
}

bool English::now_in_discourse(std::size_t i) const {
  // "come on now", "c'mon, now"
  std::size_t before = t_.ch(i - 1, ",") && i > 0 ? i - 1 : i;
  if (before >= 2 && w(before - 2, "come") && w(before - 1, "on")) return true;
  if (before >= 1 && w(before - 1, "c'mon")) return true;
  if (before >= 3 && w(before - 3, "c") && w(before - 1, "mon")) return true;
  // Opening its sentence, or after an interjection that does ("well now,").
  std::size_t first = i;
  if (first > 0 && t_.ch(first - 1, ",")) --first;
  if (first > 0 && t_.word_in(first - 1, {"well", "oh", "ok", "okay", "alright", "so"})) --first;
  while (first > 0 && t_[first - 1].kind == TokenKind::kChar && !t_.ends_sentence(first - 1)) --first;
  if (first > 0 && !t_.ends_sentence(first - 1)) return false;
  const std::size_t after = t_.ch(i + 1, ",") ? i + 2 : i + 1;
  if (first < i && t_.word_in(i - (t_.ch(i - 1, ",") ? 2 : 1), {"well", "oh"}) && t_.ch(i + 1, ",")) return true;
  // "ok now what": what to do next, after an interjection.
  if (first < i && w(after, "what") && !t_.ch(i + 1, ",")) return true;
  // "now let's", "now, listen", "now then", "now okay".
  return t_.word_in(after, {"let's", "lets", "okay", "ok", "listen", "look", "then", "wait", "hold", "well"}) ||
         (w(after, "let") && t_.word_in(after + 1, {"me", "us"})) ||
         (w(after, "let") && (t_.ch(after + 1, "'") || t_.ch(after + 1, "’")) && w(after + 2, "s"));
}

// A point with a time of day, alone or joined to a day or a part of one.
Maybe<Moment> English::timed(std::size_t i) const {
  // Where a time went is read before what it was ("move the 3pm to 4").
  if (changing_ == 0) {
    if (auto c = changed(i)) return c;
  }
  Longest<Moment> best;
  best(machine_stamp(i));
  auto c = clock_or_hour(i);
  if (c) {
    const bool bare_hour = !clock(i);
    // A clock with seconds on the 24-hour clock that no word introduces is
    // a machine's stamp ("11:17:54 Msg_Change"): the one nearest the
    // reference, which may have just passed.
    bool stamp = c->value.grain == Grain::kSecond && t_[i].kind == TokenKind::kDigits && naming_back_ == 0;
    for (std::size_t k = i; k < c->end && stamp; ++k) stamp = !meridiem(k);
    if (auto p = stamp ? nearest_time(ref_, c->value) : std::nullopt) {
      Moment m = point_moment(*p);
      m.clock = c->value;
      best(Read<Moment>{c->end, std::move(m)});
    } else if (!bare_hour) {
      best(next(c->end, c->value));
    }
    std::size_t k = c->end;
    if (t_.ch(k, ",")) ++k;
    // "3pm tomorrow", "9am on friday"; "9:45 ET starting tomorrow": a
    // clock from a day on is first that day's.
    if (auto d = day(k); d && !bare_hour) best(on_day(d->end, d->value, c->value));
    if (w(k, "starting") || w(k, "beginning") || w(k, "from")) {
      if (auto d = day(k + 1); d && !bare_hour) best(on_day(d->end, d->value, c->value));
    }
    // "9 tomorrow": a bare hour before a day's own word.
    if (auto d = day_word(k); d && bare_hour) best(on_day(d->end, d->value, c->value));
    // "8 tonight", "9 in the morning", "3 tomorrow afternoon"
    if (auto dp = day_part(k)) {
      if (auto t = within_part(c->value, dp->value.part)) {
        // A part alone ("9 in the morning") takes the time's next occurrence.
        const bool today_only = dp->value.day == ref_.today && part_alone(k, dp->end);
        best(today_only ? next(dp->end, *t) : on_day(dp->end, dp->value.day, *t));
      }
    }
  }
  // "tomorrow at 3pm", "friday, 9:30", "tomorrow 9 in the morning"
  if (auto d = day(i)) {
    std::size_t k = t_.ch(d->end, ",") ? d->end + 1 : d->end;
    k = skip(k, {"for"});  // "on saturday for 9am"
    if (auto time = clock(k)) {
      best(on_day(time->end, d->value, time->value));
      if (auto p = part_phrase(time->end)) {
        if (auto t = within_part(time->value, p->value.part)) best(on_day(p->end, d->value, *t));
      }
    }
  }
  // "dinner fri 8", "sat 7ish?": a day's name and a bare hour in figures
  // that ends its clause are that day at that hour; what the clause holds
  // gives its half.
  auto named = weekday(i);
  if (!named) named = day_word(i);
  if (!named) named = holiday(i);
  if (auto d = named) {
    if (auto h = hour_ending_clause(d->end)) best(on_day(h->end, d->value, h->value));
  }
  // "same time tomorrow", "this time next monday", "tomorrow same time":
  // the reference's time of day on that day.
  if ((w(i, "same") || w(i, "this")) && w(i + 1, "time")) {
    if (auto d = day(skip(i + 2, {"on"}))) best(on_day(d->end, d->value, reference_clock()));
    // "this time next week": a week on.
    if (w(i + 2, "next") && w(i + 3, "week")) best(on_day(i + 4, ref_.today + date::days(7), reference_clock()));
  }
  if (auto d = day(i); d && w(d->end, "same") && w(d->end + 1, "time")) {
    best(on_day(d->end + 2, d->value, reference_clock()));
  }
  // "tonight at 8", "tomorrow morning at 9", "this afternoon 3:30", and a
  // bare hour after a day's part ("tomorrow evening 7", "2moro nite 9");
  // a part said alone takes a day after the time: "lunch at noon friday".
  if (auto dp = day_part(i)) {
    std::size_t k = t_.ch(dp->end, ",") ? dp->end + 1 : dp->end;
    auto time = clock(k);
    if (!time && (dp->end > i + 1 || w(i, "tonight"))) time = hour_alone(k);
    if (time) {
      auto t = within_part(time->value, dp->value.part);
      // Lunch is a meal, not hours a clock must lie in: "lunch on december
      // 16 at 9" is 9 as said, as "lunch today at 9" is.
      if (!t && dp->value.part == PartOfDay::kNoon) t = time->value;
      if (t) {
        // A part said alone ("in the morning at 7") names no day: the
        // time's next occurrence, which a day the sentence names takes
        // ("tomorrow meet in the morning at 7").
        const bool alone = !day(i) && dp->value.day == ref_.today && part_alone(i, dp->end);
        best(alone ? next(time->end, *t) : on_day(time->end, dp->value.day, *t));
        // "lunch at noon friday", "late lunch at 2 friday": a part that
        // names no day of its own.
        const bool bare_part = (dp->end == i + 1 || (dp->end == i + 2 && edge_word(i))) && !w(i, "tonight") &&
                               !w(i, "tonite") && !w(i, "today");
        if (auto d = day(time->end); d && bare_part) best(on_day(d->end, d->value, *t));
      }
    }
  }
  // "friday dinner at 7pm", "thanksgiving dinner at mom's 4pm": a day, a
  // few words of the sentence, then a time is that day at that time; a meal
  // among the words says the time's half of the day.
  if (auto d = day(i)) {
    auto words = sentence_words(d->end);
    if (words.count > 0) {
      if (auto time = clock(words.end)) {
        auto t = words.meal ? within_meal(time->value, *words.meal, true) : std::optional<TimeOfDay>(time->value);
        if (t) best(on_day(time->end, d->value, *t));
      }
    }
  }
  // "breakfast at 8", "morning run at 7": a meal or a part of the day,
  // perhaps a word, then a time in that part of the day; a day may follow.
  if (auto meal = meal_or_part(i)) {
    auto words = sentence_words(i + 1, 1);
    auto time = clock(words.end);
    // "lunch 1145": an hour and its minutes in figures right after it.
    if (!time && words.end == i + 1) time = hour_in_figures(i + 1);
    if (time) {
      auto in_meal = [&](bool day_said) {
        return w(i, "morning") ? within_part(time->value, *meal) : within_meal(time->value, *meal, day_said);
      };
      if (auto t = in_meal(false)) best(next(time->end, *t));
      std::size_t k = t_.ch(time->end, ",") ? time->end + 1 : time->end;
      if (auto d = day(k)) {
        if (auto t = in_meal(true)) best(on_day(d->end, d->value, *t));
      }
    }
  }
  // "lunch with the team thu": a meal, a few words of the sentence, then
  // the day it is on (the meal is the sentence's noun, as in "lunch
  // tomorrow").
  if (auto meal = meal_or_part(i)) {
    auto words = sentence_words(i + 1, 3);
    if (auto d = day(words.end); d && words.count > 0) {
      best(Read<Moment>{d->end, day_moment(d->value)});
      // "dinner with sarah tomorrow at 7pm", "dinner at olive garden sat
      // 7ish?": and the time after it.
      auto time = clock(d->end);
      if (!time) time = hour_ending_clause(d->end);
      if (time) {
        if (auto t = within_meal(time->value, *meal, true)) best(on_day(time->end, d->value, *t));
      }
    }
  }
  return best.best;
}

// Whether the day and part read from token i to `end` is a part of the
// day said alone ("the morning", "in the afternoon", "lunch"), naming no
// day; not one said with its day ("lunch on december 16", "the morning of
// may 5", "tonight", "this morning").
bool English::part_alone(std::size_t i, std::size_t end) const {
  const auto word = part_word(skip_the(i));
  const auto phrase = part_phrase(i);
  return (word && word->end == end) || (phrase && phrase->end == end);
}

// An hour in figures at token i that ends its clause ("sat 7", "fri 8?"):
// after a day it can be nothing but the hour.
Maybe<TimeOfDay> English::hour_ending_clause(std::size_t i) const {
  if (i >= t_.size() || t_[i].kind != TokenKind::kDigits) return std::nullopt;
  auto h = hour_only(i);
  if (!h || h->end >= t_.size()) return h;
  for (std::string_view mark : {"?", "!", ".", ",", ";"}) {
    if (t_.ch(h->end, mark)) return h;
  }
  if (no_time::message_tail(t_, h->end)) return h;
  return std::nullopt;
}

// Three or four figures at token i that are an hour of the twelve and its
// minutes, as after "at" ("by 1145", "lunch 930", "until 0830"), ending
// their clause or before a time word: not a year ("by 1844", "by 2030") nor
// a number of something ("by 221 in the street").
Maybe<TimeOfDay> English::hour_in_figures(std::size_t i) const {
  if (i >= t_.size() || t_[i].kind != TokenKind::kDigits || t_[i].text.size() < 3 || t_[i].text.size() > 4) {
    return std::nullopt;
  }
  const std::string_view figures = t_[i].text;
  const int hour = (figures.size() == 4 ? (figures[0] - '0') * 10 : 0) + (figures[figures.size() - 3] - '0');
  if (hour > 12 || (figures.size() == 4 && figures[0] != '0' && hour == 0)) return std::nullopt;
  const std::size_t k = i + 1;
  const bool ends = k >= t_.size() || (t_[k].kind == TokenKind::kChar && !t_.joined(k + 1)) || t_.ends_sentence(k) ||
                    t_.ch(k, ",") || english_word_class(t_, k) == WordClass::kTimeWord ||
                    t_.word_in(k, {"on", "this", "next", "then", "and", "but", "so"});
  if (!ends) return std::nullopt;
  return bare_clock(i, true);
}

// The reference's own time of day, to the minute.
TimeOfDay English::reference_clock() const {
  const auto since_midnight = date::floor<std::chrono::minutes>(ref_.now - date::floor<date::days>(ref_.now));
  const auto minutes = since_midnight.count();
  return clock_time(static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
}

// An hour said alone at token i that nothing after it counts ("7", "7,",
// "7 at mike's"), not "7 people" or "5 miles".
Maybe<TimeOfDay> English::hour_alone(std::size_t i) const {
  auto h = hour_only(i);
  if (!h || h->end >= t_.size() || t_[h->end].kind != TokenKind::kWord) return h;
  const WordClass c = english_word_class(t_, h->end);
  if (c != WordClass::kJoining && c != WordClass::kTimeWord && !no_time::message_tail(t_, h->end)) return std::nullopt;
  return h;
}

// Plain words of a sentence from token i, at most `most` of them: words the
// grammar does not read, "the" and "at" before a word ("at mom's"), and a
// possessive's apostrophe. Stops at anything else.
English::SentenceWords English::sentence_words(std::size_t i, int most) const {
  static constexpr std::string_view kStops[] = {"or", "not", "no", "never", "then", "every", "each", "and", "but"};
  SentenceWords out{i, 0, std::nullopt};
  std::size_t k = i;
  while (out.count < most && k < t_.size()) {
    const Token& token = t_[k];
    if ((t_.ch(k, "'") || t_.ch(k, "’")) && t_.joined(k) && out.count > 0) {
      k = w(k + 1, "s") && t_.joined(k + 1) ? k + 2 : k + 1;
      out.end = k;
      continue;
    }
    if (token.kind != TokenKind::kWord) break;
    const bool joining = (w(k, "at") || w(k, "the")) && k + 1 < t_.size() && t_[k + 1].kind == TokenKind::kWord &&
                         english_word_class(t_, k + 1) == WordClass::kOther;
    if (!joining && english_word_class(t_, k) != WordClass::kOther) break;
    bool stop = false;
    for (auto s : kStops) stop = stop || w(k, s);
    if (stop) break;
    if (auto m = meal_or_part(k)) out.meal = m;
    ++k;
    ++out.count;
    out.end = k;
  }
  return out;
}

namespace {

constexpr std::pair<std::string_view, PartOfDay> kMeals[] = {
    {"breakfast", PartOfDay::kMorning},   {"brunch", PartOfDay::kMorning}, {"lunch", PartOfDay::kNoon},
    {"dinner", PartOfDay::kEvening},      {"supper", PartOfDay::kEvening}, {"morning", PartOfDay::kMorning},
    {"afternoon", PartOfDay::kAfternoon}, {"evening", PartOfDay::kEvening}};

}  // namespace

// A meal, or a part of the day said before a word of the sentence
// ("morning run"): the part of the day it says.
std::optional<PartOfDay> English::meal_or_part(std::size_t i) const { return lookup(kMeals, t_, i); }

std::optional<PartOfDay> english_part_said(const Tokens& t, std::size_t from, std::size_t to) {
  // A clause that opens with the verb of what the clause before names
  // ("party at mine on the 19th, starts at 7") tells of that thing.
  if (from > 1 && t.word_in(from, {"starts", "start", "starting", "begins", "begin", "kicks", "doors"})) {
    std::size_t k = from - 1;
    while (k > 0 && !t.ends_sentence(k - 1) && !t.ch(k - 1, ",") && !t.ch(k - 1, ";")) --k;
    from = k;
  }
  // Evening events: the hour they are at is in the evening.
  std::optional<PartOfDay> said;
  for (std::size_t i = from; i < to && i < t.size(); ++i) {
    // A meal had or missed tells of the past, not the hour.
    if (t.word_in(i, {"was", "were", "had", "ate", "skipped", "missed", "already", "earlier", "yesterday"})) {
      return std::nullopt;
    }
    auto part = lookup(kMeals, t, i);
    // "show" the noun, not "show me".
    const bool show_verb = t.word(i, "show") && t.word_in(i + 1, {"me", "us", "you", "him", "her", "them", "it"});
    if (!part && !show_verb &&
        t.word_in(i, {"party", "drinks", "movie", "movies", "concert", "show", "karaoke", "reservation", "gig", "eve",
                      "club", "rehearsal", "recital", "opera", "ballet", "theater", "theatre", "trivia"})) {
      part = PartOfDay::kEvening;
    }
    // An alarm or a waking is in the morning ("alarm for 6:45", "wake me
    // up at 7"); an hour before 6 stays as said.
    if (!part && t.word_in(i, {"alarm", "alarms", "wake", "wakeup"})) part = PartOfDay::kMorning;
    // So is a run or a workout named as a thing ("5k run", "my jog", "gym
    // at 7"), not "run" the verb ("we run the numbers", "gotta run, call u
    // at 9"): a run, a jog or a swim only after a word that makes it a thing.
    const bool named_as_a_thing =
        i > from && (t.word_in(i, {"workout", "gym"})
                         ? !t.word_in(i - 1, {"i", "we", "you", "they", "to", "will", "ll", "can", "s", "let", "lets",
                                              "gonna", "should"})
                         : t.word_in(i, {"run", "jog", "swim"}) &&
                               (t[i - 1].kind == TokenKind::kDigits ||
                                t.word_in(i - 1, {"a", "the", "my", "our", "your", "his", "her", "their", "morning",
                                                  "long", "group", "easy", "tempo", "k", "mile", "km"})));
    if (!part && named_as_a_thing) part = PartOfDay::kMorning;
    // "happy hour", "game night", "date night"
    if (!part && t.word(i, "hour") && i > 0 && t.word(i - 1, "happy")) part = PartOfDay::kEvening;
    if (!part && t.word(i, "night") && i > 0 && english_word_class(t, i - 1) == WordClass::kOther) {
      part = PartOfDay::kEvening;
    }
    if (!part) continue;
    // "good morning", and "morning, ..." or "evening!" opening a message.
    const bool part_word = t.word(i, "morning") || t.word(i, "afternoon") || t.word(i, "evening");
    const bool opening = i == 0 && (t.size() == 1 || t.ch(1, ",") || t.ch(1, "!"));
    if (part_word && ((i > 0 && t.word(i - 1, "good")) || opening)) continue;
    if (said && *said != *part) return std::nullopt;
    said = part;
  }
  return said;
}

std::optional<Read<Moment>> longest_english(const Tokens& tokens, std::size_t i, const Reference& ref) {
  return English(tokens, ref).longest(i);
}

}  // namespace vantorel::temporal::nl::english
