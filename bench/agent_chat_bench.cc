// "agent.chat" through the real `vantorel stdio` against the scripted
// provider on loopback:
//  - one reply of 100,000 text fragments in each wire format (OpenAI-style,
//    Anthropic, Gemini), sent as fast as they are taken: events per second,
//    the latency of each event from the moment the server writes it (the
//    fragment carries the monotonic clock of that write) to the moment its
//    "text_delta" line is read from the runtime's standard output (p50, p99;
//    in this burst it is mostly the time spent queued behind the earlier
//    events), and the peak resident memory of that process;
//  - the same latency for 2,000 fragments written 1 ms apart, where no event
//    waits behind another: the cost of one event through the pipeline;
//  - resident memory at idle after start-up, and the peak of a 20-turn run
//    (each turn a `read` of a 4 KiB file, then a final text);
//  - the floor of both streaming figures: the same streams read straight
//    from the socket by this process, each fragment timed when the read that
//    completed it returned.
// Needs the "agent.chat" handler; a build without it says so and fails.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "bench/timing.h"
#include "testing/sandbox.h"
#include "testing/scripted_http_server.h"
#include "testing/temp_dir.h"

namespace {

using vantorel::bench::percentile;

using vantorel::testing::ChildSpec;
using vantorel::testing::ProviderTurn;
using vantorel::testing::Sandbox;
using vantorel::testing::ScriptedHttpServer;
using vantorel::testing::StdioHost;
using vantorel::testing::Step;
using vantorel::testing::TempDir;
using vantorel::testing::TurnToolCall;
using vantorel::testing::TurnUsage;
using Json = nlohmann::json;

constexpr int kFragments = 100000;
constexpr int kPacedFragments = 2000;
constexpr int kToolTurns = 20;
constexpr std::size_t kFileBytes = 4096;

std::uint64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// A figure of /proc/<pid>/status in kB ("VmRSS", "VmHWM").
double status_kb(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stod(line.substr(field.size() + 1));
    }
  }
  return 0;
}

struct Format {
  const char* provider_type;
  const char* base_suffix;
};
const Format kFormats[] = {{"openai", "/v1"}, {"anthropic", ""}, {"google", ""}};
// The request path each client posts its stream request to (model "m").
const char* const kStreamPaths[] = {"/v1/chat/completions", "/v1/messages",
                                    "/v1beta/models/m:streamGenerateContent?alt=sse"};

// The runtime in the sandbox, warnings only; nothing may reach a proxy.
std::unique_ptr<StdioHost> start_host(Sandbox& box) {
  vantorel::testing::EnvChanges env = {{"VANTOREL_LOG", "warn"}, {"NO_PROXY", "127.0.0.1"}, {"no_proxy", "127.0.0.1"}};
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    env[name] = std::nullopt;
  }
  return box.start(env);
}

std::string chat_request(const ScriptedHttpServer& server, const Format& format, const TempDir& dir,
                         const std::string& session, bool persist) {
  Json params = {{"message", "hi"},
                 {"api_key", "k"},
                 {"provider_type", format.provider_type},
                 {"model", "m"},
                 {"base_url", server.base_url() + format.base_suffix},
                 {"sessions_dir", (dir.path() / "s").string()},
                 {"session_id", session},
                 {"cwd", (dir.path() / "ws").string()},
                 {"persist_session", persist}};
  return vantorel::base::dump(Json{{"id", "r1"}, {"method", "agent.chat"}, {"params", params}});
}

// The "event" of a line for request r1, or "" for any other line.
std::string event_of(const std::string& line) {
  auto parsed = vantorel::base::parse(line);
  if (!parsed || !parsed->is_object() || !parsed->contains("event")) return {};
  return (*parsed)["event"].is_string() ? (*parsed)["event"].get<std::string>() : std::string();
}

// The scripted reply of `fragments` stamped text fragments; with `gap`, the
// server waits that long before each event after the first.
void enqueue_fragments(ScriptedHttpServer& server, int fragments, std::chrono::milliseconds gap) {
  ProviderTurn turn;
  turn.text.assign(static_cast<std::size_t>(fragments), "x");
  turn.usage = TurnUsage{10, static_cast<std::uint64_t>(fragments)};
  turn.stamp_text_chunks = true;
  auto response = vantorel::testing::turn_response(std::move(turn));
  if (gap.count() > 0) {
    response.render = [inner = response.render, gap](const vantorel::testing::RecordedRequest& request) {
      std::vector<Step> paced;
      for (auto& step : inner(request)) {
        if (paced.size() > 1 && step.kind == Step::Kind::kSend) paced.push_back(Step::sleep(gap));
        paced.push_back(std::move(step));
      }
      return paced;
    };
  }
  server.enqueue(std::move(response));
}

void print_figures(const char* who, const Format& format, int fragments, std::chrono::milliseconds gap,
                   std::vector<double>& latency_us, std::uint64_t first_stamp, std::uint64_t last_read,
                   double peak_mb) {
  if (gap.count() > 0) {
    std::printf("%-9s %s%d text fragments %lld ms apart: latency p50 %.1f us, p99 %.1f us\n", format.provider_type,
                who, fragments, static_cast<long long>(gap.count()), percentile(latency_us, 0.5),
                percentile(latency_us, 0.99));
    return;
  }
  const double seconds = static_cast<double>(last_read - first_stamp) / 1e9;
  std::printf("%-9s %s%d text fragments at once: %.0f events/s; latency p50 %.1f us, p99 %.1f us", format.provider_type,
              who, fragments, fragments / seconds, percentile(latency_us, 0.5), percentile(latency_us, 0.99));
  if (peak_mb > 0) std::printf("; peak RSS %.1f MB", peak_mb);
  std::printf("\n");
}

// The floor: the same reply read from a plain socket, in the same loop as
// the runtime's lines are read (a read, then the clock, then the fragments
// it completed).
int floor_fragments(std::size_t format_index, int fragments, std::chrono::milliseconds gap) {
  const Format& format = kFormats[format_index];
  ScriptedHttpServer server;
  server.set_validation(false);
  enqueue_fragments(server, fragments, gap);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "floor: cannot connect\n");
    if (fd >= 0) ::close(fd);
    return 1;
  }
  const std::string request = std::string("POST ") + kStreamPaths[format_index] +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return 1;
  }
  std::vector<double> latency_us;
  latency_us.reserve(static_cast<std::size_t>(fragments));
  std::uint64_t first_stamp = 0;
  std::uint64_t last_read = 0;
  // A fragment is a run of kStampWidth digits followed by its text "x".
  std::string pending;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    const auto now = monotonic_ns();
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t digits = 0;
    std::size_t consumed = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const char c = pending[i];
      if (c >= '0' && c <= '9') {
        ++digits;
        continue;
      }
      if (c == 'x' && digits == Step::kStampWidth) {
        const std::uint64_t stamp = std::strtoull(pending.substr(i - digits, digits).c_str(), nullptr, 10);
        if (first_stamp == 0) first_stamp = stamp;
        latency_us.push_back(static_cast<double>(now - stamp) / 1000.0);
        last_read = now;
      }
      digits = 0;
      consumed = i + 1;
    }
    pending.erase(0, consumed);
  }
  ::close(fd);
  if (static_cast<int>(latency_us.size()) != fragments) {
    std::fprintf(stderr, "floor %s: %zu of %d fragments arrived\n", format.provider_type, latency_us.size(), fragments);
    return 1;
  }
  print_figures("floor: ", format, fragments, gap, latency_us, first_stamp, last_read, 0);
  return 0;
}

int stream_fragments(const Format& format, int fragments, std::chrono::milliseconds gap) {
  ScriptedHttpServer server;
  enqueue_fragments(server, fragments, gap);

  Sandbox box;
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "ws");
  auto host = start_host(box);
  if (!host) return 1;
  auto& child = host->child();
  child.write_line(chat_request(server, format, dir, "bench", false));

  // A text_delta line reads {"data":"<stamp>x","event":"text_delta","id":"r1"}.
  constexpr std::string_view kPrefix = R"({"data":")";
  std::vector<double> latency_us;
  latency_us.reserve(static_cast<std::size_t>(fragments));
  std::uint64_t first_stamp = 0;
  std::uint64_t last_read = 0;
  std::string end_event;
  while (auto line = child.read_line(std::chrono::seconds(30))) {
    const auto now = monotonic_ns();
    if (line->starts_with(kPrefix) && line->find(R"("event":"text_delta")") != std::string::npos) {
      const std::string digits = line->substr(kPrefix.size(), Step::kStampWidth);
      const std::uint64_t stamp = std::strtoull(digits.c_str(), nullptr, 10);
      if (first_stamp == 0) first_stamp = stamp;
      latency_us.push_back(static_cast<double>(now - stamp) / 1000.0);
      last_read = now;
      continue;
    }
    const std::string event = event_of(*line);
    if (event == "done" || event == "error" || line->find(R"("error":{)") != std::string::npos) {
      end_event = *line;
      break;
    }
  }
  const double peak_mb = status_kb(child.pid(), "VmHWM") / 1024.0;
  host->finish();
  if (static_cast<int>(latency_us.size()) != fragments) {
    std::fprintf(stderr, "%s: %zu of %d fragments arrived; last line: %s\n", format.provider_type, latency_us.size(),
                 fragments, end_event.c_str());
    return 1;
  }
  print_figures("", format, fragments, gap, latency_us, first_stamp, last_read, peak_mb);
  return 0;
}

int tool_turns() {
  ScriptedHttpServer server;
  Sandbox box;
  TempDir dir;
  const auto ws = dir.path() / "ws";
  std::filesystem::create_directories(ws);
  for (int i = 0; i < kToolTurns; ++i) {
    const std::string name = "file" + std::to_string(i) + ".txt";
    std::string content;
    while (content.size() < kFileBytes) content += "line " + std::to_string(content.size()) + " of " + name + "\n";
    std::ofstream(ws / name) << content;
    ProviderTurn turn;
    turn.text = {"Reading " + name + "."};
    turn.tool_calls = {TurnToolCall{"call_" + std::to_string(i), "read",
                                    {R"({"file_path":)", vantorel::base::dump(Json((ws / name).string())), "}"}}};
    turn.usage = TurnUsage{1000, 20};
    server.enqueue(vantorel::testing::turn_response(std::move(turn)));
  }
  ProviderTurn last;
  last.text = {"All ", "read."};
  last.usage = TurnUsage{1000, 5};
  server.enqueue(vantorel::testing::turn_response(std::move(last)));

  auto host = start_host(box);
  if (!host) return 1;
  if (!host->request(R"({"id":"p","method":"ping"})")) {
    std::fprintf(stderr, "no answer to ping\n");
    return 1;
  }
  const double idle_mb = status_kb(host->child().pid(), "VmRSS") / 1024.0;

  // agent.chat ends with event lines only: read until its "done" or "error".
  host->send(chat_request(server, kFormats[0], dir, "turns", true));
  std::string end_line;
  int tool_ends = 0;
  int replies = 0;
  while (auto line = host->child().read_line(std::chrono::seconds(60))) {
    const std::string event = event_of(*line);
    if (event == "tool_end") ++tool_ends;
    if (event == "permission_request") {
      // Answered the way the sandbox's driver does.
      auto parsed = vantorel::base::parse(*line);
      const Json data = (*parsed)["data"];
      host->send(vantorel::base::dump(Json{{"id", "perm-" + std::to_string(++replies)},
                                           {"method", "permission.respond"},
                                           {"params", {{"request_id", data.value("request_id", "")},
                                                       {"decision", "allow"},
                                                       {"scope", "once"}}}}));
    }
    if (event == "done" || event == "error" || line->find(R"("error":{)") != std::string::npos) {
      end_line = *line;
      break;
    }
  }
  const double peak_mb = status_kb(host->child().pid(), "VmHWM") / 1024.0;
  const double after_mb = status_kb(host->child().pid(), "VmRSS") / 1024.0;
  host->finish();
  if (event_of(end_line) != "done" || tool_ends != kToolTurns) {
    std::fprintf(stderr, "20-turn run: %d tool results; last line: %s\n", tool_ends, end_line.c_str());
    return 1;
  }
  std::printf("idle RSS after start-up %.1f MB; %d-turn run (a %zu-byte read per turn): peak RSS %.1f MB, %.1f MB after\n",
              idle_mb, kToolTurns, kFileBytes, peak_mb, after_mb);
  return 0;
}

}  // namespace

int main() {
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    if (int rc = floor_fragments(i, kFragments, std::chrono::milliseconds(0)); rc != 0) return rc;
    if (int rc = stream_fragments(kFormats[i], kFragments, std::chrono::milliseconds(0)); rc != 0) return rc;
  }
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    if (int rc = floor_fragments(i, kPacedFragments, std::chrono::milliseconds(1)); rc != 0) return rc;
    if (int rc = stream_fragments(kFormats[i], kPacedFragments, std::chrono::milliseconds(1)); rc != 0) return rc;
  }
  return tool_turns();
}
