// The memory of an agent run against the size of its conversation: one
// "agent.chat" through the real `vantorel stdio` against the scripted
// provider on loopback, each reply 16 MiB of text and a call of a tool that
// answers at once (`ls`), the last reply text alone; runs of 2, 4, 8 and 12
// turns, each in a fresh runtime, stored in its session as a host's are. For
// each: the size of the stored session, the runtime's peak resident memory
// (VmHWM) less what it held idle before the run, and their ratio.
//
// Then runs that start from a stored session of 64 and 128 MiB (4 and 8
// stored replies of 16 MiB, each with its tool call and result), written
// before the runtime starts, each run given 4 and 8 replies of 16 MiB of its
// own, for each kind of service. For each: the runtime's peak when the
// provider has read the run's first model request (the start of the run:
// the history loaded, the hooks, the prompt stored, the request made and
// sent) against the stored file; the largest ratio of the peak so far to
// the session file when each model request is read (the file holds every
// turn before it then), and against the file at the request before (a
// bound for every moment between, a reply held before it is stored
// included); the run's peak against the file it leaves; and the
// peak of a "session.load" of the stored file in a runtime of its own. Each
// is memory over what the runtime held idle.
//
//   run_memory_bench [BINARY]   (default: this build's vantorel)
//
// Given another build's binary, it measures that one, so two builds are
// compared on one machine.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ai/types.h"
#include "base/input_limits.h"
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

// How a run ended.
enum class Ending { kDone, kAtTheBound, kOther };

// Sends one "agent.chat" of `message` on session s1 of `dir` to `server`
// (a service of kind `provider`) and reads its lines to its end: "done",
// the error of a turn the session file's bound refused, or anything else.
// Compaction is off: the whole conversation goes to every call, as a model
// with a window this large would take it.
Ending chat(Child& child, const ScriptedHttpServer& server, const vantorel::testing::TempDir& dir,
            const std::string& message, const std::string& provider = "openai") {
  const Json params = {{"message", message},
                       {"api_key", "k"},
                       {"provider_type", provider},
                       {"model", "m"},
                       {"base_url", server.base_url() + (provider == "openai" ? "/v1" : "")},
                       {"sessions_dir", (dir.path() / "s").string()},
                       {"session_id", "s1"},
                       {"cwd", (dir.path() / "ws").string()},
                       {"compaction_enabled", false}};
  child.write_line(vantorel::base::dump(Json{{"id", "r1"}, {"method", "agent.chat"}, {"params", params}}));
  for (;;) {
    auto line = child.read_line(std::chrono::seconds(120));
    if (!line) return Ending::kOther;
    if (line->size() >= 4096) continue;
    if (line->find(R"("event":"done")") != std::string::npos) return Ending::kDone;
    if (line->find(R"("event":"error")") != std::string::npos) {
      return line->find("failed to store the run's messages") != std::string::npos &&
                     line->find("past its bound") != std::string::npos
                 ? Ending::kAtTheBound
                 : Ending::kOther;
    }
  }
}

// Reply `k` of a run of `of`: 16 MiB of text and, but for the last, a call
// of `ls` on a folder that is not there (ids begin with `prefix`).
ProviderTurn long_reply(int k, int of, const std::string& prefix) {
  ProviderTurn turn;
  turn.text = std::vector<std::string>(kReplyMiB, std::string(kMiB, 'x'));
  turn.usage = vantorel::testing::TurnUsage{7, 3};
  if (k < of) {
    const std::string n = std::to_string(k);
    turn.tool_calls.push_back(
        vantorel::testing::TurnToolCall{prefix + n, "ls", {R"({"path":"./)" + prefix + n + R"("})"}});
  }
  return turn;
}

Figures run(const std::string& binary, int turns) {
  vantorel::testing::Sandbox box;
  vantorel::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "ws");
  ScriptedHttpServer server;
  server.set_validation(false);
  server.set_keep_bodies(false);
  for (int k = 1; k <= turns; ++k) server.enqueue(vantorel::testing::turn_response(long_reply(k, turns, "c")));

  Figures figures;
  std::unique_ptr<Child> child = start_runtime(binary, box);
  if (!child) return figures;
  figures.idle_kib = vantorel::testing::peak_resident_kib(child->pid());
  figures.done = chat(*child, server, dir, "hi") == Ending::kDone;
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
  std::size_t stored = 0;  // bytes of the stored session before the run
  std::size_t after = 0;   // and after it
  std::size_t idle_kib = 0;
  std::size_t at_request_kib = 0;  // the most held when the first request was read
  double worst_ratio = 0;          // the peak so far against the file, at each request read
  // The same, against the file as it was at the request before (at the
  // run's end, at the last request): a bound for every moment between, a
  // reply held before it is stored included.
  double bound_ratio = 0;
  std::size_t peak_kib = 0;
  std::size_t load_idle_kib = 0;
  std::size_t load_peak_kib = 0;
  Ending ending = Ending::kOther;
  std::size_t requests = 0;  // model requests read
};

StartFigures run_on_stored(const std::string& binary, const std::string& provider, int stored_replies, int run_replies,
                           bool with_load) {
  vantorel::testing::Sandbox box;
  vantorel::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "ws");
  StartFigures figures;
  if (!prefill(dir.path() / "s", stored_replies)) {
    std::fprintf(stderr, "cannot write the stored session\n");
    return figures;
  }
  const std::filesystem::path file = dir.path() / "s" / "s1.jsonl";
  std::error_code ec;
  figures.stored = std::filesystem::file_size(file, ec);

  // The stored session alone, loaded by a runtime of its own.
  if (auto child = with_load ? start_runtime(binary, box) : nullptr) {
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
  // Written by the server's thread, read once the run is over.
  std::vector<std::pair<std::size_t, std::size_t>> at_requests;  // peak KiB, file bytes
  for (int k = 1; k <= run_replies; ++k) {
    const ProviderTurn turn = long_reply(k, run_replies, "r");
    vantorel::testing::ScriptedResponse response;
    // Played once the whole request has been read.
    response.render = [&pid, &at_requests, &file, turn](const vantorel::testing::RecordedRequest& request) {
      std::error_code size_error;
      at_requests.emplace_back(vantorel::testing::peak_resident_kib(pid.load()),
                               std::filesystem::file_size(file, size_error));
      return vantorel::testing::render_turn(turn, *vantorel::testing::turn_format_for_path(request.path));
    };
    server.enqueue(std::move(response));
  }

  std::unique_ptr<Child> child = start_runtime(binary, box);
  if (!child) return figures;
  pid = child->pid();
  figures.idle_kib = vantorel::testing::peak_resident_kib(child->pid());
  figures.ending = chat(*child, server, dir, "and now?", provider);
  figures.peak_kib = vantorel::testing::peak_resident_kib(child->pid());
  child->close_stdin();
  child->wait(std::chrono::seconds(30));
  figures.after = std::filesystem::file_size(file, ec);
  if (!at_requests.empty()) figures.at_request_kib = at_requests.front().first;
  const auto ratio = [&](std::size_t kib, std::size_t bytes) {
    const double grown = static_cast<double>(kib - std::min(kib, figures.idle_kib)) * 1024;
    return bytes > 0 ? grown / static_cast<double>(bytes) : 0.0;
  };
  for (std::size_t k = 0; k < at_requests.size(); ++k) {
    const auto [kib, bytes] = at_requests[k];
    figures.worst_ratio = std::max(figures.worst_ratio, ratio(kib, bytes));
    const std::size_t bytes_before = k > 0 ? at_requests[k - 1].second : figures.stored;
    figures.bound_ratio = std::max(figures.bound_ratio, ratio(kib, bytes_before));
  }
  if (!at_requests.empty()) {
    figures.bound_ratio = std::max(figures.bound_ratio, ratio(figures.peak_kib, at_requests.back().second));
  }
  figures.requests = at_requests.size();
  return figures;
}

// What the row's figures need said: nothing for a run that asked for all
// its replies and stored them; a run whose stored file and replies pass
// the session file's bound ends at it, with the turns that fitted stored.
std::string note(const StartFigures& f, int stored, int replies) {
  const bool all_asked = f.requests == static_cast<std::size_t>(replies);
  if (f.ending == Ending::kDone && all_asked) return "";
  const std::uint64_t wanted = static_cast<std::uint64_t>(stored + replies) * kReplyMiB * kMiB;
  if (f.ending == Ending::kAtTheBound && all_asked && wanted > vantorel::base::kMaxStoredFileBytes) {
    return "  (ended at the session file's bound, the turns that fit stored)";
  }
  return "  (the run did not complete)";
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

  std::printf("\nruns on a stored session, replies of %zu MiB; memory over idle in MiB (x the session file)\n",
              kReplyMiB);
  std::printf("%-9s %6s %5s %9s %9s %17s %12s %6s %17s %17s\n", "service", "stored", "run", "file MiB", "after MiB",
              "at 1st request", "worst at req", "bound", "run peak", "session.load");
  for (const std::string provider : {"openai", "anthropic", "google"}) {
    for (int stored : {4, 8}) {
      for (int replies : {4, 8}) {
        // The load's figure once per stored file.
        const StartFigures f = run_on_stored(binary, provider, stored, replies, provider == "openai" && replies == 4);
        std::printf("%-9s %6d %5d %9.1f %9.1f %17s %11.2fx %5.2fx %17s %17s%s\n", provider.c_str(), stored, replies,
                    static_cast<double>(f.stored) / kMiB, static_cast<double>(f.after) / kMiB,
                    over(f.at_request_kib, f.idle_kib, f.stored).c_str(), f.worst_ratio, f.bound_ratio,
                    over(f.peak_kib, f.idle_kib, f.after).c_str(),
                    f.load_peak_kib > 0 ? over(f.load_peak_kib, f.load_idle_kib, f.stored).c_str() : "",
                    note(f, stored, replies).c_str());
        std::fflush(stdout);
        if (note(f, stored, replies).find("did not complete") != std::string::npos) ++failed;
      }
    }
  }
  return failed == 0 ? 0 : 1;
}
