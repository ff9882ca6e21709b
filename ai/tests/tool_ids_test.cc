#include "ai/tool_ids.h"

#include <gtest/gtest.h>
#include <regex>

#include <set>
#include <string>
#include <vector>

namespace vantorel::ai::tool_ids {
namespace {

using base::Json;
using types::ContentBlock;
using types::Message;
using types::ToolResultContent;
using types::UserContentBlock;

Message calls(std::vector<std::pair<std::string, std::string>> id_names) {
  std::vector<ContentBlock> blocks;
  for (auto& [id, name] : id_names) blocks.push_back(ContentBlock::tool_use(id, name, Json::object()));
  return Message::assistant(std::move(blocks));
}
Message results(std::vector<std::string> ids) {
  std::vector<UserContentBlock> blocks;
  for (auto& id : ids) blocks.push_back(UserContentBlock::tool_result(id, ToolResultContent{std::string("r")}));
  return Message::user(std::move(blocks));
}

TEST(ToolIds, NewIdsAreUniqueAndEveryServiceTakesThem) {
  std::set<std::string> ids;
  for (int i = 0; i < 2000; ++i) {
    std::string id = new_id("gemini_call");
    EXPECT_TRUE(std::regex_match(id, std::regex("gemini_call_[0-9a-f]{32}"))) << id;
    EXPECT_LE(id.size(), kMaxIdLength);
    ids.insert(std::move(id));
  }
  EXPECT_EQ(ids.size(), 2000u);
}

// A session stored when every Gemini reply numbered its calls from 1: the
// repeats and their results are renamed in step, the first of each kept.
TEST(ToolIds, RepeatsInAStoredHistoryAreRenamedWithTheirResults) {
  std::vector<Message> history = {
      Message::user("hi"),
      calls({{"gemini_call_1", "ls"}, {"gemini_call_2", "read"}}),
      results({"gemini_call_1", "gemini_call_2"}),
      calls({{"gemini_call_1", "grep"}}),
      results({"gemini_call_1"}),
      calls({{"gemini_call_1", "read"}, {"gemini_call_1_2", "ls"}, {"gemini_call_1", "write"}}),
      results({"gemini_call_1", "gemini_call_1_2", "gemini_call_1"}),
      Message::user("thanks"),
  };
  std::vector<Message> expected = {
      Message::user("hi"),
      calls({{"gemini_call_1", "ls"}, {"gemini_call_2", "read"}}),
      results({"gemini_call_1", "gemini_call_2"}),
      calls({{"gemini_call_1_3", "grep"}}),
      results({"gemini_call_1_3"}),
      calls({{"gemini_call_1_4", "read"}, {"gemini_call_1_2", "ls"}, {"gemini_call_1_5", "write"}}),
      results({"gemini_call_1_4", "gemini_call_1_2", "gemini_call_1_5"}),
      Message::user("thanks"),
  };
  auto renamed = history;
  make_unique(renamed);
  EXPECT_EQ(Json(renamed), Json(expected));
  // The same history is renamed the same way each time it is sent.
  auto again = history;
  make_unique(again);
  EXPECT_EQ(again, renamed);

  // A history without repeats is left exactly as it is.
  auto unique = expected;
  make_unique(unique);
  EXPECT_EQ(unique, expected);

  // A new name never grows past what the services take.
  const std::string long_id(64, 'x');
  std::vector<Message> full = {calls({{long_id, "a"}}), results({long_id}), calls({{long_id, "b"}}),
                               results({long_id})};
  make_unique(full);
  const auto& second = std::get<ContentBlock::ToolUse>(std::get<Message::Assistant>(full[2].value).content[0].value);
  EXPECT_EQ(second.id, std::string(62, 'x') + "_2");
}

}  // namespace
}  // namespace vantorel::ai::tool_ids
