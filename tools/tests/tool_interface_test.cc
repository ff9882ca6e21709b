#include <memory>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tools/registry.h"
#include "tools/tests/tool_test_util.h"
#include "tools/types.h"

namespace vantorel::tools {
namespace {

using base::Json;
using types::Tool;
using types::ToolResult;

// A tool whose descriptive answers the test chooses.
class FakeTool final : public Tool {
 public:
  FakeTool(std::string name, bool deferred = false, std::string marker = "")
      : name_(std::move(name)), deferred_(deferred), marker_(std::move(marker)) {}

  std::string_view name() const override { return name_; }
  std::string_view description() const override {
    return marker_.empty() ? std::string_view("fake") : std::string_view(marker_);
  }
  Json parameters() const override { return Json{{"type", "object"}}; }
  bool deferred() const override { return deferred_; }

  bool throw_in_run = false;

 protected:
  ToolResult run(Json params, std::optional<base::CancellationToken>, Progress progress) const override {
    if (throw_in_run) throw std::runtime_error("boom");
    if (progress) progress(ToolResult::text("half"));
    return ToolResult::text(base::dump(params));
  }

 private:
  std::string name_;
  bool deferred_;
  std::string marker_;
};

class DescribedTool final : public Tool {
 public:
  std::string_view name() const override { return "described"; }
  std::string_view description() const override { return "d"; }
  Json parameters() const override { return Json::object(); }
  std::vector<std::string_view> tags() const override { return {"x", "y"}; }
  std::optional<std::string_view> prompt_snippet() const override { return "snip"; }
  std::optional<std::vector<std::string>> prompt_guidelines() const override {
    return std::vector<std::string>{"g1", "g2"};
  }

 protected:
  ToolResult run(Json, std::optional<base::CancellationToken>, Progress) const override { return ToolResult::text(""); }
};

TEST(ToolSchema, DefaultsGiveExactlyFiveKeysWithEmptyTags) {
  FakeTool tool("plain");
  EXPECT_EQ(base::dump(types::tool_to_schema(tool)),
            R"({"deferred":false,"description":"fake","input_schema":{"type":"object"},"name":"plain","tags":[]})");
}

TEST(ToolSchema, OptionalPartsWrittenInByteOrder) {
  DescribedTool tool;
  EXPECT_EQ(base::dump(types::tool_to_schema(tool)),
            R"({"deferred":false,"description":"d","input_schema":{},"name":"described",)"
            R"("prompt_guidelines":["g1","g2"],"prompt_snippet":"snip","tags":["x","y"]})");
}

TEST(ToolExecute, PassesArgumentsAndProgressAndTurnsExceptionsIntoErrors) {
  FakeTool tool("t");
  std::vector<ToolResult> seen;
  auto result = tool.execute(Json{{"a", 1}}, std::nullopt, [&](ToolResult r) { seen.push_back(std::move(r)); });
  EXPECT_EQ(result, ToolResult::text(R"({"a":1})"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], ToolResult::text("half"));

  tool.throw_in_run = true;
  EXPECT_EQ(tool.execute(Json::object()), ToolResult::error("Error: boom"));
}

TEST(ToolCall, CopiesWhole) {
  types::ToolCall call{"id1", "read", Json{{"file_path", "a"}}};
  types::ToolCall copy = call;
  call.arguments["file_path"] = "b";
  EXPECT_EQ(copy.arguments["file_path"], "a");
  EXPECT_NE(copy, call);
}

TEST(ToolRegistry, LookupIsExactAndCaseSensitive) {
  registry::ToolRegistry reg;
  reg.register_tool(std::make_shared<FakeTool>("read"));
  ASSERT_NE(reg.get("read"), nullptr);
  EXPECT_EQ(reg.get("Read"), nullptr);
  EXPECT_EQ(reg.get("rea"), nullptr);
  EXPECT_EQ(reg.get(""), nullptr);
}

TEST(ToolRegistry, LaterToolOfOneNameReplacesTheEarlier) {
  registry::ToolRegistry reg;
  auto first = std::make_shared<FakeTool>("dup", false, "first");
  auto second = std::make_shared<FakeTool>("dup", false, "second");
  reg.register_all({first, std::make_shared<FakeTool>("other"), second});
  EXPECT_EQ(reg.size(), 2u);
  EXPECT_EQ(reg.get("dup"), second);
  EXPECT_EQ(first.use_count(), 1) << "the replaced tool is released";
  auto all = reg.to_schemas();
  ASSERT_EQ(all.size(), 2u);
  int dups = 0;
  for (const auto& schema : all) {
    if (schema["name"] == "dup") {
      ++dups;
      EXPECT_EQ(schema["description"], "second");
    }
  }
  EXPECT_EQ(dups, 1);
}

TEST(ToolRegistry, StaticAndDeferredListsPartitionTheFullList) {
  registry::ToolRegistry empty;
  EXPECT_TRUE(empty.to_schemas().empty());
  EXPECT_TRUE(empty.to_static_schemas().empty());
  EXPECT_TRUE(empty.to_deferred_schemas().empty());

  registry::ToolRegistry reg;
  for (int i = 0; i < 20; ++i) reg.register_tool(std::make_shared<FakeTool>("t" + std::to_string(i), i % 3 == 0));
  auto names = [](const std::vector<Json>& list) {
    std::multiset<std::string> out;
    for (const auto& schema : list) out.insert(schema["name"].get<std::string>());
    return out;
  };
  auto all = names(reg.to_schemas());
  auto statics = names(reg.to_static_schemas());
  auto deferred = names(reg.to_deferred_schemas());
  EXPECT_EQ(all.size(), 20u);
  EXPECT_EQ(deferred.size(), 7u);
  std::multiset<std::string> both = statics;
  both.insert(deferred.begin(), deferred.end());
  EXPECT_EQ(both, all);
  for (const auto& name : deferred) EXPECT_EQ(statics.count(name), 0u) << name;
  for (const auto& schema : reg.to_deferred_schemas()) EXPECT_EQ(schema["deferred"], true);
}

}  // namespace
}  // namespace vantorel::tools
