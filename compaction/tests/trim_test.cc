/*
 * Tests the shortening of old tool results from the inside out, then the rendering of messages as
 * a plain transcript. A single text is checked first, then a result's content as text or blocks,
 * then a whole conversation in which only results before the kept turns may change. Expected
 * strings are written out in full, so the marker, the note and the blank line before the preview
 * are pinned as well.
 */
#include "compaction/trim.h"

#include <gtest/gtest.h>

#include "compaction/tests/test_util.h"

namespace vantorel::compaction {
namespace {

using namespace test;

// The tests only look at the media type; the data is a filler.
ai::types::ImageSource image(ai::types::ImageMediaType type) { return ai::types::ImageSource{"base64", type, "AA", {}}; }

// Two units are in play: the limit and the reported length are bytes, while the preview is cut by
// characters. The wide text is 1500 characters but is reported as 4500, and its preview of 10
// holds 10 whole characters.
TEST(TrimToolResultText, MarkerNoteAndPreviewCountBytesAndCharacters) {
  const std::string wide = repeat("界", 1500);  // 4500 bytes
  EXPECT_EQ(trim_tool_result_text(wide, 4000, 10),
            "[旧工具结果已裁剪]\n原始长度约 4500 chars，仅保留前 10 chars 预览。\n\n" + repeat("界", 10));
  // With no preview the text ends at the note, without the blank line that would otherwise follow.
  EXPECT_EQ(trim_tool_result_text(wide, 4000, 0), "[旧工具结果已裁剪]\n原始长度约 4500 chars，仅保留前 0 chars 预览。");
  // The second number never exceeds the length.
  EXPECT_EQ(trim_tool_result_text("abcdef", 5, 200),
            "[旧工具结果已裁剪]\n原始长度约 6 chars，仅保留前 6 chars 预览。\n\nabcdef");
  // The preview is trimmed; a blank one leaves the marker and the note only.
  EXPECT_EQ(trim_tool_result_text("  \n ab cd", 3, 6), "[旧工具结果已裁剪]\n原始长度约 9 chars，仅保留前 6 chars 预览。\n\nab");
  // The cut comes before the trimming: the first 4 characters are all spaces, so nothing is left.
  // Trimming first would have shown "xyz".
  EXPECT_EQ(trim_tool_result_text("      xyz", 3, 4), "[旧工具结果已裁剪]\n原始长度约 9 chars，仅保留前 4 chars 预览。");
  // The limit is in bytes: exactly max stays, one byte more is replaced.
  EXPECT_EQ(trim_tool_result_text(repeat("a", 4000), 4000, 10), std::nullopt);
  EXPECT_NE(trim_tool_result_text(repeat("a", 4001), 4000, 10), std::nullopt);
  // 1334 characters are far below 4000, but their 4002 bytes are not.
  EXPECT_NE(trim_tool_result_text(repeat("界", 1334), 4000, 10), std::nullopt);
}

TEST(TrimToolResultContent, ImagesKeepTheWholeResult) {
  const std::string big = repeat("x", 50);
  auto [text, text_changed] = trim_tool_result_content(ToolResultContent{big}, 10, 3);
  EXPECT_TRUE(text_changed);
  EXPECT_EQ(std::get<std::string>(text.value), "[旧工具结果已裁剪]\n原始长度约 50 chars，仅保留前 3 chars 预览。\n\nxxx");

  // Blocks are joined with "\n" and become one text block.
  ToolResultContent blocks{std::vector<ToolResultBlock>{ToolResultBlock::text(big), ToolResultBlock::text("tail")}};
  auto [joined, joined_changed] = trim_tool_result_content(blocks, 10, 0);
  EXPECT_TRUE(joined_changed);
  // The length covers the joined text: 50 bytes, the newline and the 4 of "tail" make 55. The
  // result stays a block list and does not turn into a plain string.
  EXPECT_EQ(joined, (ToolResultContent{std::vector<ToolResultBlock>{
                        ToolResultBlock::text("[旧工具结果已裁剪]\n原始长度约 55 chars，仅保留前 0 chars 预览。")}}));

  // 5000 bytes of text are far over the limit of 10, so only the image can be what keeps this
  // result unchanged.
  ToolResultContent with_image{std::vector<ToolResultBlock>{
      ToolResultBlock::text(repeat(big, 100)), ToolResultBlock::image(image(ai::types::ImageMediaType::Png))}};
  auto [kept, kept_changed] = trim_tool_result_content(with_image, 10, 3);
  EXPECT_FALSE(kept_changed);
  EXPECT_EQ(kept, with_image);

  // 5 bytes are within the limit of 10: the content comes back as it was and the flag stays false.
  auto [short_text, short_changed] = trim_tool_result_content(ToolResultContent{"short"}, 10, 3);
  EXPECT_FALSE(short_changed);
  EXPECT_EQ(std::get<std::string>(short_text.value), "short");
}

TEST(TrimOldToolResults, OnlyResultsBeforeTheKeptTurnsAreShortened) {
  const std::string big = repeat("y", 100);
  // Two turn starts (0 and 3): nothing to trim with two kept turns.
  std::vector<Message> two = {user("q1"), call("c1"), result("c1", big, true), user("q2"), call("c2"),
                              result("c2", big)};
  EXPECT_EQ(trim_old_tool_results(two, 2, 10, 3), two);

  // A third turn: results before the second-newest turn start (index 3) are shortened.
  std::vector<Message> three = two;
  three.push_back(user("q3"));
  three.push_back(call("c3"));
  three.push_back(result("c3", big));
  // The turn starts are 0, 3 and 6. Keeping two of them puts the boundary at 3, so of the three
  // big results only the one at index 2 lies before it.
  const auto trimmed = trim_old_tool_results(three, 2, 10, 3);
  ASSERT_EQ(trimmed.size(), three.size());
  const auto& first = std::get<std::vector<UserContentBlock>>(std::get<Message::User>(trimmed[2].value).content.value);
  const auto& block = std::get<UserContentBlock::ToolResult>(first[0].value);
  // Only the content is replaced. The id must survive, since it ties the result to its call, and
  // so must the error flag.
  EXPECT_EQ(block.tool_use_id, "c1");
  EXPECT_TRUE(block.is_error);
  EXPECT_EQ(std::get<std::string>(block.content.value),
            "[旧工具结果已裁剪]\n原始长度约 100 chars，仅保留前 3 chars 预览。\n\nyyy");
  // The equally big results at 5 and 8 belong to kept turns and must come back untouched.
  for (std::size_t i = 0; i < three.size(); ++i) {
    if (i != 2) {
      EXPECT_EQ(trimmed[i], three[i]) << i;
    }
  }

  // Off switches.
  EXPECT_EQ(trim_old_tool_results(three, 0, 10, 3), three);
  // A limit of 0 turns trimming off; it does not mean that every result is too long.
  EXPECT_EQ(trim_old_tool_results(three, 2, 0, 3), three);
  EXPECT_TRUE(trim_old_tool_results({}, 2, 10, 3).empty());
}

TEST(RenderMessagesForSummary, OneEntryPerMessageWithSomethingToShow) {
  const std::vector<Message> messages = {
      user("  hello  "),
      Message::user({UserContentBlock::text("look"), UserContentBlock::image(image(ai::types::ImageMediaType::Png)),
                     UserContentBlock::text("   ")}),
      Message::assistant({ContentBlock::thinking("private reasoning")}),  // no entry
      user(" \n\t\u3000"),                                                // no entry
      Message::assistant({ContentBlock::text(" sure "), ContentBlock::image(image(ai::types::ImageMediaType::Jpeg)),
                          ContentBlock::tool_use("w1", "write", Json{{"text", repeat("界", 600)}})}),
      Message::user({UserContentBlock::tool_result("w1", ToolResultContent{"  0123456789  "}),
                     UserContentBlock::tool_result(
                         "w2", ToolResultContent{std::vector<ToolResultBlock>{
                                   ToolResultBlock::text("ab"),
                                   ToolResultBlock::image(image(ai::types::ImageMediaType::Gif)),
                                   ToolResultBlock::text("cd")}})}),
      Message::assistant({ContentBlock::redacted_thinking("opaque")}),  // no entry
  };
  // The input's compact JSON is {"text":"界…"}: its first 500 characters are
  // 9 characters of JSON and 491 of text.
  const std::string expected = "User: hello\n\n"
                               "User: look\n[image:image/png]\n\n"
                               "Assistant: sure\n[image]\n[tool_use:write] {\"text\":\"" +
                               repeat("界", 491) +
                               "\n\n"
                               "User: [tool_result:w1]   0123\n[tool_result:w2] ab\ncd";
  // The 6 limits tool results only, not the tool input. Result text is cut without being trimmed:
  // "  0123456789  " gives two spaces and "0123", after the one space that follows the label. In
  // the second result the image leaves no trace, and "ab\ncd" fits with 5 characters.
  EXPECT_EQ(render_messages_for_summary(messages, 6), expected);
  EXPECT_EQ(render_messages_for_summary({}, 6), "");
}

}  // namespace
}  // namespace vantorel::compaction
