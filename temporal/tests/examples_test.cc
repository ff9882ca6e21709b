// The parser against texts kept outside the code: held-back sets of chat
// phrases judged by hand (fixtures/chat_phrases*.tsv), scored per language;
// the commonest English words beside an expression; and the examples the
// README gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "temporal/datetime.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/rules.h"
#include "temporal/nl/sentence/tense.h"
#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"
#include "temporal/tests/fixture.h"

namespace vantorel::temporal {
namespace {

std::string source_file(const std::filesystem::path& relative) {
  auto text = base::read_file(std::filesystem::path(VANTOREL_SOURCE_DIR) / relative);
  EXPECT_TRUE(text.has_value()) << relative;
  return text.value_or("");
}

using tests::answer;
using tests::fixture;
using tests::rows;

// Each set was written and judged before the rules it tests were changed;
// its header says for which phrases and said when.
TEST(ChatPhrases, HeldBackSetsAreReadAsAPersonExpects) {
  struct Set {
    const char* file;
    const char* said;
    int english;
    int chinese;
    // Where the English rows are said; the Chinese ones at Shanghai.
    const char* english_zone = "Asia/Shanghai";
  };
  for (const Set& set : {Set{"chat_phrases.tsv", "2024-05-15T09:30:00", 100, 50},
                         Set{"chat_phrases_second.tsv", "2024-05-15T09:30:00", 40, 20},
                         Set{"chat_phrases_back_not_or.tsv", "2026-12-16T10:00:00", 70, 44},
                         Set{"chat_phrases_names.tsv", "2026-12-16T10:00:00", 42, 32},
                         Set{"chat_phrases_words.tsv", "2026-12-16T10:00:00", 70, 24},
                         Set{"chat_phrases_day_clock.tsv", "2026-12-16T10:00:00", 51, 23},
                         Set{"chat_phrases_bounds_halves.tsv", "2026-12-16T10:00:00", 78, 16, "America/New_York"}}) {
    const std::string text = fixture(set.file);
    int english = 0, english_right = 0, chinese = 0, chinese_right = 0;
    for (std::string_view row : rows(text)) {
      const std::size_t tab = row.find('\t');
      ASSERT_NE(tab, std::string_view::npos) << row;
      const std::string phrase(row.substr(0, tab));
      const std::string_view want = row.substr(tab + 1);
      // A Chinese row holds a character from U+3000 on (a lead byte of 0xE3 or more).
      const bool han = std::any_of(phrase.begin(), phrase.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0xE3 && static_cast<unsigned char>(c) < 0xF0;
      });
      const char* zone = han ? "Asia/Shanghai" : set.english_zone;
      auto reference = fixed_offset_datetime(zone, set.said);
      ASSERT_TRUE(reference.has_value());
      auto r = resolve_temporal(phrase, *reference, zone, TemporalLanguage::Unknown);
      const bool is_english = r.language == TemporalLanguage::En;
      const bool right = answer(r) == want;
      (is_english ? english : chinese) += 1;
      (is_english ? english_right : chinese_right) += right;
      EXPECT_TRUE(right) << set.file << " \"" << phrase << "\": want " << want << ", got " << answer(r) << " from \""
                         << r.matched_expression.value_or("") << "\"";
    }
    std::printf("%s: %d of %d English, %d of %d Chinese right\n", set.file, english_right, english, chinese_right,
                chinese);
    EXPECT_EQ(english, set.english) << set.file;
    EXPECT_EQ(chinese, set.chinese) << set.file;
  }
}

// The 2,000 most common English words (fixtures/english_top2000_words.txt)
// each before and after an expression leave it read as it is, except the
// words the grammar itself reads: those its own word classes give a class
// other than a plain word. The list holds the 2,000 highest unigram counts of
// the American English language model that Debian's onboard-data package
// ships (/usr/share/onboard/models/en_US.lm), words of letters only, lower-
// cased with the counts of their spellings added up.
TEST(ChatPhrases, CommonWordsBesideAnExpressionLeaveItRead) {
  auto reference = fixed_offset_datetime("Asia/Shanghai", "2024-05-15T09:30:00");
  ASSERT_TRUE(reference.has_value());
  auto resolve = [&](const std::string& text) {
    return resolve_temporal(text, *reference, "Asia/Shanghai", TemporalLanguage::En);
  };
  // Whether the grammar reads the word at byte `at` of `text`.
  auto grammar_word = [](const std::string& text, std::size_t at) {
    const std::string folded = nl::sentence::fold(text, ParserLocale::kEnglish);
    const std::vector<nl::sentence::Token> list = nl::sentence::tokenize(folded, text);
    const nl::sentence::Tokens tokens(list);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].begin == at) return nl::english::english_word_class(tokens, i) != nl::WordClass::kOther;
    }
    return false;
  };
  // Whether the word after the expression makes its last number a count
  // ("next tuesday at 3 million"): the words of a sum, which no_time reads.
  auto makes_a_count = [&](const std::string& text, bool before) {
    if (before) return false;
    const std::string folded = nl::sentence::fold(text, ParserLocale::kEnglish);
    std::vector<nl::sentence::Token> list = nl::sentence::tokenize(folded, text);
    const nl::Reference ref(reference->local());
    nl::no_time::set_aside(list, true, ref);
    return list.size() >= 2 && list[list.size() - 2].kind == nl::sentence::TokenKind::kWord &&
           list[list.size() - 2].no_time && list.back().no_time;
  };
  const std::string words = fixture("english_top2000_words.txt");
  int checked = 0, grammar = 0;
  std::size_t count = 0;
  for (std::string_view word : rows(words)) {
    ++count;
    for (const std::string expression : {"friday", "next tuesday at 3", "tomorrow"}) {
      const std::string alone = answer(resolve(expression));
      for (bool before : {true, false}) {
        const std::string text = before ? std::string(word) + " " + expression : expression + " " + std::string(word);
        // "a friday", "any friday": any one, no date.
        const bool any_one = before && expression == "friday" && (word == "a" || word == "an" || word == "any");
        if (any_one || grammar_word(text, before ? 0 : expression.size() + 1) || makes_a_count(text, before)) {
          ++grammar;
          continue;
        }
        ++checked;
        auto r = resolve(text);
        // A word that tells of the past ("had friday") names the last
        // friday; "next" and "tomorrow" keep theirs to come.
        const std::string folded = nl::sentence::fold(text, ParserLocale::kEnglish);
        const std::vector<nl::sentence::Token> list = nl::sentence::tokenize(folded, text);
        // The expression's tokens: all but the word's.
        const std::size_t first = before ? 1 : 0, end = before ? list.size() : list.size() - 1;
        const bool past = nl::sentence::Tenses(nl::sentence::Tokens(list), {{first, end}}, true).past(first, end);
        EXPECT_EQ(answer(r), past ? "2024-05-10" : alone)
            << "\"" << text << "\" from \"" << r.matched_expression.value_or("") << "\"";
      }
    }
  }
  EXPECT_EQ(count, 2000u);
  std::printf("common words: %d phrases checked, %d left out as the grammar's words\n", checked, grammar);
}

// Every example of the README's "Time expressions" section, a table of a
// text in backquotes and its answer, resolves as the README says.
TEST(ReadmeExamples, EveryExampleResolvesAsWritten) {
  auto reference = fixed_offset_datetime("Asia/Shanghai", "2024-05-15T09:30:00");
  ASSERT_TRUE(reference.has_value());
  const std::string readme = source_file("README.md");
  const std::size_t section = readme.find("\n### Time expressions\n");
  ASSERT_NE(section, std::string::npos);
  const std::size_t next = readme.find("\n#", section + 1);
  int examples = 0;
  for (std::string_view line : rows(std::string_view(readme).substr(section, next - section))) {
    // | `text` | answer |
    if (!line.starts_with("| `")) continue;
    const std::size_t close = line.find("` | ");
    ASSERT_NE(close, std::string_view::npos) << line;
    const std::string text(line.substr(3, close - 3));
    std::string_view want = line.substr(close + 4);
    want = want.substr(0, want.rfind(" |"));
    auto r = resolve_temporal(text, *reference, "Asia/Shanghai", TemporalLanguage::Unknown);
    const std::string got = r.matched ? answer(r) : "not matched";
    EXPECT_EQ(got, want) << "README example \"" << text << "\" from \"" << r.matched_expression.value_or("") << "\"";
    ++examples;
  }
  EXPECT_GE(examples, 40);
}

}  // namespace
}  // namespace vantorel::temporal
