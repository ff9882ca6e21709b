#pragma once
// The sentence as read: a text split into sentences and clauses, each word
// with its part of speech, and the tense each time of the text is said in.
// The readers of the date parser never guess a tense: the parser asks this
// room which way a time is read (nl::Direction) and tells the readers.
//
// English: words are tagged from the WordNet word table (lexicon/english.h:
// every verb with its forms, so "arrives", "ships", "opens" are third-person
// presents and "delayed", "hit", "got" pasts wherever they stand) and a
// small closed table of the words WordNet does not hold (pronouns,
// determiners, auxiliaries and modals, prepositions, conjunctions:
// english_words.h). A word that is both noun and verb is decided by its
// place. A clause's tense is that of its finite verb: a participle after
// its noun ("claims filed by tuesday will be paid") is none.
//
// Chinese: words come from the jieba lexicon's segmentation, so 了 inside a
// word (了解, 为了) is no aspect marker; 了, 过, 已经, 刚, 是…的 mark the past
// of their clause, 要, 会, 将, 打算, 准备 its future. The dictionary's parts of
// speech find the markers it joins to their verb (看过, 吃过饭), the verb
// before 是…的's 的 and after 没; 那天 after a day is a story's day where its
// clause tells what happened.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "lexicon/english.h"
#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl::sentence {

enum class Tense : std::uint8_t { kNone, kPast, kPresent, kComing };

// What the word table says of the word at token k: its tags and its verb's
// base form. A word in -ed the table does not hold that is made from a
// noun it holds ("texted", "emailed", "zoomed") is that verb's past.
lexicon::EnglishWord english_tags(const Tokens& t, std::size_t k);

// The tense the word at token k gives as a finite verb where it stands, for
// a rule that asks of one word before the text is read as times: a past
// form of be, have or do or of any verb of the word table ("was", "went",
// "delayed", "texted"), unless it describes a thing after a determiner ("the
// printed tickets") or after a present be ("we are closed"), is written as
// a label ("booked:") or arranges a time ("moved", "booked"); a present be,
// have or do; a modal of what is to come. Open-class presents need their
// subject, which only Tenses reads: they are kNone here.
Tense word_tense(const Tokens& t, std::size_t k);

// Whether a verb of tokens [from, to) tells of the past (word_tense) and no
// word of what is to come (tomorrow, next, tonight) is said there: a part
// of the day, or a span, said in such words is the story's ("they ran all
// night", "six months later she came").
bool holds_past(const Tokens& t, std::size_t from, std::size_t to);

// A clause: tokens [from, to), in sentence `sentence` (counted from 0).
struct Clause {
  std::size_t from = 0;
  std::size_t to = 0;
  std::size_t sentence = 0;
};

// The tenses of one text's times. Built once per reading of the text from
// its tokens and the spans the grammar read as times (their words are no
// verbs: "may", "march", "sat"); cheap: one pass over the tokens.
class Tenses {
 public:
  // `times`: the token spans [first, end) read as times, in text order.
  Tenses(const Tokens& tokens, const std::vector<std::pair<std::size_t, std::size_t>>& times, bool english);

  // Whether the time at tokens [first, end) is told of the past: its
  // clause's verb that governs it (the nearest before it in the clause,
  // else after it; a clause with no verb takes its neighbour's) is past,
  // and the time is not what a past act arranged ("booked the court for
  // friday", "moved it to 4"), was for or about ("emailed him about
  // friday"), nor said with a word of what is to come (next, tomorrow).
  bool past(std::size_t first, std::size_t end) const;

  // Whether the time at tokens [first, end) is told in a perfective that
  // may look ahead as well as back (Chinese 了 alone: 12月11号就寄了, 大年初五
  // 我们就回上海了): of its last and its coming occurrence, the nearer is meant.
  bool perfective(std::size_t first, std::size_t end) const;

  // Whether the sentence holding tokens [first, end) tells of the past and
  // says nothing to come: a part of the day said alone there is the
  // story's ("they ran all night"), no time.
  bool sentence_past(std::size_t first, std::size_t end) const;

  const std::vector<Clause>& clauses() const { return clauses_; }

 private:
  // What a word of a clause is, as this room reads it.
  struct Verb {
    std::size_t at = 0;
    Tense tense = Tense::kNone;
    // The verb names a time it arranges or means, in any tense ("booked",
    // "moved", "was going to").
    bool arranges = false;
    // A verb of saying ("said"): the day right after it is when it was said.
    bool says = false;
    // Said by a speaker of the talk ("we said friday", "you said thursday"):
    // what was said is the plan.
    bool by_speaker = false;
    // The last word of its group ("was delayed": "delayed").
    std::size_t last = 0;
  };

  const Clause& clause_at(std::size_t k) const;
  // Whether token k says a time to come ("tomorrow", "next").
  bool to_come(std::size_t k) const;
  // The verb that governs tokens [first, end), or nothing.
  const Verb* governing(std::size_t first, std::size_t end) const;
  Tense english_tense(std::size_t first, std::size_t end) const;
  Tense chinese_tense(std::size_t first, std::size_t end) const;
  void read_english();
  void read_chinese();
  bool in_time(std::size_t k) const { return k < time_.size() && time_[k]; }

  const Tokens& t_;
  bool english_;
  std::vector<bool> time_;
  std::vector<Clause> clauses_;
  std::vector<std::size_t> clause_of_;
  std::vector<Verb> verbs_;  // in text order
  // Chinese: each clause's tense from its markers, and whether its past is
  // only a perfective 了.
  std::vector<Tense> clause_tense_;
  std::vector<bool> clause_perfective_;
  // Chinese: whether a time stands before or after 的 (周四晚上八点半的电影票,
  // 刚才说的三点): what a thing is for or what was said, not when.
  std::vector<bool> by_de_;
};

}  // namespace vantorel::temporal::nl::sentence
