#include "tools/profile_guarded_tool.h"

#include <utility>

namespace vantorel::tools {

ProfileGuardedTool::ProfileGuardedTool(ToolCallGuard guard, std::shared_ptr<const types::Tool> inner)
    : guard_(std::move(guard)), inner_(std::move(inner)) {}

types::ToolResult ProfileGuardedTool::run(base::Json params, std::optional<base::CancellationToken> cancel,
                                          Progress progress) const {
  // The check judges what the tool will run: the same prepared arguments.
  params = inner_->prepare_arguments(std::move(params));
  if (guard_) {
    if (auto verdict = guard_(inner_->name(), params); !verdict) {
      return types::ToolResult::error(std::move(verdict.error()));
    }
  }
  return inner_->execute(std::move(params), std::move(cancel), std::move(progress));
}

void ProfileGuardedTool::begin(base::Json params, std::optional<base::CancellationToken> cancel, Progress progress,
                               Done done) const {
  params = inner_->prepare_arguments(std::move(params));
  if (guard_) {
    if (auto verdict = guard_(inner_->name(), params); !verdict) {
      return done(types::ToolResult::error(std::move(verdict.error())));
    }
  }
  inner_->start(std::move(params), std::move(cancel), std::move(progress), std::move(done));
}

}  // namespace vantorel::tools
