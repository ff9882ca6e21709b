// The memory of an agent run against the size of its conversation: one
// "agent.chat" through the real `vantorel stdio` against the scripted
// provider on loopback, each reply 16 MiB of text and a call of a tool that
// answers at once (`ls`), the last reply text alone; runs of 2, 4, 8 and 12
// turns, each in a fresh runtime, stored in its session as a host's are. For
// each: the size of the stored session, the runtime's peak resident memory
// (VmHWM) less what it held idle before the run, and their ratio.
//
// Then runs that start from a stored session: 4 and 8 replies of 16 MiB
// (each with its tool call and result), written before the runtime starts,
// and a run whose one reply is short. For each: the runtime's memory when
// the provider has read the run's first model request (the start of the
// run: the history loaded, the hooks, the prompt stored, the request
// written and sent), its peak over the whole run, and the peak of a
// "session.load" of the same file in a runtime of its own; each less what
// the runtime held idle, and against the session file's size.
//
//   run_memory_bench [BINARY]   (default: this build's vantorel)
//
// Given another build's binary, it measures that one, so two builds are
// compared on one machine.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ai/types.h"
#include "base/json.h"
#include "session/store.h"
#include "testing/harness.h"
#include "testing/machine.h"
#include "testing/proc.h"
#include "testing/sandbox.h"
#include "testing/scripted_http_server.h"
#include "testing/temp_dir.h"

namespace {

using vantorel::base::Json;
using vantorel::testing::Child;
using vantorel::testing::ProviderTurn;
using vantorel::testing::ScriptedHttpServer;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kReplyMiB = 16;

struct Figures {
  std::size_t conversation = 0;  // bytes of the stored session
  std::size_t idle_kib = 0;
  std::size_t peak_kib = 0;
  bool done = false;
};

std::unique_ptr<Child> start_runtime(const std::string& binary, vantorel::testing::Sandbox& box) {
  auto spec = box.spec({"stdio"}, {{"VANTOREL_LOG", "warn"}, {"NO_PROXY", "127.0.0.1"}, {"no_proxy", "127.0.0.1"}});
  spec.program = binary;
  auto started = Child::start(spec);
  if (!started) {
    std::fprintf(stderr, "cannot start %s: %s\n", binary.c_str(), started.error().c_str());
    return nullptr;
  }
  std::unique_ptr<Child> child = std::move(*started);
  child->write_line(R"({"id":"p","method":"ping"})");
  child->read_line(std::chrono::seconds(10));
  return child;
}

// Sends one "agent.chat" of `message` on session s1 of `dir` to `server`
// and reads its lines to its end; true when it ended "done". Compaction is
// off: the whole conversation goes to every call, as a model with a window
// this large would take it.
bool chat(Child& child, const ScriptedHttpServer& server, const vantorel::testing::TempDir& dir,
          const std::string& message) {
  const Json params = {{"message", message},
                       {"api_key", "k"},
                       {"provider_type", "openai"},
                       {"model", "m"},
                       {"base_url", server.base_url() + "/v1"},
                       {"sessions_dir", (dir.path() / "s").string()},
                       {"session_id", "s1"},
                       {"cwd", (dir.path() / "ws").string()},
                       {"compaction_enabled", false}};
  child.write_line(vantorel::base::dump(Json{{"id", "r1"}, {"method", "agent.chat"}, {"params", params}}));
  for (;;) {
    auto line = child.read_line(std::chrono::seconds(120));
    if (!line) return false;
    if (line->find(R"("event":"done")") != std::string::npos || line->find(R"("event":"error")") != std::string::npos) {
      return line->find(R"("event":"done")") != std::string::npos && line->size() < 4096;
    }
  }
}

Figures run(const std::string& binary, int turns) {
  vantorel::testing::Sandbox box;
  vantorel::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "ws");
  ScriptedHttpServer server;
  server.set_validation(false);
  server.set_keep_bodies(false);
  const std::string piece(kMiB, 'x');
  for (int k = 1; k <= turns; ++k) {
    ProviderTurn turn;
    turn.text = std::vector<std::string>(kReplyMiB, piece);
    turn.usage = vantorel::testing::TurnUsage{7, 3};
    if (k < turns) {
      turn.tool_calls.push_back(vantorel::testing::TurnToolCall{
          "c" + std::to_string(k), "ls", {R"({"path":"./d)" + std::to_string(k) + R"("})"}});
    }
    server.enqueue(vantorel::testing::turn_response(std::move(turn)));
  }

  Figures figures;
  std::unique_ptr<Child> child = start_runtime(binary, box);
  if (!child) return figures;
  figures.idle_kib = vantorel::testing::peak_resident_kib(child->pid());
  figures.done = chat(*child, server, dir, "hi");
  figures.peak_kib = vantorel::testing::peak_resident_kib(child->pid());
  child->close_stdin();
  child->wait(std::chrono::seconds(30));
  std::error_code ec;
  figures.conversation = std::filesystem::file_size(dir.path() / "s" / "s1.jsonl", ec);
  return figures;
}

// A session stored as a run of `replies` turns would leave it: the prompt,
// then each reply (16 MiB of text and a call of `ls`) with its result, the
// last reply text alone. Written by the store itself, before the runtime
// under measure starts.
bool prefill(const std::filesystem::path& sessions, int replies) {
  using vantorel::ai::types::ContentBlock;
  using vantorel::ai::types::Message;
  using vantorel::ai::types::UserContentBlock;
  const auto store = vantorel::session::SessionStore(
      sessions, std::nullopt, vantorel::session::StoreOptions{vantorel::testing::machine_with()});
  if (!store.append("s1", Message::user("hi"))) return false;
  for (int k = 1; k <= replies; ++k) {
    std::vector<ContentBlock> content{ContentBlock::text(std::string(kReplyMiB * kMiB, 'x'))};
    const std::string id = "c" + std::to_string(k);
    if (k < replies) content.push_back(ContentBlock::tool_use(id, "ls", Json{{"path", "./d" + std::to_string(k)}}));
    std::vector<Message> turn{Message::assistant(std::move(content))};
    if (k < replies) {
      turn.push_back(Message::user(std::vector<UserContentBlock>{
          UserContentBlock::tool_result(id, {"no such directory: ./d" + std::to_string(k)}, true)}));
    }
    if (!store.append_all("s1", turn)) return false;
  }
  return true;
}

struct StartFigures {
  std::size_t conversation = 0;  // bytes of the stored session before the run
  std::size_t idle_kib = 0;
  std::size_t at_request_kib = 0;  // the most held when the first request was read
  std::size_t peak_kib = 0;
  std::size_t load_idle_kib = 0;
  std::size_t load_peak_kib = 0;
  bool done = false;
};

StartFigures run_on_stored(const std::string& binary, int replies) {
  vantorel::testing::Sandbox box;
  vantorel::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "ws");
  StartFigures figures;
  if (!prefill(dir.path() / "s", replies)) {
    std::fprintf(stderr, "cannot write the stored session\n");
    return figures;
  }
  std::error_code ec;
  figures.conversation = std::filesystem::file_size(dir.path() / "s" / "s1.jsonl", ec);

  // The stored session alone, loaded by a runtime of its own.
  if (auto child = start_runtime(binary, box)) {
    figures.load_idle_kib = vantorel::testing::peak_resident_kib(child->pid());
    child->write_line(
        vantorel::base::dump(Json{{"id", "l"},
                                  {"method", "session.load"},
                                  {"params", {{"session_id", "s1"}, {"sessions_dir", (dir.path() / "s").string()}}}}));
    child->read_line(std::chrono::seconds(120));
    figures.load_peak_kib = vantorel::testing::peak_resident_kib(child->pid());
    child->close_stdin();
    child->wait(std::chrono::seconds(30));
  }

  ScriptedHttpServer server;
  server.set_validation(false);
  server.set_keep_bodies(false);
  std::atomic<int> pid{0};
  std::atomic<std::size_t> at_request{0};
  vantorel::testing::ProviderTurn turn;
  turn.text = {"done"};
  turn.usage = vantorel::testing::TurnUsage{7, 3};
  vantorel::testing::ScriptedResponse response;
  // Played once the whole request has been read.
  response.render = [&pid, &at_request, turn](const vantorel::testing::RecordedRequest& request) {
    at_request = vantorel::testing::peak_resident_kib(pid.load());
    return vantorel::testing::render_turn(turn, *vantorel::testing::turn_format_for_path(request.path));
  };
  server.enqueue(std::move(response));

  std::unique_ptr<Child> child = start_runtime(binary, box);
  if (!child) return figures;
  pid = child->pid();
  figures.idle_kib = vantorel::testing::peak_resident_kib(child->pid());
  figures.done = chat(*child, server, dir, "and now?");
  figures.peak_kib = vantorel::testing::peak_resident_kib(child->pid());
  figures.at_request_kib = at_request.load();
  child->close_stdin();
  child->wait(std::chrono::seconds(30));
  return figures;
}

// MiB held over idle, and its ratio to the conversation.
std::string over(std::size_t kib, std::size_t idle_kib, std::size_t conversation) {
  const double grown = static_cast<double>(kib - std::min(kib, idle_kib)) / 1024;
  const double mib = static_cast<double>(conversation) / kMiB;
  char text[64];
  std::snprintf(text, sizeof text, "%8.1f (%4.2fx)", grown, mib > 0 ? grown / mib : 0.0);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string binary = argc > 1 ? argv[1] : VANTOREL_BINARY;
  std::printf("binary: %s\nreplies of %zu MiB\n", binary.c_str(), kReplyMiB);
  std::printf("%6s %14s %14s %8s\n", "turns", "session MiB", "peak-idle MiB", "ratio");
  int failed = 0;
  for (int turns : {2, 4, 8, 12}) {
    const Figures f = run(binary, turns);
    const double conversation = static_cast<double>(f.conversation) / kMiB;
    const double grown = static_cast<double>(f.peak_kib - std::min(f.peak_kib, f.idle_kib)) / 1024;
    std::printf("%6d %14.1f %14.1f %8.2f%s\n", turns, conversation, grown,
                conversation > 0 ? grown / conversation : 0.0, f.done ? "" : "  (the run did not complete)");
    if (!f.done) ++failed;
  }

  std::printf("\nruns on a stored session of replies of %zu MiB, memory over idle in MiB (x the session)\n", kReplyMiB);
  std::printf("%7s %12s %18s %18s %18s\n", "replies", "session MiB", "at 1st request", "run peak", "session.load peak");
  for (int replies : {4, 8}) {
    const StartFigures f = run_on_stored(binary, replies);
    std::printf("%7d %12.1f %18s %18s %18s%s\n", replies, static_cast<double>(f.conversation) / kMiB,
                over(f.at_request_kib, f.idle_kib, f.conversation).c_str(),
                over(f.peak_kib, f.idle_kib, f.conversation).c_str(),
                over(f.load_peak_kib, f.load_idle_kib, f.conversation).c_str(),
                f.done ? "" : "  (the run did not complete)");
    if (!f.done) ++failed;
  }
  return failed == 0 ? 0 : 1;
}
