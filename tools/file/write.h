#pragma once
// The "write" tool: creates or overwrites a whole file with the given text,
// creating missing parent directories first. Built without a backup manager:
// the per-turn workspace backup is fed by the process tools only.

#include <filesystem>
#include <optional>

#include "tools/env.h"
#include "tools/types.h"

namespace vantorel::tools::file {

class WriteTool final : public types::Tool {
 public:
  // `workspace`: the directory the permission check confines writes to;
  // a path written inside it must stay inside it (tools/file/overwrite.h).
  // Files are reached through the environment's file system.
  WriteTool(std::filesystem::path cwd, const ToolEnv& env,
            std::optional<std::filesystem::path> workspace = std::nullopt)
      : cwd_(std::move(cwd)), workspace_(std::move(workspace)), files_(env.fs) {}

  std::string_view name() const override { return "write"; }
  std::string_view description() const override;
  base::Json parameters() const override;

 protected:
  types::ToolResult run(base::Json params, std::optional<base::CancellationToken> cancel,
                        Progress progress) const override;

 private:
  std::filesystem::path cwd_;
  std::optional<std::filesystem::path> workspace_;
  base::FileSystem* files_;
};

}  // namespace vantorel::tools::file
