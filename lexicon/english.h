#pragma once
// The English word table: what each verb form, adjective and adverb of
// WordNet can be, and the verb each verb form belongs to. It is made at
// build time from Debian's wordnet-base (lexicon/wordnetgen/,
// cmake/wordnet.cmake) and embedded in the binary; lookups are binary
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

struct EnglishWord {
  std::uint16_t tags = 0;
  // The verb the word is a form of ("went": "go"); the word itself where it
  // is no verb's form; empty for a word the table does not hold.
  std::string_view lemma;
  bool is(std::uint16_t tag) const { return (tags & tag) != 0; }
};

// What the table says of `word` (lower-case ASCII letters); no tags for a
// word it does not hold.
EnglishWord english_word(std::string_view word);

// How many words the table holds (for tests).
std::size_t english_word_count();

}  // namespace vantorel::lexicon
