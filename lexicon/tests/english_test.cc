// The English word table made from WordNet: verbs with their forms, the
// irregular ones from its exception list, and what a word can be besides.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lexicon/english.h"

namespace vantorel::lexicon {
namespace {

using Tag = EnglishTag;

TEST(EnglishWords, VerbFormsCarryTheirTenseAndTheirVerb) {
  struct Case {
    const char* word;
    std::uint16_t tag;
    const char* lemma;
  };
  const Case cases[] = {
      // Third persons, regular spelling.
      {"arrives", Tag::kThirdPerson, "arrive"},
      {"ships", Tag::kThirdPerson, "ship"},
      {"opens", Tag::kThirdPerson, "open"},
      {"finishes", Tag::kThirdPerson, "finish"},
      {"tries", Tag::kThirdPerson, "try"},
      // Pasts by rule, doubled, and irregular from the exception list.
      {"delayed", Tag::kPast, "delay"},
      {"arrived", Tag::kPast, "arrive"},
      {"stopped", Tag::kPast, "stop"},
      {"shipped", Tag::kPast, "ship"},
      {"went", Tag::kPast, "go"},
      {"got", Tag::kPast, "get"},
      {"met", Tag::kPast, "meet"},
      {"sent", Tag::kPast, "send"},
      {"sank", Tag::kPast, "sink"},
      {"gone", Tag::kPast, "go"},
      // Bases that are their own past.
      {"hit", Tag::kOwnPast, "hit"},
      {"put", Tag::kOwnPast, "put"},
      {"set", Tag::kOwnPast, "set"},
      // ... and those the spelling dictionary gives no -ed.
      {"burst", Tag::kOwnPast, "burst"},
      {"hurt", Tag::kOwnPast, "hurt"},
      {"spread", Tag::kOwnPast, "spread"},
      {"thrust", Tag::kOwnPast, "thrust"},
      {"meeting", Tag::kGerund, "meet"},
  };
  for (const Case& c : cases) {
    const EnglishWord w = english_word(c.word);
    EXPECT_TRUE(w.is(c.tag)) << c.word << " tags " << w.tags;
    EXPECT_EQ(w.lemma, c.lemma) << c.word;
  }
}

TEST(EnglishWords, WhatAWordCanBeBesidesAndWhatItCannot) {
  // Noun and verb at once: its place decides.
  for (const char* w : {"ships", "plans", "package", "pipe"}) {
    EXPECT_TRUE(english_word(w).is(Tag::kNoun)) << w;
  }
  EXPECT_TRUE(english_word("sat").is(Tag::kPast));
  EXPECT_TRUE(english_word("finally").is(Tag::kAdverb));
  EXPECT_TRUE(english_word("new").is(Tag::kAdjective));
  // No past of a verb: a word that only looks like one.
  for (const char* w : {"hundred", "bed", "red", "indeed", "need", "walk", "meet"}) {
    EXPECT_FALSE(english_word(w).is(Tag::kPast)) << w;
  }
  // No own past: a verb whose past differs.
  // Nor one spelt with no -ed that is mostly an adjective or a noun ("the
  // fair", "okay").
  for (const char* w : {"meet", "stop", "run", "get", "sit", "walk", "fair", "okay", "middle"}) {
    EXPECT_FALSE(english_word(w).is(Tag::kOwnPast)) << w;
  }
  EXPECT_EQ(english_word("zzzq").tags, 0);
  EXPECT_GT(english_word_count(), 30000u);
}

TEST(EnglishWords, WhatANounOrAVerbIsAboutFromItsLexicographerFile) {
  // A noun's plural and a verb's forms, regular or not, mean what their
  // noun and verb do.
  // (kNone: not asked; "lunches" is a verb too, "calling" a noun.)
  const struct {
    const char* word;
    LexFile noun, verb;
  } cases[] = {
      {"employer", LexFile::kNounPerson, LexFile::kNone},       {"employers", LexFile::kNounPerson, LexFile::kNone},
      {"lunches", LexFile::kNounFood, LexFile::kNone},          {"knew", LexFile::kNone, LexFile::kVerbCognition},
      {"owns", LexFile::kNone, LexFile::kVerbPossession},       {"went", LexFile::kNone, LexFile::kVerbMotion},
      {"calling", LexFile::kNone, LexFile::kVerbCommunication},
  };
  for (const auto& c : cases) {
    const EnglishWord w = english_word(c.word);
    if (c.noun != LexFile::kNone) {
      EXPECT_EQ(w.noun_file, c.noun) << c.word;
      EXPECT_TRUE(w.means(c.noun)) << c.word;
    }
    if (c.verb != LexFile::kNone) {
      EXPECT_EQ(w.verb_file, c.verb) << c.word;
      EXPECT_TRUE(w.means(c.verb)) << c.word;
    }
  }
  // A noun of several senses carries the files of its first ones.
  EXPECT_TRUE(english_word("meeting").means(LexFile::kNounEvent));
  EXPECT_TRUE(english_word("meetings").means(LexFile::kNounGroup));
  EXPECT_FALSE(english_word("lunch").means(LexFile::kNounPerson));
  EXPECT_EQ(english_word("finally").noun_file, LexFile::kNone);
  EXPECT_EQ(english_word("zzzq").senses, 0u);
}

}  // namespace
}  // namespace vantorel::lexicon
