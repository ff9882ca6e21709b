#include "tools/profile_guarded_tool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/cancellation.h"
#include "base/json.h"

namespace vantorel::tools {
namespace {

using base::Json;
using types::ToolResult;

class CountingTool final : public types::Tool {
 public:
  std::string_view name() const override { return "counting"; }
  std::string_view description() const override { return "counts its runs"; }
  Json parameters() const override { return Json{{"type", "object"}}; }
  bool deferred() const override { return true; }
  std::vector<std::string_view> tags() const override { return {"count"}; }
  std::optional<std::string_view> prompt_snippet() const override { return "Counts."; }
  std::optional<std::vector<std::string>> prompt_guidelines() const override {
    return std::vector<std::string>{"Count once."};
  }

  mutable std::atomic<int> runs{0};

 protected:
  ToolResult run(Json params, std::optional<base::CancellationToken> cancel, Progress progress) const override {
    ++runs;
    if (progress) progress(ToolResult::text("partial"));
    return ToolResult::text(base::dump(params) + (cancel && cancel->is_cancelled() ? " cancelled" : ""));
  }
};

TEST(ProfileGuardedTool, RefusalIsTheResultAndTheToolDoesNotRun) {
  auto inner = std::make_shared<CountingTool>();
  std::string seen_name;
  Json seen_params;
  ProfileGuardedTool guarded(
      [&](std::string_view name, const Json& params) -> std::expected<void, std::string> {
        seen_name = name;
        seen_params = params;
        return std::unexpected("Path is outside the workspace: /etc");
      },
      inner);
  EXPECT_EQ(guarded.execute(Json{{"path", "/etc"}}), ToolResult::error("Path is outside the workspace: /etc"));
  EXPECT_EQ(inner->runs, 0);
  EXPECT_EQ(seen_name, "counting");
  EXPECT_EQ(seen_params, Json({{"path", "/etc"}}));
}

TEST(ProfileGuardedTool, AdmittedCallRunsWithTheSameInputTokenAndProgress) {
  auto inner = std::make_shared<CountingTool>();
  ProfileGuardedTool guarded([](std::string_view, const Json&) -> std::expected<void, std::string> { return {}; },
                             inner);
  base::CancellationToken token;
  token.cancel();
  int reports = 0;
  EXPECT_EQ(guarded.execute(Json{{"a", 1}}, token, [&](ToolResult) { ++reports; }),
            ToolResult::text(R"({"a":1} cancelled)"));
  EXPECT_EQ(inner->runs, 1);
  EXPECT_EQ(reports, 1);

  // Everything but the call is the wrapped tool's.
  EXPECT_EQ(guarded.name(), "counting");
  EXPECT_EQ(guarded.description(), "counts its runs");
  EXPECT_EQ(guarded.parameters(), Json({{"type", "object"}}));
  EXPECT_TRUE(guarded.deferred());
  EXPECT_EQ(guarded.tags(), (std::vector<std::string_view>{"count"}));
  EXPECT_EQ(guarded.prompt_snippet(), std::optional<std::string_view>("Counts."));
  EXPECT_EQ(guarded.prompt_guidelines(), std::vector<std::string>{"Count once."});
}

}  // namespace
}  // namespace vantorel::tools
