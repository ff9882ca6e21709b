#include "python/environment.h"

#include <algorithm>
#include <cstdlib>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "python/files.h"
#include "python/installed.h"
#include "python/marked_answer.h"
#include "python/uv_cache.h"

namespace vantorel::python {

namespace stdfs = std::filesystem;

namespace {

// Capture per stream of a uv run: enough for any error it prints.
constexpr std::size_t kUvOutputCap = 1 << 20;

bool is_dir(base::FileSystem& fs, const stdfs::path& path) {
  auto st = fs.stat(path);
  return st && st->type == base::FileType::kDirectory;
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out.push_back(' ');
    out += arg;
  }
  return out;
}

std::string exit_status_text(const base::ProcessResult& result) {
  if (result.end == base::ProcessEnd::kSignaled) return "signal: " + std::to_string(result.term_signal);
  return "exit status: " + std::to_string(result.exit_code);
}


}  // namespace

// ---- Runtime host directory --------------------------------------------------

stdfs::path canonical_or_same(base::FileSystem& fs, const stdfs::path& path) {
  auto canonical = fs.canonical(path);
  return canonical ? std::move(*canonical) : path;
}

std::string dir_form(const stdfs::path& dir) {
  std::string text = dir.string();
  if (text.empty() || text.back() != '/') text.push_back('/');
  return text;
}

std::optional<std::string> declared_project_name(std::string_view text) {
  bool in_project = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line = base::trim(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (line.starts_with("[")) {
      in_project = line == "[project]";
      continue;
    }
    if (!in_project) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos || base::trim(line.substr(0, eq)) != "name") continue;
    std::string_view value = base::trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      return std::string(value.substr(1, value.size() - 2));
    }
    return std::string(value);
  }
  return std::nullopt;
}

namespace {

// The canonical directory (the path as given when canonicalisation fails);
// nothing when absent, unreadable or not a directory.
std::optional<stdfs::path> normalize_workspace_dir(base::FileSystem& fs, const std::optional<stdfs::path>& path) {
  if (!path || !is_dir(fs, *path)) return std::nullopt;
  return canonical_or_same(fs, *path);
}

}  // namespace

std::optional<stdfs::path> runtime_data_dir(base::FileSystem& fs, const base::Environment& env) {
  auto home = base::home_dir(env);
  if (!home) return std::nullopt;
  return canonical_or_same(fs, *home / ".vantorel");
}

namespace {

// The canonical home directory, looked up the first time it is asked for:
// most walks never need it, and a decision on the hot path canonicalises
// only what it works in.
class LazyHome {
 public:
  LazyHome(base::FileSystem& fs, const base::Environment& env) : fs_(fs), env_(env) {}
  const std::optional<stdfs::path>& get() {
    if (!done_) {
      done_ = true;
      if (auto found = base::home_dir(env_)) home_ = canonical_or_same(fs_, *found);
    }
    return home_;
  }

 private:
  base::FileSystem& fs_;
  const base::Environment& env_;
  bool done_ = false;
  std::optional<stdfs::path> home_;
};

// Whether `dir` itself holds one of another project's marks; a .venv counts
// only with `count_venv`.
bool marks_other_project(base::FileSystem& fs, const stdfs::path& dir, LazyHome& home, bool count_venv = true) {
  bool ours = false;
  if (entry_exists(fs, dir / "pyproject.toml")) {
    ours = is_managed_runtime_project(fs, dir);
    if (!ours) return true;
  }
  if (entry_exists(fs, dir / "setup.py") || entry_exists(fs, dir / "setup.cfg") || entry_exists(fs, dir / ".git")) {
    return true;
  }
  if (!count_venv || ours || !dir.has_parent_path() || dir.parent_path() == dir) return false;
  if (!entry_exists(fs, dir / ".venv")) return false;
  // A .venv in the home directory or the root belongs to no one project.
  return !home.get() || dir != *home.get();
}

// The nearest marked directory from `dir` up, ending before `stop`.
std::optional<stdfs::path> first_mark(base::FileSystem& fs, const stdfs::path& dir,
                                      const std::optional<stdfs::path>& stop, LazyHome& home) {
  for (stdfs::path at = dir;; at = at.parent_path()) {
    if (stop && base::path_components(at) == base::path_components(*stop)) return std::nullopt;
    if (marks_other_project(fs, at, home)) return at;
    if (!at.has_parent_path() || at.parent_path() == at) return std::nullopt;
  }
}

// Whether a preparation made `dir` the runtime's: its pyproject.toml is the
// managed runtime's, or its state directory holds the .gitignore a
// preparation writes there.
bool prepared_by_runtime(base::FileSystem& fs, const stdfs::path& dir) {
  if (is_managed_runtime_project(fs, dir)) return true;
  auto text = fs.read_file(dir / ".vantorel" / ".gitignore", kStateGitignoreText.size() + 1);
  return text && *text == kStateGitignoreText;
}

}  // namespace

bool is_prepared_scratch_area(base::FileSystem& fs, const base::Environment& env, const stdfs::path& dir) {
  auto area = normalize_session_scratch_dir(fs, env, dir);
  return area && base::path_components(*area) == base::path_components(canonical_or_same(fs, dir)) &&
         prepared_by_runtime(fs, *area);
}

namespace {

// Whether `dir` lies in the runtime's data directory; asked only once a
// mark was found, so a walk with none canonicalises nothing more.
bool in_runtime_data_dir(base::FileSystem& fs, const base::Environment& env, const stdfs::path& dir) {
  auto data = runtime_data_dir(fs, env);
  return data && base::path_lies_within(dir, *data);
}

}  // namespace

std::optional<stdfs::path> other_project_root(base::FileSystem& fs, const base::Environment& env,
                                              const stdfs::path& dir, const std::optional<stdfs::path>& stop) {
  LazyHome home(fs, env);
  auto found = first_mark(fs, dir, stop, home);
  // Without a stop, a walk from inside the data directory ends at it: every
  // mark found lies there or above it.
  if (found && !stop && in_runtime_data_dir(fs, env, dir)) return std::nullopt;
  return found;
}

std::optional<stdfs::path> normalize_session_scratch_dir(base::FileSystem& fs, const base::Environment& env,
                                                         const stdfs::path& path) {
  if (!is_dir(fs, path)) return std::nullopt;
  stdfs::path at = canonical_or_same(fs, path);
  while (true) {
    if (at.has_parent_path() && at.parent_path() != at && at.parent_path().filename() == "scratch") break;
    if (!at.has_parent_path() || at.parent_path() == at) return std::nullopt;
    at = at.parent_path();
  }
  // A .venv in the session directory itself is no mark: what may be done
  // with it is the preparation's to judge (it refuses one it did not make).
  // Nor is any mark made in a directory the runtime prepared (the agent's
  // own git init, a pyproject.toml it wrote): the area stays the runtime's.
  // Marks above it still take it away.
  LazyHome home(fs, env);
  const bool marked = (marks_other_project(fs, at, home, false) && !prepared_by_runtime(fs, at)) ||
                      (at.has_parent_path() && at.parent_path() != at &&
                       first_mark(fs, at.parent_path(), std::nullopt, home).has_value());
  if (marked && !in_runtime_data_dir(fs, env, at)) return std::nullopt;
  return at;
}

bool is_managed_runtime_project(base::FileSystem& fs, const stdfs::path& dir) {
  auto text = fs.read_file(dir / "pyproject.toml", kMaxPyprojectBytes);
  return text && declared_project_name(*text) == kProjectName;
}

bool venv_in_place(base::FileSystem& fs, const stdfs::path& venv) {
  return exists(fs, python_path_in_venv(venv)) && exists(fs, venv / "pyvenv.cfg");
}

namespace {

// The interpreter's answer, marked (python/marked_answer.h): what start-up
// wrote before it, or exit handlers after, stays outside. The text layer is
// flushed first so that its bytes come before the answer's.
constexpr std::string_view kPrefixProbe =
    "import os, sys\n"
    "m = os.fsencode(sys.argv[1])\n"
    "sys.stdout.flush()\n"
    "sys.stdout.buffer.write(b'\\n' + m + os.fsencode(sys.prefix) + m + b'\\n')\n"
    "sys.stdout.buffer.flush()\n";
// Each stream's end is kept: the answer is the last thing the interpreter
// writes, whatever start-up printed before it.
constexpr std::size_t kProbeTailBytes = 64 * 1024;

struct Tail {
  std::string text;
  void take(std::string_view bytes) {
    text.append(bytes);
    if (text.size() > 2 * kProbeTailBytes) text.erase(0, text.size() - kProbeTailBytes);
  }
};

}  // namespace

InterpreterCheck ask_venv_interpreter(const base::Machine& machine, const stdfs::path& venv,
                                      const std::optional<base::CancellationToken>& cancel,
                                      std::chrono::milliseconds timeout) {
  const stdfs::path python = python_path_in_venv(venv);
  const std::string shown = base::lossy_utf8(python.native());
  const auto unanswered = [](std::string why) {
    return InterpreterCheck{InterpreterAnswer::kUnanswered, std::move(why)};
  };
  const auto foreign = [](std::string why) { return InterpreterCheck{InterpreterAnswer::kForeign, std::move(why)}; };
  const AnswerMarker marker = AnswerMarker::fresh();
  base::ProcessSpec spec;
  spec.program = python.string();
  spec.args = {"-I", "-c", std::string(kPrefixProbe), marker.text()};
  spec.cwd = venv;
  Tail out;
  Tail err;
  base::ChildOptions options;
  options.stdin_mode = base::StdinMode::kNull;
  options.timeout = timeout;
  options.cancel = cancel;
  options.kill_group_at_exit = true;
  options.collect_after_exit = std::chrono::milliseconds(250);
  options.on_output = [&](base::OutputStream stream, std::string_view bytes) {
    (stream == base::OutputStream::kStdout ? out : err).take(bytes);
  };
  auto child = machine.processes.spawn(spec, std::move(options));
  if (!child) return unanswered(shown + " could not be started: " + child.error().message);
  auto exit = (*child)->wait();
  if (!exit) return unanswered(shown + " could not be asked: " + exit.error().message);
  switch (exit->end) {
    case base::ProcessEnd::kCancelled: return unanswered("cancelled");
    case base::ProcessEnd::kTimedOut: {
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
      return unanswered(shown + " did not answer within " + std::to_string(secs) + "s");
    }
    case base::ProcessEnd::kSignaled:
      return unanswered(shown + " was ended by signal " + std::to_string(exit->term_signal) + " before answering");
    case base::ProcessEnd::kWriteFailed:
    case base::ProcessEnd::kExited: break;
  }
  if (exit->end != base::ProcessEnd::kExited || exit->exit_code != 0) {
    std::string detail(base::trim(base::lossy_utf8(err.text)));
    if (detail.size() > 2000) detail = "..." + detail.substr(detail.size() - 2000);
    std::string why = shown + " does not run as Python: it exited with status " + std::to_string(exit->exit_code);
    return foreign(detail.empty() ? why + " without output" : why + ": " + detail);
  }
  const auto answer = marker.find_in(out.text);
  if (!answer) return foreign(shown + " does not run as Python: it printed no answer");
  const stdfs::path prefix{std::string(*answer)};
  if (prefix.empty() || canonical_or_same(machine.fs, prefix) != canonical_or_same(machine.fs, venv)) {
    return foreign(shown + " runs outside its venv (its prefix is " + base::lossy_utf8(prefix.native()) + ")");
  }
  return {};
}

std::optional<std::string> prepared_context_fault(
    const base::Machine& machine, const stdfs::path& dir, const PythonExecutionContext& context, RecordCheck check,
    const std::function<std::optional<std::string>(const stdfs::path& venv)>& interpreter) {
  base::FileSystem& fs = machine.fs;
  const stdfs::path venv = context.venv.value_or(dir / ".venv");
  if (!venv_in_place(fs, venv)) {
    return base::lossy_utf8(venv.native()) + " has lost its interpreter or its pyvenv.cfg; prepare it again";
  }
  if (context.workspace_binding && !is_managed_runtime_project(fs, dir)) {
    return base::lossy_utf8((dir / "pyproject.toml").native()) +
           " no longer declares the managed Python runtime's project; a preparation refuses to change it";
  }
  if (interpreter) {
    if (auto why = interpreter(venv)) return why;
  }
  const auto damaged =
      packages_not_whole(fs, venv, std::nullopt, {check, managed_uv_cache_dir(dir, machine.env), &machine.clock});
  if (!damaged.empty()) {
    std::string text = "damaged package " + damaged.front().text();
    if (damaged.size() > 1) text += " (and " + std::to_string(damaged.size() - 1) + " more)";
    return text + "; a preparation installs it again";
  }
  return std::nullopt;
}

std::optional<std::string> auto_managed_reason(base::FileSystem& fs, const std::optional<stdfs::path>& workspace) {
  if (workspace && exists(fs, python_path_in_venv(*workspace / ".venv"))) return std::string(kReasonAutoExisting);
  return std::nullopt;
}

std::optional<stdfs::path> workspace_existing_venv(base::FileSystem& fs, const std::optional<stdfs::path>& workspace) {
  auto dir = normalize_workspace_dir(fs, workspace);
  if (!dir) return std::nullopt;
  if (!venv_in_place(fs, *dir / ".venv")) return std::nullopt;
  // A .venv of the user's own project is theirs: only what a preparation
  // made here is used (and changed) as the managed environment.
  if (!is_managed_runtime_project(fs, *dir)) return std::nullopt;
  return dir;
}

std::optional<stdfs::path> enclosing_prepared_workspace(base::FileSystem& fs, const base::Environment& env,
                                                        const stdfs::path& cwd) {
  if (!is_dir(fs, cwd) || normalize_session_scratch_dir(fs, env, cwd)) return std::nullopt;
  std::optional<stdfs::path> home;
  if (auto dir = base::home_dir(env)) home = canonical_or_same(fs, *dir);
  stdfs::path at = canonical_or_same(fs, cwd);
  while (at.has_parent_path() && at.parent_path() != at) {
    if (home && at == *home) return std::nullopt;
    if (auto dir = workspace_existing_venv(fs, at)) return dir;
    at = at.parent_path();
  }
  return std::nullopt;
}

std::optional<stdfs::path> resolve_runtime_host_dir(base::FileSystem& fs, const base::Environment& env,
                                                    const stdfs::path& cwd, const std::optional<stdfs::path>& workspace,
                                                    const std::optional<stdfs::path>& runtime_cwd,
                                                    PythonRuntimeScope scope) {
  auto scratch = [&]() -> std::optional<stdfs::path> {
    if (runtime_cwd) {
      if (auto dir = normalize_session_scratch_dir(fs, env, *runtime_cwd)) return dir;
    }
    return normalize_session_scratch_dir(fs, env, cwd);
  };
  switch (scope) {
    case PythonRuntimeScope::Workspace: return normalize_workspace_dir(fs, workspace);
    case PythonRuntimeScope::SessionScratch: return scratch();
    case PythonRuntimeScope::Auto: break;
  }
  if (auto dir = workspace_existing_venv(fs, workspace)) return dir;
  return scratch();
}

// ---- Interpreters and versions -------------------------------------------------

stdfs::path python_path_in_venv(const stdfs::path& venv) { return venv / "bin" / "python"; }

bool is_venv_python_path(base::FileSystem& fs, std::string_view program, const stdfs::path& cwd) {
  std::string_view trimmed = base::trim(program);
  if (trimmed.empty()) return false;
  stdfs::path path(trimmed);
  std::string name = base::ascii_lower(path.filename().string());
  if (name != "python" && name != "python3" && name != "py.exe" && name != "python.exe" && name != "python3.exe") {
    return false;
  }
  stdfs::path full = path.is_absolute() ? path : cwd / path;
  return exists(fs, full.parent_path().parent_path() / "pyvenv.cfg");
}

std::string normalize_version(std::string_view version) {
  while (version.starts_with('v')) version.remove_prefix(1);
  return std::string(base::trim(version));
}

std::expected<bool, std::string> needs_recreate(base::FileSystem& fs, const stdfs::path& venv,
                                                std::string_view expected_version) {
  if (!exists(fs, venv) || !exists(fs, python_path_in_venv(venv))) return true;
  stdfs::path cfg = venv / "pyvenv.cfg";
  auto text = fs.read_file(cfg);
  if (!text) {
    if (text.error().not_found()) return true;
    return std::unexpected("failed to read " + cfg.string() + ": " + text.error().message);
  }
  std::optional<std::string> version_info;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = base::trim(line.substr(0, eq));
    std::string value = normalize_version(line.substr(eq + 1));
    if (key == "version") return value != expected_version;
    if (key == "version_info" && !version_info) version_info = std::move(value);
  }
  if (!version_info) return true;
  return *version_info != expected_version;
}

std::optional<RuntimeInfo> base_interpreter(const DetectedRuntimes& runtimes) {
  return runtimes.shipped_python ? runtimes.shipped_python : runtimes.python;
}

std::string no_base_interpreter_text(const DetectedRuntimes& runtimes) {
  std::string text(kNoBasePython);
  for (std::size_t i = 0; i < runtimes.unanswered_python.size(); ++i) {
    text += (i == 0 ? ": " : "; ") + runtimes.unanswered_python[i];
  }
  return text;
}

std::optional<RuntimeInfo> chosen_uv(const DetectedRuntimes& runtimes) {
  return runtimes.shipped_uv ? runtimes.shipped_uv : runtimes.uv;
}

// ---- Environment lists -----------------------------------------------------------

PersistentPythonToolDirectories persistent_python_tool_directories(const base::Environment& vars) {
  PersistentPythonToolDirectories out;
  auto root = base::vantorel_user_dir(vars, "python-tools");
  auto cache = runtime_uv_cache_dir(vars);
  auto fallback = [&vars] { return base::temp_dir_path(vars) / "vantorel"; };
  const stdfs::path tools_root = root ? *root : fallback() / "python-tools";
  out.envs_dir = tools_root / "envs";
  out.bin_dir = tools_root / "bin";
  out.uv_cache_dir = cache ? *cache : fallback() / "uv-cache";
  return out;
}

void log_left_out(const base::SearchPath& path, std::string_view variable) {
  for (const auto& dir : path.left_out) {
    base::log::warn(kLogTarget, "python-runtime:search-path-entry-left-out",
                    {{"variable", std::string(variable)},
                     {"dir", base::lossy_utf8(dir)},
                     {"reason", dir.empty() ? "empty" : "holds the list separator ':'"}});
  }
}

EnvList build_environment(const std::optional<stdfs::path>& venv, const std::optional<stdfs::path>& extra_bin,
                          const std::optional<stdfs::path>& cache_dir, const base::Environment& own) {
  std::vector<std::string> dirs;
  if (venv) dirs.push_back((*venv / "bin").string());
  dirs.push_back(persistent_python_tool_directories(own).bin_dir.string());
  if (extra_bin) dirs.push_back(extra_bin->string());
  auto path = base::join_search_path(dirs, own.get("PATH"));
  log_left_out(path, "PATH");
  EnvList env;
  env.emplace_back("PATH", std::move(path.text));
  if (venv) env.emplace_back("VIRTUAL_ENV", venv->string());
  if (cache_dir) env.emplace_back("UV_CACHE_DIR", cache_dir->string());
  return env;
}

EnvList managed_python_environment(const stdfs::path& dir, const stdfs::path& venv,
                                   const std::optional<stdfs::path>& extra_bin, bool workspace_binding,
                                   const base::Environment& own) {
  EnvList env = build_environment(venv, extra_bin, managed_uv_cache_dir(dir, own), own);
  env.emplace_back("VANTOREL_PYTHON_RUNTIME_ROOT", dir.string());
  env.emplace_back("VANTOREL_PYTHON_RUNTIME_MODE", workspace_binding ? "workspace" : "session-scratch");
  return env;
}

// ---- Running uv ------------------------------------------------------------------

std::expected<void, std::string> run_uv(base::ProcessRunner& runner, const std::string& program,
                                        const std::vector<std::string>& args, const stdfs::path& cwd,
                                        const stdfs::path& cache_dir, std::chrono::milliseconds timeout,
                                        const EnvList& extra_env,
                                        const std::optional<base::CancellationToken>& cancel) {
  base::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.cwd = cwd;
  spec.env["UV_CACHE_DIR"] = cache_dir.string();
  for (const auto& [name, value] : extra_env) spec.env[name] = value;
  base::ProcessOptions options;
  options.timeout = timeout;
  options.max_output_bytes = kUvOutputCap;
  options.cancel = cancel;
  auto result = runner.run(spec, options);
  if (!result) return std::unexpected("failed to execute " + program + ": " + result.error().message);
  if (result->end == base::ProcessEnd::kCancelled) return std::unexpected(std::string("cancelled"));
  std::string failed = program + " " + joined(args) + " failed: ";
  if (result->end == base::ProcessEnd::kTimedOut) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    return std::unexpected(failed + "timed out after " + std::to_string(secs) + "s");
  }
  if (result->end == base::ProcessEnd::kExited && result->exit_code == 0) return {};
  std::string detail(base::trim(base::lossy_utf8(result->stderr_bytes)));
  if (detail.empty()) detail = std::string(base::trim(base::lossy_utf8(result->stdout_bytes)));
  if (detail.empty()) detail = "process exited with status " + exit_status_text(*result);
  return std::unexpected(failed + detail);
}

std::expected<void, std::string> UvCall::run(const std::vector<std::string>& args, const EnvList& extra_env) const {
  return run_uv(runner, program, args, cwd, cache_dir, timeout, extra_env, cancel);
}

}  // namespace vantorel::python
