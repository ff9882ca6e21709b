#pragma once
// The "edit" tool: replaces an exact piece of text in an existing file; the
// piece must occur once unless every occurrence is to be replaced. Built
// without a backup manager, like the write tool.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/input_limits.h"
#include "tools/options.h"
#include "tools/types.h"

namespace vantorel::tools::file {

class EditTool final : public types::Tool {
 public:
  // Relative paths are taken against `cwd`. Files are reached through the
  // environment's file system.
  EditTool(std::filesystem::path cwd, const ToolOptions& options) : cwd_(std::move(cwd)), files_(&options.machine.fs) {}

  // The largest file an edit reads and the largest text it writes: the
  // runtime's document bound, above the read tool's (a file too long to show
  // whole may still be edited in one place).
  static constexpr std::uint64_t kMaxFileBytes = base::kMaxInputBytes;

  std::string_view name() const override { return "edit"; }
  std::string_view description() const override;
  base::Json parameters() const override;
  // The "file_path" resolved (tools/file/overwrite.h): what the checks judge
  // and the call then writes.
  base::Json prepare_arguments(base::Json params) const override;

 protected:
  types::ToolResult run(base::Json params, std::optional<base::CancellationToken> cancel,
                        Progress progress) const override;

 private:
  std::filesystem::path cwd_;
  base::FileSystem* files_;
};

}  // namespace vantorel::tools::file
