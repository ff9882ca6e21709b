// How the real `vantorel stdio` ends, and that nothing it started outlives
// it: a signal (SIGTERM, SIGINT, SIGHUP) during an agent run, a second
// signal during that shut-down, the host closing its input while an OCR
// runner or a preparation's uv runs, and the runtime killed outright. Each
// "gone" check polls the process table for at most 5 s.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "core/tests/index_health.h"
#include "testing/proc.h"
#include "testing/sandbox.h"
#include "testing/scripted_http_server.h"
#include "testing/stub_path.h"
#include "testing/temp_dir.h"

namespace vantorel::core {
namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;

// Empty when the file cannot be read, a /proc file of a process that ended
// while it was read included (the read then throws).
std::string read_text(const fs::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::exception&) {
    return {};
  }
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string line(const std::string& id, const std::string& method, const Json& params) {
  return base::dump(Json{{"id", id}, {"method", method}, {"params", params}});
}

// Waits (60 s at most: a loaded machine) until `path` holds a whole line
// with a process id, and returns it.
std::optional<int> wait_for_pid(const fs::path& path) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    const std::string text = read_text(path);
    if (!text.empty() && text.back() == '\n') return std::stoi(text);
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

std::size_t group_members(int group) { return static_cast<std::size_t>(testing::live_group_members(group)); }

class StdioShutdown : public ::testing::Test {
 protected:
  testing::EnvChanges loopback_env() const {
    testing::EnvChanges env = testing::closed_network_env();
    env["NO_PROXY"] = "127.0.0.1";
    env["no_proxy"] = "127.0.0.1";
    env["SHELL"] = "/bin/sh";
    return env;
  }

  fs::path sessions() const { return tmp_.path() / "s"; }
  fs::path ws() const { return tmp_.path() / "ws"; }

  // An agent run whose model calls run_process with `command` (terminal
  // mode), then answers with text.
  std::string chat_calling(const std::string& command) {
    testing::ProviderTurn call;
    call.tool_calls.push_back(
        testing::TurnToolCall{"t1", "run_process", {base::dump(Json{{"mode", "terminal"}, {"command", command}})}});
    call.usage = testing::TurnUsage{7, 3};
    server_.enqueue(testing::turn_response(call));
    return chat();
  }

  // An agent run "c" of session "s1" in ws() against the scripted model.
  std::string chat() const {
    fs::create_directories(ws());
    return line("c", "agent.chat",
                {{"message", "hi"},
                 {"provider_type", "anthropic"},
                 {"api_key", "k"},
                 {"model", "m"},
                 {"base_url", server_.base_url()},
                 {"session_id", "s1"},
                 {"sessions_dir", sessions().string()},
                 {"cwd", ws().string()}});
  }

  // Every session file holds whole JSON lines.
  void expect_whole_lines() {
    ASSERT_TRUE(fs::exists(sessions()));
    for (const auto& entry : fs::recursive_directory_iterator(sessions())) {
      if (!entry.is_regular_file() || entry.path().extension() != ".jsonl") continue;
      const std::string text = read_text(entry.path());
      if (text.empty()) continue;
      EXPECT_EQ(text.back(), '\n') << entry.path();
      std::size_t start = 0;
      while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        EXPECT_TRUE(base::parse(text.substr(start, end - start)).has_value()) << entry.path();
        start = end + 1;
      }
    }
  }

  // The sandbox's processes running `sleep`.
  std::size_t sandboxed_sleeps() const {
    std::size_t n = 0;
    for (int pid : testing::live_processes_with_env("HOME=" + box_.home().string())) {
      if (read_text("/proc/" + std::to_string(pid) + "/cmdline").starts_with(std::string("sleep\0", 6))) ++n;
    }
    return n;
  }

  // Everything the sandboxed binary started: processes with its HOME.
  std::size_t sandboxed_processes() const {
    return testing::live_processes_with_env("HOME=" + box_.home().string()).size();
  }

  // Those processes, one a line (id, state and command line), for a failure.
  std::string sandboxed_listing() const {
    std::string text;
    for (int pid : testing::live_processes_with_env("HOME=" + box_.home().string())) {
      std::string cmdline = read_text("/proc/" + std::to_string(pid) + "/cmdline");
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
      text += std::to_string(pid) + " [" + stat.substr(0, stat.find(' ', stat.rfind(')') + 2)) + "] " + cmdline + "\n";
    }
    return text;
  }

  testing::TempDir tmp_;
  testing::Sandbox box_;
  testing::ScriptedHttpServer server_;
};

// SIGTERM (a host's child.kill()), SIGINT and SIGHUP during a run whose
// program sleeps: the program's group is gone, the status is 128 + the
// signal, and the session file holds whole lines.
TEST_F(StdioShutdown, ASignalEndsTheRunsProgramsAndExitsWithItsNumber) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const fs::path pid_file = tmp_.path() / ("pid-" + std::to_string(signal));
    auto host = box_.start(loopback_env());
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->send(chat_calling("echo $$ > " + pid_file.string() + "; sleep 60")));
    const auto pid = wait_for_pid(pid_file);
    ASSERT_TRUE(pid) << host->child().stderr_text();
    const pid_t group = ::getpgid(*pid);
    ASSERT_GT(group, 0);
    ASSERT_NE(group, host->child().pid());

    ASSERT_EQ(::kill(host->child().pid(), signal), 0);
    EXPECT_EQ(host->child().wait(20s), 128 + signal) << host->child().stderr_text();
    EXPECT_TRUE(testing::becomes_zero([&] { return group_members(group); }));
    if (group_members(group) > 0) ::kill(-group, SIGKILL);
    expect_whole_lines();
    fs::remove(pid_file);
  }
}

// A program that ignores SIGTERM holds the orderly shut-down for its grace;
// a second signal meanwhile kills its group at once and ends the process.
TEST_F(StdioShutdown, ASecondSignalKillsAtOnce) {
  const fs::path pid_file = tmp_.path() / "pid";
  auto host = box_.start(loopback_env());
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->send(chat_calling("trap '' TERM; echo $$ > " + pid_file.string() + "; sleep 60; sleep 60")));
  const auto pid = wait_for_pid(pid_file);
  ASSERT_TRUE(pid) << host->child().stderr_text();
  const pid_t group = ::getpgid(*pid);
  ASSERT_GT(group, 0);

  ASSERT_EQ(::kill(host->child().pid(), SIGTERM), 0);
  // The shut-down has begun once it says so.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (host->child().stderr_text().find("signal 15") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    host->child().wait(20ms);
  }
  ASSERT_NE(host->child().stderr_text().find("signal 15"), std::string::npos) << host->child().stderr_text();
  // The run's own cancellation may already have ended its group, and with
  // it the process: the second signal then finds nothing left to hurry.
  ::kill(host->child().pid(), SIGINT);
  const std::optional<int> status = host->child().wait(20s);
  EXPECT_TRUE(status == 128 + SIGINT || status == 128 + SIGTERM) << status.value_or(-1) << host->child().stderr_text();
  EXPECT_TRUE(testing::becomes_zero([&] { return group_members(group); }));
  if (group_members(group) > 0) ::kill(-group, SIGKILL);
}

// The programs of three calls of the process tool, auto-approved: a
// program started directly, and two terminal commands whose programs are
// not the shell that leads their group (one in the background, one after a
// "cd"). Returns once all four sleeps run.
void start_sleeping_programs(testing::StdioHost& host, const fs::path& ws, const std::function<std::size_t()>& sleeps) {
  fs::create_directories(ws / "sub");
  ASSERT_EQ(
      host.request(R"({"id":"y","method":"permission.set_yolo_mode","params":{"session_id":"s","enabled":true}})"),
      R"({"id":"y","result":{"enabled":true}})");
  const std::vector<Json> calls = {
      {{"mode", "direct"}, {"program", "sleep"}, {"args", Json::array({"61"})}},
      {{"mode", "terminal"}, {"command", "sleep 62 & sleep 63; wait"}},
      {{"mode", "terminal"}, {"command", "cd sub && sleep 64 && true"}},
  };
  int n = 0;
  for (const Json& call : calls) {
    ASSERT_TRUE(
        host.send(line("x" + std::to_string(++n), "tool.execute",
                       {{"name", "run_process"}, {"cwd", ws.string()}, {"session_id", "s"}, {"params", call}})));
  }
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (sleeps() < 4 && std::chrono::steady_clock::now() < until) host.read_until_answer("none", nullptr, 20ms);
  ASSERT_EQ(sleeps(), 4u) << host.child().stderr_text();
}

// Not even a runtime killed with SIGKILL leaves a program behind, nor one
// that its group's leader started (Linux: the guard of each group).
#if defined(__linux__)
TEST_F(StdioShutdown, ARuntimeKilledOutrightLeavesNoProgram) {
  auto host = box_.start(loopback_env());
  ASSERT_TRUE(host);
  start_sleeping_programs(*host, ws(), [&] { return sandboxed_sleeps(); });
  ASSERT_EQ(::kill(host->child().pid(), SIGKILL), 0);
  EXPECT_EQ(host->child().wait(20s), 128 + SIGKILL);
  EXPECT_TRUE(testing::becomes_zero([&] { return sandboxed_processes(); }, 3s)) << sandboxed_listing();
}
#endif

// A program a terminal command left running in the background (the call
// has answered) is ended with the runtime, however the runtime ends: a
// signal, the end of its input, or killed outright (the group's guard
// stays while the program runs; Linux, where groups have guards).
#if defined(__linux__)
TEST_F(StdioShutdown, AProgramLeftInTheBackgroundEndsWithTheRuntime) {
  enum class End { kSigterm, kEndOfInput, kKill };
  for (const End end : {End::kSigterm, End::kEndOfInput, End::kKill}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto host = box_.start(loopback_env());
    ASSERT_TRUE(host);
    fs::create_directories(ws());
    ASSERT_EQ(
        host->request(R"({"id":"y","method":"permission.set_yolo_mode","params":{"session_id":"s","enabled":true}})"),
        R"({"id":"y","result":{"enabled":true}})");
    const Json call = {{"mode", "terminal"}, {"command", "sleep 5400 >/dev/null 2>&1 &"}};
    auto answer =
        host->request(line("x", "tool.execute",
                           {{"name", "run_process"}, {"cwd", ws().string()}, {"session_id", "s"}, {"params", call}}),
                      nullptr, 60s);
    ASSERT_TRUE(answer) << host->child().stderr_text();
    ASSERT_NE(answer->find("\"result\""), std::string::npos) << *answer;
    ASSERT_EQ(sandboxed_sleeps(), 1u) << sandboxed_listing();
    switch (end) {
      case End::kSigterm:
        ASSERT_EQ(::kill(host->child().pid(), SIGTERM), 0);
        EXPECT_EQ(host->child().wait(20s), 128 + SIGTERM) << host->child().stderr_text();
        break;
      case End::kEndOfInput:
        host->child().close_stdin();
        EXPECT_EQ(host->child().wait(20s), 0) << host->child().stderr_text();
        break;
      case End::kKill:
        ASSERT_EQ(::kill(host->child().pid(), SIGKILL), 0);
        EXPECT_EQ(host->child().wait(20s), 128 + SIGKILL);
        break;
    }
    EXPECT_TRUE(testing::becomes_zero([&] { return sandboxed_processes(); }, 3s)) << sandboxed_listing();
  }
}
#endif

// SIGQUIT (Ctrl-\ in a terminal) ends the server as SIGTERM does: every
// program of every group ended, 128 + 3.
TEST_F(StdioShutdown, SigquitEndsTheServerAndItsProgramsAsSigtermDoes) {
  auto host = box_.start(loopback_env());
  ASSERT_TRUE(host);
  start_sleeping_programs(*host, ws(), [&] { return sandboxed_sleeps(); });
  ASSERT_EQ(::kill(host->child().pid(), SIGQUIT), 0);
  EXPECT_EQ(host->child().wait(20s), 128 + SIGQUIT) << host->child().stderr_text();
  EXPECT_NE(host->child().stderr_text().find("signal 3"), std::string::npos) << host->child().stderr_text();
  EXPECT_TRUE(testing::becomes_zero([&] { return sandboxed_processes(); }, 3s)) << sandboxed_listing();
}

// A hook's command (a session's start hook that sleeps, far within its
// time-out) is ended by the shut-down at the end of the input, as every
// other kind of child.
TEST_F(StdioShutdown, ClosingInputDuringAHooksCommandLeavesNoCommand) {
  const fs::path pid_file = tmp_.path() / "hook-pid";
  Json handler = {{"type", "command"}, {"command", "echo $$ > " + pid_file.string() + "; sleep 60"}, {"timeout", 300}};
  write_text(box_.user_dir() / "hooks.json",
             base::dump(Json{{"hooks", {{"SessionStart", Json::array({Json{{"hooks", Json::array({handler})}}})}}}}));
  auto host = box_.start(loopback_env());
  ASSERT_TRUE(host);
  auto listed = host->request(line("l", "hooks.list", Json::object()));
  ASSERT_TRUE(listed);
  const Json hooks = Json::parse(*listed)["result"]["hooks"];
  ASSERT_EQ(hooks.size(), 1u) << *listed;
  auto trusted =
      host->request(line("t", "hooks.trust", {{"key", hooks[0]["key"]}, {"current_hash", hooks[0]["current_hash"]}}));
  ASSERT_TRUE(trusted && trusted->find("\"ok\":true") != std::string::npos) << trusted.value_or("");

  ASSERT_TRUE(host->send(chat()));
  const auto pid = wait_for_pid(pid_file);
  ASSERT_TRUE(pid) << host->child().stderr_text();
  const pid_t group = ::getpgid(*pid);
  ASSERT_GT(group, 0);
  ASSERT_NE(group, host->child().pid());

  host->child().close_stdin();
  EXPECT_EQ(host->child().wait(30s), 0) << host->child().stderr_text();
  EXPECT_TRUE(testing::becomes_zero([&] { return group_members(group); })) << sandboxed_listing();
  if (group_members(group) > 0) ::kill(-group, SIGKILL);
  // The model was never asked: the run had not got past its hook.
  EXPECT_TRUE(server_.requests().empty());
}

// The session's stored lines, each parsed.
std::vector<Json> stored_lines(const fs::path& file) {
  std::vector<Json> out;
  const std::string text = read_text(file);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (auto parsed = base::parse(text.substr(start, end - start))) out.push_back(std::move(*parsed));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The host closes its input while a run waits, for the host's answer to a
// call of a tool it declared or for a program: the run ends as a cancel
// ends it, its closing lines come before the process leaves (the "done"
// last), and its stored turn is whole: the user's message, the tool call
// and its result, the batch committed.
class StdioShutdownRun : public StdioShutdown, public ::testing::WithParamInterface<bool> {};

TEST_P(StdioShutdownRun, ClosingInputEndsTheRunWithItsClosingLinesAndStoredTurn) {
  const bool host_tool = GetParam();
  const fs::path pid_file = tmp_.path() / "pid";
  auto host = box_.start(loopback_env());
  ASSERT_TRUE(host);
  std::vector<std::string> lines;
  std::optional<pid_t> group;
  if (host_tool) {
    testing::ProviderTurn call;
    call.tool_calls.push_back(testing::TurnToolCall{"t1", "host_echo", {"{}"}});
    server_.enqueue(testing::turn_response(call));
    Json request = Json::parse(chat());
    request["params"]["tools"] = Json::array({Json{{"name", "host_echo"}}});
    ASSERT_TRUE(host->send(base::dump(request)));
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      auto next = host->child().read_line(1s);
      if (!next) continue;
      lines.push_back(*next);
      if (next->find("\"event\":\"tool.execute\"") != std::string::npos) break;
    }
    ASSERT_FALSE(lines.empty());
    ASSERT_NE(lines.back().find("\"tool.execute\""), std::string::npos) << host->child().stderr_text();
  } else {
    ASSERT_EQ(
        host->request(R"({"id":"y","method":"permission.set_yolo_mode","params":{"session_id":"s1","enabled":true}})"),
        R"({"id":"y","result":{"enabled":true}})");
    ASSERT_TRUE(host->send(chat_calling("echo $$ > " + pid_file.string() + "; sleep 60")));
    const auto pid = wait_for_pid(pid_file);
    ASSERT_TRUE(pid) << host->child().stderr_text();
    group = ::getpgid(*pid);
    ASSERT_GT(*group, 0);
  }

  const auto closed_at = std::chrono::steady_clock::now();
  host->child().close_stdin();
  for (std::string& l : host->child().read_all_lines(30s)) lines.push_back(std::move(l));
  EXPECT_EQ(host->child().wait(30s), 0) << host->child().stderr_text();
  // Well within the wait for other requests: the run is not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 4s);
  if (group) {
    EXPECT_TRUE(testing::becomes_zero([&] { return group_members(*group); }));
    if (group_members(*group) > 0) ::kill(-*group, SIGKILL);
  }

  ASSERT_FALSE(lines.empty()) << host->child().stderr_text();
  EXPECT_EQ(lines.back(), R"({"data":{"end_reason":"aborted","session_id":"s1"},"event":"done","id":"c"})");
  const bool ended = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l == R"({"data":{"error":null,"reason":"aborted"},"event":"agent_end","id":"c"})";
  });
  EXPECT_TRUE(ended) << testing::last_line(host->child().stderr_text());

  expect_whole_lines();
  const std::vector<Json> records = stored_lines(sessions() / "s1.jsonl");
  ASSERT_EQ(records.size(), 3u) << read_text(sessions() / "s1.jsonl");
  EXPECT_EQ(records[0]["message"]["role"], "user");
  EXPECT_EQ(records[1]["message"]["content"][0]["id"], "t1");
  EXPECT_EQ(records[2]["message"]["content"][0]["tool_use_id"], "t1");
  EXPECT_EQ(records[2].value("commit", false), true);
}

INSTANTIATE_TEST_SUITE_P(HostToolOrProgram, StdioShutdownRun, ::testing::Bool());

// Requests waiting for the user's answer when the input ends are cancelled
// with the rest at the end of the wait, and every one of them is answered
// before the process leaves.
TEST_F(StdioShutdown, ClosingInputAnswersEveryPromptedRequest) {
  fs::create_directories(ws());
  auto host = box_.start(loopback_env());
  ASSERT_TRUE(host);
  constexpr int kRequests = 5;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(host->send(line("x" + std::to_string(i), "tool.execute",
                                {{"name", "run_process"},
                                 {"cwd", ws().string()},
                                 {"session_id", "s"},
                                 {"params", {{"mode", "terminal"}, {"command", "true"}}}})));
  }
  int prompts = 0;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (prompts < kRequests && std::chrono::steady_clock::now() < until) {
    auto next = host->child().read_line(1s);
    if (next && next->find("\"permission_request\"") != std::string::npos) ++prompts;
  }
  ASSERT_EQ(prompts, kRequests) << host->child().stderr_text();
  host->child().close_stdin();
  const std::vector<std::string> lines = host->child().read_all_lines(30s);
  EXPECT_EQ(host->child().wait(30s), 0);
  std::vector<std::string> answers;
  for (const std::string& l : lines) {
    if (l.find("\"event\"") == std::string::npos) answers.push_back(l);
  }
  std::sort(answers.begin(), answers.end());
  std::vector<std::string> expected;
  for (int i = 0; i < kRequests; ++i) {
    expected.push_back(R"({"id":"x)" + std::to_string(i) + R"(","error":{"code":-3,"message":"request cancelled"}})");
  }
  EXPECT_EQ(answers, expected);
}

// The stand-in OCR engine and the stub uv of testing/ in a sandbox: the
// OCR runtime's package index is seeded as freshly probed and the proxies
// point at a closed port, so nothing leaves the machine.
class StdioShutdownChildren : public StdioShutdown {
 protected:
  void SetUp() override {
    env_ = testing::closed_network_env();
    const std::string proxy = *env_.at("HTTP_PROXY");
    env_["PATH"] = testing::stub_search_path();
    testing::write_fresh_index_health(box_.user_dir(), proxy);
  }

  // Closes the host's input once `started` says the child to end runs
  // (and every process of the sandbox besides the runtime counts at least
  // `children`), then expects the runtime to leave and take every such
  // process with it.
  void close_input_while_children_run(testing::StdioHost& host, const std::function<bool()>& started,
                                      std::size_t children) {
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!(started() && sandboxed_processes() >= children + 1) && std::chrono::steady_clock::now() < until) {
      host.read_until_answer("none", nullptr, 20ms);
    }
    ASSERT_TRUE(started()) << host.child().stderr_text();
    ASSERT_GE(sandboxed_processes(), children + 1) << host.child().stderr_text();
    host.child().close_stdin();
    EXPECT_TRUE(host.child().wait(30s).has_value()) << host.child().stderr_text();
    EXPECT_TRUE(testing::becomes_zero([&] { return sandboxed_processes(); }));
  }

  // The stub uv has logged a call other than "--version" (it then hangs,
  // with a sleep of its own in its group).
  std::function<bool()> uv_called() {
    env_["STUB_UV_LOG"] = (tmp_.path() / "uv.log").string();
    return [path = tmp_.path() / "uv.log"] { return !read_text(path).empty(); };
  }

  testing::EnvChanges env_;
};

// An OCR install whose uv hangs (with a child of its own in its group).
TEST_F(StdioShutdownChildren, ClosingInputDuringAnOcrInstallLeavesNoUv) {
  env_["STUB_UV_HANG"] = "1";
  const auto started = uv_called();
  auto host = box_.start(env_);
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->send(R"({"id":"i","method":"ocr.install"})"));
  close_input_while_children_run(*host, started, 2);
}

// A preparation of the managed Python runtime (a thread of its own, no
// request waits for it) whose uv hangs.
TEST_F(StdioShutdownChildren, ClosingInputDuringAPreparationLeavesNoUv) {
  env_["STUB_UV_HANG"] = "1";
  const auto started = uv_called();
  fs::create_directories(ws());
  auto host = box_.start(env_);
  ASSERT_TRUE(host);
  auto prepared = host->request(
      line("p", "python-runtime.prepare", {{"cwd", ws().string()}, {"workspace", ws().string()}}), nullptr, 120s);
  ASSERT_TRUE(prepared) << host->child().stderr_text();
  close_input_while_children_run(*host, started, 2);
}

// A recognition whose engine never answers (its canned result is a FIFO
// nobody writes): the runner has no token of the request, yet it ends with
// the runtime.
TEST_F(StdioShutdownChildren, ClosingInputDuringARecognitionLeavesNoRunner) {
  const fs::path fifo = tmp_.path() / "never";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  env_["STUB_RAPIDOCR_RESULT"] = fifo.string();
  const fs::path engine_log = tmp_.path() / "engine.log";
  env_["STUB_RAPIDOCR_LOG"] = engine_log.string();
  auto host = box_.start(env_);
  ASSERT_TRUE(host);
  auto installed = host->request(R"({"id":"i","method":"ocr.install"})", nullptr, 180s);
  ASSERT_TRUE(installed && installed->find("\"ready\":true") != std::string::npos)
      << installed.value_or("") << host->child().stderr_text();
  write_text(tmp_.path() / "small.png", std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR");
  ASSERT_TRUE(host->send(line("r", "ocr.recognize", {{"path", (tmp_.path() / "small.png").string()}})));
  // The engine was called on the image: the runner now waits for the FIFO.
  close_input_while_children_run(
      *host, [&] { return read_text(engine_log).find("\"call\"") != std::string::npos; }, 1);
}

}  // namespace
}  // namespace vantorel::core
