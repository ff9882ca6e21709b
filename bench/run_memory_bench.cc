// The memory of an agent run against the size of its conversation: one
// "agent.chat" through the real `vantorel stdio` against the scripted
// provider on loopback, each reply 16 MiB of text and a call of a tool that
// answers at once (`ls`), the last reply text alone; runs of 2, 4, 8 and 12
// turns, each in a fresh runtime, stored in its session as a host's are. For
// each: the size of the stored session, the runtime's peak resident memory
// (VmHWM) less what it held idle before the run, and their ratio.
//
//   run_memory_bench [BINARY]   (default: this build's vantorel)
//
// Given another build's binary, it measures that one, so two builds are
// compared on one machine.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "testing/harness.h"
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

  auto spec = box.spec({"stdio"}, {{"VANTOREL_LOG", "warn"}, {"NO_PROXY", "127.0.0.1"}, {"no_proxy", "127.0.0.1"}});
  spec.program = binary;
  auto started = Child::start(spec);
  Figures figures;
  if (!started) {
    std::fprintf(stderr, "cannot start %s: %s\n", binary.c_str(), started.error().c_str());
    return figures;
  }
  std::unique_ptr<Child> child = std::move(*started);
  child->write_line(R"({"id":"p","method":"ping"})");
  child->read_line(std::chrono::seconds(10));
  figures.idle_kib = vantorel::testing::peak_resident_kib(child->pid());

  // Compaction is off: the whole conversation goes to every call, as a
  // model with a window this large would take it.
  const Json params = {{"message", "hi"},
                       {"api_key", "k"},
                       {"provider_type", "openai"},
                       {"model", "m"},
                       {"base_url", server.base_url() + "/v1"},
                       {"sessions_dir", (dir.path() / "s").string()},
                       {"session_id", "s1"},
                       {"cwd", (dir.path() / "ws").string()},
                       {"compaction_enabled", false}};
  child->write_line(vantorel::base::dump(Json{{"id", "r1"}, {"method", "agent.chat"}, {"params", params}}));
  for (;;) {
    auto line = child->read_line(std::chrono::seconds(120));
    if (!line) break;
    if (line->find(R"("event":"done")") != std::string::npos || line->find(R"("event":"error")") != std::string::npos) {
      figures.done = line->find(R"("event":"done")") != std::string::npos && line->size() < 4096;
      break;
    }
  }
  figures.peak_kib = vantorel::testing::peak_resident_kib(child->pid());
  child->close_stdin();
  child->wait(std::chrono::seconds(30));
  std::error_code ec;
  figures.conversation = std::filesystem::file_size(dir.path() / "s" / "s1.jsonl", ec);
  return figures;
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
  return failed == 0 ? 0 : 1;
}
