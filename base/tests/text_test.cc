#include <gtest/gtest.h>

#include "base/text.h"

namespace vantorel::base {
namespace {

TEST(Text, TrimLossyUtf8AndUuid) {
  EXPECT_EQ(trim("\u3000 hi\t\u00a0"), "hi");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");
  auto id = uuid_v4();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(ascii_lower(id), id);
}

TEST(Text, PositionOfAnOffset) {
  struct Case {
    std::string_view text;
    std::size_t offset;
    std::size_t line, column;
  } cases[] = {
      {"", 0, 1, 0},      {"abc", 2, 1, 2},  {"ab\ncd", 3, 2, 0},
      {"ab\ncd", 5, 2, 2}, {"ab\n", 99, 2, 0},  // past the end counts as the end
  };
  for (const auto& c : cases) {
    auto at = text_position(c.text, c.offset);
    EXPECT_EQ(at.line, c.line) << c.text << " @" << c.offset;
    EXPECT_EQ(at.column, c.column) << c.text << " @" << c.offset;
  }
}

TEST(Text, ReplaceAllDoesNotRescanInsertedText) {
  EXPECT_EQ(replace_all("a{x}b{x}", "{x}", "{x}{x}"), "a{x}{x}b{x}{x}");
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("abc", "", "z"), "abc");
}

TEST(Text, FirstCodePointsNeverSplitsACharacter) {
  EXPECT_EQ(first_code_points("界界界", 2), "界界");
  EXPECT_EQ(first_code_points("a界", 5), "a界");
  EXPECT_EQ(first_code_points("abc", 0), "");
  EXPECT_EQ(first_code_points("\xFF" "ab", 2), "\xFF" "a");  // a stray byte is one character
}

}  // namespace
}  // namespace vantorel::base
