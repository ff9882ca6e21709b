#pragma once
// The "run_process" tool: runs one local program with a literal argument
// list ("direct") or one shell command line ("terminal").
//
// A call reads its arguments (mode, program/args or command, env, cwd,
// timeout), takes a snapshot of the workspace when the tool has a workspace
// and a backup manager, runs the command (execute_run_process) and commits
// the snapshot whatever the outcome.

#include <filesystem>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/fs.h"
#include "base/process.h"
#include "net/http_client.h"
#include "tools/options.h"
#include "python/runtime.h"
#include "tools/run_process/execute.h"
#include "tools/types.h"

namespace vantorel::tools::backup {
class BackupManager;
}

namespace vantorel::tools::run_process {

class RunProcessTool final : public types::Tool {
 public:
  // The settings of a tool for a request's directories, no backup manager.
  // Processes start through the environment's runner and are timed on its
  // clock. The package-index policy of uv package commands keeps its files
  // on its file system and probes through its HTTP client (without a client,
  // those commands run with no index of ours).
  static RunProcessTool with_workspace_and_runtime_cwd(std::filesystem::path cwd,
                                                       std::optional<std::filesystem::path> workspace,
                                                       std::optional<std::filesystem::path> runtime_cwd,
                                                       const ToolOptions& options);
  // The same tool with the workspace's backup manager attached (one set
  // before is released).
  RunProcessTool with_backup(std::shared_ptr<backup::BackupManager> backup) const;
  // The same tool giving every run the environment of `python_runtime` (the
  // server's managed Python runtime; null: processes get no managed shell
  // environment).
  RunProcessTool with_python_runtime(std::shared_ptr<python::PythonRuntimeState> python_runtime) const;

  std::string_view name() const override { return "run_process"; }
  std::string_view description() const override;
  base::Json parameters() const override;
  std::vector<std::string_view> tags() const override;
  std::optional<std::string_view> prompt_snippet() const override;
  std::optional<std::vector<std::string>> prompt_guidelines() const override;

  const std::filesystem::path& cwd() const { return cwd_; }
  const std::optional<std::filesystem::path>& workspace() const { return workspace_; }
  const std::optional<std::filesystem::path>& runtime_cwd() const { return runtime_cwd_; }
  const std::shared_ptr<backup::BackupManager>& backup() const { return backup_; }
  // What a run of this tool goes through: its runner and clock.
  ExecuteOptions execute_options() const;
  const std::shared_ptr<python::PythonRuntimeState>& python_runtime() const { return python_runtime_; }

  // Time-outs when a call names no usable one, in seconds.
  static constexpr double kDirectTimeoutSecs = 120;
  static constexpr double kTerminalTimeoutSecs = 15;

 protected:
  types::ToolResult run(base::Json params, std::optional<base::CancellationToken> cancel,
                        Progress progress) const override;

 private:
  explicit RunProcessTool(const ToolOptions& options) : options_(options) {}

  std::filesystem::path cwd_;
  std::optional<std::filesystem::path> workspace_;
  std::optional<std::filesystem::path> runtime_cwd_;
  std::shared_ptr<backup::BackupManager> backup_;
  ToolOptions options_;
  std::shared_ptr<python::PythonRuntimeState> python_runtime_;
};

}  // namespace vantorel::tools::run_process
