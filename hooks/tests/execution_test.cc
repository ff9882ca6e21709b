#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "hooks/execution.h"
#include "hooks/hash.h"
#include "testing/machine.h"
#include "testing/manual_clock.h"
#include "testing/proc.h"
#include "testing/temp_dir.h"

namespace vantorel::hooks {
namespace {

using namespace std::chrono_literals;

HookDiscoveryEntry trusted(HookEventName event, std::string command, std::optional<std::uint64_t> timeout = {},
                           std::optional<std::string> matcher = {}) {
  HookDiscoveryEntry e;
  e.event_name = event;
  e.handler = HookHandlerConfig{HookHandlerConfig::Command{std::move(command), {}, timeout, false, {}}};
  e.handler_type = HookHandlerType::Command;
  e.matcher = std::move(matcher);
  e.current_hash = compute_hook_hash(event, e.matcher, e.handler);
  e.trusted_hash = e.current_hash;
  e.trust_status = HookTrustStatus::Trusted;
  e.requires_trust = true;
  static int counter = 0;
  e.key = "k" + std::to_string(counter++);
  return e;
}

struct Recorder {
  std::vector<HookRuntimeEvent> events;
  HookEventSink sink() {
    return [this](const HookRuntimeEvent& e) { events.push_back(e); };
  }
  // The Completed summaries, in order.
  std::vector<HookRunSummary> completed() const {
    std::vector<HookRunSummary> out;
    for (const auto& e : events) {
      if (e.kind == HookRuntimeEvent::Kind::Completed) out.push_back(e.run);
    }
    return out;
  }
};

HookOutputEntry entry(HookOutputEntryKind kind, std::string text) { return {kind, std::move(text)}; }

class HookExecution : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_.path() / name); }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_.path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  HookExecutionOutcome run(const std::vector<HookDiscoveryEntry>& entries, HookEventName event,
                           std::optional<std::string_view> tool = std::nullopt) {
    return run_hooks_for_event(entries, event, tool, dir_.path().string(), payload_, rec_.sink(), std::nullopt,
                               machine_);
  }

  vantorel::testing::TempDir dir_;
  const base::Machine machine_ = vantorel::testing::machine_with();
  Json payload_ = Json{{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}};
  Recorder rec_;
};

TEST_F(HookExecution, StopRequestBlocksPreToolUseAndEndsTheCall) {
  auto outcome = run({trusted(HookEventName::PreToolUse, R"(printf '{"continue":false}')"),
                      trusted(HookEventName::PreToolUse, "touch later")},
                     HookEventName::PreToolUse, "Bash");
  EXPECT_TRUE(outcome.blocked);
  EXPECT_EQ(outcome.block_reason, "blocked by hook");
  EXPECT_FALSE(outcome.updated_input.has_value());
  EXPECT_FALSE(exists("later"));
  ASSERT_EQ(rec_.events.size(), 2u);
  EXPECT_EQ(rec_.events[0].kind, HookRuntimeEvent::Kind::Started);
  EXPECT_EQ(rec_.events[0].run.status, HookRunStatus::Running);
  EXPECT_EQ(rec_.events[0].run.id, rec_.events[1].run.id);
  EXPECT_TRUE(rec_.events[0].run.id.starts_with("hook-"));
  EXPECT_EQ(rec_.events[0].run.id.size(), 5u + 36u);
  const auto& done = rec_.events[1].run;
  EXPECT_EQ(done.status, HookRunStatus::Blocked);
  EXPECT_EQ(done.status_message, "blocked by hook");
  ASSERT_TRUE(done.completed_at.has_value());
  EXPECT_EQ(*done.duration_ms, *done.completed_at - done.started_at);

  auto started = to_json(rec_.events[0].run);
  EXPECT_FALSE(started.contains("completed_at"));
  EXPECT_FALSE(started.contains("status_message"));
  EXPECT_EQ(rec_.events[0].event_name(), "hook.started");
  EXPECT_EQ(rec_.events[1].event_name(), "hook.completed");
  EXPECT_EQ(rec_.events[1].data()["run"]["status"], "blocked");
}

TEST_F(HookExecution, ResponsesTable) {
  struct Case {
    HookEventName event;
    std::string command;
    bool blocked;
    std::optional<std::string> reason;
    HookRunStatus status;
    std::vector<HookOutputEntry> entries;
  };
  using K = HookOutputEntryKind;
  const std::vector<Case> cases = {
      {HookEventName::PostToolUse, R"(printf '{"continue":false}')", false, {}, HookRunStatus::Completed, {}},
      {HookEventName::UserPromptSubmit, R"(printf '{"continue":false,"reason":"no"}')", true, "no",
       HookRunStatus::Blocked, {}},
      {HookEventName::PreToolUse, R"(printf '{"continue":false,"reason":""}')", true, "", HookRunStatus::Blocked, {}},
      {HookEventName::PreToolUse, R"(printf '{"continue":true}')", false, {}, HookRunStatus::Completed, {}},
      {HookEventName::PreToolUse, R"(printf '{"reason":"r"}')", false, {}, HookRunStatus::Completed, {}},
      {HookEventName::PreToolUse, R"(printf '{"systemMessage":"note"}'; echo warn >&2)", false, {},
       HookRunStatus::Completed, {entry(K::Feedback, "note"), entry(K::Warning, "warn")}},
      {HookEventName::PreToolUse, "printf '  plain text\\n\\n'", false, {}, HookRunStatus::Completed,
       {entry(K::Feedback, "plain text")}},
      {HookEventName::PreToolUse, R"(printf '{"continue":"no"}')", false, {}, HookRunStatus::Completed,
       {entry(K::Feedback, R"({"continue":"no"})")}},
      {HookEventName::PreToolUse, R"(printf '{"continue":false}'; exit 2)", false, {}, HookRunStatus::Failed,
       {entry(K::Error, "hook command exited with status 2")}},
      {HookEventName::PreToolUse, "kill -9 $$", false, {}, HookRunStatus::Failed,
       {entry(K::Error, "hook command exited with status unknown")}},
      {HookEventName::PreToolUse, "cd /nonexistent-dir-for-hooks", false, {}, HookRunStatus::Failed,
       {entry(K::Error, "hook command exited with status 2")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    rec_.events.clear();
    auto outcome = run({trusted(c.event, c.command), trusted(c.event, "touch after")}, c.event, "Bash");
    EXPECT_EQ(outcome.blocked, c.blocked);
    EXPECT_EQ(outcome.block_reason, c.reason);
    auto runs = rec_.completed();
    ASSERT_EQ(runs.size(), c.blocked ? 1u : 2u);
    EXPECT_EQ(runs[0].status, c.status);
    EXPECT_EQ(runs[0].entries, c.entries);
    if (c.blocked) {
      EXPECT_EQ(runs[0].status_message, c.reason);
    }
    EXPECT_EQ(exists("after"), !c.blocked);
    std::filesystem::remove(path("after"));
  }
}

// A hook writing far more than the cap is kept to the cap, marked, and the
// run still completes.
TEST_F(HookExecution, HugeOutputIsCappedAndMarkedTruncated) {
  auto result = execute_hook_command("head -c 50000000 /dev/zero | tr '\\0' a; head -c 3000000 /dev/zero >&2",
                                     dir_.path().string(), payload_, 60, std::nullopt, base::system_process_runner());
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->entries.size(), 2u);
  const std::string marker = "\n[output truncated at 1048576 bytes]";
  EXPECT_EQ(result->entries[0].kind, HookOutputEntryKind::Feedback);
  EXPECT_EQ(result->entries[0].text, std::string(kMaxHookOutputBytes, 'a') + marker);
  EXPECT_EQ(result->entries[1].kind, HookOutputEntryKind::Warning);
  EXPECT_TRUE(result->entries[1].text.ends_with(marker));
  EXPECT_LE(result->entries[1].text.size(), kMaxHookOutputBytes + marker.size());
}

TEST_F(HookExecution, FirstToolInputWinsAndPayloadReachesStdin) {
  auto outcome = run({trusted(HookEventName::PreToolUse, R"(cat > seen; printf '{"toolInput":null}')"),
                      trusted(HookEventName::PreToolUse, R"(printf '{"toolInput":{"a":1},"continue":false}')"),
                      trusted(HookEventName::PreToolUse, R"(printf '{"toolInput":{"b":2}}')")},
                     HookEventName::PreToolUse, "Bash");
  EXPECT_EQ(read("seen"), base::dump(payload_));
  EXPECT_TRUE(outcome.blocked);
  EXPECT_EQ(outcome.updated_input, (Json{{"a", 1}}));
}

TEST_F(HookExecution, OnlyEnabledTrustedMatchingCommandsRun) {
  std::vector<HookDiscoveryEntry> entries;
  auto untrusted = trusted(HookEventName::PreToolUse, "touch untrusted");
  untrusted.trust_status = HookTrustStatus::Untrusted;
  entries.push_back(untrusted);
  auto modified = trusted(HookEventName::PreToolUse, "touch modified");
  modified.trust_status = HookTrustStatus::Modified;
  entries.push_back(modified);
  auto disabled = trusted(HookEventName::PreToolUse, "touch disabled");
  disabled.enabled = false;
  entries.push_back(disabled);
  // Flags saying "trusted" do not make a different definition runnable.
  auto forged = trusted(HookEventName::PreToolUse, "touch forged");
  forged.handler = HookHandlerConfig{HookHandlerConfig::Command{"touch forged2", {}, {}, false, {}}};
  entries.push_back(forged);
  // Nor does a current hash that matches the definition but not the digest
  // the user trusted.
  auto rehashed = trusted(HookEventName::PreToolUse, "touch rehashed");
  rehashed.handler = HookHandlerConfig{HookHandlerConfig::Command{"touch rehashed2", {}, {}, false, {}}};
  rehashed.current_hash = compute_hook_hash(rehashed.event_name, rehashed.matcher, rehashed.handler);
  entries.push_back(rehashed);
  auto never_trusted = trusted(HookEventName::PreToolUse, "touch never_trusted");
  never_trusted.trusted_hash.reset();
  entries.push_back(never_trusted);
  auto no_trust_flag = trusted(HookEventName::PreToolUse, "touch flagless");
  no_trust_flag.requires_trust = false;
  no_trust_flag.trust_status = HookTrustStatus::Untrusted;
  entries.push_back(no_trust_flag);
  entries.push_back(trusted(HookEventName::PreToolUse, "touch other_tool", {}, "Read"));
  entries.push_back(trusted(HookEventName::PostToolUse, "touch other_event"));
  auto prompt = trusted(HookEventName::PreToolUse, "x");
  prompt.handler = HookHandlerConfig{HookHandlerConfig::Prompt{}};
  prompt.handler_type = HookHandlerType::Prompt;
  prompt.requires_trust = false;
  entries.push_back(prompt);

  auto outcome = run(entries, HookEventName::PreToolUse, "Bash");
  EXPECT_FALSE(outcome.blocked);
  EXPECT_TRUE(rec_.events.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

  entries.push_back(trusted(HookEventName::PreToolUse, "touch matched", {}, "Bash"));
  run(entries, HookEventName::PreToolUse, "Bash");
  EXPECT_EQ(rec_.events.size(), 2u);
  EXPECT_TRUE(exists("matched"));
}

TEST(HookTimeout, DefaultAndBounds) {
  EXPECT_EQ(hook_timeout(std::nullopt), 10s);
  EXPECT_EQ(hook_timeout(0), 1s);
  EXPECT_EQ(hook_timeout(1), 1s);
  EXPECT_EQ(hook_timeout(300), 300s);
  EXPECT_EQ(hook_timeout(1000), 300s);
  EXPECT_EQ(hook_timeout(UINT64_MAX), 300s);
}

TEST_F(HookExecution, TimeoutKillsEverythingTheHookStarted) {
  auto start = std::chrono::steady_clock::now();
  auto outcome = run({trusted(HookEventName::PreToolUse, "echo $$ > pid; sleep 30 & sleep 30", 1),
                      trusted(HookEventName::PreToolUse, "touch after")},
                     HookEventName::PreToolUse);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(outcome.blocked);
  auto runs = rec_.completed();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].status, HookRunStatus::Failed);
  EXPECT_EQ(runs[0].entries, std::vector<HookOutputEntry>{entry(HookOutputEntryKind::Error, "hook command timed out")});
  EXPECT_TRUE(exists("after"));

  int pgid = std::stoi(read("pid"));
  auto until = std::chrono::steady_clock::now() + 5s;
  while (vantorel::testing::live_group_members(pgid) != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(vantorel::testing::live_group_members(pgid), 0);
}

TEST_F(HookExecution, UnreadPayloadIsNoFailureTheHookIsJudgedByItsExit) {
  // A payload far larger than a pipe holds: the command exits long before
  // it could be written.
  payload_ = Json{{"big", std::string(1 << 20, 'x')}};
  auto outcome = run({trusted(HookEventName::PreToolUse, "exit 0", 5), trusted(HookEventName::PreToolUse, "cat > seen")},
                     HookEventName::PreToolUse);
  EXPECT_FALSE(outcome.blocked);
  auto runs = rec_.completed();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].status, HookRunStatus::Completed);
  EXPECT_TRUE(runs[0].entries.empty());
  EXPECT_EQ(runs[1].status, HookRunStatus::Completed);
  EXPECT_EQ(read("seen").size(), base::dump(payload_).size());
}

TEST_F(HookExecution, HookThatNeverReadsBlocksEveryTime) {
  // Whether the command exits before or after the payload is written is up
  // to the scheduler; the outcome must not be.
  const auto hook = trusted(HookEventName::PreToolUse, R"(echo '{"continue": false}')");
  for (int i = 0; i < 200; ++i) {
    Recorder rec;
    auto outcome = run_hooks_for_event({hook}, HookEventName::PreToolUse, "Bash", dir_.path().string(), payload_,
                                       rec.sink(), std::nullopt, machine_);
    ASSERT_TRUE(outcome.blocked) << "call " << i;
    ASSERT_EQ(rec.completed().size(), 1u);
    ASSERT_EQ(rec.completed()[0].status, HookRunStatus::Blocked) << "call " << i;
  }
}

TEST_F(HookExecution, CancellingKillsTheRunningHookWithoutACompletedNotice) {
  base::CancellationToken token;
  // Cancelled a moment after the hook has started, however slowly it starts.
  std::promise<void> started;
  bool signalled = false;
  std::thread canceller([&] {
    started.get_future().wait();
    std::this_thread::sleep_for(200ms);
    token.cancel();
  });
  auto sink = [&, record = rec_.sink()](const HookRuntimeEvent& e) {
    record(e);
    if (e.kind == HookRuntimeEvent::Kind::Started && !signalled) {
      signalled = true;
      started.set_value();
    }
  };
  auto start = std::chrono::steady_clock::now();
  auto outcome = run_hooks_for_event({trusted(HookEventName::SessionStart, "sleep 30")}, HookEventName::SessionStart,
                                     "startup", std::nullopt, payload_, sink, token, machine_);
  if (!signalled) started.set_value();  // never started: the assertions below say so
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(outcome.blocked);
  ASSERT_EQ(rec_.events.size(), 1u);
  EXPECT_EQ(rec_.events[0].kind, HookRuntimeEvent::Kind::Started);
}

// Starts commands through the system runner (or refuses them) and moves a
// manual clock on by `took` per command, as if it had run that long.
class ScriptedRunner final : public base::ProcessRunner {
 public:
  ScriptedRunner(vantorel::testing::ManualClock& clock, std::chrono::milliseconds took, bool refuse)
      : clock_(clock), took_(took), refuse_(refuse) {}
  std::expected<std::unique_ptr<base::ChildProcess>, base::ProcessError> spawn(const base::ProcessSpec& spec,
                                                                             base::ChildOptions options) override {
    specs.push_back(spec);
    clock_.advance(took_);
    if (refuse_) return std::unexpected(base::ProcessError{base::ProcessError::Kind::kSpawn, "refused"});
    return base::system_process_runner().spawn(spec, std::move(options));
  }
  std::vector<base::ProcessSpec> specs;

 private:
  vantorel::testing::ManualClock& clock_;
  std::chrono::milliseconds took_;
  bool refuse_;
};

TEST_F(HookExecution, RunsGoThroughTheRunnerAndAreTimedOnTheClock) {
  vantorel::testing::ManualClock clock;
  clock.set_system_now(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)));
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "started");
    Recorder rec;
    ScriptedRunner runner(clock, 1500ms, refuse);
    const auto before = clock.unix_ms();
    run_hooks_for_event({trusted(HookEventName::PreToolUse, "cat > seen")}, HookEventName::PreToolUse, "Bash",
                        dir_.path().string(), payload_, rec.sink(), std::nullopt,
                        vantorel::testing::machine_with({.clock = &clock, .processes = &runner}));
    ASSERT_EQ(runner.specs.size(), 1u);
    EXPECT_EQ(runner.specs[0].program, "sh");
    EXPECT_EQ(runner.specs[0].args, (std::vector<std::string>{"-c", "cat > seen"}));
    EXPECT_EQ(runner.specs[0].cwd, dir_.path());
    auto runs = rec.completed();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].started_at, before);
    EXPECT_EQ(runs[0].completed_at, before + 1500);
    EXPECT_EQ(runs[0].duration_ms, 1500u);
    if (refuse) {
      EXPECT_EQ(runs[0].status, HookRunStatus::Failed);
      EXPECT_EQ(runs[0].entries, (std::vector<HookOutputEntry>{
                                     entry(HookOutputEntryKind::Error, "failed to spawn hook command: refused")}));
    } else {
      EXPECT_EQ(runs[0].status, HookRunStatus::Completed);
      EXPECT_EQ(read("seen"), base::dump(payload_));
    }
  }
}

TEST(HookCommand, SpawnFailureIsReported) {
  auto r = execute_hook_command("true", std::string("/nonexistent/dir/for/hooks"), Json::object(), 5, std::nullopt,
                                base::system_process_runner());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("failed to spawn hook command: ")) << r.error();
}

}  // namespace
}  // namespace vantorel::hooks
