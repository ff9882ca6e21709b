// What an English word is about; see meaning.h.

#include "temporal/nl/sentence/meaning.h"

#include <algorithm>

#include "lexicon/english.h"
#include "temporal/nl/sentence/english_words.h"
#include "temporal/nl/sentence/tense.h"

namespace vantorel::temporal::nl::sentence {

using lexicon::EnglishTag;
using lexicon::LexFile;

namespace {

bool any_of(const lexicon::EnglishWord& w, std::initializer_list<LexFile> files) {
  for (LexFile f : files) {
    if (w.means(f)) return true;
  }
  return false;
}

bool first_in(LexFile first, std::initializer_list<LexFile> files) {
  for (LexFile f : files) {
    if (first == f) return true;
  }
  return false;
}

}  // namespace

bool verb_of_state(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord) return false;
  // Having is done, not had ("having lunch", "having lessons").
  if (t.word(k, "having")) return false;
  // The forms of be and have are the table's closed words.
  if (t.word_in(k, {"is", "are", "am", "was", "were", "be", "been", "s", "re", "m", "has", "have", "had", "ve", "isn",
                    "aren", "im", "ive"})) {
    return true;
  }
  return first_in(english_tags(t, k).verb_file,
                  {LexFile::kVerbStative, LexFile::kVerbPossession, LexFile::kVerbCognition, LexFile::kVerbEmotion,
                   LexFile::kVerbPerception});
}

bool verb_of_an_act(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord || closed_class(t[k].text) != Closed::kNone) return false;
  return first_in(english_tags(t, k).verb_file,
                  {LexFile::kVerbMotion, LexFile::kVerbContact, LexFile::kVerbCommunication, LexFile::kVerbCompetition,
                   LexFile::kVerbChange, LexFile::kVerbCreation, LexFile::kVerbBody});
}

bool noun_of_a_day(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord) return false;
  const auto w = english_tags(t, k);
  if (!w.is(EnglishTag::kNoun) || w.noun_file == LexFile::kNounPerson) return false;
  if (first_in(w.noun_file, {LexFile::kNounEvent, LexFile::kNounTime, LexFile::kNounFood, LexFile::kNounPhenomenon})) {
    return true;
  }
  // A gathering that is held ("meeting": a group, then an event).
  if (w.noun_file == LexFile::kNounGroup) return w.means(LexFile::kNounEvent);
  const bool one = !w.is(EnglishTag::kPlural);
  // A material that is also what is printed on it ("paper"), or a thing
  // that is also an event ("match"): a day's edition, a day's game.
  if (w.noun_file == LexFile::kNounSubstance) {
    return any_of(w, {LexFile::kNounCommunication, LexFile::kNounEvent});
  }
  if (first_in(w.noun_file, {LexFile::kNounArtifact, LexFile::kNounObject})) return w.means(LexFile::kNounEvent);
  // One plan or list that is also written out ("agenda", "schedule",
  // "program"); many are the plans of an age ("today's policies").
  if (w.noun_file == LexFile::kNounCognition) {
    return one && any_of(w, {LexFile::kNounCommunication, LexFile::kNounEvent}) &&
           !any_of(w, {LexFile::kNounPerson, LexFile::kNounGroup});
  }
  // One price, what a thing is worth that day ("today's price"); prices,
  // and money itself, are an age's ("in today's money").
  if (w.noun_file == LexFile::kNounAttribute) return one && w.means(LexFile::kNounPossession);
  return first_in(w.noun_file, {LexFile::kNounAct, LexFile::kNounCommunication}) &&
         !any_of(w, {LexFile::kNounPerson, LexFile::kNounGroup, LexFile::kNounCognition});
}

bool noun_of_people(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord) return false;
  const auto w = english_tags(t, k);
  return w.is(EnglishTag::kNoun) && first_in(w.noun_file, {LexFile::kNounPerson, LexFile::kNounGroup});
}

bool noun_of_a_time_or_meal(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord) return false;
  const auto w = english_tags(t, k);
  return w.is(EnglishTag::kNoun) && !w.is(EnglishTag::kAdjective) && !w.is(EnglishTag::kAdverb) &&
         first_in(w.noun_file, {LexFile::kNounTime, LexFile::kNounFood});
}

bool noun_taken_part_in(const Tokens& t, std::size_t k) {
  if (!noun_of_a_day(t, k)) return false;
  const auto w = english_tags(t, k);
  if (w.noun_file != LexFile::kNounFood) return true;
  return w.means(LexFile::kNounGroup) || w.means(LexFile::kNounEvent) || w.verb_file == LexFile::kVerbConsumption;
}

bool had_taken_part_in(const Tokens& t, std::size_t from, std::size_t to) {
  to = std::min(to, t.size());
  std::size_t n = from;
  while (n < to && t[n].kind == TokenKind::kWord && closed_class(t[n].text) != Closed::kNone) ++n;
  // ("i've been single for so long now": what one is, no thing had.)
  if (n >= to || english_tags(t, n).is(EnglishTag::kAdjective) || !english_tags(t, n).is(EnglishTag::kNoun)) {
    return false;
  }
  while (n + 1 < to && t[n + 1].kind == TokenKind::kWord && closed_class(t[n + 1].text) == Closed::kNone &&
         english_tags(t, n + 1).is(EnglishTag::kNoun)) {
    ++n;
  }
  return noun_taken_part_in(t, n);
}

bool noun_of_a_stretch(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord) return false;
  const auto w = english_tags(t, k);
  return w.is(EnglishTag::kNoun) && any_of(w, {LexFile::kNounTime, LexFile::kNounQuantity});
}

bool verb_of_thought(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord || closed_class(t[k].text) != Closed::kNone) return false;
  return first_in(english_tags(t, k).verb_file, {LexFile::kVerbCognition, LexFile::kVerbEmotion});
}

}  // namespace vantorel::temporal::nl::sentence
