#pragma once
// Pieces shared by the managed Python runtime tests: the stub uv of
// testing/stubs, the machine's python3 as the base interpreter, the stub's
// call log, and waiting for a state.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/process.h"
#include "python/environment.h"
#include "python/runtime_detection/runtime_detection.h"
#include "testing/stub_path.h"

namespace vantorel::python::testing {

inline std::filesystem::path stub_dir() { return vantorel::testing::stub_uv_dir(); }
inline std::string stub_uv() { return (stub_dir() / "uv").string(); }

// The machine's python3 with the version it reports.
inline RuntimeInfo base_python() {
  static const RuntimeInfo info = [] {
    RuntimeInfo out;
    out.path = "/usr/bin/python3";
    auto probed =
        runtime_detection::probe(base::system_process_runner(), out.path, {"--version"}, std::chrono::seconds(120));
    out.version = probed ? probed->version : "0";
    return out;
  }();
  return info;
}

// The base Python, and the stub uv unless `with_uv` is false.
inline DetectedRuntimes runtimes(bool with_uv = true) {
  DetectedRuntimes out;
  out.python = base_python();
  if (with_uv) out.uv = RuntimeInfo{stub_uv(), "0.5.0", false};
  return out;
}

// The stub's log: one JSON value per call.
inline std::vector<base::Json> read_log(const std::filesystem::path& path) {
  std::vector<base::Json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(base::Json::parse(line));
  }
  return out;
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A venv's marks without a real interpreter: pyvenv.cfg, and a bin/python
// that answers a run as the venv's Python answers where its prefix is (a
// preparation asks it: the prefix between the two markers it is given after
// -I -c and the code) and does nothing else.
inline void fake_venv(const std::filesystem::path& venv, const std::string& version) {
  write_file(venv / "bin" / "python",
             "#!/bin/sh\nprintf '%s%s%s' \"$4\" \"$(dirname \"$(dirname \"$0\")\")\" \"$4\"\n");
  std::filesystem::permissions(venv / "bin" / "python", std::filesystem::perms::owner_all);
  write_file(venv / "pyvenv.cfg", "home = /usr/bin\nversion = " + version + "\n");
}

// What a workspace preparation leaves: the runtime's own pyproject.toml
// beside a venv's marks.
inline void fake_prepared_workspace(const std::filesystem::path& dir, const std::string& version) {
  write_file(dir / "pyproject.toml", std::string(kPyprojectText));
  fake_venv(dir / ".venv", version);
}

// Waits for a state the test cannot be told about directly. The bound is
// generous: the machine is shared and venvs are real.
inline bool wait_until(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Runs a program to its end (git, in the tests that need a work tree).
inline void run_ok(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  base::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.cwd = cwd;
  // A uv run takes a temporary cache of its own: the host's own (uv's
  // default under the real HOME) is never touched.
  spec.env["UV_NO_CACHE"] = "1";
  auto result = base::system_process_runner().run(spec, {});
  ASSERT_TRUE(result.has_value()) << program;
  ASSERT_EQ(result->exit_code, 0) << program << ": " << result->stderr_bytes;
}

// The environment of a runtime under test and of the uv runs it causes: the
// process's PATH (the stub uv is a script started through env), HOME at
// `home` and `more` (the stub's controls); nothing else of the host's.
inline base::Environment runtime_env(const std::filesystem::path& home, base::Environment::Variables more = {}) {
  more.emplace("PATH", base::process_environment().get_or_empty("PATH"));
  more.emplace("HOME", home.string());
  return base::Environment(std::move(more));
}

// Starts real children from `env` (which must outlive it) and records the
// process group of each.
class RecordingRunner : public base::ProcessRunner {
 public:
  explicit RecordingRunner(const base::Environment& env) : env_(env) {}
  std::expected<std::unique_ptr<base::ChildProcess>, base::ProcessError> spawn(const base::ProcessSpec& spec,
                                                                               base::ChildOptions options) override {
    auto child = base::ChildProcess::spawn(spec, std::move(options), env_);
    std::lock_guard lock(mutex_);
    if (child) pgids_.push_back((*child)->pid());
    return child;
  }
  std::vector<int> pgids() const {
    std::lock_guard lock(mutex_);
    return pgids_;
  }

 private:
  const base::Environment& env_;
  mutable std::mutex mutex_;
  std::vector<int> pgids_;
};

// A uv that starts no program of its own: every start is written to log()
// as the stub logs it ({"argv", "cwd", "env"}, env holding the UV_*
// variables the start sets), acted out through `fs` ("lock" writes uv.lock in its
// --directory, "venv" the marks of a venv of `version`) and ended by a shell
// that exits 0, or with the stub's "error: stub failure" and status 2 for
// the subcommand named by `fail`. The steps of a preparation run against it
// in milliseconds and through a faulty file system; the stub uv keeps the
// end-to-end preparations.
class ScriptedUv final : public base::ProcessRunner {
 public:
  ScriptedUv(base::FileSystem& fs, std::string version) : fs_(fs), version_(std::move(version)) {}

  std::optional<std::string> fail;

  std::expected<std::unique_ptr<base::ChildProcess>, base::ProcessError> spawn(const base::ProcessSpec& spec,
                                                                               base::ChildOptions options) override {
    // The interpreter of a venv, asked where its prefix is: it answers as
    // that venv's Python would, between the markers it is given last.
    if (spec.program.ends_with("/bin/python")) {
      const std::string marker = spec.args.empty() ? "" : spec.args.back();
      base::ProcessSpec answer;
      answer.program = "printf";
      answer.args = {"%s%s%s", marker, std::filesystem::path(spec.program).parent_path().parent_path().string(),
                     marker};
      return base::system_process_runner().spawn(answer, std::move(options));
    }
    base::Json env = base::Json::object();
    for (const auto& [name, value] : spec.env) {
      if (value && name.starts_with("UV_")) env[name] = *value;
    }
    {
      std::lock_guard lock(mutex_);
      log_.push_back(base::Json{{"argv", spec.args}, {"cwd", spec.cwd ? spec.cwd->string() : ""}, {"env", env}});
    }
    const std::string command = spec.args.empty() ? "" : spec.args[0];
    if (fail && *fail == command) {
      return base::system_process_runner().spawn(base::ProcessSpec::shell("echo 'error: stub failure' >&2; exit 2"),
                                                 std::move(options));
    }
    if (command == "lock") {
      const auto at = std::find(spec.args.begin(), spec.args.end(), "--directory");
      const std::filesystem::path dir =
          at != spec.args.end() && at + 1 != spec.args.end() ? std::filesystem::path(*(at + 1)) : *spec.cwd;
      (void)fs_.overwrite(dir / "uv.lock", "version = 1\nrequires-python = \">3.10\"\n");
    } else if (command == "venv" && spec.args.size() > 1) {
      const std::filesystem::path venv = spec.args[1];
      (void)fs_.create_dirs(venv / "bin");
      (void)fs_.overwrite(venv / "bin" / "python", "");
      (void)fs_.overwrite(venv / "pyvenv.cfg", "home = /usr/bin\nversion = " + version_ + "\n");
    }
    return base::system_process_runner().spawn(base::ProcessSpec::shell("exit 0"), std::move(options));
  }

  std::vector<base::Json> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  base::FileSystem& fs_;
  const std::string version_;
  mutable std::mutex mutex_;
  std::vector<base::Json> log_;
};

}  // namespace vantorel::python::testing
