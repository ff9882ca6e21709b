#pragma once
// The binary sandbox of integration tests: the real `vantorel` binary over
// pipes, with a temporary HOME (the lock file inside it), VANTOREL_LOG unset
// and NO_COLOR set, so that no test touches the developer's ~/.vantorel, a
// running instance's lock or a log setting of the shell.
//
//   testing::Sandbox box;
//   EXPECT_EQ(box.ask(R"({"id":"1","method":"ping"})"), R"({"id":"1","result":"pong"})");
//
//   auto host = box.start();                  // one stdio process kept running
//   host->answer_permissions([](const base::Json&) { return testing::PermissionReply{"allow", "once"}; });
//   std::vector<std::string> events;
//   auto answer = host->request(line, &events);  // the answer; events seen on the way
//
// Not thread-safe: one test thread drives a sandbox.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "testing/harness.h"
#include "testing/temp_dir.h"

namespace vantorel::testing {

using namespace std::chrono_literals;

// Changes to the sandbox's environment: a value sets, nullopt removes.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Every proxy variable at the closed loopback port of testing/closed_port.h,
// no proxy exemptions, and none of the runner's own package-index variables:
// whatever the binary would fetch from a package index is refused at once
// and never leaves the machine.
EnvChanges closed_network_env();

// How a test answers a "permission_request" event: "decision" and "scope" of
// the "permission.respond" the driver sends.
struct PermissionReply {
  std::string decision;  // "allow" | "deny" (anything else is sent as it is)
  std::optional<std::string> scope;
};

// Given the parsed event line, the reply to send; none leaves the request
// unanswered (it then times out on the runtime's side or stays held).
using PermissionAnswerer = std::function<std::optional<PermissionReply>(const base::Json& event)>;

// A stdio process of the sandbox, kept running between requests.
class StdioHost {
 public:
  explicit StdioHost(std::unique_ptr<Child> child) : child_(std::move(child)) {}

  // Writes one request line.
  bool send(std::string_view line);

  // Reads lines until the answer to `id` arrives (a line whose "id" is `id`
  // and that is no event line), and returns it. Every other line read on the
  // way goes to `events` when given, in order. "permission_request" events
  // are answered as answer_permissions says; the answers to those replies
  // are swallowed. Nullopt when the output ends or `timeout` passes first.
  std::optional<std::string> read_until_answer(const std::string& id, std::vector<std::string>* events = nullptr,
                                               std::chrono::milliseconds timeout = 10s);

  // send + read_until_answer for a request line that carries a string id.
  std::optional<std::string> request(const std::string& line, std::vector<std::string>* events = nullptr,
                                     std::chrono::milliseconds timeout = 10s);

  // How "permission_request" events are answered from now on; without an
  // answerer they are only collected.
  void answer_permissions(PermissionAnswerer answerer) { answerer_ = std::move(answerer); }

  // Closes the input and waits for the exit status.
  std::optional<int> finish(std::chrono::milliseconds timeout = 10s);

  Child& child() { return *child_; }

 private:
  void maybe_answer_permission(const base::Json& line);

  std::unique_ptr<Child> child_;
  PermissionAnswerer answerer_;
  std::set<std::string> own_ids_;  // ids of the replies this driver sent
  int next_reply_ = 0;
};

class Sandbox {
 public:
  Sandbox() = default;
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& home() const { return dir_.path(); }
  // HOME/.vantorel
  std::filesystem::path user_dir() const { return home() / ".vantorel"; }
  // The lock file the sandbox names with VANTOREL_LOCK_FILE.
  std::filesystem::path lock_file() const { return home() / "lock"; }

  // The binary with `args` in the sandbox's environment, `env` on top.
  ChildSpec spec(std::vector<std::string> args = {"stdio"}, const EnvChanges& env = {}) const;

  // One stdio process for one request line: its only answer line. A process
  // that does not exit with 0 or writes other than one line fails the test.
  std::string ask(const std::string& line);

  // A whole run: lines written, input closed, output read to its end.
  RunResult run(const std::vector<std::string>& lines, const EnvChanges& env = {},
                std::vector<std::string> args = {"stdio"});

  // A stdio process kept running; the test fails and null is returned when
  // it cannot be started.
  std::unique_ptr<StdioHost> start(const EnvChanges& env = {});
  // The same in the working directory `cwd`.
  std::unique_ptr<StdioHost> start_in(const std::filesystem::path& cwd, const EnvChanges& env = {});

 private:
  TempDir dir_;
};

}  // namespace vantorel::testing
