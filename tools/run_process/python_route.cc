#include "tools/run_process/python_route.h"

#include <algorithm>

#include "base/clock.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "python/environment.h"
#include "python/preparation.h"
#include "python/installed.h"
#include "python/package_command.h"
#include "python/uv_cache.h"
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
  return python->resolve_context(request.cwd, request.workspace, request.runtime_cwd, PythonRuntimeMode::Auto,
                                 request.cancel ? &*request.cancel : nullptr);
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

// A requirement file larger than this is read no further.
constexpr std::uint64_t kMaxRequirementFileBytes = 1u << 20;
// How deep "-r" lines inside requirement files are followed, and how many
// files one command is read from at most.
constexpr int kMaxRequirementFileDepth = 4;
constexpr std::size_t kMaxRequirementFiles = 32;

// The value of an option given as "-r VALUE", "-rVALUE", "--requirement
// VALUE" or "--requirement=VALUE" at args[i] (short and long spelling as
// given); `i` moves past a separate value.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::size_t& i, std::string_view short_name,
                                        std::string_view long_name) {
  const std::string& arg = args[i];
  if (arg == short_name || arg == long_name) {
    if (i + 1 >= args.size()) return std::nullopt;
    return args[++i];
  }
  if (arg.starts_with(std::string(long_name) + "=")) return arg.substr(long_name.size() + 1);
  if (arg.size() > short_name.size() && arg.starts_with(short_name) && !arg.starts_with("--")) {
    return arg.substr(short_name.size());
  }
  return std::nullopt;
}

// Reads the package names of a requirement file, as pip and uv read one: a
// requirement per line, "#" comments, "\" continuations, "-r FILE" lines
// (relative to the file) followed; other option lines, URLs and paths name
// no package. Only a regular file is read (never a FIFO or device), at
// most kMaxRequirementFileBytes of it; nothing of it but names is kept.
void read_requirement_file(base::FileSystem& fs, const std::filesystem::path& file, int depth,
                           std::size_t& files_read, std::vector<std::string>& out) {
  if (depth > kMaxRequirementFileDepth || files_read >= kMaxRequirementFiles) return;
  ++files_read;
  auto text = fs.read_file(file, kMaxRequirementFileBytes);
  if (!text) return;
  std::string joined_lines;
  std::string_view rest = *text;
  std::vector<std::string> lines;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.ends_with('\\')) {
      joined_lines.append(line.substr(0, line.size() - 1));
      continue;
    }
    joined_lines.append(line);
    lines.push_back(std::move(joined_lines));
    joined_lines.clear();
  }
  if (!joined_lines.empty()) lines.push_back(std::move(joined_lines));
  for (const auto& whole : lines) {
    std::string_view line = whole;
    // A comment starts at "#" at the line's start or after white space.
    for (std::size_t at = line.find('#'); at != std::string_view::npos; at = line.find('#', at + 1)) {
      if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') {
        line = line.substr(0, at);
        break;
      }
    }
    line = base::trim(line);
    if (line.empty()) continue;
    if (line.starts_with('-')) {
      std::vector<std::string> words;
      for (std::size_t at = 0; at < line.size();) {
        const auto end = std::min(line.find_first_of(" \t", at), line.size());
        if (end > at) words.emplace_back(line.substr(at, end - at));
        at = end + 1;
      }
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (auto nested = option_value(words, i, "-r", "--requirement")) {
          const std::filesystem::path path(*nested);
          read_requirement_file(fs, path.is_absolute() ? path : file.parent_path() / path, depth + 1, files_read,
                                out);
        }
      }
      continue;
    }
    out.emplace_back(line);
  }
}

// What an install command names: its arguments that are no options (for
// "pip install"), the files of "uv pip sync", and what the requirement
// files it names ("-r FILE") list, relative to `cwd`.
std::vector<std::string> named_requirements(base::FileSystem& fs, const std::filesystem::path& cwd,
                                            const std::vector<std::string>& args) {
  const bool sync = args.size() > 1 && args[1] == "sync";
  std::vector<std::string> out;
  std::size_t files_read = 0;
  auto read_file = [&](const std::string& name) {
    const std::filesystem::path path(name);
    read_requirement_file(fs, path.is_absolute() ? path : cwd / path, 0, files_read, out);
  };
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--") continue;
    if (auto file = option_value(args, i, "-r", "--requirement")) {
      read_file(*file);
    } else if (args[i] == "--python" || args[i] == "-p") {
      ++i;  // its value names an interpreter
    } else if (!args[i].starts_with('-')) {
      if (sync) {
        read_file(args[i]);
      } else {
        out.push_back(args[i]);
      }
    }
  }
  return out;
}

// The one check of a package an install names (with the venv's memory of
// verified files): each file compared with its RECORD line by content, where
// the call runs an installer anyway; links judged against the cache this uv
// run uses (python/uv_cache.h: the one it is given, else uv's own default).
python::PackageCheck install_check(const ProcessRequest& request, const EnvList& env,
                                   const std::vector<std::string>& args) {
  return {python::RecordCheck::kHash, python::uv_cache_in_use(args, python::overlaid(*request.runtime_env, env)),
          request.clock};
}

// The packages an install names (on its command line or in its
// requirement files) that the venv holds but not whole: uv finds their
// dist-info and would take them as installed, so they are installed again
// by name, as a preparation does.
std::vector<std::string> damaged_requested_packages(const ProcessRequest& request, const std::filesystem::path& venv,
                                                    const std::vector<std::string>& args,
                                                    const python::PackageCheck& how) {
  base::FileSystem& fs = *request.files;
  const auto requested = named_requirements(fs, request.cwd, args);
  std::vector<std::string> out;
  for (auto& damaged : python::packages_not_whole(fs, venv, requested, how)) {
    // One not installed at all is the installer's to install.
    if (damaged.fault == python::kNotInstalledFault) continue;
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
  ResolvedProcessTarget target;
  if (args.size() > 1 && args[0] == "pip" && (args[1] == "install" || args[1] == "sync") && ctx.venv) {
    const python::PackageCheck how = install_check(request, env, args);
    auto damaged = damaged_requested_packages(request, *ctx.venv, args, how);
    for (const auto& name : damaged) args.push_back("--reinstall-package=" + name);
    if (!damaged.empty()) {
      // The files in place are links into the cache other venvs share: the
      // repair takes copies from a cache of its own, leaving that one (and
      // whoever holds it) alone.
      for (auto& pair : python::repair_uv_environment()) env.push_back(std::move(pair));
      // A repair is checked before it is called done: uv that succeeded may
      // still have left a damaged file.
      target.check_after = [&fs = *request.files, venv = *ctx.venv, damaged = std::move(damaged), how] {
        return python::damage_left_by_reinstall(fs, venv, damaged, how);
      };
    }
  }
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
