#include "compaction/utils.h"

#include <gtest/gtest.h>

#include "compaction/tests/test_util.h"

namespace vantorel::compaction {
namespace {

using namespace test;

ai::types::ImageSource png() { return ai::types::ImageSource{"base64", ai::types::ImageMediaType::Png, "AAAA", {}}; }

TEST(EstimateMessageTokens, CountsBytesPerTextAndFixedImages) {
  struct Case {
    const char* what;
    Message message;
    std::uint32_t tokens;
  } cases[] = {
      {"empty text", user(""), 0},
      {"one byte", user("a"), 1},
      {"four bytes", user("abcd"), 1},
      {"five bytes", user("abcde"), 2},
      {"multi-byte text counts bytes", user("界界"), 2},  // 6 bytes
      {"user blocks", Message::user({UserContentBlock::text("abcde"), UserContentBlock::image(png())}), 1002},
      {"tool result text, id not counted",
       Message::user({UserContentBlock::tool_result(repeat("x", 100), ToolResultContent{"abcdefgh"}, true)}), 2},
      {"tool result blocks",
       Message::user({UserContentBlock::tool_result(
           "t", ToolResultContent{std::vector<ToolResultBlock>{ToolResultBlock::text("abc"),
                                                               ToolResultBlock::image(png())}})}),
       1001},
      {"assistant text, image, thinking, redacted",
       Message::assistant({ContentBlock::text("abcde"), ContentBlock::image(png()), ContentBlock::thinking("abc"),
                           ContentBlock::redacted_thinking(repeat("z", 400))}),
       1003},
      // "read" is 1 token; {"a":"x","b":1} (keys sorted, no spaces) is 15 bytes: 4.
      {"tool use by name and compact input",
       Message::assistant({ContentBlock::tool_use(repeat("i", 99), "read", Json{{"b", 1}, {"a", "x"}})}), 5},
      {"tool use with a null input", Message::assistant({ContentBlock::tool_use("i", "ls", nullptr)}), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_message_tokens(c.message), c.tokens) << c.what;
}

TEST(IsContextOverflow, MatchesThePhrasesWhateverTheirCase) {
  struct Case {
    const char* text;
    bool overflow;
  } cases[] = {
      {"HTTP 400: Prompt is too long", true},
      {"prompt is too long: 210000 tokens > 200000 maximum", true},
      {"This model's Maximum Context Length is 8192 tokens", true},
      {"input exceeds the CONTEXT WINDOW", true},
      {"max_tokens: 64000 > 32000, which is the maximum allowed", true},
      {"invalid value for max_tokens", true},  // purely textual
      {"HTTP 413: Request Too Large", true},
      {"Payload Too Large", true},
      {"the input token count exceeds the limit", true},
      {"Rate limited: retry after 3s", false},
      {"HTTP 500: internal error", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_context_overflow(c.text), c.overflow) << c.text;
}

}  // namespace
}  // namespace vantorel::compaction
