#pragma once
// A tool wrapped in the runtime profile's check: every call's arguments are
// first prepared by the wrapped tool (Tool::prepare_arguments), then put to
// the check (the tool's name and those arguments), and a refusal
// becomes the call's error result without the wrapped tool running. All
// other operations are the wrapped tool's.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "tools/types.h"

namespace vantorel::tools {

// Nothing when the call may go on, else the refusal text. Called from the
// threads of concurrently running calls.
using ToolCallGuard =
    std::function<std::expected<void, std::string>(std::string_view tool_name, const base::Json& params)>;

class ProfileGuardedTool final : public types::Tool {
 public:
  ProfileGuardedTool(ToolCallGuard guard, std::shared_ptr<const types::Tool> inner);

  std::string_view name() const override { return inner_->name(); }
  std::string_view description() const override { return inner_->description(); }
  base::Json parameters() const override { return inner_->parameters(); }
  bool deferred() const override { return inner_->deferred(); }
  std::vector<std::string_view> tags() const override { return inner_->tags(); }
  std::optional<std::string_view> prompt_snippet() const override { return inner_->prompt_snippet(); }
  std::optional<std::vector<std::string>> prompt_guidelines() const override { return inner_->prompt_guidelines(); }
  base::Json prepare_arguments(base::Json params) const override {
    return inner_->prepare_arguments(std::move(params));
  }
  bool runs_elsewhere() const override { return inner_->runs_elsewhere(); }

 protected:
  types::ToolResult run(base::Json params, std::optional<base::CancellationToken> cancel,
                        Progress progress) const override;
  void begin(base::Json params, std::optional<base::CancellationToken> cancel, Progress progress,
             Done done) const override;

 private:
  ToolCallGuard guard_;
  std::shared_ptr<const types::Tool> inner_;
};

}  // namespace vantorel::tools
