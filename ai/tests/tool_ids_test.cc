#include "ai/tool_ids.h"

#include <gtest/gtest.h>
#include <regex>

#include <set>
#include <string>
#include <vector>

#include "base/text.h"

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
    EXPECT_TRUE(std::regex_match(id, std::regex("gemini_call_[0-9a-f]{28}"))) << id;
    EXPECT_TRUE(fits(id, kAnthropicIds) && fits(id, kChatCompletionsIds)) << id;
    ids.insert(std::move(id));
  }
  EXPECT_EQ(ids.size(), 2000u);
  const std::string fallback = new_id("fallback_tool_use");
  EXPECT_TRUE(std::regex_match(fallback, std::regex("fallback_tool_use_[0-9a-f]{22}"))) << fallback;
  EXPECT_TRUE(fits(fallback, kAnthropicIds) && fits(fallback, kChatCompletionsIds)) << fallback;
}

// Ids of other services as each service takes them: those that fit are
// kept, the others get a name that fits, the same for the call and its
// results, never one another id holds.
TEST(ToolIds, EachServiceGetsIdsItTakes) {
  const std::string kimi = "functions.weather:0";
  const std::string long_id = "call_" + std::string(50, 'a');  // 55: Anthropic's, not OpenAI's
  const std::vector<Message> history = {
      Message::user("hi"),
      calls({{kimi, "weather"}, {"functions_weather_0", "weather"}, {long_id, "ls"}, {"toolu_01A", "read"}}),
      results({kimi, "functions_weather_0", long_id, "toolu_01A"}),
      calls({{"", "ls"}, {"gSIMJiOkT", "weather"}}),
      results({"", "gSIMJiOkT"}),
  };
  struct Case {
    const char* service;
    IdRule rule;
    std::vector<std::string> kept;     // sent as they are
    std::vector<std::string> renamed;  // sent under another name
  };
  const Case cases[] = {
      {"anthropic", kAnthropicIds, {"functions_weather_0", long_id, "toolu_01A", "gSIMJiOkT"}, {kimi, ""}},
      {"chat completions", kChatCompletionsIds, {kimi, "functions_weather_0", "toolu_01A", "gSIMJiOkT"}, {long_id, ""}},
      {"mistral", kMistralIds, {"gSIMJiOkT"}, {kimi, "functions_weather_0", long_id, "toolu_01A", ""}},
  };
  for (const auto& c : cases) {
    const IdMap ids(history, c.rule);
    for (const auto& id : c.kept) EXPECT_EQ(ids(id), id) << c.service;
    std::set<std::string> sent(c.kept.begin(), c.kept.end());
    for (const auto& id : c.renamed) {
      EXPECT_NE(ids(id), id) << c.service;
      EXPECT_TRUE(fits(ids(id), c.rule)) << c.service << ": " << ids(id);
      EXPECT_TRUE(sent.insert(ids(id)).second) << c.service << ": " << ids(id) << " given twice";
      // The same history gets the same names every time it is sent.
      EXPECT_EQ(IdMap(history, c.rule)(id), ids(id)) << c.service;
    }
  }
  // Readable where it can be: the id with the bytes the service refuses
  // written "_", then a part of its hash.
  const IdMap anthropic(history, kAnthropicIds);
  EXPECT_TRUE(std::regex_match(anthropic(kimi), std::regex("functions_weather_0_[0-9a-f]{12}"))) << anthropic(kimi);
  EXPECT_TRUE(std::regex_match(anthropic(""), std::regex("call_[0-9a-f]{12}"))) << anthropic("");
  const IdMap chat(history, kChatCompletionsIds);
  EXPECT_EQ(chat(long_id).size(), 40u);
  EXPECT_TRUE(chat(long_id).starts_with("call_aaaa")) << chat(long_id);
  const IdMap mistral(history, kMistralIds);
  EXPECT_TRUE(std::regex_match(mistral(kimi), std::regex("[a-zA-Z0-9]{9}"))) << mistral(kimi);
  // Ids that no message holds are no one's to rename.
  EXPECT_EQ(chat("other.id:1"), "other.id:1");
}

// A cut never splits a character: the name stays valid UTF-8 and within
// the length the service takes.
TEST(ToolIds, CutsKeepWholeCharacters) {
  for (const std::string unit : {"\u00e9", "\u20ac", "\U0001F600"}) {
    std::string id;
    while (id.size() < 70) id += unit;
    for (std::size_t offset = 0; offset < 3; ++offset) {
      const std::string shifted = std::string(offset, 'x') + id;
      const IdMap chat({calls({{shifted, "ls"}}), results({shifted})}, kChatCompletionsIds);
      EXPECT_LE(chat(shifted).size(), kMaxPortableIdLength) << chat(shifted);
      EXPECT_TRUE(base::is_valid_utf8(chat(shifted))) << chat(shifted);

      std::vector<Message> repeated = {calls({{shifted, "a"}}), results({shifted}), calls({{shifted, "b"}}),
                                       results({shifted})};
      make_unique(repeated);
      const auto& second =
          std::get<ContentBlock::ToolUse>(std::get<Message::Assistant>(repeated[2].value).content[0].value);
      EXPECT_LE(second.id.size(), kMaxIdLength);
      EXPECT_TRUE(second.id.ends_with("_2") && base::is_valid_utf8(second.id)) << second.id;
    }
  }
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
