// What an English word is about; see meaning.h.

#include "temporal/nl/sentence/meaning.h"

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
  return first_in(w.noun_file, {LexFile::kNounAct, LexFile::kNounCommunication}) &&
         !any_of(w, {LexFile::kNounPerson, LexFile::kNounGroup, LexFile::kNounCognition});
}

bool noun_of_people(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord) return false;
  const auto w = english_tags(t, k);
  return w.is(EnglishTag::kNoun) && first_in(w.noun_file, {LexFile::kNounPerson, LexFile::kNounGroup});
}

}  // namespace vantorel::temporal::nl::sentence
