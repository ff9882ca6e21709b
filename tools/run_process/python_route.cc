#include "tools/run_process/python_route.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "python/environment.h"
#include "python/installed.h"
#include "python/package_command.h"
#include "python/runtime_detection/runtime_detection.h"
#include "tools/run_process/target.h"

namespace vantorel::tools::run_process {

namespace {

using python::PythonRuntimeMode;
using python::PythonRuntimeScope;

// The first value of `name` in the list.
const std::string* find_env(const EnvList& env, std::string_view name) {
  for (const auto& [key, value] : env) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::string path_text(const std::filesystem::path& path) { return base::lossy_utf8(path.native()); }

python::PythonOutcome python_context(python::PythonRuntimeState* python, const ProcessRequest& request) {
  if (!python) return std::unexpected(std::string(python::kIsolationRefusal));
  return python->resolve_context(request.cwd, request.workspace, request.runtime_cwd, PythonRuntimeMode::Auto);
}

}  // namespace

std::optional<std::filesystem::path> existing_python_venv(const ProcessRequest& request, const EnvList& shell_env) {
  if (const std::string* named = find_env(shell_env, "VIRTUAL_ENV")) {
    return python::runtime_detection::first_venv_with_python({std::filesystem::path(*named)});
  }
  std::vector<std::filesystem::path> candidates;
  if (request.runtime_cwd) candidates.push_back(*request.runtime_cwd / ".venv");
  candidates.push_back(request.cwd / ".venv");
  if (request.workspace) candidates.push_back(*request.workspace / ".venv");
  return python::runtime_detection::first_venv_with_python(candidates);
}

namespace {

// Interpreter work in an existing virtual environment.
ResolvedProcessTarget existing_venv_target(const ProcessRequest& request, EnvList env,
                                           const std::filesystem::path& venv, std::vector<std::string> args) {
  upsert_env(env, "VIRTUAL_ENV", path_text(venv));
  if (venv.has_parent_path()) upsert_env(env, "VANTOREL_PYTHON_RUNTIME_ROOT", path_text(venv.parent_path()));
  const std::string* current = find_env(env, "PATH");
  std::optional<std::string_view> rest = request.runtime_env->get("PATH");
  if (current) rest = *current;
  auto path = base::join_search_path({(venv / "bin").native()}, rest);
  python::log_left_out(path, "PATH");
  upsert_env(env, "PATH", base::lossy_utf8(path.text));
  add_venv_site_packages_to_pythonpath(env, venv, *request.files, *request.runtime_env);
  env.insert(env.end(), request.env.begin(), request.env.end());
  ResolvedProcessTarget target;
  target.program = path_text(venv / "bin" / "python");
  target.args = std::move(args);
  target.env = std::move(env);
  return target;
}

// The packages an install names (its arguments that are no options) that
// the venv holds but not whole: uv finds their dist-info and would take
// them as installed, so they are installed again by name, as a preparation
// does. Each file is compared with its RECORD line by content: the call
// runs an installer anyway.
std::vector<std::string> damaged_requested_packages(base::FileSystem& fs, const std::filesystem::path& venv,
                                                    const std::vector<std::string>& args) {
  std::vector<std::string> requested;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--") continue;
    if (!args[i].starts_with('-')) requested.push_back(args[i]);
  }
  std::vector<std::string> out;
  for (auto& damaged : python::requirements_not_in_place(fs, venv, requested, python::RecordCheck::kHash)) {
    // One not installed at all is the installer's to install.
    if (damaged.fault == "not installed") continue;
    base::log::warn(python::kLogTarget, "python-package:reinstalled",
                    {{"venv", path_text(venv)}, {"package", damaged.text()}});
    out.push_back(std::move(damaged.name));
  }
  return out;
}

// Package work: uv told which interpreter and environment to act on.
std::expected<ResolvedProcessTarget, std::string> package_target(python::PythonRuntimeState* python,
                                                                 const ProcessRequest& request,
                                                                 std::vector<std::string> args) {
  auto context = python_context(python, request);
  if (!context) return std::unexpected(context.error());
  const auto& ctx = context->context;
  EnvList env = ctx.env;
  add_venv_site_packages_to_pythonpath(env, ctx.venv, *request.files, *request.runtime_env);
  env.insert(env.end(), request.env.begin(), request.env.end());
  const std::string target_env = ctx.venv ? path_text(*ctx.venv) : ctx.program;
  env.emplace_back("UV_PYTHON", target_env);
  env.emplace_back("UV_PROJECT_ENVIRONMENT", target_env);
  bool names_python = false;
  for (const auto& arg : args) {
    if (arg == "--python" || arg == "-p" || arg.starts_with("--python=")) names_python = true;
  }
  if (!args.empty() && args[0] == "pip" && !names_python) {
    auto at = args.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(args.size(), 2));
    args.insert(at, {"--python", target_env});
  }
  if (args.size() > 1 && args[0] == "pip" && args[1] == "install" && ctx.venv) {
    for (const auto& name : damaged_requested_packages(*request.files, *ctx.venv, args)) {
      args.push_back("--reinstall-package=" + name);
    }
  }
  ResolvedProcessTarget target;
  target.program = "uv";
  target.args = std::move(args);
  target.env = std::move(env);
  return target;
}

}  // namespace

EnvList shell_environment(const python::PythonRuntimeState* python, const ProcessRequest& request) {
  if (!python) return {};
  return python->shell_environment(request.cwd, request.workspace, request.runtime_cwd);
}

std::expected<ResolvedProcessTarget, std::string> managed_interpreter_target(
    python::PythonRuntimeState* python, const ProcessRequest& request, std::vector<std::string> args) {
  auto context = python_context(python, request);
  if (!context) return std::unexpected(context.error());
  const auto& ctx = context->context;
  ResolvedProcessTarget target;
  target.env = ctx.env;
  add_venv_site_packages_to_pythonpath(target.env, ctx.venv, *request.files, *request.runtime_env);
  target.env.insert(target.env.end(), request.env.begin(), request.env.end());
  target.program = ctx.program;
  target.args = std::move(args);
  return target;
}

std::expected<ResolvedProcessTarget, std::string> python_intent_target(python::PythonRuntimeState* python,
                                                                       const ProcessRequest& request,
                                                                       const PythonCommandIntent& intent) {
  if (intent.kind == PythonCommandIntent::Kind::Package) return package_target(python, request, intent.args);
  EnvList shell_env = shell_environment(python, request);
  if (auto venv = existing_python_venv(request, shell_env)) {
    // Its interpreter must run as its Python: one that is another program
    // is refused saying so, rather than run for an exit status alone.
    if (python) {
      if (auto why = python->interpreter_fault(*venv)) return std::unexpected(*why);
    }
    return existing_venv_target(request, std::move(shell_env), *venv, intent.args);
  }
  return managed_interpreter_target(python, request, intent.args);
}

std::expected<EnvList, std::string> terminal_environment(python::PythonRuntimeState* python,
                                                         const ProcessRequest& request) {
  if (!request.args.empty() &&
      python::classify_python_package_command(request.args[0]) ==
          python::PythonPackageCommandKind::Install) {
    if (auto failed = ensure_terminal_python_runtime_ready(python, request)) return std::unexpected(*failed);
    auto context = python_context(python, request);
    if (!context) return std::unexpected(context.error());
    return context->context.env;
  }
  return shell_environment(python, request);
}

std::optional<std::string> ensure_terminal_python_runtime_ready(python::PythonRuntimeState* python,
                                                                const ProcessRequest& request) {
  if (!python) return std::string(python::kIsolationRefusal);
  auto& state = *python;
  auto started = state.start_prewarm(request.cwd, request.workspace, request.runtime_cwd, PythonRuntimeScope::Auto);
  if (!started) return started.error();
  const base::Clock& clock = *request.clock;
  const base::CancellationToken* cancel = request.cancel ? &*request.cancel : nullptr;
  for (int attempt = 0; attempt < kReadinessTries; ++attempt) {
    auto ready = state.require_ready(request.cwd, request.workspace, request.runtime_cwd);
    if (ready) return std::nullopt;
    const std::string& error = ready.error();
    if (error.find("wait for prewarm to finish") == std::string::npos && error.find("preparing") == std::string::npos) {
      return error;
    }
    // A cancelled call stops asking and reports where the preparation is.
    if (!clock.sleep_for(kReadinessInterval, cancel)) break;
  }
  auto snapshot = state.prewarm_snapshot(request.cwd, request.workspace, request.runtime_cwd, PythonRuntimeScope::Auto);
  if (!snapshot || snapshot->status == "idle" || snapshot->status == "abandoned") {
    return std::string(kPrewarmRequiredMessage);
  }
  if (snapshot->status == "preparing") return std::string(kNotReadyMessage);
  if (snapshot->status == "failed") return snapshot->last_error.value_or(std::string(kPrewarmFailedMessage));
  return std::nullopt;
}

}  // namespace vantorel::tools::run_process
