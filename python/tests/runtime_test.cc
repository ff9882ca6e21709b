#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/task_set.h"
#include "python/runtime.h"
#include "python/tests/test_util.h"
#include "testing/machine.h"
#include "testing/proc.h"
#include "testing/temp_dir.h"

namespace vantorel::python {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using vantorel::testing::TempDir;
using vantorel::testing::TempHome;

constexpr const char* kVersion = "3.12.4";

// A preparation function whose calls wait until the test releases them,
// each by its number (1 for the first call).
class Gates {
 public:
  // What call `n` gives; by default a context in the directory's .venv.
  std::function<PythonOutcome(const PrepareRequest&, int n, CreatedFiles&)> outcome =
      [](const PrepareRequest& request, int n, CreatedFiles&) -> PythonOutcome {
    ResolvedPythonExecutionContext resolved;
    fs::path venv = request.runtime_host_dir / ".venv";
    resolved.context.program = python_path_in_venv(venv).string();
    resolved.context.venv = venv;
    resolved.context.env = {{"MARK", std::to_string(n)}};
    resolved.reason = kReasonForcedManaged;
    return resolved;
  };

  PrepareFunction function() {
    return [this](const PrepareRequest& request, CreatedFiles& created) {
      int n = 0;
      {
        std::unique_lock lock(mutex_);
        n = ++calls_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_.count(n) > 0; });
      }
      return outcome(request, n, created);
    };
  }
  void release(int n) {
    std::lock_guard lock(mutex_);
    released_.insert(n);
    changed_.notify_all();
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void wait_calls(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_ >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  std::set<int> released_;
};

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    fs::create_directories(tmp_.path() / "scratch" / "s1" / "work");
    s1_ = fs::canonical(tmp_.path() / "scratch" / "s1");
    work_ = s1_ / "work";
    fake_venv(s1_ / ".venv", kVersion);
  }
  ~RegistryTest() override {
    // Every call may end, so every preparation thread ends before the gates go.
    for (int n = 1; n <= 64; ++n) gates_.release(n);
    EXPECT_TRUE(wait_until([&] { return !state_ || state_->running_preparations() == 0; }));
  }

  PythonRuntimeState& state() {
    if (!state_) {
      PythonRuntimeOptions options;
      options.detect = [](auto&&...) {
        DetectedRuntimes runtimes;
        runtimes.python = RuntimeInfo{"/usr/bin/python3", kVersion, false};
        return runtimes;
      };
      options.extra_bin = fs::path("/opt/app/bin");
      options.prepare = gates_.function();
      state_ = std::make_unique<PythonRuntimeState>(
          vantorel::testing::machine_with({.background = &background_, .env = &own_}), std::move(options));
    }
    return *state_;
  }
  std::expected<PythonRuntimePrewarmSnapshot, std::string> start() {
    return state().start_prewarm(work_, std::nullopt, std::nullopt, PythonRuntimeScope::SessionScratch);
  }
  void abandon() { state().abandon_prewarm(work_, std::nullopt, std::nullopt, PythonRuntimeScope::SessionScratch); }
  std::optional<PythonRuntimePrewarmSnapshot> snapshot() {
    return state().prewarm_snapshot(work_, std::nullopt, std::nullopt, PythonRuntimeScope::SessionScratch);
  }
  bool settled() {
    return wait_until([&] { return state().running_preparations() == 0; });
  }

  TempDir tmp_;
  TempHome home_;
  // Nothing of the host's but the temporary HOME.
  const base::Environment own_{{"HOME", home_.path().string()}};
  fs::path s1_;
  fs::path work_;
  Gates gates_;
  // The owner's set the preparations run on (destroyed after the state).
  base::TaskSet background_;
  std::unique_ptr<PythonRuntimeState> state_;
};

// No preparation is a thread of its own: each runs on the background set of
// the machine it was given, so the owner that drains that set (the
// services at shut-down) knows when the last one has ended.
TEST_F(RegistryTest, APreparationRunsOnTheMachinesBackgroundSetUntilItEnds) {
  ASSERT_TRUE(start().has_value());
  gates_.wait_calls(1);
  EXPECT_EQ(background_.running(), 1u);
  EXPECT_FALSE(background_.wait_all_for(std::chrono::milliseconds(20)));
  gates_.release(1);
  EXPECT_TRUE(background_.wait_all_for(std::chrono::seconds(30)));
  EXPECT_EQ(state().running_preparations(), 0u);
  EXPECT_EQ(snapshot()->status, "ready");
}

TEST_F(RegistryTest, StartsWhileOneRunsShareItAndAValidResultIsKept) {
  auto first = start();
  ASSERT_TRUE(first.has_value()) << first.error();
  gates_.wait_calls(1);
  auto second = start();
  ASSERT_TRUE(second.has_value());
  PythonRuntimePrewarmSnapshot preparing{s1_.string(), 1, "preparing", false, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(*first, preparing);
  EXPECT_EQ(*second, preparing);

  gates_.release(1);
  ASSERT_TRUE(settled());
  EXPECT_EQ(gates_.calls(), 1);
  auto ready = snapshot();
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(ready->status, "ready");
  EXPECT_EQ(ready->generation, 1u);
  EXPECT_EQ(ready->command, (s1_ / ".venv" / "bin" / "python").string());
  EXPECT_EQ(ready->reason, "forced-managed");

  EXPECT_EQ(start().value(), *ready) << "a valid environment is not prepared again";
  EXPECT_EQ(gates_.calls(), 1);

  // The environment's contents decide: with its .venv gone it is no longer
  // ready, whatever the entry recorded, and it says why.
  fs::remove_all(s1_ / ".venv");
  const std::string why = (s1_ / ".venv").string() + " has lost its interpreter or its pyvenv.cfg; prepare it again";
  EXPECT_EQ(snapshot(),
            (PythonRuntimePrewarmSnapshot{s1_.string(), 1, "idle", false, std::nullopt, std::nullopt, why}));
  EXPECT_EQ(state().require_ready(work_, std::nullopt, std::nullopt).error(), std::string(kNotReadyText) + ": " + why);
  auto again = start();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, "preparing");
  EXPECT_EQ(again->generation, 2u);
  gates_.wait_calls(2);
}

TEST_F(RegistryTest, AbandonWinsOverTheRunningPreparationAndRemovesOnlyWhatItMade) {
  gates_.outcome = [](const PrepareRequest& request, int, CreatedFiles& created) -> PythonOutcome {
    write_file(request.runtime_host_dir / "pyproject.toml", std::string(kPyprojectText));
    write_file(request.runtime_host_dir / "uv.lock", "made\n");
    created.pyproject = true;
    created.uv_lock = true;
    return std::unexpected(std::string("never seen"));
  };
  write_file(s1_ / "notes.txt", "mine\n");
  ASSERT_TRUE(start().has_value());
  gates_.wait_calls(1);

  std::optional<PythonOutcome> waited;
  std::thread waiter(
      [&] { waited = state().resolve_context(work_, std::nullopt, std::nullopt, PythonRuntimeMode::Auto); });
  abandon();
  auto abandoned = snapshot();
  ASSERT_TRUE(abandoned.has_value());
  EXPECT_EQ(*abandoned, (PythonRuntimePrewarmSnapshot{s1_.string(), 2, "abandoned", false, std::nullopt, std::nullopt,
                                                      std::nullopt}));
  // The resolution makes the environment itself only in the directory's
  // turn, once the abandoned preparation has ended and removed what it made.
  gates_.release(1);
  waiter.join();
  ASSERT_TRUE(waited.has_value());
  ASSERT_TRUE(settled());
  EXPECT_EQ(snapshot(), abandoned);
  EXPECT_FALSE(fs::exists(s1_ / "pyproject.toml"));
  EXPECT_FALSE(fs::exists(s1_ / "uv.lock"));
  EXPECT_EQ(read_file(s1_ / "notes.txt"), "mine\n");
  EXPECT_TRUE(fs::exists(s1_ / ".venv" / "pyvenv.cfg")) << "what was there before stays";
}

TEST_F(RegistryTest, AfterAbandonAndRestartOnlyTheNewestPreparationPublishes) {
  gates_.outcome = [inner = gates_.outcome](const PrepareRequest& request, int n, CreatedFiles& created) {
    if (n == 1) {
      write_file(request.runtime_host_dir / "pyproject.toml", "made by the first\n");
      created.pyproject = true;
    }
    return inner(request, n, created);
  };
  ASSERT_TRUE(start().has_value());
  gates_.wait_calls(1);
  abandon();
  auto restarted = start();
  ASSERT_TRUE(restarted.has_value());
  EXPECT_EQ(restarted->status, "preparing");
  EXPECT_EQ(restarted->generation, 3u);
  // The new one waits for its turn, holding no thread, until the abandoned
  // one has ended and removed what it made; it then finds the directory as
  // it was before either.
  EXPECT_EQ(gates_.calls(), 1);
  EXPECT_EQ(background_.running(), 1u);
  gates_.release(1);
  gates_.wait_calls(2);
  EXPECT_FALSE(fs::exists(s1_ / "pyproject.toml"));
  EXPECT_EQ(snapshot()->status, "preparing");

  gates_.release(2);
  ASSERT_TRUE(wait_until([&] { return snapshot()->status == "ready"; }));
  ASSERT_TRUE(settled());

  auto entry = state().prewarm_state(s1_);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->status, PythonRuntimePrewarmStatus::ready);
  EXPECT_EQ(entry->generation, 3u);
  ASSERT_TRUE(entry->current.has_value() && entry->current->has_value());
  EXPECT_EQ((*entry->current)->context.env, (EnvList{{"MARK", "2"}}));
  EXPECT_EQ(entry->completed.size(), 1u);
  EXPECT_EQ(entry->completed.count(3), 1u);
}

TEST_F(RegistryTest, NineSuccessesKeepTheEightNewestGenerations) {
  // A result whose venv is gone is never valid, so each start prepares anew.
  gates_.outcome = [](const PrepareRequest& request, int n, CreatedFiles&) -> PythonOutcome {
    ResolvedPythonExecutionContext resolved;
    resolved.context.program = (request.runtime_host_dir / "gone" / "bin" / "python").string();
    resolved.context.venv = request.runtime_host_dir / "gone";
    resolved.context.env = {{"MARK", std::to_string(n)}};
    resolved.reason = kReasonForcedManaged;
    return resolved;
  };
  for (int n = 1; n <= 9; ++n) {
    auto started = start();
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->generation, static_cast<std::uint64_t>(n));
    gates_.release(n);
    ASSERT_TRUE(settled());
  }
  auto entry = state().prewarm_state(s1_);
  ASSERT_TRUE(entry.has_value());
  std::vector<std::uint64_t> kept;
  for (const auto& [generation, outcome] : entry->completed) kept.push_back(generation);
  EXPECT_EQ(kept, (std::vector<std::uint64_t>{2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(entry->last_completed_generation, 9u);

  std::map<std::uint64_t, PythonOutcome> small;
  for (std::uint64_t g = 1; g <= 8; ++g) small.emplace(g, std::unexpected(std::string("x")));
  prune_prewarm_completed_results(small);
  EXPECT_EQ(small.size(), 8u);
}

TEST_F(RegistryTest, ReadinessTellsWhyPythonMayNotRunYet) {
  auto ready = [&] { return state().require_ready(work_, std::nullopt, std::nullopt); };
  EXPECT_EQ(ready().error(), kNotReadyText) << "an unknown directory";
  EXPECT_EQ(state().require_ready(tmp_.path(), std::nullopt, std::nullopt).error(), kIsolationRefusal);

  gates_.outcome = [](const PrepareRequest&, int, CreatedFiles&) -> PythonOutcome {
    return std::unexpected(std::string("uv lock failed: boom"));
  };
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(ready().error(), kPreparingText);
  gates_.release(1);
  ASSERT_TRUE(settled());
  EXPECT_EQ(ready().error(), "uv lock failed: boom");
  auto failed = snapshot();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, "failed");
  EXPECT_EQ(failed->last_error, "uv lock failed: boom");
  EXPECT_EQ(failed->command, std::nullopt);

  abandon();
  EXPECT_EQ(ready().error(), kNotReadyText);
}

TEST_F(RegistryTest, LookingUpMakesNoEntryAndAbandonOfAnUnknownDirectoryDoes) {
  EXPECT_EQ(snapshot(), std::nullopt);
  EXPECT_EQ(state().prewarm_state(s1_), std::nullopt);
  abandon();
  EXPECT_EQ(snapshot(), (PythonRuntimePrewarmSnapshot{s1_.string(), 1, "abandoned", false, std::nullopt, std::nullopt,
                                                      std::nullopt}));
  // No runtime host directory: nothing to start, nothing to abandon.
  auto refused = state().start_prewarm(tmp_.path(), std::nullopt, std::nullopt, PythonRuntimeScope::Auto);
  EXPECT_EQ(refused.error(), kIsolationRefusal);
  state().abandon_prewarm(tmp_.path(), std::nullopt, std::nullopt, PythonRuntimeScope::Auto);
}

TEST_F(RegistryTest, ResolutionWaitsForThePreparationAndChecksItsInterpreter) {
  ASSERT_TRUE(start().has_value());
  gates_.wait_calls(1);
  std::optional<PythonOutcome> resolved;
  std::thread waiter(
      [&] { resolved = state().resolve_context(work_, std::nullopt, std::nullopt, PythonRuntimeMode::Auto); });
  gates_.release(1);
  waiter.join();
  ASSERT_TRUE(resolved.has_value() && resolved->has_value()) << (resolved ? resolved->error() : "");
  EXPECT_EQ((*resolved)->reason, "forced-managed");
  EXPECT_EQ((*resolved)->context.env, (EnvList{{"MARK", "1"}}));

  EXPECT_EQ(state().resolve_context(work_, std::nullopt, std::nullopt, PythonRuntimeMode::ForcedDirect).error(),
            kIsolationRefusal);

  // A prepared interpreter outside the venv is refused.
  gates_.outcome = [](const PrepareRequest& request, int, CreatedFiles&) -> PythonOutcome {
    ResolvedPythonExecutionContext resolved;
    resolved.context.program = "/usr/bin/python3";
    resolved.context.venv = request.runtime_host_dir / ".venv";
    resolved.reason = kReasonForcedManaged;
    return resolved;
  };
  fs::remove(s1_ / ".venv" / "pyvenv.cfg");  // the ready result is no longer valid
  ASSERT_TRUE(start().has_value());
  write_file(s1_ / ".venv" / "pyvenv.cfg", std::string("version = ") + kVersion + "\n");
  gates_.release(2);
  auto outside = state().resolve_context(work_, std::nullopt, std::nullopt, PythonRuntimeMode::Auto);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), std::string(kOutsideVenvText) + ": /usr/bin/python3");
}

TEST_F(RegistryTest, ShellEnvironmentOfReadyExistingAndBareDirectories) {
  auto shell = [&](const fs::path& cwd) { return state().shell_environment(cwd, std::nullopt, std::nullopt); };
  const std::string tools_bin = (home_.user_dir() / "python-tools" / "bin").string();

  // No runtime host directory.
  auto bare = shell(tmp_.path());
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].first, "PATH");
  EXPECT_TRUE(bare[0].second.starts_with(tools_bin + ":/opt/app/bin")) << bare[0].second;

  // An existing environment on disk, nothing prepared.
  auto existing = shell(work_);
  ASSERT_FALSE(existing.empty());
  EXPECT_EQ(existing.back(), (std::pair<std::string, std::string>{"VANTOREL_PYTHON_RUNTIME_MODE", "session-scratch"}));
  EXPECT_TRUE(existing[0].second.starts_with((s1_ / ".venv" / "bin").string() + ":" + tools_bin)) << existing[0].second;

  // A ready preparation: its context's list.
  ASSERT_TRUE(start().has_value());
  gates_.release(1);
  ASSERT_TRUE(settled());
  EXPECT_EQ(shell(work_), (EnvList{{"MARK", "1"}}));

  // Its venv gone: neither the preparation nor the disk gives one.
  fs::remove_all(s1_ / ".venv");
  auto gone = shell(work_);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_TRUE(gone[0].second.starts_with(tools_bin + ":")) << gone[0].second;
}

// Listing of a directory's entries (below .git, nothing), to see that a
// refused preparation wrote nothing.
std::set<std::string> entries_below(const fs::path& dir) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    out.insert(fs::relative(it->path(), dir).string());
  }
  return out;
}

// A workspace preparation takes on only the runtime's own project. Another
// project's .venv, complete or not, or its setup.py or setup.cfg, is refused naming the file, with no uv
// run and nothing written (no project file, no state directory, no git
// exclude line); the runtime's own prepared workspace is used as it is.
TEST(WorkspacePreparation, AnotherProjectsVenvIsRefusedNamingTheFileAndNothingIsWritten) {
  TempDir tmp;
  TempHome home;
  const base::Environment own({{"HOME", home.path().string()}});
  ScriptedUv uv(base::default_file_system(), normalize_version(base_python().version));
  base::TaskSet background;
  PythonRuntimeOptions options;
  options.detect = [](auto&&...) { return runtimes(); };
  PythonRuntimeState state(vantorel::testing::machine_with({.processes = &uv, .background = &background, .env = &own}),
                           std::move(options));
  const std::string version = normalize_version(base_python().version);

  struct Case {
    const char* name;
    std::optional<std::string> pyproject;
    enum { kNone, kComplete, kBare } venv;
    std::optional<std::string> refused;  // the file named; none: ready
    const char* project_file = nullptr;  // another project's file written first
  } cases[] = {
      {"a complete .venv of its own", std::nullopt, Case::kComplete, ".venv"},
      {"a .venv not yet complete", std::nullopt, Case::kBare, ".venv"},
      {"its own project and .venv", "[project]\nname = \"shop\"\n", Case::kComplete, "pyproject.toml"},
      {"a project of setup.py alone", std::nullopt, Case::kNone, "setup.py", "setup.py"},
      {"a project of setup.cfg alone", std::nullopt, Case::kNone, "setup.cfg", "setup.cfg"},
      {"the runtime's prepared workspace", std::string(kPyprojectText), Case::kComplete, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(tmp.path() / std::to_string(n));
    const fs::path dir = fs::canonical(tmp.path() / std::to_string(n++));
    run_ok("git", {"init", "-q"}, dir);
    const fs::path exclude = dir / ".git" / "info" / "exclude";
    const std::string exclude_before = read_file(exclude);
    if (c.pyproject) write_file(dir / "pyproject.toml", *c.pyproject);
    if (c.project_file) write_file(dir / c.project_file, "[metadata]\nname = shop\n");
    if (c.venv == Case::kComplete) fake_venv(dir / ".venv", version);
    if (c.venv == Case::kBare) write_file(dir / ".venv" / "pyvenv.cfg", "home = /usr/bin\n");
    const auto before = entries_below(dir);
    const std::size_t uv_runs = uv.log().size();

    auto started = state.start_prewarm(dir, dir, std::nullopt, PythonRuntimeScope::Auto);
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(background.wait_all_for(std::chrono::seconds(60)));
    auto snapshot = state.prewarm_snapshot(dir, dir, std::nullopt, PythonRuntimeScope::Auto);
    ASSERT_TRUE(snapshot.has_value());
    if (c.refused) {
      EXPECT_EQ(snapshot->status, "failed");
      EXPECT_EQ(snapshot->last_error, "refusing to change " + (dir / *c.refused).string() +
                                          ": it belongs to an existing Python project, not to the managed Python "
                                          "runtime");
    } else {
      EXPECT_EQ(snapshot->status, "ready");
      EXPECT_EQ(snapshot->command, (dir / ".venv" / "bin" / "python").string());
    }
    EXPECT_EQ(uv.log().size(), uv_runs);
    EXPECT_EQ(entries_below(dir), before);
    EXPECT_EQ(read_file(exclude), exclude_before);
  }
}

// Real venvs through the stub uv, held at its gate.
TEST(ContextCache, ConcurrentResolutionsOfOneDirectoryComputeOnce) {
  TempDir tmp;
  TempHome home;
  const base::Environment own = runtime_env(home.path(), {{"STUB_UV_LOG", (tmp.path() / "log.jsonl").string()},
                                                          {"STUB_UV_GATE", (tmp.path() / "gate").string()}});
  fs::create_directories(tmp.path() / "scratch" / "s2");
  const fs::path s2 = fs::canonical(tmp.path() / "scratch" / "s2");

  PythonRuntimeOptions options;
  options.detect = [](auto&&...) { return runtimes(); };
  PythonRuntimeState state(vantorel::testing::machine_with({.env = &own}), std::move(options));

  std::vector<PythonOutcome> outcomes(3);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    threads.emplace_back(
        [&, i] { outcomes[i] = state.resolve_context(s2, std::nullopt, std::nullopt, PythonRuntimeMode::Auto); });
  }
  ASSERT_TRUE(wait_until([&] { return fs::exists(tmp.path() / "gate.waiting"); }));
  write_file(tmp.path() / "gate", "");
  for (auto& thread : threads) thread.join();

  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, outcomes[0]);
  }
  EXPECT_EQ(outcomes[0]->reason, "auto-no-workspace-binding");
  // The interpreter is a link into the base installation; the check compares
  // where links lead.
  EXPECT_TRUE(fs::is_symlink(s2 / ".venv" / "bin" / "python"));
  EXPECT_EQ(outcomes[0]->context.program, (s2 / ".venv" / "bin" / "python").string());
  auto calls = read_log(tmp.path() / "log.jsonl");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["argv"][0], "lock");
  EXPECT_EQ(calls[1]["argv"][0], "venv");

  // Later resolutions and the shell environment take the cached context.
  auto again = state.resolve_context(s2, std::nullopt, std::nullopt, PythonRuntimeMode::Auto);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, outcomes[0]);
  EXPECT_EQ(state.shell_environment(s2, std::nullopt, std::nullopt), outcomes[0]->context.env);
  EXPECT_EQ(read_log(tmp.path() / "log.jsonl").size(), 2u);
}

TEST(BoundedUv, APreparationWhoseUvNeverExitsFailsAndLeavesNoProcess) {
  TempDir tmp;
  TempHome home;
  const base::Environment own = runtime_env(home.path(), {{"STUB_UV_HANG", "1"}});
  fs::create_directories(tmp.path() / "scratch" / "s3");
  const fs::path s3 = fs::canonical(tmp.path() / "scratch" / "s3");
  RecordingRunner runner(own);
  PythonRuntimeOptions options;
  options.detect = [](auto&&...) { return runtimes(); };
  options.uv_timeout = std::chrono::seconds(2);
  PythonRuntimeState state(vantorel::testing::machine_with({.processes = &runner, .env = &own}), std::move(options));

  ASSERT_TRUE(state.start_prewarm(s3, std::nullopt, std::nullopt, PythonRuntimeScope::SessionScratch).has_value());
  ASSERT_TRUE(wait_until([&] { return state.running_preparations() == 0; }));
  auto failed = state.prewarm_snapshot(s3, std::nullopt, std::nullopt, PythonRuntimeScope::SessionScratch);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, "failed");
  ASSERT_TRUE(failed->last_error.has_value());
  EXPECT_TRUE(failed->last_error->ends_with(" failed: timed out after 2s")) << *failed->last_error;
  ASSERT_EQ(runner.pgids().size(), 1u);
  // SIGKILL reaches the stub's own child at once, but the kernel may take a
  // moment to finish it off: wait for the state.
  const int group = runner.pgids()[0];
  EXPECT_TRUE(wait_until([&] { return vantorel::testing::live_group_members(group) == 0; }));
}

// An interpreter that is there but gives no answer is asked once per
// preparation, for at most the check's bound: the preparation fails with
// why and deletes nothing, whether it is the first one (the preparation
// asks) or a start of a ready place (the start asks, and hands its answer
// on). Its group is ended each time.
TEST(BoundedInterpreter, OneThatDoesNotAnswerFailsThePreparationOnceAndDeletesNothing) {
  TempDir tmp;
  TempHome home;
  const fs::path log = tmp.path() / "log.jsonl";
  const base::Environment own = runtime_env(home.path(), {{"STUB_UV_LOG", log.string()}});
  fs::create_directories(tmp.path() / "ws");
  const fs::path ws = fs::canonical(tmp.path() / "ws");
  const fs::path venv = ws / ".venv";
  const fs::path python = python_path_in_venv(venv);
  const std::string version = normalize_version(base_python().version);
  fake_prepared_workspace(ws, version);
  const std::string answering = read_file(python);
  const fs::path starts = tmp.path() / "starts";
  // Counts its starts, leaves a child in its group and never answers.
  const std::string hanging = "#!/bin/sh\necho >> '" + starts.string() + "'\nsleep 1000 &\nsleep 1000\n";
  write_file(venv / "lib" / "python3" / "site-packages" / "kept.py", "");
  const auto set_interpreter = [&](const std::string& text) {
    write_file(python, text);
    fs::permissions(python, fs::perms::owner_all);
  };
  const auto start_count = [&] { return read_file(starts).size(); };

  RecordingRunner runner(own);
  base::TaskSet background;
  PythonRuntimeOptions options;
  options.detect = [](auto&&...) { return runtimes(); };
  options.interpreter_timeout = std::chrono::seconds(2);
  PythonRuntimeState state(
      vantorel::testing::machine_with({.processes = &runner, .background = &background, .env = &own}),
      std::move(options));
  const auto prepare = [&] {
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(state.start_prewarm(ws, ws, std::nullopt, PythonRuntimeScope::Workspace).has_value());
    EXPECT_TRUE(wait_until([&] { return state.running_preparations() == 0; }));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(5500)) << "asked more than twice";
    auto snapshot = *state.prewarm_snapshot(ws, ws, std::nullopt, PythonRuntimeScope::Workspace);
    // A question the status left behind it ends before the interpreter
    // is swapped.
    EXPECT_TRUE(background.wait_all_for(std::chrono::seconds(10)));
    return snapshot;
  };
  const std::string why = python.string() + " did not answer within 2s";

  for (const char* road : {"the first preparation", "a start of a ready place"}) {
    SCOPED_TRACE(road);
    set_interpreter(hanging);
    const std::size_t before = start_count();
    const auto failed = prepare();
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.last_error, why);
    EXPECT_EQ(start_count(), before + 1) << "asked once";
    EXPECT_TRUE(fs::exists(venv / "pyvenv.cfg"));
    EXPECT_TRUE(fs::exists(venv / "lib" / "python3" / "site-packages" / "kept.py"));
    EXPECT_EQ(read_file(python), hanging);
    EXPECT_FALSE(fs::exists(log)) << "no uv ran";
    for (int group : runner.pgids()) {
      EXPECT_TRUE(wait_until([&] { return vantorel::testing::live_group_members(group) == 0; }));
    }
    // Answering again, it is ready as it is.
    set_interpreter(answering);
    EXPECT_EQ(prepare().status, "ready");
  }

  // The road of a resolution that computes a scratch area's environment
  // asks once too, and keeps the venv.
  fs::create_directories(tmp.path() / "scratch" / "s1");
  const fs::path s1 = fs::canonical(tmp.path() / "scratch" / "s1");
  fake_prepared_workspace(s1, version);
  write_file(python_path_in_venv(s1 / ".venv"), hanging);
  fs::permissions(python_path_in_venv(s1 / ".venv"), fs::perms::owner_all);
  const std::size_t before = start_count();
  auto ensured =
      ensure_python_environment(vantorel::testing::machine_with({.processes = &runner, .env = &own}), s1, base_python(),
                                runtimes(), std::nullopt, false, nullptr, kUvTimeout, std::chrono::seconds(2));
  ASSERT_FALSE(ensured.has_value());
  EXPECT_EQ(ensured.error(), python_path_in_venv(s1 / ".venv").string() + " did not answer within 2s");
  EXPECT_EQ(start_count(), before + 1);
  EXPECT_TRUE(fs::exists(s1 / ".venv" / "pyvenv.cfg"));
  EXPECT_FALSE(fs::exists(log));
}

}  // namespace
}  // namespace vantorel::python
