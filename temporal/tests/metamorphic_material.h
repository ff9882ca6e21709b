#pragma once
// The material the metamorphic test perturbs phrases with, all taken from
// outside the parser: sentences of real text (fixtures/real_text) that name
// no time, first names of the public lists (fixtures/first_names), the
// 2,000 commonest English words (fixtures/english_top2000_words.txt), and
// WordNet's English lexicon (Debian's wordnet-base: its word indexes and its
// list of irregular verb forms).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "temporal/tests/fixture.h"

namespace vantorel::temporal::metamorphic {

inline std::uint64_t fnv(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// One of `items`, chosen by `key`: the same row always takes the same one.
template <typename T>
const T& pick(const std::vector<T>& items, std::string_view key) {
  return items[fnv(key) % items.size()];
}

inline std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The words of `text` in lower case: runs of ASCII letters and apostrophes.
inline std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'') {
      word += c;
    } else if (!word.empty()) {
      out.push_back(lower(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(lower(word));
  return out;
}

// A digit, or a word that names or counts a time, a meal or a part of the
// day: material that holds one is not neutral.
inline bool names_a_time(std::string_view text) {
  static const std::regex kTimeWord(
      "\\b(now|today|tonight|tomorrow|yesterday|morning|evening|night|nights|noon|midnight|dawn|dusk|week|weeks|"
      "weekend|year|years|month|months|day|days|time|times|hour|hours|minute|minutes|am|pm|ago|soon|later|late|"
      "early|until|till|since|before|after|next|last|this|then|when|while|once|monday|tuesday|wednesday|thursday|"
      "friday|saturday|sunday|jan|january|feb|february|mar|march|apr|april|may|jun|june|jul|july|aug|august|sep|"
      "sept|september|oct|october|nov|november|dec|december|spring|summer|fall|autumn|winter|christmas|easter|eve|"
      "season|date|age|old|new|first|second|third|end|ever|never|always|again|still|yet|already|sat|sun|wed|mon|"
      "tue|thu|fri|breakfast|brunch|lunch|dinner|supper)\\b");
  if (text.find_first_of("0123456789") != std::string_view::npos) return true;
  const std::string low = lower(text);
  return std::regex_search(low, kTimeWord);
}

inline const std::set<std::string>& top_words() {
  static const std::set<std::string> words = [] {
    std::set<std::string> out;
    const std::string text = tests::fixture("english_top2000_words.txt");
    for (std::string_view w : tests::rows(text)) out.insert(lower(w));
    return out;
  }();
  return words;
}

// Short sentences of real text in which the parser reads no time (not
// listed in answers.tsv) and that hold no number and no word of time.
inline std::vector<std::string> neutral_sentences() {
  const std::string text = tests::fixture("real_text/sentences.txt");
  const std::string answers = tests::fixture("real_text/answers.tsv");
  std::set<std::size_t> answered;
  for (std::string_view row : tests::rows(answers)) {
    answered.insert(std::strtoul(std::string(tests::fields(row)[0]).c_str(), nullptr, 10));
  }
  std::vector<std::string> out;
  std::size_t line_no = 0;
  for (std::string_view line : tests::lines(text)) {
    ++line_no;
    if (answered.contains(line_no) || line.size() < 25 || line.size() > 70) continue;
    if (names_a_time(line)) continue;
    const char last = line.back();
    if (last != '.' && last != '!') continue;
    out.emplace_back(line);
  }
  return out;
}

// First names of the public lists that are no common word, month, day,
// holiday or part of the day, and not near a day word; lower case, sorted.
inline std::vector<std::string> plain_first_names() {
  static const std::regex kTimeLike(
      "(mon|tue|wed|thu|fri|sat|sun|jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec|tod|tom|tue|noe|eas|chr|"
      "daw|eve|sum|win|spr|aut|mid|hol|val|pat).*");
  std::vector<std::string> out;
  for (const char* list : {"first_names/female.txt", "first_names/male.txt"}) {
    const std::string text = tests::fixture(list);
    for (std::string_view name : tests::rows(text)) {
      const std::string low = lower(name);
      if (low.size() < 3 || low.size() > 8 || top_words().contains(low) || std::regex_match(low, kTimeLike)) continue;
      if (low.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) continue;
      out.push_back(low);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// WordNet's English lexicon as Debian installs it (wordnet-base).
inline std::string wordnet_file(const char* name) {
  auto text = base::read_file(std::string("/usr/share/wordnet/") + name);
  EXPECT_TRUE(text.has_value()) << "WordNet's " << name << " (Debian's wordnet-base; scripts/install-deps)";
  return text.value_or("");
}

// The lemmas of one WordNet index (index.noun, index.verb, ...): the first
// word of every line after the licence, whose lines start with a space.
inline std::set<std::string> wordnet_lemmas(const char* index) {
  std::set<std::string> out;
  const std::string text = wordnet_file(index);
  for (std::string_view line : tests::lines(text)) {
    if (line.empty() || line[0] == ' ') continue;
    out.emplace(line.substr(0, line.find(' ')));
  }
  return out;
}

// The past forms of English verbs whose base is a common word: WordNet's
// irregular forms (went, got, met, had, was) that are no present, and the
// regular -ed forms of the common words.
struct PastVerbs {
  std::set<std::string> irregular;  // form
  bool is_past(const std::string& word) const {
    if (irregular.contains(word)) return true;
    if (word.size() < 4 || !word.ends_with("ed")) return false;
    const std::string stem = word.substr(0, word.size() - 2);
    const auto& top = top_words();
    if (top.contains(stem) || top.contains(stem + "e")) return true;                                // worked, liked
    if (word.ends_with("ied") && top.contains(word.substr(0, word.size() - 3) + "y")) return true;  // tried
    return stem.size() >= 3 && stem[stem.size() - 1] == stem[stem.size() - 2] &&
           top.contains(stem.substr(0, stem.size() - 1));  // stopped
  }
};

inline const PastVerbs& past_verbs() {
  static const PastVerbs verbs = [] {
    PastVerbs out;
    const std::string text = wordnet_file("verb.exc");
    for (std::string_view line : tests::lines(text)) {
      const auto space = line.find(' ');
      if (space == std::string_view::npos) continue;
      const std::string form(line.substr(0, space));
      std::string_view base = line.substr(space + 1);
      base = base.substr(0, base.find(' '));
      // The list holds a few present forms too (is, are, has, does).
      if (form.ends_with('s') || form == "are" || form == "am") continue;
      if (top_words().contains(std::string(base))) out.irregular.insert(form);
    }
    return out;
  }();
  return verbs;
}

// Neutral sentences of real text whose verb is past: a subject pronoun
// followed by a past form ("I ordered the two veggie options & fries.",
// "We came in and enjoyed eggs Benedict.").
inline std::vector<std::string> past_sentences(const std::vector<std::string>& neutral) {
  static const std::set<std::string> kPronouns = {"i", "we", "he", "she", "they", "you"};
  std::vector<std::string> out;
  for (const std::string& s : neutral) {
    const auto words = words_of(s);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (kPronouns.contains(words[i]) && past_verbs().is_past(words[i + 1])) {
        out.push_back(s);
        break;
      }
    }
  }
  return out;
}

// Third-person present verbs of real text: a word ending in -s that follows
// he, she or it at least twice in fixtures/real_text and whose base (less
// -s, -es, -ies for -y) is a common word and a WordNet verb: says, takes,
// opens, needs.
inline std::vector<std::string> present_verbs() {
  const std::string text = tests::fixture("real_text/sentences.txt");
  const std::set<std::string> verbs = wordnet_lemmas("index.verb");
  std::map<std::string, int> seen;
  for (std::string_view line : tests::lines(text)) {
    const auto words = words_of(line);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] != "he" && words[i] != "she" && words[i] != "it") continue;
      const std::string& w = words[i + 1];
      if (w.size() < 4 || !w.ends_with('s') || w.ends_with("ss") || names_a_time(w)) continue;
      std::vector<std::string> bases = {w.substr(0, w.size() - 1)};
      if (w.ends_with("es")) bases.push_back(w.substr(0, w.size() - 2));
      if (w.ends_with("ies")) bases.push_back(w.substr(0, w.size() - 3) + "y");
      for (const std::string& b : bases) {
        if (b.size() >= 3 && top_words().contains(b) && verbs.contains(b) && !names_a_time(b)) {
          ++seen[w];
          break;
        }
      }
    }
  }
  std::vector<std::string> out;
  for (const auto& [w, n] : seen) {
    if (n >= 2) out.push_back(w);
  }
  return out;
}

// Common words of real text that WordNet knows as nouns only (no verb,
// adjective or adverb), of five letters or more, naming no time: garden,
// company, family.
inline std::vector<std::string> plain_nouns(const std::vector<std::string>& neutral) {
  const std::set<std::string> nouns = wordnet_lemmas("index.noun");
  const std::set<std::string> verbs = wordnet_lemmas("index.verb");
  const std::set<std::string> adjectives = wordnet_lemmas("index.adj");
  const std::set<std::string> adverbs = wordnet_lemmas("index.adv");
  std::set<std::string> out;
  for (const std::string& s : neutral) {
    for (const std::string& w : words_of(s)) {
      if (w.size() < 5 || !top_words().contains(w) || !nouns.contains(w) || verbs.contains(w) ||
          adjectives.contains(w) || adverbs.contains(w) || names_a_time(w)) {
        continue;
      }
      out.insert(w);
    }
  }
  return {out.begin(), out.end()};
}

}  // namespace vantorel::temporal::metamorphic
