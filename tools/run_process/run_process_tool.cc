/*
 * Offers command execution to the model as a tool: it publishes the schema and usage texts, checks
 * the call's arguments and passes them on for execution. A call goes through `read_call`, which
 * turns loose JSON into a typed request or an error text, and `run` then adds what the tool itself
 * holds, namely the directories, cancel token and progress callback. When both a backup manager
 * and a workspace are set, the execution is enclosed between taking a workspace snapshot and
 * committing it. The tool is configured by copying: each `with_` method returns a new tool, and
 * running one changes none of its members.
 */
#include "tools/run_process/run_process_tool.h"

#include <cmath>
#include <expected>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "tools/backup/backup_manager.h"
#include "tools/run_process/execute.h"
#include "tools/run_process/params.h"
#include "tools/run_process/target.h"

namespace vantorel::tools::run_process {

using types::ToolResult;

// Sets the directory that relative `cwd` parameters are resolved against. The workspace is
// optional, but without it no backup snapshot is taken, even when a backup manager is added later.
RunProcessTool RunProcessTool::with_workspace_and_runtime_cwd(std::filesystem::path cwd,
                                                              std::optional<std::filesystem::path> workspace,
                                                              std::optional<std::filesystem::path> runtime_cwd,
                                                              const ToolOptions& options) {
  RunProcessTool tool(options);
  tool.cwd_ = std::move(cwd);
  tool.workspace_ = std::move(workspace);
  tool.runtime_cwd_ = std::move(runtime_cwd);
  return tool;
}

// Changes a copy and leaves this tool as it is, so the returned tool has to be kept. The manager
// is shared between all copies made from it.
RunProcessTool RunProcessTool::with_backup(std::shared_ptr<backup::BackupManager> backup) const {
  RunProcessTool tool = *this;
  tool.backup_ = std::move(backup);
  return tool;
}

// Works on a copy like `with_backup`, so the two can be chained in either order. A null pointer is
// passed on as "no runtime".
RunProcessTool RunProcessTool::with_python_runtime(
    std::shared_ptr<python::PythonRuntimeState> python_runtime) const {
  RunProcessTool tool = *this;
  tool.python_runtime_ = std::move(python_runtime);
  return tool;
}

ExecuteOptions RunProcessTool::execute_options() const {
  ExecuteOptions options(options_.machine);
  // A borrowed pointer: `python_runtime_` keeps the runtime alive, so the options must not outlive
  // this tool.
  options.python_runtime = python_runtime_.get();
  options.http = options_.http;
  return options;
}

// Read by the model when it picks a tool. It steers towards direct mode, where arguments reach the
// program without a shell interpreting them.
std::string_view RunProcessTool::description() const {
  return "Execute local commands with structured argv across macOS and Linux. Use this tool for command execution, "
         "environment inspection, git operations, Python workflows, package installation, and repository search "
         "when a normal executable should be called directly. Prefer mode=direct for programs such as python, uv, "
         "git, bun, or rg. Use mode=terminal only when the command requires shell syntax such as pipes, redirects, "
         "globs, command chaining, or shell builtins.";
}

// Only `mode` is required here, because which of the other parameters are needed depends on its
// value, and `read_call` checks that. The schema guides the model but isn't relied on: types and
// values are checked again on each call. The default time-out is named as plain text, so it has to
// be kept in step with the constants used in `read_call`.
base::Json RunProcessTool::parameters() const {
  using base::Json;
  return Json{
      {"type", "object"},
      {"required", Json::array({"mode"})},
      {"properties",
       {{"program",
         {{"type", "string"},
          {"description",
           "Executable to run in direct mode, for example python, uv, git, bun, or rg. Set this only when "
           "mode=direct."}}},
        {"args",
         {{"type", "array"},
          {"items", {{"type", "string"}}},
          {"description",
           "Arguments for direct mode only. Pass one argv item per array element without shell quoting."}}},
        {"command",
         {{"type", "string"},
          {"description",
           "Shell command string for terminal mode only. Use this when the command needs shell syntax such as "
           "pipes, redirects, globs, command chaining, or shell builtins."}}},
        {"mode",
         {{"type", "string"},
          {"enum", Json::array({"direct", "terminal"})},
          {"description",
           "Execution mode. direct runs a program directly and is the default choice for normal executables. "
           "terminal auto-selects a shell for one command string and is intended only for shell syntax."}}},
        {"cwd", {{"type", "string"}, {"description", "Optional working directory for this process"}}},
        {"timeout", {{"type", "number"}, {"description", "Timeout in seconds (default: 120)"}}},
        {"env",
         {{"type", "object"},
          {"additionalProperties", {{"type", "string"}}},
          {"description", "Optional environment variable overrides"}}}}}};
}

std::vector<std::string_view> RunProcessTool::tags() const {
  return {"process", "command", "argv", "python", "uv", "git", "windows"};
}

std::optional<std::string_view> RunProcessTool::prompt_snippet() const {
  return "Use run_process for existing scripts, Agent/Skill or workspace dependency setup, CLI tools, command "
         "execution, and environment inspection. Start with mode=direct for regular programs and use mode=terminal "
         "only when the command needs shell syntax. Use python_execute for temporary Python code with one-off "
         "packages.";
}

// Some of these lines describe what the code enforces, such as no `args` in terminal mode, so a
// change in `read_call` needs a matching change here. Others, such as when to prefer
// python_execute, are advice that no check in this tool backs.
std::optional<std::vector<std::string>> RunProcessTool::prompt_guidelines() const {
  return std::vector<std::string>{
      "Use run_process whenever the user wants command execution, environment inspection, git operations, "
      "repository search, or persistent package installation.",
      "Use python_execute instead of run_process for temporary Python code, document generation, spreadsheets, "
      "PDFs, data scripts, and imports that may need one-off PyPI packages.",
      "Use run_process for existing Python scripts, project CLIs, non-Python processes, Agent/Skill dependency "
      "setup, and workspace dependency-management commands tied to a project file such as pyproject.toml.",
      "Start with mode=direct for normal programs and subcommands.",
      "Use mode=terminal only when the command needs shell syntax such as pipes, redirects, globs, command "
      "chaining, or shell builtins.",
      "In mode=terminal, put the full shell command in command as a string and do not pass args.",
      "In mode=direct, put the executable in program and each argument in its own args item.",
      "Keep args literal. Pass argv items without shell quoting and do not repeat program as args[0].",
      "Prefer Python first: use program='python' or 'uv' before JavaScript wrappers or shell adapters.",
      "When JavaScript tooling is required inside Vantorel, prefer Bun. Use program='bun' with args like ['run', "
      "'compile.js'], ['run', 'build'], or ['add', 'pptxgenjs'].",
      "For explicit Python package commands, use program='uv' with args like ['pip', 'install', 'opencv-python'] "
      "so the command stays aligned with the managed runtime.",
      "Use uv for project Python package operations, including package installation and sync after editing "
      "pyproject.toml.",
      "If an existing script or CLI fails because a Python dependency is missing, install that persistent "
      "project, Agent, Skill, or workspace dependency with run_process before rerunning the script.",
      "When using program='python', the tool automatically detects and uses the managed .venv if it exists. Use "
      "'python' for the managed environment.",
  };
}

namespace {

// The call's arguments once read and checked.
struct CallArgs {
  // Holds what the call itself supplied; `run` fills in the workspace, runtime directory, cancel
  // token and progress callback afterwards.
  ExecuteRequest request;
};

// Returns the first problem found as a text meant for the model. Parameters that must be right
// (mode, command, args, env) are refused when wrong, while a program, cwd or timeout of the wrong
// type is treated as not given.
std::expected<CallArgs, std::string> read_call(const base::Json& params, const std::filesystem::path& tool_cwd) {
  const base::Json empty = base::Json::object();
  // Anything but an object is read as an empty one and so ends in the error for the missing mode.
  // `p` only refers to one of the two, so `empty` has to live as long as it does.
  const base::Json& p = params.is_object() ? params : empty;
  // Returns a pointer into `p`, or null for an absent key. A key present with a JSON null is not
  // absent: it gives a pointer to that null value.
  auto member = [&](const char* key) -> const base::Json* {
    auto it = p.find(key);
    return it == p.end() ? nullptr : &*it;
  };
  // The system takes program names, arguments and variables as texts that end at the first NUL
  // byte, so what follows one would be lost silently. Checked before anything is copied out.
  if (auto nul = nul_byte_error(p, {"program", "command", "args", "cwd", "env"})) return std::unexpected(*nul);
  CallArgs call;
  ExecuteRequest& req = call.request;
  if (const auto* program = member("program"); program && program->is_string()) {
    req.program = program->get<std::string>();
  }
  const auto* mode = member("mode");
  // A missing mode and one that isn't a string get the same message; an unknown string is quoted
  // back below.
  if (!mode || !mode->is_string()) return std::unexpected(std::string("Missing required parameter: mode"));
  const std::string mode_text = mode->get<std::string>();
  if (mode_text != "direct" && mode_text != "terminal") {
    return std::unexpected("Parameter mode must be one of: direct, terminal. Got: " + mode_text);
  }
  req.terminal = mode_text == "terminal";
  if (req.terminal) {
    const auto* command = member("command");
    // The mere presence of `args` is refused, even an empty list: it shows that the call mixes the
    // two modes, and the shell line would not include those arguments.
    if (member("args") || !command || !command->is_string()) return std::unexpected(std::string(kTerminalArgsMessage));
    std::string text = command->get<std::string>();
    // Trimming serves this test alone; the shell gets the command with its whitespace intact.
    if (base::trim(text).empty()) return std::unexpected(std::string(kTerminalEmptyMessage));
    // The whole line travels as a single item in the same field that holds the argument list in
    // direct mode, so `terminal` has to be looked at before `args` is interpreted.
    req.args = {std::move(text)};
    // A program given with a command line is not used.
    req.program.reset();
  } else if (const auto* args = member("args")) {
    // Absent arguments are fine and leave the list empty, for a program called by its name alone.
    auto read = read_args_param(*args);
    if (!read) return std::unexpected(read.error());
    req.args = std::move(*read);
  }
  // Read in both modes. Without it the request carries no overrides.
  if (const auto* env = member("env")) {
    auto read = read_env_param(*env);
    if (!read) return std::unexpected(read.error());
    req.env = std::move(*read);
  }
  req.cwd = tool_cwd;
  if (const auto* cwd = member("cwd"); cwd && cwd->is_string()) {
    // A relative directory is taken inside the tool's own directory, not
    // wherever the runtime happened to be started.
    req.cwd = tool_cwd / std::filesystem::path(cwd->get<std::string>());
  }
  // The default depends on the mode, so it is set after the mode is known and before a given
  // time-out may replace it.
  req.timeout_secs = req.terminal ? RunProcessTool::kTerminalTimeoutSecs : RunProcessTool::kDirectTimeoutSecs;
  if (const auto* timeout = member("timeout"); timeout && timeout->is_number()) {
    double secs = timeout->get<double>();
    // Zero, negative and non-finite values keep the default instead of failing the call; a
    // fraction such as 0.5 is accepted.
    if (secs > 0 && std::isfinite(secs)) req.timeout_secs = secs;
  }
  return call;
}

}  // namespace

// Blocks until the command has ended. Bad arguments return before a snapshot is taken or a process
// started.
ToolResult RunProcessTool::run(base::Json params, std::optional<base::CancellationToken> cancel,
                               Progress progress) const {
  auto call = read_call(params, cwd_);
  if (!call) return ToolResult::error(call.error());
  ExecuteRequest& req = call->request;
  // Comes from the tool's configuration and never from the parameters, so a call can't choose its
  // own workspace.
  req.workspace = workspace_;
  req.runtime_cwd = runtime_cwd_;
  req.cancel = std::move(cancel);
  req.progress = std::move(progress);

  std::optional<backup::WorkspaceSnapshot> snapshot;
  // Both are needed: the manager does the work and the workspace says which directory to cover.
  if (backup_ && workspace_) {
    // Has to happen before the command starts, since it records the state the command is about to
    // change. Without a snapshot the command still runs, just without a backup.
    snapshot = backup_->snapshot_workspace(*workspace_);
    if (!snapshot) base::log::debug(kLogTarget, "run_process backup: snapshot_workspace returned None, skipping");
  }
  ToolResult result = execute_run_process(req, execute_options());
  // Done whatever the result says, because a command that failed or timed out may already have
  // changed files. The snapshot is moved into the commit and can't be used afterwards.
  if (snapshot) {
    auto committed = backup_->commit_snapshot(std::move(*snapshot), *workspace_);
    // A failed commit is logged and leaves the result alone: the command has already run, and
    // reporting an error could make the model run it again.
    if (!committed) {
      base::log::warn(kLogTarget,
                      fmt::format("run_process backup: commit_snapshot failed: {}", committed.error().message));
    }
  }
  return result;
}

}  // namespace vantorel::tools::run_process
