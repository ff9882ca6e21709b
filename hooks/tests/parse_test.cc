#include <gtest/gtest.h>

#include "base/json.h"
#include "hooks/parse.h"

namespace vantorel::hooks {
namespace {

TEST(HooksFileParse, AcceptsEveryEventAndIgnoresOtherKeys) {
  auto file = parse_hooks_file(R"({"other":1,"hooks":{"pre-tool-use":[{"hooks":[{"type":"bogus"}]}],
      "PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"a"}]}],
      "PermissionRequest":[{}],"PostToolUse":[],"SessionStart":[{"matcher":null}],
      "UserPromptSubmit":[{"hooks":[{"type":"agent","model":"m"}]}]}})");
  ASSERT_TRUE(file.has_value()) << file.error();
  auto groups = std::move(file->hooks).into_groups();
  EXPECT_EQ(groups[0].first, HookEventName::PreToolUse);
  ASSERT_EQ(groups[0].second.size(), 1u);
  EXPECT_EQ(groups[0].second[0].matcher, "Bash");
  EXPECT_EQ(groups[1].second.size(), 1u);
  EXPECT_TRUE(groups[1].second[0].hooks.empty());
  EXPECT_TRUE(groups[2].second.empty());
  EXPECT_FALSE(groups[3].second[0].matcher.has_value());
  EXPECT_EQ(groups[4].second[0].hooks[0].type(), HookHandlerType::Agent);

  // Deep nesting in an ignored member is stepped over, not recursed into
  // (as deep as the JSON reader takes; deeper text is refused by the reader).
  const std::string deep = R"({"x":)" + std::string(500, '[') + std::string(500, ']') + "}";
  for (const std::string& empty : {std::string("{}"), std::string(R"({"hooks":{}})"),
                                   std::string(R"({"hooks":{"Other":[]}})"), deep}) {
    auto f = parse_hooks_file(empty);
    ASSERT_TRUE(f.has_value()) << empty.substr(0, 40);
    EXPECT_EQ(f->hooks, HookEventsToml{});
  }
  auto too_deep = parse_hooks_file(R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
  EXPECT_FALSE(too_deep.has_value());
}

TEST(HooksFileParse, ErrorsNameTheFaultAndItsPosition) {
  struct Case {
    std::string handler;
    std::string message;
  };
  const Case cases[] = {
      {R"({"type":"shell","command":"x"})", "unknown variant `shell`, expected one of `command`, `prompt`, `agent`"},
      {R"({"command":"x"})", "missing field `type`"},
      {R"({"type":"command"})", "missing field `command`"},
      {R"({"type":"command","command":"x","command":"y"})", "duplicate field `command`"},
      {R"({"type":"command","command":"x","commandWindows":"a","command_windows":"b"})",
       "duplicate field `commandWindows`"},
      {R"({"type":"command","command":"x","timeout":30,"timeout_sec":30})", "duplicate field `timeout`"},
      {R"({"type":"command","command":"x","timeout":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"command","command":"x","async":null})", "invalid type: unit value, expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handler);
    auto file = parse_hooks_file(R"({"hooks":{"PostToolUse":[{"hooks":[)" + c.handler + "]}]}}");
    ASSERT_FALSE(file.has_value());
    EXPECT_TRUE(file.error().starts_with(c.message + " at line 1 column ")) << file.error();
  }

  // The position is the end of the offending value: here the handler object
  // that closes on line 4, column 5.
  auto file = parse_hooks_file("{\"hooks\": {\n  \"PreToolUse\": [{\"hooks\": [\n    {\"type\": \"shell\",\n"
                               "    }]}]}}");
  ASSERT_FALSE(file.has_value());
  // (a trailing comma is a syntax error, located too)
  EXPECT_NE(file.error().find(" at line 4 column "), std::string::npos) << file.error();

  file = parse_hooks_file("{\"hooks\": {\n  \"PreToolUse\": [{\"hooks\": [\n    {\"type\": \"shell\"}\n  ]}]}}");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), "unknown variant `shell`, expected one of `command`, `prompt`, `agent` at line 3 column 21");

  file = parse_hooks_file("{\"hooks\": {\"SessionStart\": [{\"matcher\": 5}]}}");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), "invalid type: integer `5`, expected a string at line 1 column 41");
}

}  // namespace
}  // namespace vantorel::hooks
