#pragma once
// The English word table: what each verb form, adjective and adverb of
// WordNet can be, and the verb each verb form belongs to. It is made at
// build time from Debian's wordnet-base (lexicon/wordnetgen/,
// cmake/wordnet.cmake) and embedded in the binary, with what each noun and
// verb is about (WordNet's lexicographer files: a person, a group, an
// artifact, an event, a food; a state, a possession, a motion); lookups are binary
// searches. Immutable and safe to share between threads.
//
// A word can be several things at once ("ships": a noun's plural and a
// verb's third person; "sat": a past; "set": a base that is its own past):
// which one a sentence uses is for its place in the sentence to decide.

#include <cstdint>
#include <string_view>

namespace vantorel::lexicon {

// What a word can be, as bits.
struct EnglishTag {
  static constexpr std::uint16_t kNoun = 1;          // a noun, or its plural
  static constexpr std::uint16_t kVerb = 2;          // a verb's base form ("meet", "arrive")
  static constexpr std::uint16_t kAdjective = 4;     // "new", "closed"
  static constexpr std::uint16_t kAdverb = 8;        // "finally", "already"
  static constexpr std::uint16_t kThirdPerson = 16;  // a verb's -s form ("arrives", "ships")
  static constexpr std::uint16_t kPast = 32;         // a past or past participle ("met", "delayed", "gone")
  static constexpr std::uint16_t kGerund = 64;       // an -ing form ("meeting")
  static constexpr std::uint16_t kOwnPast = 128;     // a base that is also its past ("hit", "put", "set")
  static constexpr std::uint16_t kPlural = 256;      // a noun's plural ("ships", "plans")
  // A base met more often as a verb than as a noun in WordNet's tagged
  // texts ("call", "meet"; not "breakfast", "lunch").
  static constexpr std::uint16_t kMostlyVerb = 512;
  // A past that is as much a noun ("shot", "burst"): after a noun it is
  // that noun's compound ("a booster shot") unless a determiner opened the
  // phrase ("the pipe burst").
  static constexpr std::uint16_t kNounish = 1024;
};

// WordNet's lexicographer files (lexnames(5WN)): what a noun's or a verb's
// sense is about. The numbers are the database's own.
enum class LexFile : std::uint8_t {
  kNone = 0,
  kNounTops = 3,
  kNounAct = 4,
  kNounAnimal = 5,
  kNounArtifact = 6,
  kNounAttribute = 7,
  kNounBody = 8,
  kNounCognition = 9,
  kNounCommunication = 10,
  kNounEvent = 11,
  kNounFeeling = 12,
  kNounFood = 13,
  kNounGroup = 14,
  kNounLocation = 15,
  kNounMotive = 16,
  kNounObject = 17,
  kNounPerson = 18,
  kNounPhenomenon = 19,
  kNounPlant = 20,
  kNounPossession = 21,
  kNounProcess = 22,
  kNounQuantity = 23,
  kNounRelation = 24,
  kNounShape = 25,
  kNounState = 26,
  kNounSubstance = 27,
  kNounTime = 28,
  kVerbBody = 29,
  kVerbChange = 30,
  kVerbCognition = 31,
  kVerbCommunication = 32,
  kVerbCompetition = 33,
  kVerbConsumption = 34,
  kVerbContact = 35,
  kVerbCreation = 36,
  kVerbEmotion = 37,
  kVerbMotion = 38,
  kVerbPerception = 39,
  kVerbPossession = 40,
  kVerbSocial = 41,
  kVerbStative = 42,
  kVerbWeather = 43,
};

struct EnglishWord {
  std::uint16_t tags = 0;
  // The files of the first three senses of the word's noun and of its verb
  // (a noun's plural and a verb's forms share them), as bits 1 << file.
  std::uint64_t senses = 0;
  // The file of the first (most used) sense of its noun and of its verb;
  // kNone where it is no noun or no verb.
  LexFile noun_file = LexFile::kNone;
  LexFile verb_file = LexFile::kNone;
  // The verb the word is a form of ("went": "go"); the word itself where it
  // is no verb's form; empty for a word the table does not hold.
  std::string_view lemma;
  bool is(std::uint16_t tag) const { return (tags & tag) != 0; }
  // Whether one of its first senses is in `file`.
  bool means(LexFile file) const { return (senses >> static_cast<unsigned>(file) & 1) != 0; }
};

// What the table says of `word` (lower-case ASCII letters); no tags for a
// word it does not hold.
EnglishWord english_word(std::string_view word);

// How many words the table holds (for tests).
std::size_t english_word_count();

}  // namespace vantorel::lexicon
