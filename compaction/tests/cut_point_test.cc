/*
 * Checks at which message a conversation is split so that its newest part is kept, and the
 * predicates that tell which messages can begin the kept part. The first test is a table of
 * message lists, budgets and expected indexes; tokens() gives messages sizes that can be added up
 * by hand. The second pins the edge cases of the predicates, such as empty messages and a call
 * with no results after it.
 */
#include "compaction/cut_point.h"

#include <gtest/gtest.h>

#include "compaction/tests/test_util.h"

namespace vantorel::compaction {
namespace {

using namespace test;

// A text of `tokens` estimated tokens.
std::string tokens(std::size_t count) { return repeat("abcd", count); }

TEST(FindCutPoint, KeepsTheBudgetAndNeverSeparatesACallFromItsResults) {
  struct Case {
    const char* what;
    std::vector<Message> messages;
    // Token budget, summed from the last message backwards. In the turn-start row 5 + 50 passes 40
    // at index 2, a user message, so the cut stays there.
    std::uint32_t keep;
    // Index of the first message to keep. 0 drops nothing, which is also the answer for a single
    // 50-token message against a budget of 10.
    std::size_t cut;
  } cases[] = {
      {"empty list", {}, 10, 0},
      {"all below the budget", {user(tokens(3)), reply(tokens(3))}, 10, 0},
      {"a single message over the budget", {user(tokens(50))}, 10, 0},
      {"reached on a turn start", {user(tokens(50)), reply(tokens(50)), user(tokens(50)), reply(tokens(5))}, 40, 2},
      {"reached on a reply: forward to the next turn start",
       {user(tokens(50)), reply(tokens(50)), user(tokens(50)), reply(tokens(50)), user(tokens(5))}, 40, 4},
      // The walk stops on the call (2 + 50 tokens): the cut is the call itself.
      {"reached on a tool call",
       {user(tokens(50)), reply(tokens(50)), user(tokens(50)), call("c1", "read", Json{{"p", tokens(50)}}),
        result("c1", tokens(5)), reply(tokens(5))},
       40, 3},
      // The walk stops on the results: the forward search finds nothing
      // (the reply is last), the cut moves back onto the call, never onto
      // the tool-result-only message.
      {"reached on tool results",
       {user(tokens(50)), reply(tokens(50)), user(tokens(50)), call("c1"), result("c1", tokens(50)),
        reply(tokens(5))},
       40, 3},
      {"reached on a final reply: back to an earlier pair",
       {user(tokens(50)), call("c1"), result("c1", tokens(1)), reply(tokens(50))}, 40, 1},
      {"reached on a final reply: back to an earlier turn start",
       {user(tokens(50)), reply(tokens(5)), user(tokens(5)), reply(tokens(50))}, 40, 2},
      {"reached on a final reply, only the first message is a turn start",
       {user(tokens(50)), reply(tokens(5)), reply(tokens(50))}, 40, 0},
      {"a user message of text and tool results is a turn start",
       {user(tokens(50)), call("c1"),
        Message::user({UserContentBlock::tool_result("c1", ToolResultContent{"r"}), UserContentBlock::text("more")}),
        reply(tokens(50))},
       40, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(find_cut_point(c.messages, c.keep), c.cut) << c.what;
}

TEST(FindCutPoint, Definitions) {
  // Empty text still starts a turn, while a message with an empty block list does not.
  EXPECT_TRUE(is_turn_start(user("")));
  EXPECT_FALSE(is_turn_start(Message::user(std::vector<UserContentBlock>{})));
  // "Every block is a tool result" holds trivially for an empty list, so emptiness has to be ruled
  // out separately.
  EXPECT_FALSE(is_tool_result_only(Message::user(std::vector<UserContentBlock>{})));
  EXPECT_TRUE(is_tool_result_only(result("c", "x")));
  EXPECT_FALSE(is_turn_start(result("c", "x")));
  EXPECT_FALSE(is_turn_start(reply("x")));
  const std::vector<Message> pair = {call("c"), result("c", "x")};
  EXPECT_TRUE(is_tool_call_pair_at(pair, 0));
  // A pair is found at the index of its call, not at that of its results.
  EXPECT_FALSE(is_tool_call_pair_at(pair, 1));
  EXPECT_FALSE(is_tool_call_pair_at({call("c")}, 0));  // nothing follows
}

}  // namespace
}  // namespace vantorel::compaction
