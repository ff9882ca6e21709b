#include <gtest/gtest.h>

#include "base/quote.h"

namespace vantorel::base {
namespace {

TEST(DebugQuoted, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(debug_quoted("plain é"), "\"plain é\"");
  EXPECT_EQ(debug_quoted(std::string("a\"b\\c\n\r\t\0", 9)), R"("a\"b\\c\n\r\t\0")");
  EXPECT_EQ(debug_quoted("\x01\x1f\x7f"), R"("\u{1}\u{1f}\u{7f}")");
}

// The forms side by side on one input, so a change to one shows against the others.
TEST(Quote, EachFormOnTheSameText) {
  const std::string text("a\"b\\c/\n\t\x01\x7f\xc2\x85\xe2\x80\x8b\xc3\xa9 \xff", 19);
  EXPECT_EQ(json_quoted(text), "\"a\\\"b\\\\c/\\n\\t\\u0001\x7f\xc2\x85\xe2\x80\x8b\xc3\xa9 \xff\"");
  EXPECT_EQ(debug_quoted(text), "\"a\\\"b\\\\c/\\n\\t\\u{1}\\u{7f}\xc2\x85\xe2\x80\x8b\xc3\xa9 \xff\"");
  EXPECT_EQ(debug_quoted_chars(text),
            "\"a\\\"b\\\\c/\\n\\t\\u{1}\\u{7f}\\u{85}\\u{200b}\xc3\xa9 \xEF\xBF\xBD\"");
  EXPECT_EQ(log_value(text), "\"a\\\"b\\\\c/\\n\\t\\x01\\x7f\xc2\x85\xe2\x80\x8b\xc3\xa9 \xff\"");
}

TEST(Quote, JsonFormOfTheShortEscapesAndLogValuesThatNeedNoQuotes) {
  EXPECT_EQ(json_quoted("\b\f\r\x1f"), R"("\b\f\r\u001f")");
  EXPECT_EQ(log_value("plain-value_1.2"), "plain-value_1.2");
  EXPECT_EQ(log_value(""), R"("")");
  EXPECT_EQ(log_value("k=v"), R"("k=v")");
}

// The size foretold is the size written, whatever the text escapes.
TEST(Quote, JsonQuotedSizeIsTheWrittenSize) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  for (const std::string& text : {std::string(), std::string("plain"), controls, std::string("\"\\/\x7f\xff\xc3\xa9", 7)}) {
    EXPECT_EQ(json_quoted_size(text), json_quoted(text).size()) << text;
  }
}

// A secret is replaced by its meaning: any JSON spelling of any of its
// characters, and a shortened start before "..." or "…" when asked.
TEST(Quote, SecretsAreReplacedInEveryJsonSpelling) {
  struct Case {
    std::string secret;
    std::string text;
    std::size_t min_cut;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"ab/c+d=", R"(x ab\u002Fc\u002bd\u003d y)", 0, "x * y"},
      {"ab/c+d=", R"(ab\/c+d= ab/c+d=)", 0, "* *"},
      {"a\\b\"c", R"(a\\b\"c a\b"c)", 0, "* *"},
      {"k\xC3\xA9y\xF0\x9F\x98\x80", "k\\u00e9y\\ud83d\\ude00 k\xC3\xA9y\xF0\x9F\x98\x80", 0, "* *"},
      {"secret-key", "secr... secret-k\xE2\x80\xA6 sec...", 4, "*... *\xE2\x80\xA6 sec..."},
      {"secret-key", "secret-k... secret-kex", 0, "secret-k... secret-kex"},
      {"secret-key", R"(secret\u002dke \u0073ecret-key)", 0, R"(secret\u002dke *)"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_secret_spellings(c.text, c.secret, "*", c.min_cut), c.out) << c.text;
}

}  // namespace
}  // namespace vantorel::base
