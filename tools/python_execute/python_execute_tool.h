#pragma once
// The "python_execute" tool: runs ad-hoc Python source in the managed Python
// runtime, installing one-off packages first.
//
// A call reads its parameters, takes a workspace snapshot when the tool has
// a workspace and a backup manager, runs `uv pip install <packages>` (when
// there are packages) and then `python -c <code> <args...>`, both through
// the run_process execution path (so both land in the managed environment
// and never on a system interpreter), and commits the snapshot whatever the
// outcome. It starts no process of its own.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/run_process/output.h"

#include "tools/run_process/run_process_tool.h"
#include "tools/types.h"

namespace vantorel::tools::python_execute {

// One call's parameters once read and checked.
struct PythonExecuteCall {
  std::string code;  // untrimmed
  std::vector<std::string> packages;
  std::vector<std::string> args;
  run_process::EnvList env;
  std::filesystem::path cwd;
  double timeout_secs = 120;
};

inline constexpr double kDefaultTimeoutSecs = 120;

// A positive finite JSON number, else the default (null and absence too).
double parse_timeout_seconds(const base::Json* value);

// An error result: `prefix`, ":", a line feed, then the texts of `result`
// joined by line feeds (images skipped).
types::ToolResult prefix_error(std::string_view prefix, const types::ToolResult& result);

// The call's parameters; a relative "cwd" is taken inside `tool_cwd`. The
// error text of the first bad parameter.
std::expected<PythonExecuteCall, std::string> read_python_execute_call(const base::Json& params,
                                                                       const std::filesystem::path& tool_cwd);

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
