// Where Python work of a process call goes: an existing virtual environment,
// the managed interpreter, or nowhere (the isolation refusal); and the wait
// for a preparation before a terminal install, on a manual clock.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "python/runtime.h"
#include "testing/machine.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"
#include "tools/run_process/python_route.h"
#include "tools/run_process/target.h"
#include "tools/tests/tool_test_util.h"

namespace vantorel::tools::run_process {
namespace {

namespace fs = std::filesystem;
using tools::testing::put_file;

// Drives the search for a virtual environment, the resolution of a process target and the
// readiness wait over temporary directories, with empty files in place of interpreters. The
// resolution cases fill a ProcessRequest and compare the program, arguments and environment that
// come back, or the refusal text. The readiness cases run the wait on a second thread, while a
// manual clock moved by the test and a preparation held on a condition variable decide when it
// goes on.
const std::string kIsolation(python::kIsolationRefusal);

TEST(PythonRoute, ExistingVirtualEnvironmentFirst) {
  vantorel::testing::TempDir dir;
  // Expected paths are compared whole, so they are built from the resolved root; a temporary
  // directory reached through a symbolic link could otherwise be spelled in two ways.
  const fs::path root = fs::canonical(dir.path());
  for (const char* where : {"rt", "cwd", "ws"}) {
    put_file(root / where / ".venv" / "bin" / "python", "");
    put_file(root / where / ".venv" / "pyvenv.cfg", "");
  }
  ProcessRequest request;
  request.cwd = root / "cwd";
  request.workspace = root / "ws";
  request.runtime_cwd = root / "rt";
  // The candidates are taken away one at a time from the front: runtime_cwd, then cwd, then
  // workspace. Each step shows that the next one wins while those behind it still exist.
  EXPECT_EQ(existing_python_venv(request, {}), root / "rt" / ".venv");
  request.runtime_cwd.reset();
  EXPECT_EQ(existing_python_venv(request, {}), root / "cwd" / ".venv");
  // This directory is never created, so cwd offers no .venv and the search goes on to the
  // workspace.
  request.cwd = root / "none";
  EXPECT_EQ(existing_python_venv(request, {}), root / "ws" / ".venv");
  request.workspace.reset();
  EXPECT_EQ(existing_python_venv(request, {}), std::nullopt);

  // A VIRTUAL_ENV named by the shell environment is the only candidate:
  // without bin/python no .venv is tried.
  request.cwd = root / "cwd";
  EXPECT_EQ(existing_python_venv(request, {{"VIRTUAL_ENV", (root / "ws" / ".venv").string()}}), root / "ws" / ".venv");
  // Neither path was set up with an interpreter, so nothing is found although cwd/.venv would do.
  EXPECT_EQ(existing_python_venv(request, {{"VIRTUAL_ENV", (root / "gone").string()}, {"VIRTUAL_ENV", "/x"}}),
            std::nullopt);
}

TEST(PythonRoute, InterpreterWorkInAnExistingVenv) {
  vantorel::testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  const fs::path venv = root / "cwd" / ".venv";
  put_file(venv / "bin" / "python", "");
  put_file(venv / "pyvenv.cfg", "");
  fs::create_directories(venv / "lib" / "python3.11" / "site-packages");
  // The request keeps only a pointer to this environment, so it has to outlive every resolution
  // below.
  const base::Environment own({{"PATH", "/usr/bin:/bin"}});
  ProcessRequest request;
  request.runtime_env = &own;
  request.files = &base::default_file_system();
  request.cwd = root / "cwd";
  request.program = "python";
  request.args = {"-c", "print(1)", "a"};
  request.env = {{"PATH", "/mine"}, {"A", "1"}};
  auto target = resolve_process_target(request, nullptr);
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->program, (venv / "bin" / "python").string());
  // Everything after -c is joined with spaces into one piece of code: "print(1)" and "a" become
  // "print(1) a".
  EXPECT_EQ(target->args, (std::vector<std::string>{"-c", "print(1) a"}));
  // The comparison fixes order as well as values: the entries derived from the venv come first and
  // the request's own follow, so PATH appears twice, with "/mine" later. PYTHONPATH has no
  // trailing separator because the runtime environment sets none to append.
  EXPECT_EQ(target->env, (EnvList{{"VIRTUAL_ENV", venv.string()},
                                  {"VANTOREL_PYTHON_RUNTIME_ROOT", (root / "cwd").string()},
                                  {"PATH", (venv / "bin").string() + ":/usr/bin:/bin"},
                                  {"PYTHONPATH", (venv / "lib" / "python3.11" / "site-packages").string()},
                                  {"PATH", "/mine"},
                                  {"A", "1"}}));

  // An argument list built by the caller reaches the interpreter as it is.
  request.verbatim_args = true;
  target = resolve_process_target(request, nullptr);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->args, (std::vector<std::string>{"-c", "print(1)", "a"}));
}

// A venv whose path holds a hostile name: every other character is taken
// whole; one holding the list separator is left out of PATH and
// PYTHONPATH, whose other entries stay.
TEST(PythonRoute, AnExistingVenvUnderAHostileNameKeepsEveryListWhole) {
  for (const std::string name : {"a:b", ":", "new\nline", "k=v", "-lead", "with space"}) {
    SCOPED_TRACE(name);
    vantorel::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    const fs::path cwd = root / name;
    const fs::path venv = cwd / ".venv";
    put_file(venv / "bin" / "python", "");
    put_file(venv / "pyvenv.cfg", "");
    fs::create_directories(venv / "lib" / "python3.11" / "site-packages");
    // PYTHONPATH is set here, unlike in the test before, so that a list remains to be compared
    // when the venv's entry is left out.
    const base::Environment own({{"PATH", "/usr/bin:/bin"}, {"PYTHONPATH", "/lib"}});
    ProcessRequest request;
    request.runtime_env = &own;
    request.files = &base::default_file_system();
    request.cwd = cwd;
    request.program = "python";
    request.args = {"x.py"};
    auto target = resolve_process_target(request, nullptr);
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->program, (venv / "bin" / "python").string());
    const bool holds_separator = name.find(':') != std::string::npos;
    const std::string site = (venv / "lib" / "python3.11" / "site-packages").string();
    // For "a:b" the bin directory would split into two entries, so PATH stays "/usr/bin:/bin" and
    // PYTHONPATH stays "/lib". VIRTUAL_ENV and the runtime root hold a single path each and carry
    // the full name even then.
    EXPECT_EQ(target->env,
              (EnvList{{"VIRTUAL_ENV", venv.string()},
                       {"VANTOREL_PYTHON_RUNTIME_ROOT", cwd.string()},
                       {"PATH", holds_separator ? "/usr/bin:/bin" : (venv / "bin").string() + ":/usr/bin:/bin"},
                       {"PYTHONPATH", holds_separator ? "/lib" : site + ":/lib"}}));
  }
}

// The temporary directory holds no .venv, so Python work has to end in the refusal instead of
// falling back to an interpreter of the machine.
TEST(PythonRoute, WithoutAnIsolatedEnvironmentPythonNeverRuns) {
  vantorel::testing::TempDir dir;
  ProcessRequest request;
  request.cwd = dir.path();
  struct Case {
    std::optional<std::string> program;
    std::vector<std::string> args;
  };
  // " Python3 " shows that neither spaces nor letter case hide the interpreter, and "py" is
  // refused even without arguments. The uv and pip forms count as Python work too.
  const Case cases[] = {
      {"python", {"-c", "print(1)"}},  {" Python3 ", {"x.py"}}, {"py", {}},
      {"uv", {"pip", "install", "x"}}, {"pip", {"list"}},       {"uv", {"run", "x.py"}},
  };
  for (const auto& c : cases) {
    request.program = c.program;
    request.args = c.args;
    auto target = resolve_process_target(request, nullptr);
    ASSERT_FALSE(target) << *c.program;
    EXPECT_EQ(target.error(), kIsolation) << *c.program;
  }
  // Not Python work: started as given.
  request.program = "/usr/bin/python3";
  request.args = {"-V"};
  auto given = resolve_process_target(request, nullptr);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->program, "/usr/bin/python3");
  // A terminal call carries its whole command line as one argument. The python3 behind && is still
  // found, and the refusal has its own text, not kIsolation.
  request.terminal = true;
  request.program = "terminal";
  request.args = {"echo x && python3 y.py"};
  auto terminal = resolve_process_target(request, nullptr);
  ASSERT_FALSE(terminal);
  EXPECT_EQ(terminal.error(), kTerminalPythonBlockedMessage);
}

// A plain `uv run` is refused above; here --project leads to a directory with SKILL.md and
// pyproject.toml, so uv is kept with its arguments unchanged.
TEST(PythonRoute, SkillProjectRunKeepsItsOwnEnvironment) {
  vantorel::testing::TempDir dir;
  put_file(dir.path() / "skills" / "foo" / "SKILL.md", "");
  put_file(dir.path() / "skills" / "foo" / "pyproject.toml", "");
  ProcessRequest request;
  request.cwd = dir.path();
  request.program = "uv";
  request.args = {"run", "--project", "skills/foo", "python", "x.py"};
  // VIRTUAL_ENV and UV_PROJECT_ENVIRONMENT name environments outside the project and are dropped;
  // B stays.
  request.env = {{"VIRTUAL_ENV", "/v"}, {"B", "2"}, {"UV_PROJECT_ENVIRONMENT", "/u"}};
  auto target = resolve_process_target(request, nullptr);
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->program, "uv");
  EXPECT_EQ(target->args, request.args);
  EXPECT_EQ(target->env, (EnvList{{"B", "2"}}));
}

// A preparation that runs until the test lets it end.
class HeldPreparation {
 public:
  // The returned function captures this object, so the object must outlive every preparation that
  // runs it.
  python::PrepareFunction function() {
    return [this](const python::PrepareRequest&, python::CreatedFiles&) -> python::PythonOutcome {
      std::unique_lock lock(mutex_);
      // The predicate makes an early release() count: the flag is already set and the wait returns
      // at once. The flag is never cleared, so later preparations do not block either.
      changed_.wait(lock, [&] { return released_; });
      return std::unexpected(std::string("held preparation ended"));
    };
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

class ReadinessWait : public ::testing::Test {
 protected:
  // The scratch/s1/work layout matters: a request whose cwd is the temporary directory itself gets
  // the isolation refusal.
  ReadinessWait() {
    fs::create_directories(tmp_.path() / "scratch" / "s1" / "work");
    python::PythonRuntimeOptions options;
    options.detect = [](auto&&...) {
      python::DetectedRuntimes runtimes;
      runtimes.python = python::RuntimeInfo{"/usr/bin/python3", "3.11.2", false};
      return runtimes;
    };
    options.prepare = held_.function();
    state_ = std::make_unique<python::PythonRuntimeState>(
        vantorel::testing::machine_with({.env = &base::Environment::empty()}), std::move(options));
    request_.cwd = tmp_.path() / "scratch" / "s1" / "work";
    request_.clock = &clock_;
  }
  // A preparation may still be using the mutex and condition variable in held_, so it is released
  // and waited for before the members are destroyed.
  ~ReadinessWait() override {
    held_.release();
    EXPECT_TRUE(tools::testing::wait_until([&] { return state_->running_preparations() == 0; }));
  }

  // Members are destroyed in reverse order, so request_ and state_ go before the clock and the
  // held preparation they refer to.
  vantorel::testing::TempDir tmp_;
  vantorel::testing::ManualClock clock_;
  HeldPreparation held_;
  std::unique_ptr<python::PythonRuntimeState> state_;
  ProcessRequest request_;
};

TEST_F(ReadinessWait, GivesUpAfterItsTriesWhileThePreparationRuns) {
  // The async policy is needed: a deferred call would never start, and the loop below would never
  // see "ready".
  auto waited =
      std::async(std::launch::async, [&] { return ensure_terminal_python_runtime_ready(state_.get(), request_); });
  // Sleeps lie between tries, so n tries need at least n - 1 advances.
  int advances = 0;
  while (waited.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    // The clock moves only once a sleeper is registered, since an earlier advance would not
    // shorten its sleep. The 50 ms bound lets the loop look at the future again after the last
    // try, when nobody sleeps any more.
    if (clock_.wait_for_waiters(1, std::chrono::milliseconds(50))) {
      clock_.advance(kReadinessInterval);
      ++advances;
    }
  }
  EXPECT_EQ(waited.get(), std::optional<std::string>(std::string(kNotReadyMessage)));
  // The waiter may still be counted for a moment after a wake-up, so one
  // sleep can be advanced more than once: the tries are at least these.
  EXPECT_GE(advances, kReadinessTries - 1);
}

TEST_F(ReadinessWait, EndsOnAnErrorThatIsNotAboutPreparing) {
  // The preparation fails at once: the wait ends with its error (after
  // however many tries found it still preparing).
  held_.release();
  auto waited =
      std::async(std::launch::async, [&] { return ensure_terminal_python_runtime_ready(state_.get(), request_); });
  int advances = 0;
  while (waited.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (clock_.wait_for_waiters(1, std::chrono::milliseconds(50))) {
      clock_.advance(kReadinessInterval);
      ++advances;
    }
  }
  EXPECT_EQ(waited.get(), std::optional<std::string>("held preparation ended"));
  EXPECT_GE(advances, 0);

  // No runtime host directory at all: the isolation refusal.
  ProcessRequest elsewhere = request_;
  // Both calls below run on this thread with a clock nobody advances, so the refusal must come
  // before any sleep.
  elsewhere.cwd = tmp_.path();
  EXPECT_EQ(ensure_terminal_python_runtime_ready(state_.get(), elsewhere), std::optional<std::string>(kIsolation));
  EXPECT_EQ(ensure_terminal_python_runtime_ready(nullptr, request_), std::optional<std::string>(kIsolation));
}

TEST_F(ReadinessWait, ACancelledCallStopsWaiting) {
  base::CancellationToken token;
  request_.cancel = token;
  auto waited =
      std::async(std::launch::async, [&] { return ensure_terminal_python_runtime_ready(state_.get(), request_); });
  // Cancelling only after the wait has gone to sleep tests the interruption of a sleep. The clock
  // is never advanced here, so nothing else would wake it.
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  token.cancel();
  EXPECT_EQ(waited.get(), std::optional<std::string>(std::string(kNotReadyMessage)));
}

}  // namespace
}  // namespace vantorel::tools::run_process
