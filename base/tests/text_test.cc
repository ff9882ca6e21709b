#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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
  EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
  EXPECT_EQ(ascii_lower(id), id);
  // Names of temporaries and records must not repeat.
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(uuid_v4()).second);
}

// Blank once joined: the same answer as trimming the joined text, also for a
// character split between two parts.
TEST(Text, BlankJoinedPartsAsTheirJoinedText) {
  const std::vector<std::vector<std::string_view>> cases = {
      {}, {""}, {" \t\n"}, {"\u3000"}, {"a"}, {" ", "\n"}, {" ", "b"}, {"\xE3\x80", "\x80"}, {"\xE3\x80"}, {"\xFF "},
  };
  for (const auto& parts : cases) {
    std::string joined;
    for (const auto part : parts) joined += part;
    EXPECT_EQ(is_blank_joined(parts), trim(joined).empty()) << joined;
  }
  EXPECT_TRUE(is_blank_joined({"\xE3\x80", "\x80"}));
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

TEST(Text, ExcerptKeepsShortTextAndCutsLongTextAtACharacter) {
  EXPECT_EQ(excerpt("abc"), "abc");
  EXPECT_EQ(excerpt_length("abc"), "");
  const std::string exact(kExcerptBytes, 'x');
  EXPECT_EQ(excerpt(exact), exact);
  EXPECT_EQ(excerpt_length(exact), "");
  const std::string long_text(16 << 20, 'x');
  EXPECT_EQ(excerpt(long_text), std::string(kExcerptBytes, 'x') + "…");
  EXPECT_EQ(excerpt_length(long_text), " (16777216 bytes)");
  // "界" is three bytes: a cut inside it backs off to its start.
  EXPECT_EQ(excerpt("ab界界", 4), "ab…");
  EXPECT_EQ(excerpt("ab界界", 5), "ab界…");
  EXPECT_EQ(excerpt_length("ab界界", 5), " (8 bytes)");
}

// Every sequence judged alike at every offset from 0 to 17 in plain ASCII,
// on both sides of the eight-byte steps the check takes over ASCII.
TEST(Text, Utf8CheckAtEveryOffset) {
  struct Case {
    const char* bytes;
    bool valid;
  } const cases[] = {
      {"", true},
      {"\xC3\xA9", true},                 // é
      {"\xE2\x82\xAC", true},             // €
      {"\xF0\x9F\x98\x80", true},         // an emoji
      {"\x7F", true},
      {"\x80", false},                    // a lone continuation byte
      {"\xC3", false},                    // cut short
      {"\xE2\x82", false},
      {"\xC0\xAF", false},                // overlong
      {"\xED\xA0\x80", false},            // a surrogate
      {"\xF4\x90\x80\x80", false},        // past U+10FFFF
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {0, 1, 9}) {
        std::string text(before, 'a');
        text.append(c.bytes).append(after, 'z');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << "before " << before << " after " << after << " case " << c.bytes;
      }
    }
  }
  std::string long_text(1000, 'x');
  long_text.append("\xC3\xA9").append(1000, 'y');
  EXPECT_TRUE(is_valid_utf8(long_text + "\xE2\x82\xAC"));
  EXPECT_FALSE(is_valid_utf8(long_text + "\xE2\x82"));
}

}  // namespace
}  // namespace vantorel::base
