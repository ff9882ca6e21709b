/*
 * Tests three helpers: the token estimate of a message, the recognition of errors that report a
 * context that is too long, and the reading of the context size from such an error. The first two
 * are tables with one row per rule or wording, so a new case is a new row. The last two work on
 * the raw error text, which may carry an HTTP prefix before its JSON body. Near misses matter
 * there as much as matches.
 */
#include "compaction/utils.h"

#include <gtest/gtest.h>

#include "compaction/tests/test_util.h"

namespace vantorel::compaction {
namespace {

using namespace test;

// The data is a filler: an image costs a fixed 1000 tokens in these tests, whatever its size.
ai::types::ImageSource png() { return ai::types::ImageSource{"base64", ai::types::ImageMediaType::Png, "AAAA", {}}; }

// Bytes are divided by 4 and rounded up for each piece of text, not once for the message. In the
// assistant row "abcde" gives 2, the image 1000 and the thinking "abc" 1, which makes 1003; the 8
// bytes of text taken together would give only 2. Redacted thinking adds nothing, however long it
// is.
TEST(EstimateMessageTokens, CountsBytesPerTextAndFixedImages) {
  struct Case {
    const char* what;
    Message message;
    // Ids are left out of the sum: the result with a 100-byte id costs only the 2 tokens of its 8
    // bytes of text, and the tool use with a 99-byte id costs 1 for the name and 4 for the input.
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
       Message::user(
           {UserContentBlock::tool_result("t", ToolResultContent{std::vector<ToolResultBlock>{
                                                   ToolResultBlock::text("abc"), ToolResultBlock::image(png())}})}),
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

// The services' own answers to a context that is too long, as they word
// them, and refusals that only mention tokens.
TEST(IsContextOverflow, MatchesTheServicesOverflowAnswersOnly) {
  // The wording decides, not the status: overflows appear here under 400, 413 and 500 and also
  // without any status, while other 400 and 500 answers are refused. Letter case varies between
  // services, as in "prompt is too long" and "Prompt is too long".
  struct Case {
    const char* text;
    // Looser patterns would fail on the false rows. "64000 > 32000, which is the maximum"
    // resembles the first overflow text but concerns output tokens, and "Too many tokens" is a
    // rate limit. The word max_tokens proves nothing either way, since one true row contains it
    // too.
    bool overflow;
  } cases[] = {
      // Anthropic
      {("HTTP request failed: HTTP 400: {\"type\":\"error\",\"error\":{\"type\":\"invalid_request_error\","
        "\"message\":\"prompt is too long: 208310 tokens > 200000 maximum\"}}"),
       true},
      {"HTTP 400: Prompt is too long", true},
      {("HTTP 400: {\"type\":\"error\",\"error\":{\"type\":\"invalid_request_error\",\"message\":\"input length "
        "and `max_tokens` exceed context limit: 199759 + 8192 > 200000, decrease input length or `max_tokens` and try "
        "again\"}}"),
       true},
      // OpenAI, Azure, DeepSeek, OpenRouter, vLLM
      {("HTTP 400: {\"error\":{\"message\":\"This model's maximum context length is 128000 tokens. However, your "
        "messages resulted in 130000 tokens. Please reduce the length of the messages.\",\"type\":"
        "\"invalid_request_error\",\"param\":\"messages\",\"code\":\"context_length_exceeded\"}}"),
       true},
      {("HTTP 400: {\"error\":{\"message\":\"Your input exceeds the context window of this model. Please adjust your "
        "input and try again.\",\"type\":\"invalid_request_error\",\"code\":\"context_length_exceeded\"}}"),
       true},
      {("HTTP 400: {\"error\":{\"message\":\"This endpoint's maximum context length is 131072 tokens. However, you "
        "requested about 150000 tokens.\",\"code\":400}}"),
       true},
      {"HTTP 400: {\"code\":\"context_length_exceeded\"}", true},
      // Gemini
      {("HTTP 400: {\"error\":{\"code\":400,\"message\":\"The input token count (1200000) exceeds the maximum "
        "number of tokens allowed (1048576).\",\"status\":\"INVALID_ARGUMENT\"}}"),
       true},
      // llama.cpp's server, and older ones
      {("HTTP 400: {\"error\":{\"code\":400,\"message\":\"the request exceeds the available context size, try "
        "increasing it\",\"type\":\"exceed_context_size_error\",\"n_prompt_tokens\":14429,\"n_ctx\":8192}}"),
       true},
      {("HTTP 500: {\"error\":{\"code\":500,\"message\":\"the request exceeds the available context size. try "
        "increasing the context size or enable context shift\",\"type\":\"server_error\"}}"),
       true},
      {"HTTP 413: Request Too Large", true},
      {"Payload Too Large", true},
      // Refusals that name tokens without the context being too long.
      {("HTTP 400: {\"error\":{\"message\":\"Unsupported parameter: 'max_tokens' is not supported with this model. "
        "Use 'max_completion_tokens' instead.\",\"type\":\"invalid_request_error\",\"param\":\"max_tokens\","
        "\"code\":\"unsupported_parameter\"}}"),
       false},
      {"HTTP 400: {\"code\":400,\"message\":\"Token limit reached\"}", false},
      {"max_tokens: 64000 > 32000, which is the maximum allowed number of output tokens", false},
      {"Rate limited: HTTP 429: Too many tokens, please wait before trying again.", false},
      {"invalid value for input_tokens", false},
      {"Rate limited: retry after 3s", false},
      {"HTTP 500: internal error", false},
      {"", false},
  };
  // The text itself labels a failure, as the rows have no name of their own.
  for (const auto& c : cases) EXPECT_EQ(is_context_overflow(c.text), c.overflow) << c.text;
}

TEST(CompactionUtils, OverflowWindow) {
  // The window is n_ctx, not the prompt size beside it, and it is found inside a nested object
  // after the HTTP prefix.
  EXPECT_EQ(overflow_window(R"(HTTP 400: {"error":{"n_prompt_tokens":14429,"n_ctx":8192}})"), 8192u);
  // A bare object with the field at the top level works as well, with or without a space after the
  // colon.
  EXPECT_EQ(overflow_window(R"({"n_ctx": 4096})"), 4096u);
  // Braces inside a string must not disturb the search for the JSON body. The value is the largest
  // that fits 32 bits; one more, 4294967296, is among the refused ones below.
  EXPECT_EQ(overflow_window(R"(HTTP request failed: HTTP 400: {"error":{"message":"x {y}","n_ctx":4294967295}})"),
            4294967295u);
  // Only a JSON integer in range names a window: a float, however written,
  // or a number out of range, names none (1e308 is not a window of 1, nor
  // 8.192e3 one of 8).
  for (const char* none : {"HTTP 400: prompt is too long", R"({"n_ctx":0})", R"({"n_ctx":"8192"})",
                           R"({"n_ctx":99999999999})", R"({"n_ctx":})", R"({"error":{"n_ctx":1e308}})",
                           R"({"error":{"n_ctx":8.192e3}})", R"({"n_ctx":8192.0})", R"({"n_ctx":-8192})",
                           R"({"n_ctx":4294967296})", R"({"error":{"message":""n_ctx":8192"}})",
                           R"(HTTP 400: {"error":{"n_ctx":8192} trailing)"}) {
    // Zero, negative and quoted numbers name no window either. In the last two texts the digits
    // are plainly there but the JSON is broken, by stray quotes in one and a missing brace in the
    // other, so a bare search for "n_ctx": would wrongly accept them.
    EXPECT_EQ(overflow_window(none), std::nullopt) << none;
  }
}

}  // namespace
}  // namespace vantorel::compaction
