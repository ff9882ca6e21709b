#pragma once
// The "edit" tool: replaces an exact piece of text in an existing file; the
// piece must occur once unless every occurrence is to be replaced. Built
// without a backup manager, like the write tool.

#include <filesystem>
#include <optional>

#include "tools/env.h"
#include "tools/types.h"

namespace vantorel::tools::file {

class EditTool final : public types::Tool {
 public:
  // `workspace`: the directory the permission check confines writes to;
  // a path written inside it must stay inside it (tools/file/overwrite.h).
  // Files are reached through the environment's file system.
  EditTool(std::filesystem::path cwd, const ToolEnv& env, std::optional<std::filesystem::path> workspace = std::nullopt)
      : cwd_(std::move(cwd)), workspace_(std::move(workspace)), files_(env.fs) {}

  std::string_view name() const override { return "edit"; }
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
