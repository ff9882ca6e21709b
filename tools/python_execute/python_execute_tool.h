#pragma once
// The "python_execute" tool: runs ad-hoc Python source in the managed Python
// runtime, installing one-off packages first.
//
// STAND-IN: this build has no managed Python runtime yet. The tool carries
// its full declaration and its settings (those of a run_process tool), and
// every call answers the error result
// "python_execute is not available in this build". The real tool replaces
// the execution.

#include <memory>

#include "tools/run_process/run_process_tool.h"
#include "tools/types.h"

namespace vantorel::tools::python_execute {

class PythonExecuteTool final : public types::Tool {
 public:
  // `settings`: the request's directories, as the process tool takes them.
  explicit PythonExecuteTool(run_process::RunProcessTool settings) : settings_(std::move(settings)) {}
  // The same, with the workspace's backup manager attached.
  static PythonExecuteTool with_backup(run_process::RunProcessTool settings,
                                       std::shared_ptr<backup::BackupManager> backup);

  std::string_view name() const override { return "python_execute"; }
  std::string_view description() const override;
  base::Json parameters() const override;
  std::vector<std::string_view> tags() const override;
  std::optional<std::string_view> prompt_snippet() const override;
  std::optional<std::vector<std::string>> prompt_guidelines() const override;

  const run_process::RunProcessTool& settings() const { return settings_; }

 protected:
  types::ToolResult run(base::Json params, std::optional<base::CancellationToken> cancel,
                        Progress progress) const override;

 private:
  run_process::RunProcessTool settings_;
};

}  // namespace vantorel::tools::python_execute
