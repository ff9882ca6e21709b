// Sentences, clauses and the tense of each time; see tense.h.

#include "temporal/nl/sentence/tense.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "lexicon/dictionary.h"
#include "lexicon/english.h"
#include "lexicon/segmenter.h"
#include "temporal/nl/english/words.h"
#include "temporal/nl/rules.h"
#include "temporal/nl/sentence/english_words.h"

namespace vantorel::temporal::nl::sentence {

using english::english_word_class;
using english::kWeekdays;
using english::lookup;

namespace {

using lexicon::EnglishTag;

bool apostrophe(const Tokens& t, std::size_t k) { return t.ch(k, "'") || t.ch(k, "’"); }

// A comma or semicolon in either script, not inside a number ("1,000").
bool clause_mark(const Tokens& t, std::size_t k) {
  for (std::string_view mark : {",", "，", ";", "；", "、", "&", "(", ")", ":", "—", "–"}) {
    if (!t.ch(k, mark)) continue;
    const bool in_number = k > 0 && k + 1 < t.size() && t.joined(k) && t.joined(k + 1) &&
                           t[k - 1].kind == TokenKind::kDigits && t[k + 1].kind == TokenKind::kDigits;
    return !in_number;
  }
  return false;
}

// Whether the word at k is written as a label, not said as a verb: followed
// by a colon, an exclamation mark or a dash ("booked:", "noted!",
// "confirmed -"), or opening its sentence before a comma ("Confirmed, thu
// 10am").
bool label_word(const Tokens& t, std::size_t k) {
  if (t.ch(k + 1, ":") || t.ch(k + 1, "!") || t.ch(k + 1, "-") || t.ch(k + 1, "–")) return true;
  return (k == 0 || t.ends_sentence(k - 1)) && t.ch(k + 1, ",");
}

lexicon::EnglishWord word_at(const Tokens& t, std::size_t k) {
  // A word set aside as something else (a name's "called") is no word of
  // the sentence's own.
  if (k >= t.size() || t[k].kind != TokenKind::kWord || t[k].no_time) return {};
  return lexicon::english_word(t[k].text);
}

Closed closed_at(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord) return Closed::kNone;
  return closed_class(t[k].text);
}

// Whether the participle at k, the last of a perfect's group, tells of the
// past: "have got" is how things stand ("i've got a meeting on friday",
// "they've got boston covered on the 21st").
bool tells_of_the_past(const Tokens& t, std::size_t k) {
  return word_at(t, k).is(EnglishTag::kPast | EnglishTag::kOwnPast) && !t.word(k, "got");
}

// The part of speech the Chinese dictionary gives `word` ("v" a verb, "vq"
// and "vg" verbs too, "uj" the particle 的, "y" a sentence particle ...);
// empty for a word it does not hold.
std::string_view chinese_tag(std::string_view word) {
  const lexicon::Dictionary& dict = lexicon::Dictionary::embedded();
  const auto i = dict.find(word);
  return i ? dict.tag(*i) : std::string_view{};
}

bool chinese_verb(std::string_view word) {
  const std::string_view tag = chinese_tag(word);
  return tag == "v" || tag == "vq" || tag == "vg";
}

// The aspect marker a dictionary word holds after its verb, as the
// segmentation hides it: 看过, 去过, 吃过饭 hold 过, 算了, 见了面 了 (a verb of
// the dictionary, then the marker, then nothing or a noun the marker does not
// make a word with). Not a word the dictionary gives another part of speech
// (通过, 经过 prepositions, 不过 a conjunction, 难过 an adjective), not a
// potential form (信得过, 受不了), nor 过 carried on by 来 or 去 (走过来,
// "come over"), nor a word whose rest is a word with the marker (处理过程).
std::string_view aspect_inside(std::string_view word) {
  constexpr std::size_t kCharacter = 3;  // the markers' UTF-8 length
  if (word.size() < 2 * kCharacter) return {};
  // A verb, or a set phrase made of one (吃过饭 "l", 见了面).
  if (const std::string_view tag = chinese_tag(word); !chinese_verb(word) && tag != "l" && tag != "i") return {};
  for (std::string_view mark : {std::string_view("过"), std::string_view("了")}) {
    for (std::size_t at = word.find(mark, 1); at != std::string_view::npos; at = word.find(mark, at + 1)) {
      const std::string_view stem = word.substr(0, at);
      const std::string_view rest = word.substr(at + kCharacter);
      if (stem.ends_with("不") || stem.ends_with("得") || !chinese_verb(stem)) continue;
      if (!rest.empty()) {
        if (rest.starts_with("来") || rest.starts_with("去") || !chinese_tag(rest).starts_with("n")) continue;
        if (!chinese_tag(word.substr(at)).empty()) continue;
      }
      return mark;
    }
  }
  return {};
}

// A word that denies or forbids what follows (不, 不要, 别, 千万别, 勿, 莫).
bool forbids(std::string_view word) {
  return word.starts_with("不") || word.starts_with("别") || word.ends_with("别") || word == "勿" || word == "莫" ||
         word == "甭";
}

// The verbs that make a plan for a day: what they say, done or not, is
// of the day to come (周五没安排, 周五打算去).
bool plans(std::string_view word) {
  for (std::string_view w : {"安排", "打算", "准备", "计划", "约", "约好", "定", "决定", "预约", "预订", "订"}) {
    if (w == word) return true;
  }
  return false;
}

}  // namespace

lexicon::EnglishWord english_tags(const Tokens& t, std::size_t k) {
  auto w = word_at(t, k);
  // A verb made from a noun that WordNet does not hold as a verb
  // ("texted", "emailed", "zoomed"): a past.
  if (w.tags == 0 && k < t.size() && t[k].kind == TokenKind::kWord && !t[k].no_time && t[k].text.size() > 4 &&
      t[k].text.ends_with("ed")) {
    const std::string_view text = t[k].text;
    for (std::size_t cut : {2, 1, 3}) {
      const std::string_view stem = text.substr(0, text.size() - cut);
      const bool doubled = cut == 3 && stem.size() > 1 && text[stem.size()] == stem.back();
      if (cut == 3 && !doubled) continue;
      if (lexicon::english_word(stem).is(EnglishTag::kNoun)) {
        w.tags = EnglishTag::kPast;
        break;
      }
    }
  }
  return w;
}

Tense word_tense(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord || t[k].no_time) return Tense::kNone;
  // The half of a clock ("8 am"), not the verb.
  if (t.word(k, "am") && k > 0 && t[k - 1].kind == TokenKind::kDigits) return Tense::kNone;
  // "won't": will not.
  if (t.word(k, "won") && apostrophe(t, k + 1) && t.word(k + 2, "t")) return Tense::kComing;
  switch (closed_class(t[k].text)) {
    case Closed::kAuxPast:
      // "was thinking", "were hoping to": what was meant is still to come.
      if (const auto next = word_at(t, k + 1); next.is(EnglishTag::kGerund) && intends(next.lemma)) {
        return Tense::kComing;
      }
      return label_word(t, k) ? Tense::kNone : Tense::kPast;
    case Closed::kAuxPresent: return Tense::kPresent;
    case Closed::kAuxComing: return Tense::kComing;
    case Closed::kNone: break;
    default: return Tense::kNone;
  }
  const auto w = english_tags(t, k);
  if (!w.is(EnglishTag::kPast) || label_word(t, k) || arranges(w.lemma)) return Tense::kNone;
  // After a determiner it describes a thing ("the printed tickets"); after
  // a present be, how things are ("we are closed", "we're short staffed").
  if (k > 0 && closed_at(t, k - 1) == Closed::kDeterminer) return Tense::kNone;
  // A past that is as much a noun, after a noun no determiner opened, is
  // that noun's compound ("booster shot in 3 weeks"), as Tenses reads it.
  if (w.is(EnglishTag::kNounish) && k > 0 && closed_at(t, k - 1) == Closed::kNone &&
      word_at(t, k - 1).is(EnglishTag::kNoun) && !(k > 1 && closed_at(t, k - 2) == Closed::kDeterminer)) {
    return Tense::kNone;
  }
  for (std::size_t back = 1; back <= 2 && back <= k; ++back) {
    if (t.word_in(k - back, {"is", "are", "am", "re", "be", "been", "being", "get", "gets", "s", "m"})) {
      return Tense::kNone;
    }
  }
  // A word the date grammar reads as a day ("sat", "wed") is no verb.
  if (english_word_class(t, k) == WordClass::kTimeWord) return Tense::kNone;
  return Tense::kPast;
}

bool holds_past(const Tokens& t, std::size_t from, std::size_t to) {
  to = std::min(to, t.size());
  bool past = false;
  for (std::size_t k = from; k < to; ++k) {
    if (closed_at(t, k) == Closed::kToCome && !(t.word(k, "next") && t.word(k + 1, "to"))) return false;
    past = past || word_tense(t, k) == Tense::kPast;
  }
  return past;
}

Tenses::Tenses(const Tokens& tokens, const std::vector<std::pair<std::size_t, std::size_t>>& times, bool english)
    : t_(tokens), english_(english), time_(tokens.size(), false), clause_of_(tokens.size(), 0) {
  for (const auto& [first, end] : times) {
    for (std::size_t k = first; k < end && k < time_.size(); ++k) time_[k] = true;
  }
  if (english_) {
    read_english();
  } else {
    read_chinese();
  }
}

bool Tenses::to_come(std::size_t k) const {
  // "next to her" is a place.
  return closed_at(t_, k) == Closed::kToCome && !(t_.word(k, "next") && t_.word(k + 1, "to"));
}

const Clause& Tenses::clause_at(std::size_t k) const { return clauses_[clause_of_[std::min(k, t_.size() - 1)]]; }

namespace {

// Closes the clauses as a reader finds their ends: the tokens since the last
// end, up to `to`, are a clause of the sentence being read.
class ClauseEnds {
 public:
  ClauseEnds(std::vector<Clause>& clauses, std::vector<std::size_t>& clause_of)
      : clauses_(clauses), clause_of_(clause_of) {}
  void operator()(std::size_t to, bool sentence_ends) {
    if (to > from_) {
      clauses_.push_back(Clause{from_, to, sentence_});
      for (std::size_t k = from_; k < to; ++k) clause_of_[k] = clauses_.size() - 1;
      from_ = to;
    }
    if (sentence_ends) ++sentence_;
  }

 private:
  std::vector<Clause>& clauses_;
  std::vector<std::size_t>& clause_of_;
  std::size_t from_ = 0;
  std::size_t sentence_ = 0;
};

}  // namespace

// Sentences end at a full stop, a question or exclamation mark; clauses
// also at a comma, a semicolon, a dash or a bracket, and before a
// conjunction ("and", "but", "because", "while", "which", "when") or a
// "that" that opens one ("i heard that we meet friday", not "that friday").
// Then each clause's verbs: an auxiliary or modal with the verbs of its
// group ("will be considered", "was going to call", "had met"), a past form
// after its subject or opening the clause, a third-person present after its
// subject, a base after a pronoun. A word after a determiner or an adjective
// is a noun or an adjective ("the ships", "the printed tickets"); one after
// a preposition is its object; a past form after a noun with a finite verb
// later in its clause is a participle that describes the noun
// ("submissions received by january 8 will be considered").
void Tenses::read_english() {
  ClauseEnds close(clauses_, clause_of_);
  for (std::size_t k = 0; k < t_.size(); ++k) {
    if (t_.ends_sentence(k)) {
      close(k + 1, true);
      continue;
    }
    if (clause_mark(t_, k)) {
      close(k + 1, false);
      continue;
    }
    if (in_time(k) || t_[k].kind != TokenKind::kWord) continue;
    const Closed c = closed_class(t_[k].text);
    bool opens = c == Closed::kConjunction;
    if (t_.word(k, "that")) {
      const auto next = word_at(t_, k + 1);
      // "that the plan would": no determiner stands before another.
      opens = closed_at(t_, k + 1) == Closed::kSubject || closed_at(t_, k + 1) == Closed::kDeterminer ||
              next.is(EnglishTag::kPast | EnglishTag::kThirdPerson);
    }
    if (opens) close(k, false);
  }
  close(t_.size(), true);
  if (clauses_.empty()) clauses_.push_back(Clause{0, 0, 0});

  for (const Clause& clause : clauses_) {
    // What the word before stands for.
    enum class Before : std::uint8_t { kStart, kSubject, kThirdSubject, kNoun, kDeterminer, kAdjective, kVerb, kOther };
    Before before = Before::kStart;
    // Whether a finite verb stands after token k in the clause (an
    // auxiliary or a present or past verb after its noun).
    auto finite_after = [&](std::size_t k) {
      for (std::size_t j = k + 1; j < clause.to; ++j) {
        if (in_time(j)) continue;
        const Closed c = closed_at(t_, j);
        if (c == Closed::kAuxPast || c == Closed::kAuxPresent || c == Closed::kAuxComing) return true;
        // A contraction; "'s" after a noun is its possessive ("in eBay's
        // acquisition").
        if (apostrophe(t_, j) && t_.word_in(j + 1, {"re", "m", "ll", "d", "ve"})) return true;
        if (apostrophe(t_, j) && t_.word(j + 1, "s") && j > 0 &&
            (closed_at(t_, j - 1) == Closed::kSubject || t_.word_in(j - 1, {"that", "what", "who", "here", "let"}))) {
          return true;
        }
        // A present verb after the time or the noun ("... by friday get
        // priority").
        const auto w = word_at(t_, j);
        if (c == Closed::kNone && j > k + 1 && w.is(EnglishTag::kMostlyVerb | EnglishTag::kThirdPerson) &&
            !w.is(EnglishTag::kPlural) && (in_time(j - 1) || t_[j - 1].kind == TokenKind::kDigits)) {
          return true;
        }
      }
      return false;
    };
    // The verbs of a group after an auxiliary at k: their last one, and the
    // index past the group.
    auto group = [&](std::size_t k) {
      std::size_t last = k, j = k + 1;
      while (j < clause.to && !in_time(j)) {
        const Closed c = closed_at(t_, j);
        const auto w = word_at(t_, j);
        if (c == Closed::kNot || (apostrophe(t_, j) && t_.word(j + 1, "t"))) {
          j += c == Closed::kNot ? 1 : 2;
          continue;
        }
        // An adverb that is nothing else stands inside the group ("are
        // automatically processed").
        if (c == Closed::kNone && w.tags == EnglishTag::kAdverb) {
          ++j;
          continue;
        }
        if (t_.word_in(j, {"be", "been", "being", "get", "got", "gotten", "getting", "have"}) ||
            (c == Closed::kNone && w.is(EnglishTag::kPast | EnglishTag::kGerund | EnglishTag::kVerb))) {
          last = j;
          ++j;
          continue;
        }
        break;
      }
      return std::pair<std::size_t, std::size_t>{last, j};
    };
    // The subject last named: a speaker of the talk or another.
    bool speaker = false;
    // Whether the noun phrase last read opened with a determiner, and
    // whether that determiner stood right after a verb.
    bool determined = false;
    bool object_phrase = false;
    auto add = [&](std::size_t at, Tense tense, std::string_view lemma, std::size_t last = 0) {
      if (label_word(t_, at)) return;
      verbs_.push_back(Verb{at, tense, arranges(lemma), says(lemma), speaker, std::max(at, last)});
    };
    // Whether an auxiliary stood before in the clause ("will he turn 3").
    bool aux_before = false;
    for (std::size_t k = clause.from; k < clause.to;) {
      const Closed aux = closed_at(t_, k);
      bool auxiliary = aux == Closed::kAuxPast || aux == Closed::kAuxPresent || aux == Closed::kAuxComing;
      // Inside a time only a be a rule read with it is a verb ("breakfast
      // was at 8"), not "8 am" nor "may".
      if (in_time(k)) auxiliary = t_.word_in(k, {"was", "were", "is", "are"});
      if (in_time(k) && !auxiliary) {
        before = Before::kNoun;
        ++k;
        continue;
      }
      if (t_[k].kind == TokenKind::kDigits) {
        before = Before::kNoun;
        ++k;
        continue;
      }
      if (t_[k].kind != TokenKind::kWord) {
        // A contraction: "it's", "we're", "i'm", "i've", "they'll", "i'd".
        if (apostrophe(t_, k) && k + 1 < clause.to && t_[k + 1].kind == TokenKind::kWord && k > 0 &&
            t_[k - 1].kind == TokenKind::kWord) {
          const std::string_view c = t_[k + 1].text;
          const Closed owner = closed_at(t_, k - 1);
          const bool subject = owner == Closed::kSubject || t_.word_in(k - 1, {"that", "what", "who", "here"});
          Tense tense = Tense::kNone;
          if (c == "ll") {
            tense = Tense::kComing;
          } else if (c == "re" || c == "m") {
            tense = Tense::kPresent;
          } else if (c == "ve") {
            tense = Tense::kPresent;
          } else if (c == "d") {
            tense = Tense::kComing;
          } else if (c == "s" && (subject || t_.word(k - 1, "let"))) {
            tense = t_.word(k - 1, "let") ? Tense::kComing : Tense::kPresent;
          }
          if (tense != Tense::kNone) {
            const auto [last, next] = group(k + 1);
            const auto lw = word_at(t_, last);
            // "i'd met", "we've met": a past perfect or a perfect.
            if ((c == "d" || c == "ve") && last != k + 1 && tells_of_the_past(t_, last)) tense = Tense::kPast;
            if (c == "s" && last != k + 1 && lw.is(EnglishTag::kPast) && !subject) tense = Tense::kPast;
            add(k + 1, tense, lw.lemma, last);
            before = Before::kVerb;
            k = next;
            continue;
          }
          k += 2;
          continue;
        }
        before = Before::kOther;
        ++k;
        continue;
      }
      Closed c = closed_class(t_[k].text);
      // "won't": will not.
      if (t_.word(k, "won") && apostrophe(t_, k + 1) && t_.word(k + 2, "t")) c = Closed::kAuxComing;
      // "to be given", "to have": what is to be done.
      if (before == Before::kOther && k > 0 && t_.word(k - 1, "to") && t_.word_in(k, {"be", "have"})) {
        const auto [last, next] = group(k);
        add(k, Tense::kComing, word_at(t_, last).lemma, last);
        before = Before::kVerb;
        k = next;
        continue;
      }
      // After a preposition an auxiliary's spelling is a name ("call with
      // had").
      // So is one right after a verb that takes an object ("call had at 2").
      const bool after_act = before == Before::kVerb && k > 0 && closed_at(t_, k - 1) == Closed::kNone &&
                             word_at(t_, k - 1).is(EnglishTag::kMostlyVerb);
      if ((before == Before::kOther || after_act) && auxiliary) c = Closed::kObject;
      if (c == Closed::kAuxPast || c == Closed::kAuxPresent || c == Closed::kAuxComing) aux_before = true;
      switch (c) {
        case Closed::kAuxPast:
        case Closed::kAuxPresent:
        case Closed::kAuxComing: {
          const auto [last, next] = group(k);
          const auto lw = word_at(t_, last);
          Tense tense = c == Closed::kAuxPast      ? Tense::kPast
                        : c == Closed::kAuxPresent ? Tense::kPresent
                                                   : Tense::kComing;
          // "was going to call", "were hoping to", "was supposed to": a
          // past that means what was to come.
          if (c == Closed::kAuxPast && last != k &&
              (t_.word_in(last, {"supposed", "about"}) || (lw.is(EnglishTag::kGerund) && intends(lw.lemma)))) {
            tense = Tense::kComing;
          }
          // "has met", "have sent": a perfect tells of the past; so does one
          // after a modal ("must have adopted", "could have called"), save
          // one still to come ("will have finished").
          bool have_in_group = false;
          for (std::size_t j = k + 1; j < last; ++j) have_in_group = have_in_group || t_.word(j, "have");
          const bool perfect = t_.word_in(k, {"has", "have", "ive", "hasn", "haven"}) ||
                               (have_in_group && !t_.word_in(k, {"will", "shall", "wo"}));
          if (perfect && last != k && tells_of_the_past(t_, last)) tense = Tense::kPast;
          // "let's": a proposal.
          add(k, tense, last != k ? lw.lemma : std::string_view(), last);
          before = Before::kVerb;
          k = next;
          continue;
        }
        case Closed::kSubject:
          // "it" right after a verb is its object ("drop it round on
          // thursday", "going to take it back"), no subject of the word
          // after; "you" there may be one ("let you know").
          if (t_.word(k, "it") && (before == Before::kVerb ||
                                   (k >= 2 && t_.word(k - 2, "to") && word_at(t_, k - 1).is(EnglishTag::kVerb)))) {
            before = Before::kNoun;
            break;
          }
          before = t_.word_in(k, {"he", "she", "it", "someone", "somebody", "everyone", "everybody", "nobody"})
                       ? Before::kThirdSubject
                       : Before::kSubject;
          speaker = t_.word_in(k, {"i", "we", "you", "u"});
          break;
        case Closed::kObject: before = Before::kNoun; break;
        case Closed::kDeterminer:
          before = Before::kDeterminer;
          determined = true;
          // The phrase is a verb's object ("getting my flu shot").
          object_phrase = k > clause.from && closed_at(t_, k - 1) == Closed::kNone &&
                          word_at(t_, k - 1).is(EnglishTag::kGerund | EnglishTag::kVerb | EnglishTag::kPast |
                                                EnglishTag::kThirdPerson);
          break;
        case Closed::kPreposition:
        case Closed::kToCome: before = Before::kOther; break;
        case Closed::kConjunction: before = Before::kStart; break;
        case Closed::kNot: break;
        case Closed::kNone: {
          if (t_.word(k, "that")) {
            // Opening its clause before a verb it is the verb's subject ("the
            // ones that brought me in in june"); else a determiner.
            before = k == clause.from ? Before::kThirdSubject : Before::kDeterminer;
            break;
          }
          // A word the date grammar reads as a day ("Sat Jan 30", "wed
          // 9/6") is no verb, as word_tense says.
          if (english_word_class(t_, k) == WordClass::kTimeWord) {
            before = Before::kNoun;
            break;
          }
          const auto w = english_tags(t_, k);
          // A capitalised word inside a sentence is a name ("United
          // States", "Tower proposed").
          const bool sentence_start = k == 0 || t_.ends_sentence(k - 1) || t_[k - 1].kind == TokenKind::kChar;
          if (t_[k].capital && !sentence_start && !w.is(EnglishTag::kPast)) {
            before = Before::kNoun;
            determined = false;
            speaker = false;
            break;
          }
          const bool in_phrase = before == Before::kDeterminer || before == Before::kAdjective;
          const bool after_subject = before == Before::kSubject || before == Before::kThirdSubject;
          const bool opening = before == Before::kStart;
          if (in_phrase) {
            // "the printed tickets", "our booked slot", "the ships".
            before = w.is(EnglishTag::kAdjective | EnglishTag::kPast) && !w.is(EnglishTag::kNoun) ? Before::kAdjective
                                                                                                  : Before::kNoun;
            if (w.tags == 0 || w.is(EnglishTag::kNoun)) before = Before::kNoun;
            break;
          }
          if (before == Before::kOther) {
            before = Before::kNoun;
            determined = false;
            break;
          }
          // After a verb a past form is its object ("call jarred"), save
          // after get ("got moved to 4").
          const bool after_get = before == Before::kVerb && k > 0 && word_at(t_, k - 1).lemma == "get";
          if (w.is(EnglishTag::kPast) && (after_subject || opening || before == Before::kNoun || after_get)) {
            // A participle describing its noun, before the clause's own
            // verb; a noun after a noun ("booster shot", "a time set").
            // A count's state ("2 tickets left", "3 days gone").
            // A count's state has no object after it ("2 states joined the
            // union" is a verb).
            const Closed after_it = closed_at(t_, k + 1);
            const bool counted = k >= 2 && t_[k - 2].kind == TokenKind::kDigits && !in_time(k - 2) && !in_time(k - 1) &&
                                 after_it != Closed::kDeterminer && after_it != Closed::kObject;
            // A past as much a noun after the object of the clause's verb is
            // that object's compound ("i need a booster shot on friday").
            const bool verb_before = (!verbs_.empty() && verbs_.back().at >= clause.from) || object_phrase;
            // A participle that describes its noun is passive: it takes no
            // object. One followed by its object is the clause's verb ("a
            // study released on friday said the haze is spreading",
            // "officers on thursday seized a man who was armed").
            const bool takes_object =
                !in_time(k + 1) && (after_it == Closed::kDeterminer || after_it == Closed::kObject);
            // After the object of have, get, want or need it tells the
            // object's state ("they've got boston covered on the 21st",
            // "i need the car fixed by friday").
            const bool object_state = verb_before && !verbs_.empty() && verbs_.back().at >= clause.from && [&] {
              const std::string_view l = word_at(t_, verbs_.back().last).lemma;
              return l == "have" || l == "get" || l == "want" || l == "need";
            }();
            if (before == Before::kNoun &&
                (object_state || (!takes_object && (finite_after(k) || counted ||
                                                    (w.is(EnglishTag::kNounish) && (!determined || verb_before)))))) {
              before = Before::kNoun;
              break;
            }
            add(k, Tense::kPast, w.lemma);
            before = Before::kVerb;
            break;
          }
          const bool after_number = k > 0 && t_[k - 1].kind == TokenKind::kDigits;
          // A plural before a past that is no noun is that past's subject
          // ("shares rose on friday", "prices fell").
          // ("officers on thursday seized a man": the time said between).
          std::size_t after_time = k + 1;
          while (after_time < clause.to && in_time(after_time)) ++after_time;
          const auto next_tags =
              closed_at(t_, after_time) == Closed::kNone ? word_at(t_, after_time) : lexicon::EnglishWord{};
          const bool subject_of_past = w.is(EnglishTag::kPlural) && next_tags.is(EnglishTag::kPast) &&
                                       !next_tags.is(EnglishTag::kNounish) && after_time < clause.to;
          if (w.is(EnglishTag::kThirdPerson) && (after_subject || before == Before::kNoun) &&
              !(after_number && w.is(EnglishTag::kPlural)) && !subject_of_past) {
            add(k, Tense::kPresent, w.lemma);
            before = Before::kVerb;
            break;
          }
          // A verb after its subject in a question belongs to the
          // auxiliary before them ("will he turn 3 on friday").
          if (w.is(EnglishTag::kVerb) && after_subject && aux_before) {
            before = Before::kVerb;
            break;
          }
          if (w.is(EnglishTag::kVerb) && after_subject) {
            // After he, she or it a bare verb is no present ("it burst");
            // a verb that is its own past is past after any subject ("we hit
            // traffic").
            const bool past = before == Before::kThirdSubject || w.is(EnglishTag::kOwnPast);
            add(k, past ? Tense::kPast : Tense::kPresent, w.lemma);
            before = Before::kVerb;
            break;
          }
          // Right after a time it is the time's noun ("friday forecast for
          // fy27") unless its object follows ("police on friday hit the car").
          const Closed object_after = closed_at(t_, k + 1);
          const bool after_a_time = k > 0 && in_time(k - 1);
          if (w.is(EnglishTag::kOwnPast) && before == Before::kNoun && !finite_after(k) &&
              (!after_a_time || object_after == Closed::kDeterminer || object_after == Closed::kObject)) {
            add(k, Tense::kPast, w.lemma);
            before = Before::kVerb;
            break;
          }
          // Not a noun that is the subject of the auxiliary after it
          // ("breakfast was at 8", "lunch is at 1").
          const Closed next = closed_at(t_, after_time);
          const auto next_word = next == Closed::kNone ? word_at(t_, after_time) : lexicon::EnglishWord{};
          // A verb form followed by its object is a verb whatever else it
          // may be ("police on friday sent the report").
          const Closed after_next = closed_at(t_, after_time + 1);
          const bool next_takes_object = after_next == Closed::kDeterminer || after_next == Closed::kObject;
          const bool subject_of_next =
              ((next == Closed::kAuxPast || next == Closed::kAuxPresent || next == Closed::kAuxComing) &&
               !w.is(EnglishTag::kMostlyVerb)) ||
              (next_word.is(EnglishTag::kPast | EnglishTag::kOwnPast | EnglishTag::kThirdPerson) &&
               (!next_word.is(EnglishTag::kNoun) || next_takes_object) && !w.is(EnglishTag::kMostlyVerb));
          if (w.is(EnglishTag::kVerb) && opening && !subject_of_next) {
            // An order or a plan with its subject left out: "call me monday".
            add(k, Tense::kPresent, w.lemma);
            before = Before::kVerb;
            break;
          }
          if (before != Before::kNoun) determined = false;
          before = w.is(EnglishTag::kAdjective) && !w.is(EnglishTag::kNoun) ? Before::kAdjective : Before::kNoun;
          if (before == Before::kNoun) speaker = false;
          break;
        }
      }
      ++k;
    }
  }
  // A clause opened by "and" or "or" joins the one before where either has
  // no verb: the words were joined, not clauses ("i met her and her sister
  // on friday", "at midday the prince and his men came").
  auto has_verb = [&](const Clause& c) {
    return std::any_of(verbs_.begin(), verbs_.end(), [&](const Verb& v) { return v.at >= c.from && v.at < c.to; });
  };
  std::vector<Clause> joined;
  for (const Clause& c : clauses_) {
    if (!joined.empty() && joined.back().sentence == c.sentence && t_.word_in(c.from, {"and", "or"}) &&
        (!has_verb(c) || !has_verb(joined.back()))) {
      joined.back().to = c.to;
    } else {
      joined.push_back(c);
    }
  }
  clauses_ = std::move(joined);
  for (std::size_t c = 0; c < clauses_.size(); ++c) {
    for (std::size_t k = clauses_[c].from; k < clauses_[c].to && k < clause_of_.size(); ++k) clause_of_[k] = c;
  }
}

const Tenses::Verb* Tenses::governing(std::size_t first, std::size_t end) const {
  const std::size_t c = clause_of_[std::min(first, t_.size() - 1)];
  const Clause& clause = clauses_[c];
  const Verb* before = nullptr;
  const Verb* after = nullptr;
  for (const Verb& v : verbs_) {
    if (v.at < clause.from || v.at >= clause.to) continue;
    // The nearest before the time's end: a verb a rule read with the time
    // ("breakfast was at 8") governs it too.
    if (v.at < end) before = &v;
    if (v.at >= end && !after) after = &v;
  }
  if (before) return before;
  if (after) return after;
  // Only a clause that holds nothing but the time and the words that join
  // it takes another's verb.
  for (std::size_t k = clause.from; k < clause.to; ++k) {
    if (in_time(k) || t_[k].kind == TokenKind::kChar) continue;
    const Closed c = closed_at(t_, k);
    if (c != Closed::kPreposition && c != Closed::kConjunction && c != Closed::kNot && c != Closed::kDeterminer) {
      return nullptr;
    }
  }
  // A clause with no verb of its own ("On Monday, I met the CEO", "i met
  // her, monday") is told in the tense of its sentence's nearest clause: the
  // one before where it goes on from it ("and her sister on friday"), else
  // the next one, else the one before.
  auto first_verb = [&](const Clause& other) -> const Verb* {
    for (const Verb& v : verbs_) {
      if (v.at >= other.from && v.at < other.to) return &v;
    }
    return nullptr;
  };
  auto last_verb = [&](const Clause& other) -> const Verb* {
    const Verb* found = nullptr;
    for (const Verb& v : verbs_) {
      if (v.at >= other.from && v.at < other.to) found = &v;
    }
    return found;
  };
  auto previous = [&]() -> const Verb* {
    for (std::size_t p = c; p-- > 0 && clauses_[p].sentence == clause.sentence;) {
      if (const Verb* v = last_verb(clauses_[p])) return v;
    }
    return nullptr;
  };
  auto next = [&]() -> const Verb* {
    for (std::size_t n = c + 1; n < clauses_.size() && clauses_[n].sentence == clause.sentence; ++n) {
      if (const Verb* v = first_verb(clauses_[n])) return v;
    }
    return nullptr;
  };
  const bool goes_on = t_.word_in(clause.from, {"and", "or", "but", "nor"}) || t_.ch(clause.from, "&") ||
                       (clause.from > 0 && clause_mark(t_, clause.from - 1));
  if (goes_on) {
    if (const Verb* v = previous()) return v;
    return next();
  }
  if (const Verb* v = next()) return v;
  return previous();
}

Tense Tenses::english_tense(std::size_t first, std::size_t end) const {
  const Clause& clause = clause_at(first);
  // A time to come said in the clause ("was going to call tomorrow", "the
  // next one").
  for (std::size_t k = clause.from; k < clause.to; ++k) {
    if (to_come(k)) return Tense::kComing;
  }
  // What a past act was for or about is still to come ("booked a table for
  // 6:30", "emailed him about friday").
  if ((first > 0 && t_.word_in(first - 1, {"for", "about", "since"})) || t_.word(first, "for")) return Tense::kNone;
  const Verb* v = governing(first, end);
  if (!v) return Tense::kNone;
  if (v->arranges && v->at < end) {
    // Only prepositions between ("said on thursday", "we moved on june
    // 3rd"): the day the act was done.
    bool close_by = true;
    for (std::size_t k = v->last + 1; k < first && close_by; ++k) {
      close_by = t_.word(k, "on") || (!v->says && t_.word(k, "in")) ||
                 (word_at(t_, v->at).lemma == "move" && t_.word_in(k, {"out", "back", "house", "away"}));
    }
    // Said on a day: a weekday right after the verb ("officials said
    // thursday"); "she said fall" tells what was said.
    const std::size_t day = t_.word(first, "on") ? first + 1 : first;
    if (v->says && !lookup(kWeekdays, t_, day)) close_by = false;
    // An act said with its day and nothing between ("was delayed on
    // friday", "we moved in may") was done that day; one with its object
    // between ("put the interview on saturday") arranged it.
    const std::string_view lemma = word_at(t_, v->at).lemma;
    const bool dated = v->last + 1 < first || t_.word_in(first, {"on", "in"});
    bool made_then = close_by && (v->says ? !v->by_speaker : dated);
    // "got home at 2", "got back on friday", "got the results on monday";
    // not "got a table at 10".
    made_then = made_then || (lemma == "get" &&
                              (t_.word_in(v->last + 1, {"home", "back", "there", "here", "up", "in", "off", "out"}) ||
                               t_.word_in(first, {"on", "in"})));
    if (!made_then) return Tense::kComing;
  }
  return v->tense;
}

// Chinese clauses end at their punctuation and before 但是, 因为, 所以, 然后;
// their tense is what their markers say, a word of what is to come before
// any past.
void Tenses::read_chinese() {
  ClauseEnds close(clauses_, clause_of_);
  if (t_.size() == 0) {
    clauses_.push_back(Clause{0, 0, 0});
    clause_tense_.push_back(Tense::kNone);
    clause_perfective_.push_back(false);
    return;
  }
  // The words of the text, from the folded copy the tokens are views of.
  const char* base = t_[0].text.data() - t_[0].begin;
  const std::string_view text(base, t_[t_.size() - 1].end);
  const std::vector<std::string_view> words = lexicon::segment(text);
  // The word each token starts or lies in.
  std::vector<std::size_t> word_of(t_.size(), 0);
  std::vector<std::size_t> word_start(words.size(), 0);
  {
    std::size_t w = 0;
    for (std::size_t k = 0; k < t_.size(); ++k) {
      while (w + 1 < words.size() && static_cast<std::size_t>(words[w + 1].data() - base) <= t_[k].begin) ++w;
      word_of[k] = w;
    }
    for (std::size_t i = 0; i < words.size(); ++i) word_start[i] = static_cast<std::size_t>(words[i].data() - base);
  }
  auto word_is = [&](std::size_t k, std::initializer_list<std::string_view> list) {
    const std::string_view w = words[word_of[k]];
    if (word_start[word_of[k]] != t_[k].begin) return false;
    return std::find(list.begin(), list.end(), w) != list.end();
  };
  for (std::size_t k = 0; k < t_.size(); ++k) {
    if (t_.ends_sentence(k)) {
      close(k + 1, true);
    } else if (clause_mark(t_, k)) {
      close(k + 1, false);
    } else if (!in_time(k) && word_is(k, {"但是", "但", "因为", "所以", "然后", "可是", "不过", "而且"})) {
      close(k, false);
    }
  }
  close(t_.size(), true);
  // The word that ends right before token k, if a whole one does.
  auto word_before = [&](std::size_t k) -> std::string_view {
    if (k == 0 || word_start[word_of[k]] != t_[k].begin) return {};
    return words[word_of[k - 1]];
  };
  // The word that starts right after the word token k starts.
  auto word_after = [&](std::size_t k) -> std::string_view {
    const std::size_t w = word_of[k] + 1;
    return w < words.size() ? words[w] : std::string_view{};
  };
  // Whether token k is the clause's last word: nothing or only its mark
  // after it.
  auto ends_clause = [&](std::size_t k, const Clause& clause) {
    return k + 1 == clause.to || t_.ends_sentence(k + 1) || clause_mark(t_, k + 1);
  };
  for (const Clause& clause : clauses_) {
    bool past = false, coming = false, shi = false, perfective = false;
    // A time said before 是 and the 的 that closes it (我是10号到的上海).
    bool time_after_shi = false;
    // 那天 after a time names that day of a story when the clause tells
    // what happened then: a perfective (中秋节那天下雨了), or what happened to
    // be (中秋节那天我们刚好在杭州), not proposed (吧, 再, a closing 见: 周三那天
    // 见吧). Without those it is the day of a plan (圣诞节那天我们去滑雪).
    bool story = false, proposed = false, happened = false;
    // 就…了 may look ahead ("by then"): 那天 leaves it the nearer day.
    bool by_then = false;
    for (std::size_t k = clause.from; k < clause.to; ++k) {
      if (in_time(k)) {
        time_after_shi = time_after_shi || shi;
        continue;
      }
      if (word_is(k, {"要", "会", "将", "将要", "打算", "准备", "计划", "想"})) coming = true;
      if (word_is(k, {"了"})) perfective = true;
      if (word_is(k, {"已经", "已", "刚", "刚刚", "曾经", "曾"})) past = true;
      // 过 after a verb ("去过"); not the verb 过 itself, to spend or keep a
      // day ("去韩国过春节", "圣诞节一起过").
      if (word_is(k, {"过"}) && k > clause.from && !in_time(k - 1) && !in_time(k + 1) &&
          !(k >= 2 && (word_is(k - 2, {"一起", "一块"}) || word_is(k - 1, {"在", "要", "会"})))) {
        past = true;
      }
      // The marker the dictionary joins to its verb (看过, 收到了 as one
      // word); a 不 or 别 before it says what is not done, or not to be
      // (周五不超过三点, 周五不要错过).
      if (word_start[word_of[k]] == t_[k].begin && !forbids(word_before(k))) {
        const std::string_view mark = aspect_inside(words[word_of[k]]);
        past = past || mark == "过";
        perfective = perfective || mark == "了";
      }
      // 没 before a verb denies what was done (他没来); 还没 says it is yet
      // to be (周三还没到), and a plan not made is of the day to come (周五没
      // 安排).
      if (word_is(k, {"没", "没有"}) && word_before(k) != "还" && chinese_verb(word_after(k)) &&
          !plans(word_after(k))) {
        past = true;
      }
      if (word_is(k, {"是"})) {
        shi = true;
        time_after_shi = false;
      }
      if (word_is(k, {"那天", "那日"}) && k > clause.from && in_time(k - 1)) story = true;
      if (word_is(k, {"刚好", "刚巧", "恰好", "正好"})) happened = true;
      if (word_is(k, {"就"})) by_then = true;
      if (word_is(k, {"吧"}) || (word_start[word_of[k]] == t_[k].begin && words[word_of[k]].starts_with("再")) ||
          (word_is(k, {"见"}) && ends_clause(k, clause))) {
        proposed = true;
      }
      // 是…的 ("我是周二到的", "他是周一买的票": what was done on the day
      // said, its object after 的 or none), and what was said or done that
      // a 的 refers to with 那 or 这 ("周二开会说的那件事", "说的那个方案").
      if (word_is(k, {"的"}) &&
          ((shi && (ends_clause(k, clause) || (time_after_shi && chinese_verb(word_before(k))))) ||
           (k + 1 < clause.to && (word_after(k).starts_with("那") || word_after(k).starts_with("这"))))) {
        past = true;
      }
    }
    past = past || (story && !proposed && ((perfective && !by_then) || happened));
    clause_tense_.push_back(coming ? Tense::kComing : past || perfective ? Tense::kPast : Tense::kNone);
    clause_perfective_.push_back(!coming && !past && perfective);
  }
  by_de_.assign(t_.size(), false);
  for (std::size_t k = 0; k < t_.size(); ++k) {
    if (!word_is(k, {"的"})) continue;
    // The time that ends before it, and the one that starts after it.
    if (k > 0 && in_time(k - 1)) {
      for (std::size_t j = k; j-- > 0 && in_time(j);) by_de_[j] = true;
    }
    for (std::size_t j = k + 1; j < t_.size() && in_time(j); ++j) by_de_[j] = true;
  }
}

Tense Tenses::chinese_tense(std::size_t first, std::size_t) const {
  if (first < by_de_.size() && by_de_[first]) return Tense::kNone;
  return clause_tense_[clause_of_[std::min(first, t_.size() - 1)]];
}

bool Tenses::perfective(std::size_t first, std::size_t end) const {
  if (english_ || t_.size() == 0 || !past(first, end)) return false;
  return clause_perfective_[clause_of_[std::min(first, t_.size() - 1)]];
}

bool Tenses::past(std::size_t first, std::size_t end) const {
  if (t_.size() == 0) return false;
  return (english_ ? english_tense(first, end) : chinese_tense(first, end)) == Tense::kPast;
}

bool Tenses::sentence_past(std::size_t first, std::size_t end) const {
  if (!english_ || t_.size() == 0) return false;
  const std::size_t sentence = clause_at(first).sentence;
  (void)end;
  bool past = false;
  for (const Clause& clause : clauses_) {
    if (clause.sentence != sentence) continue;
    for (std::size_t k = clause.from; k < clause.to; ++k) {
      if (to_come(k)) return false;
    }
  }
  for (const Verb& v : verbs_) {
    if (clauses_[clause_of_[v.at]].sentence == sentence && v.tense == Tense::kPast && !v.arranges) past = true;
  }
  return past;
}

}  // namespace vantorel::temporal::nl::sentence
