/*
 * Table-driven checks of small text and path helpers: joining a path to a base, printing byte
 * counts, cutting text to a line and byte budget, clipping one long line, and formatting notes.
 * Literal inputs are paired with exact outputs, so the rounding and cut rules are pinned down by
 * numbers. The tests share no state and can run in any order.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tools/tests/tool_test_util.h"
#include "tools/util/path.h"
#include "tools/util/truncate.h"

namespace vantorel::tools::util {
namespace {

namespace fs = std::filesystem;

// The join is purely textual: "..", "." and "~" survive as written, and an absolute path ignores
// the base. An empty path gives "/w/", which fs::path does not treat as equal to "/w".
TEST(ResolvePath, AbsoluteKeptRelativeJoinedNothingNormalised) {
  struct Case {
    const char* path;
    const char* base;
    const char* expected;
  } cases[] = {
      {"/etc/hosts", "/w", "/etc/hosts"},
      {"a/../b", "/w", "/w/a/../b"},
      {"~/x", "/w", "/w/~/x"},
      {"", "/w", "/w/"},
      {"./a", "/w/", "/w/./a"},
      {"a", "rel", "rel/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(path::resolve_path(c.path, c.base), fs::path(c.expected)) << c.path;
}

// KB values are rounded down, so 2047 gives 1KB. From 1048576 on, one decimal is shown, and exact
// halves go to the even digit: 1.25 prints as 1.2MB, 3.75 as 3.8MB.
TEST(FormatSize, Table) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0B"},           {1023, "1023B"},          {1024, "1KB"},           {2047, "1KB"},
               {16384, "16KB"},     {51200, "50KB"},          {1048575, "1023KB"},     {1048576, "1.0MB"},
               {1310720, "1.2MB"},  {1572864, "1.5MB"},       {1415577, "1.3MB"},      {3932160, "3.8MB"}};
  for (const auto& c : cases) EXPECT_EQ(truncate::format_size(c.bytes), c.text) << c.bytes;
}

// Whole lines are kept, so with 6 bytes "ab\ncd\nef" stops after "cd". A final line feed opens one
// more, empty line, and empty text still counts as one line, which is why a budget of 0 lines cuts
// it.
TEST(TruncateHead, Table) {
  struct Case {
    const char* content;
    std::uint64_t lines;
    std::uint64_t bytes;
    const char* kept;
    bool cut;
    std::optional<truncate::CutBy> by;
    std::uint64_t kept_lines;
    std::uint64_t line_count;
    bool first_too_long;
  } cases[] = {
      {"a\nb\nc", 2, 100, "a\nb", true, truncate::CutBy::kLines, 2, 3, false},
      {"a\nb", 2, 100, "a\nb", false, std::nullopt, 2, 2, false},
      {"abc\n", 10, 100, "abc\n", false, std::nullopt, 2, 2, false},
      {"aaaa\nbb", 10, 4, "", true, truncate::CutBy::kBytes, 0, 2, true},
      {"aaaa", 10, 4, "aaaa", false, std::nullopt, 1, 1, false},
      {"", 0, 100, "", true, truncate::CutBy::kLines, 0, 1, false},
      {"ab\ncd\nef", 10, 6, "ab\ncd", true, truncate::CutBy::kBytes, 2, 3, false},
      // Both budgets end at the same line: the line budget wins.
      {"ab\ncd\nef", 2, 6, "ab\ncd", true, truncate::CutBy::kLines, 2, 3, false},
      {"a\r\nb", 10, 100, "a\r\nb", false, std::nullopt, 2, 2, false},
  };
  for (const auto& c : cases) {
    auto t = truncate::truncate_head(c.content, c.lines, c.bytes);
    SCOPED_TRACE(::testing::Message() << "content \"" << c.content << "\" " << c.lines << "/" << c.bytes);
    EXPECT_EQ(t.kept_text, c.kept);
    EXPECT_EQ(t.was_cut, c.cut);
    EXPECT_EQ(t.cut_by, c.by);
    EXPECT_EQ(t.kept_lines, c.kept_lines);
    EXPECT_EQ(t.line_count, c.line_count);
    EXPECT_EQ(t.first_line_too_long, c.first_too_long);
    // byte_count is the size of the full input, whatever was kept.
    EXPECT_EQ(t.byte_count, std::string_view(c.content).size());
  }
  // kept_bytes is 6 here although the kept text "ab\ncd" has 5 bytes, so it cannot be replaced by
  // kept_text.size().
  auto t = truncate::truncate_head("ab\ncd\nef", 10, 6);
  EXPECT_EQ(t.kept_bytes, 6u);
}

TEST(ClipLine, CountsCharactersNotBytes) {
  EXPECT_FALSE(truncate::clip_line_for_display(std::string(1000, 'x')).clipped);

  // 700 + 1 + 300 = 1001 characters, one more than the 1000 that passed above, so just the "m" is
  // lost.
  const std::string a700(700, 'a'), z300(300, 'z');
  std::string line = fmt::format("{}m{}", a700, z300);
  auto clipped = truncate::clip_line_for_display(line);
  EXPECT_TRUE(clipped.clipped);
  EXPECT_EQ(clipped.text, fmt::format("{} \u2026[line clipped]\u2026 {}", a700, z300));

  std::string wide;
  // 900 characters are 2700 bytes, which would be clipped if bytes were counted.
  for (int i = 0; i < 900; ++i) wide += "\u4e2d";  // three bytes each
  auto kept = truncate::clip_line_for_display(wide);
  EXPECT_FALSE(kept.clipped);
  EXPECT_EQ(kept.text, wide);

  // Multi-byte characters are cut at character boundaries.
  std::string long_wide;
  // The character changes at index 700, so the kept head is purely two-byte characters and the
  // kept tail purely three-byte ones.
  for (int i = 0; i < 1500; ++i) long_wide += (i < 700 ? "\u00e9" : "\u4e2d");
  auto cut = truncate::clip_line_for_display(long_wide);
  ASSERT_TRUE(cut.clipped);
  std::string head, tail;
  for (int i = 0; i < 700; ++i) head += "\u00e9";
  for (int i = 0; i < 300; ++i) tail += "\u4e2d";
  EXPECT_EQ(cut.text, fmt::format("{} \u2026[line clipped]\u2026 {}", head, tail));
}

TEST(NoteBlock, JoinsNotesOrGivesNothing) {
  EXPECT_EQ(truncate::note_block({}), "");
  EXPECT_EQ(truncate::note_block({"one"}), "\n\n[one]");
  EXPECT_EQ(truncate::note_block({"one", "two"}), "\n\n[one. two]");
}

}  // namespace
}  // namespace vantorel::tools::util
