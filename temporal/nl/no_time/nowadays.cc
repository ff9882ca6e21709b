// "today" and "now" said of how things stand these days, not of a day or a
// moment something is done: "Today, the building looks like a ruin", "than
// they are today", "in today's job market", "in the world today", "it is
// over now", "right now only ext2 qualifies", "we are busy at the moment".
// What decides is the clause: its subject (someone speaking or spoken to
// tells of their own day) and its finite verb (a present state or habit,
// not a past act, a plan or a wish).

#include <string_view>

#include "temporal/nl/english/words.h"
#include "temporal/nl/no_time/families.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/no_time/sentence_words.h"
#include "temporal/nl/rules.h"
#include "temporal/nl/sentence/english_words.h"
#include "temporal/nl/sentence/meaning.h"
#include "temporal/nl/sentence/tense.h"

namespace vantorel::temporal::nl::no_time {

using english::kUnits;
using english::longest_english;
using english::lookup;
using sentence::TokenKind;

namespace {

// Whether tokens [from, to) tell how things are: no one speaking or spoken
// to, a present finite verb (a state, a habit, or what is under way), and
// no modal or past before it.
bool tells_how_things_are(const Tokens& t, std::size_t from, std::size_t to, bool acts_too, const Reference& ref) {
  for (std::size_t k = from; k < to; ++k) {
    // ("our" speaks for a people as often: "our economic growth depends".)
    if (speaker_or_listener(t, k) && !t.word(k, "our")) return false;
    // A time of its own, or a deadline: a plan ("today after 3 the invoice
    // is due").
    if (t.word(k, "due") || longest_english(t, k, ref)) return false;
  }
  const auto f = finite_verb(t, from, to);
  if (!f) return false;
  // A question ("what time is it now", "is it over now?").
  if (person(t, f->at + 1) || t.word_in(f->at + 1, {"it", "there", "this", "that"})) return false;
  if (f->form == VerbForm::kActing) return acts_too;
  if (f->form != VerbForm::kPresent) return false;
  // A form of be, have or seem tells a state; a verb in -s a habit, which
  // only an opening "today" or "now" makes one of these days.
  return acts_too || t.word_in(f->at, {"is", "are", "s", "re", "has", "have", "seems", "seem", "isn", "aren"});
}

// The clause that starts at `from`, carried over "and" or "or" that join
// its subject's nouns before its verb ("Today such music and graphics are
// the currency").
Clause clause_with_its_verb(const Tokens& t, std::size_t from) {
  Clause c = clause_around(t, from);
  while (!finite_verb(t, from, c.to) && c.to + 1 < t.size() && t.word_in(c.to, {"and", "or"})) {
    c.to = clause_around(t, c.to + 1).to;
  }
  return c;
}

// Whether the "now" at k closes a span said with "for" ("for years now",
// "for a while now", "for 3 months now"): how long until now, no moment.
bool closes_a_span(const Tokens& t, std::size_t k) {
  const bool plural = lookup(kUnits, t, k - 1) && t[k - 1].text.size() > 3 && t[k - 1].text.ends_with("s");
  const bool long_time = t.word(k - 1, "time") && k >= 3 && t.word_in(k - 2, {"some", "long"});
  if (k < 2 || !(plural || long_time || t.word_in(k - 1, {"while", "ages", "decades"}))) return false;
  for (std::size_t b = k - 1; b > 0 && b + 4 > k; --b) {
    if (t.word(b - 1, "for")) return true;
  }
  return false;
}

// The noun a possessive "today's" names: the last noun of the words after
// it, over adjectives and compounds ("today's job market", "today's
// fast-changing economy").
std::optional<std::size_t> head_noun(const Tokens& t, std::size_t from) {
  std::optional<std::size_t> head;
  for (std::size_t k = from; k < t.size() && k < from + 5; ++k) {
    if (t.ch(k, "-") && t.joined(k)) continue;
    if (t[k].kind != TokenKind::kWord || sentence::closed_class(t[k].text) != sentence::Closed::kNone ||
        verb_form(t, k) != VerbForm::kNone) {
      break;
    }
    const auto w = sentence::english_tags(t, k);
    if (w.is(lexicon::EnglishTag::kNoun)) {
      head = k;
      // A plural ends the compound ("today's kids play").
      if (w.is(lexicon::EnglishTag::kPlural)) break;
    } else if (!w.is(lexicon::EnglishTag::kAdjective) && !w.is(lexicon::EnglishTag::kGerund) &&
               !w.is(lexicon::EnglishTag::kAdverb) && !w.is(lexicon::EnglishTag::kPast) && w.tags != 0) {
      break;
    }
  }
  return head;
}

// Whether the "now" at k is said of what would be were a thing so: "would"
// before it in its sentence, after an "if" with a past ("if you were in a
// school yard you'd be pushing her down now").
bool what_would_be(const Tokens& t, std::size_t k) {
  bool would = false;
  for (std::size_t b = k; b-- > 0 && !t.ends_sentence(b);) {
    would = would || t.word(b, "would") || (t.word(b, "d") && b > 0 && apostrophe(t, b - 1));
    if (would && t.word(b, "if")) {
      for (std::size_t j = b + 1; j < b + 4 && j < k; ++j) {
        if (t.word_in(j, {"were", "was", "had", "did"})) return true;
      }
      return false;
    }
  }
  return false;
}

// Words that open a clause before "today" or "now" and leave it opening
// it ("but today, ...", "and even today").
bool opener(const Tokens& t, std::size_t k) {
  return t.word_in(k, {"but", "and", "yet", "even", "still", "so", "however", "though", "whereas", "while"});
}

// Whether the word at k opens its clause, after opening words only.
bool opens_clause(const Tokens& t, std::size_t k) {
  std::size_t b = k;
  while (b > 0 && opener(t, b - 1)) --b;
  return b == 0 || clause_break(t, b - 1);
}

}  // namespace

// "today" of these days: opening a clause that tells how things are
// ("Today, the building looks like...", "but today a worker earns..."),
// after "be" where a comparison or "what" opens its clause ("than they are
// today", "what it is today"), "in today's" a thing that is not held on a
// day ("in today's job market", not "in today's meeting"), "in the world
// today" or a place's ("in America today") in a clause about how things are,
// and the people of these days before what is said of them ("Many Germans
// today rightly feel"). A day the clause itself names stays ("Today is her
// birthday", "Today, the building was sold").
std::optional<Span> today_as_nowadays(const Tokens& t, std::size_t i, const Reference& ref) {
  if (!t.word(i, "today")) return std::nullopt;
  const bool possessive = apostrophe(t, i + 1) && t.joined(i + 1) && t.word(i + 2, "s");
  const std::size_t end = possessive ? i + 3 : i + 1;
  if (possessive) {
    // "today's kids", "in today's job market": the people or things of
    // these days, as the noun's sense tells, not what is held or had on the
    // day ("today's meeting", "today's paper", "today's lunch").
    if (!opens_clause(t, i) && (i == 0 || !t.word_in(i - 1, {"in", "of", "for", "among", "with", "to"}))) {
      return std::nullopt;
    }
    const auto head = head_noun(t, end);
    if (!head || sentence::noun_of_a_day(t, *head)) return std::nullopt;
    // What was done with it is the day's ("in today's class we decided
    // it", "today's game was fun"), as is a time said beside it.
    const Clause c = clause_with_its_verb(t, i);
    for (std::size_t k = *head + 1; k < c.to; ++k) {
      if (verb_form(t, k) == VerbForm::kPast ||
          (person(t, k - 1) && sentence::english_tags(t, k).is(lexicon::EnglishTag::kPast))) {
        return std::nullopt;
      }
    }
    if (names_a_time(t, c.from, c.to, i, end, ref)) return std::nullopt;
    return Span{i, end};
  }
  if (opens_clause(t, i)) {
    std::size_t after = end;
    // "Today is her birthday", "Today marks ...": the day is the subject.
    if (verb_form(t, after) != VerbForm::kNone) return std::nullopt;
    if (t.ch(after, ",")) ++after;
    // A phrase before the clause ("Today, to make matters worse, he ...",
    // "Today, after upgrades, many are ..."): the clause after it.
    while (after < t.size() && t.word_in(after, {"to", "after", "with", "despite", "thanks", "in", "for", "as"})) {
      const Clause phrase = clause_around(t, after);
      if (phrase.to >= t.size() || !t.ch(phrase.to, ",")) break;
      after = phrase.to + 1;
    }
    if (after >= t.size() || t.ends_sentence(after)) return std::nullopt;
    const Clause c = clause_with_its_verb(t, after);
    if (tells_how_things_are(t, after, c.to, true, ref)) return Span{i, end};
    return std::nullopt;
  }
  const Clause c = clause_around(t, i);
  // "cars built today are safer", "phones sold today are cheap": things of
  // a kind made or offered these days, before what is said of them.
  if (i >= 2 && sentence::english_tags(t, i - 2).is(lexicon::EnglishTag::kPlural) &&
      sentence::closed_class(t[i - 2].text) == sentence::Closed::kNone &&
      (sentence::english_tags(t, i - 1).is(lexicon::EnglishTag::kPast) || t.word(i - 1, "available")) &&
      verb_form(t, end) == VerbForm::kPresent) {
    return Span{i, end};
  }
  // "until today it is unclear", "till today, nobody knows": how things
  // still stand.
  if (i > 0 && t.word_in(i - 1, {"until", "till"})) {
    std::size_t after = end;
    if (t.ch(after, ",")) ++after;
    const Clause rest = clause_around(t, after);
    const auto f = finite_verb(t, after, rest.to);
    if (f && f->form == VerbForm::kPresent && sentence::verb_of_state(t, f->at) &&
        !names_a_time(t, after, rest.to, i, end, ref)) {
      return Span{i, end};
    }
  }
  // "Many Germans today rightly feel ...", "kids today are ...": the people
  // of these days, before what is said of them.
  if (i > c.from && t[i - 1].kind == TokenKind::kWord && t[i - 1].text.size() > 3 && t[i - 1].text.ends_with("s") &&
      !t[i - 1].text.ends_with("ss") && verb_form(t, i - 1) == VerbForm::kNone &&
      (verb_form(t, end) == VerbForm::kPresent ||
       (end < t.size() && t[end].kind == TokenKind::kWord && t[end].text.size() > 4 && t[end].text.ends_with("ly")))) {
    return Span{i, end};
  }
  // "in the world today", "in America today": at the end of its clause, or
  // before how things are there ("in the world today there are many").
  std::size_t k = i;
  if (k > c.from && (t.word(k - 1, "world") || capitalised_inside(t, k - 1))) --k;
  if (k < i && k > c.from && t.word(k - 1, "the")) --k;
  if (k < i && k > c.from && t.word(k - 1, "in")) {
    const bool no_verb = !finite_verb(t, c.from, i);
    const bool before_a_state =
        c.to != end && (t.word(end, "there") || tells_how_things_are(t, end, clause_around(t, end).to, false, ref));
    if ((c.to == end && (no_verb || tells_how_things_are(t, c.from, k - 1, false, ref))) || before_a_state) {
      return Span{i, end};
    }
  }
  if (c.to != end) return std::nullopt;
  // "than they are today", "the way it is today", "what it is today",
  // "than we do today".
  if (i > c.from && t.word_in(i - 1, {"is", "are", "s", "re", "am", "do", "does"})) {
    bool compared = c.from > 0 && t.word_in(c.from - 1, {"than", "as", "like"});
    for (std::size_t j = i - 1; j > c.from && j + 5 > i && !compared; --j) {
      compared = t.word_in(j - 1, {"what", "how", "as", "where", "who", "way", "than", "like"});
    }
    return compared ? std::optional<Span>(Span{i, end}) : std::nullopt;
  }
  return std::nullopt;
}

// "now", "right now" or "at the moment" of how things stand: opening a
// clause that tells a present state or habit ("right now only ext2
// qualifies", "at the moment the site is down"), or closing one whose
// subject is no person and whose verb is a form of be or have ("it is over
// now", "the site is down at the moment"); "at the moment" closing any
// clause of a present state ("we are busy at the moment"). Someone who is
// free, here or on their way now ("i'm free now") and an act done now
// ("the meeting starts now", "call me now") stay the moment.
std::optional<Span> now_as_a_state(const Tokens& t, std::size_t i, const Reference& ref) {
  std::size_t end = 0;
  bool moment = false;
  if (t.word(i, "right") && t.word(i + 1, "now")) {
    end = i + 2;
  } else if (t.word(i, "now") && !(i > 0 && t.word(i - 1, "right"))) {
    end = i + 1;
    if (closes_a_span(t, i)) return Span{i, end};
    // "between now and the trial": a span that starts now, no moment.
    if (i > 0 && t.word(i - 1, "between") && t.word(end, "and")) return Span{i, end};
  } else if (t.word(i, "at") && t.word(i + 1, "the") && t.word(i + 2, "moment") && !t.word(i + 3, "of")) {
    end = i + 3;
    moment = true;
  } else {
    return std::nullopt;
  }
  if (opens_clause(t, i)) {
    std::size_t after = end;
    // "now is good", "now works": the moment is the subject.
    if (!moment && verb_form(t, after) != VerbForm::kNone) return std::nullopt;
    // "Now if you want to vote no, ...", "Now when they drew near the
    // land, ...": "now" that turns the talk, before a clause it does not
    // time, or one that tells a story.
    if (!moment && (t.word_in(after, {"if", "when", "that", "as", "since", "although", "though", "because", "while",
                                      "whether", "unless"}) ||
                    (after + 1 < t.size() && sentence::holds_past(t, after, clause_around(t, after).to)))) {
      return Span{i, end};
    }
    if (t.ch(after, ",")) ++after;
    if (after >= t.size() || t.ends_sentence(after)) return std::nullopt;
    const Clause c = clause_with_its_verb(t, after);
    if (tells_how_things_are(t, after, c.to, true, ref)) return Span{i, end};
    // "at the moment we are busy", "right now i have no time", "at the
    // moment I use fetchmail": how the speaker is or what they do these
    // days, not an act done then ("right now i leave").
    const auto f = finite_verb(t, after, c.to);
    if (f && f->form == VerbForm::kPresent && !sentence::verb_of_an_act(t, f->at) && !person(t, f->at + 1)) {
      for (std::size_t k = after; k < c.to; ++k) {
        if (longest_english(t, k, ref)) return std::nullopt;
      }
      return Span{i, end};
    }
    return std::nullopt;
  }
  const Clause c = clause_around(t, i);
  // "my copy of the tree right now is full of changes": between a thing
  // and what is said of how it is.
  if (i > c.from && t.word_in(end, {"is", "are", "has", "have", "seems", "seem"}) &&
      verb_form(t, end) == VerbForm::kPresent && !finite_verb(t, c.from, i)) {
    bool someone = false, thing = false;
    for (std::size_t k = c.from; k < i && !someone; ++k) {
      // ("my copy of the tree": whose the thing is.)
      someone = person(t, k) || (speaker_or_listener(t, k) && !t.word_in(k, {"my", "our", "your"}));
      thing = thing || (t[k].kind == TokenKind::kWord && !opener(t, k) &&
                        !t.word_in(k, {"ok", "okay", "oh", "well", "yes", "yeah", "alright", "then"}));
    }
    // ("\"Now is the time": the moment is the subject.)
    if (thing && !someone) return Span{i, end};
  }
  // "all I need now is a break", "what we want right now is quiet": what
  // a state is of, named before what it is.
  if (i > c.from && t.word_in(end, {"is", "s"})) {
    const auto f = finite_verb(t, c.from, i);
    if (f && f->at + 1 == i && sentence::verb_of_state(t, f->at) && !t.word_in(f->at, {"is", "are", "am"})) {
      return Span{i, end};
    }
  }
  if (!clause_break(t, end) && !t.word_in(end, {"lol", "haha", "though", "tho", "anyway", "anyways"})) {
    return std::nullopt;
  }
  const auto f = finite_verb(t, c.from, i);
  // "if I were tagging them at all right now": a present not so, no moment.
  if (f && f->form == VerbForm::kPast && c.from > 0 && t.word(c.from - 1, "if") &&
      t.word_in(f->at, {"were", "was", "had", "did"})) {
    return Span{i, end};
  }
  if (what_would_be(t, i)) return Span{i, end};
  if (!f || (f->form != VerbForm::kPresent && f->form != VerbForm::kActing)) return std::nullopt;
  // A question asks for the moment ("what time is it now", "are you free
  // at the moment?").
  // (Only an auxiliary asks: "I think they are ..." tells.) "Why don't we
  // start right now" suggests an act.
  const bool auxiliary = sentence::closed_class(t[f->at].text) != sentence::Closed::kNone;
  if ((auxiliary && (person(t, f->at + 1) || t.word_in(f->at + 1, {"it", "there", "this", "that"}))) ||
      t.ch(end, "?") || t.word(c.from, "why")) {
    return std::nullopt;
  }
  // "what I'm needing right now": a state told in -ing is a state.
  const bool state_under_way = f->form == VerbForm::kActing && sentence::verb_of_state(t, f->at + 1);
  if (moment) {
    return f->form == VerbForm::kPresent || state_under_way ? std::optional<Span>(Span{i, end}) : std::nullopt;
  }
  if (state_under_way) return Span{i, end};
  if (f->form != VerbForm::kPresent) return std::nullopt;
  // A verb of state ("i need a break now", "it is over now"), or a thing's
  // habit ("digital out works great now", "the function now performs
  // checks"); not an event's act at its moment ("the meeting starts now").
  bool speaker_subject = false;
  for (std::size_t k = c.from; k < f->at; ++k) {
    speaker_subject = speaker_subject || speaker_or_listener(t, k) || person(t, k);
  }
  std::size_t subject = f->at;
  while (subject > c.from && adverb(t, subject - 1)) --subject;
  const bool event_subject = subject > c.from &&
                             sentence::closed_class(t[subject - 1].text) == sentence::Closed::kNone &&
                             sentence::noun_of_a_day(t, subject - 1);
  const bool habit = !speaker_subject && !event_subject && !sentence::verb_of_state(t, f->at) && f->at > c.from;
  if (!sentence::verb_of_state(t, f->at) && !habit) return std::nullopt;
  if (habit) return Span{i, end};
  // Someone or something that is here, home, free or on its way now
  // ("Raghav is here now", "i'm free now") is where or when they can be
  // met; how a person is ("im so full now", "it is over now") is a state.
  // A person's act told with "have" ("i have to go now") is the moment.
  // ("we are interested in right now": a preposition its adjective ends
  // on, no place.)
  const bool stranded = t.word(i - 1, "in") && i >= 2 &&
                        (sentence::english_tags(t, i - 2).is(lexicon::EnglishTag::kAdjective) ||
                         sentence::english_tags(t, i - 2).is(lexicon::EnglishTag::kPast));
  if (!stranded && t.word_in(i - 1, {"here",    "there",      "home",     "free",   "available", "ready", "online",
                                     "outside", "downstairs", "upstairs", "around", "awake",     "up",    "in",
                                     "way",     "back",       "on",       "off",    "out",       "over"}) &&
      !(t.word(i - 1, "over") && !person(t, f->at - 1) && f->at > c.from)) {
    return std::nullopt;
  }
  std::size_t s = f->at;
  while (s > c.from && apostrophe(t, s - 1)) --s;
  if (s == c.from && !t.word(f->at, "im")) return std::nullopt;
  const bool someone = t.word(f->at, "im") || (s > c.from && (person(t, s - 1) || speaker_or_listener(t, s - 1)));
  // A person's act told with "have" ("i have to go now", "i have a
  // meeting now") is the moment; what they have is a state ("I've loads of
  // time on my hands now").
  if (someone && f->at + 1 >= i) return std::nullopt;
  if (someone && t.word_in(f->at, {"has", "have", "ve"})) {
    std::size_t k = f->at + 1;
    while (k < i && sentence::closed_class(t[k].text) != sentence::Closed::kNone && !t.word(k, "to")) ++k;
    if (k >= i || t.word_in(k, {"to", "got"}) || sentence::had_taken_part_in(t, k, i)) return std::nullopt;
  }
  // What someone is about to do, or does ("i'm gonna call her now", "on my
  // way to tell her right now", "i'm leaving now"): the moment.
  for (std::size_t k = f->at + 1; k < i && someone; ++k) {
    if (t.word_in(k, {"to", "gonna", "going", "about", "wanna", "gotta"}) ||
        (t[k].kind == TokenKind::kWord && t[k].text.size() > 4 && t[k].text.ends_with("ing") &&
         !sentence::verb_of_state(t, k))) {
      return std::nullopt;
    }
  }
  return Span{i, end};
}

}  // namespace vantorel::temporal::nl::no_time
