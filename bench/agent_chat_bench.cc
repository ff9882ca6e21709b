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
//  - the floor of both streaming figures: a reader of the same stream in a
//    separate process (this program started again as "relay"), which reads
//    the socket and writes each fragment the read completed as the line the
//    runtime writes for it, all of them in one write: one hop, read here by
//    the same loop as the runtime's lines;
//  - the memory a streamed fragment costs beyond its text: the peak of a
//    100,000-fragment reply less that of a 1,000-fragment one, per fragment.
// Each round runs every floor next to its runtime run, so a busy machine
// slows both alike; the medians of the rounds (argument 1, default 5) are
// printed with their ratios and the rounds.
// Needs the "agent.chat" handler; a build without it says so and fails.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executable_path.h"
#include "base/json.h"
#include "base/process.h"
#include "bench/timing.h"
#include "testing/sandbox.h"
#include "testing/scripted_http_server.h"
#include "testing/temp_dir.h"

namespace {

using vantorel::bench::median;
using vantorel::bench::percentile;
using vantorel::bench::print_against_floor;

using vantorel::testing::Child;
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
constexpr int kSmallFragments = 1000;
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

// What one run measured; the rate only for a burst, the peak only for the
// runtime.
struct Figures {
  double events_per_s = 0;
  double p50_us = 0;
  double p99_us = 0;
  double peak_mb = 0;
};

Figures figures_of(int fragments, std::vector<double>& latency_us, std::uint64_t first_stamp, std::uint64_t last_read,
                   double peak_mb) {
  Figures out;
  const double seconds = static_cast<double>(last_read - first_stamp) / 1e9;
  if (seconds > 0) out.events_per_s = fragments / seconds;
  out.p50_us = percentile(latency_us, 0.5);
  out.p99_us = percentile(latency_us, 0.99);
  out.peak_mb = peak_mb;
  return out;
}

// A text_delta line reads {"data":"<stamp>x","event":"text_delta","id":"r1"}.
constexpr std::string_view kDeltaPrefix = R"({"data":")";
constexpr std::string_view kDeltaSuffix = R"(x","event":"text_delta","id":"r1"})";

// What the lines of one stream showed.
struct Stamped {
  std::vector<double> latency_us;
  std::uint64_t first_stamp = 0;
  std::uint64_t last_read = 0;
  std::string end_line;
};

// Reads `child`'s lines until the end of the stream (its "done" or "error"
// line, or the end of its output), each text_delta timed when its line was
// read.
Stamped read_stamped(Child& child, int fragments) {
  Stamped out;
  out.latency_us.reserve(static_cast<std::size_t>(fragments));
  while (auto line = child.read_line(std::chrono::seconds(30))) {
    const auto now = monotonic_ns();
    if (line->starts_with(kDeltaPrefix) && line->find(R"("event":"text_delta")") != std::string::npos) {
      const std::string digits = line->substr(kDeltaPrefix.size(), Step::kStampWidth);
      const std::uint64_t stamp = std::strtoull(digits.c_str(), nullptr, 10);
      if (out.first_stamp == 0) out.first_stamp = stamp;
      out.latency_us.push_back(static_cast<double>(now - stamp) / 1000.0);
      out.last_read = now;
      continue;
    }
    const std::string event = event_of(*line);
    if (event == "done" || event == "error" || line->find(R"("error":{)") != std::string::npos) {
      out.end_line = *line;
      break;
    }
  }
  return out;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The floor's other process: `agent_chat_bench relay <port> <format>`
// posts the stream request of that format to the scripted server on
// loopback and writes a text_delta line for every stamped fragment, every
// fragment one read completed in one write, then a "done" line.
int relay(int port, std::size_t format_index) {
  if (format_index >= std::size(kStreamPaths)) return 2;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "relay: cannot connect\n");
    return 1;
  }
  const std::string request = std::string("POST ") + kStreamPaths[format_index] +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
  if (!write_all(fd, request)) return 1;
  // A fragment is a run of kStampWidth digits followed by its text "x".
  std::string pending;
  std::string lines;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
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
        lines += kDeltaPrefix;
        lines.append(pending, i - digits, digits);
        lines += kDeltaSuffix;
        lines += '\n';
      }
      digits = 0;
      consumed = i + 1;
    }
    pending.erase(0, consumed);
    if (!lines.empty() && !write_all(STDOUT_FILENO, lines)) return 1;
    lines.clear();
  }
  ::close(fd);
  return write_all(STDOUT_FILENO, "{\"event\":\"done\",\"id\":\"r1\"}\n") ? 0 : 1;
}

// The floor: the same reply through the relay process.
std::optional<Figures> floor_fragments(std::size_t format_index, int fragments, std::chrono::milliseconds gap) {
  const Format& format = kFormats[format_index];
  ScriptedHttpServer server;
  server.set_validation(false);
  enqueue_fragments(server, fragments, gap);
  const auto self = vantorel::base::executable_path();
  if (!self) return std::nullopt;
  auto child = Child::start(ChildSpec{
      self->string(), {"relay", std::to_string(server.port()), std::to_string(format_index)}, {}, std::nullopt});
  if (!child) {
    std::fprintf(stderr, "floor: %s\n", child.error().c_str());
    return std::nullopt;
  }
  Stamped stamped = read_stamped(**child, fragments);
  (*child)->wait(std::chrono::seconds(10));
  if (static_cast<int>(stamped.latency_us.size()) != fragments) {
    std::fprintf(stderr, "floor %s: %zu of %d fragments arrived\n", format.provider_type, stamped.latency_us.size(),
                 fragments);
    return std::nullopt;
  }
  return figures_of(fragments, stamped.latency_us, stamped.first_stamp, stamped.last_read, 0);
}

std::optional<Figures> stream_fragments(const Format& format, int fragments, std::chrono::milliseconds gap) {
  ScriptedHttpServer server;
  enqueue_fragments(server, fragments, gap);

  Sandbox box;
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "ws");
  auto host = start_host(box);
  if (!host) return std::nullopt;
  auto& child = host->child();
  child.write_line(chat_request(server, format, dir, "bench", false));
  Stamped stamped = read_stamped(child, fragments);
  const double peak_mb = status_kb(child.pid(), "VmHWM") / 1024.0;
  host->finish();
  if (static_cast<int>(stamped.latency_us.size()) != fragments) {
    std::fprintf(stderr, "%s: %zu of %d fragments arrived; last line: %s\n", format.provider_type,
                 stamped.latency_us.size(), fragments, stamped.end_line.c_str());
    return std::nullopt;
  }
  return figures_of(fragments, stamped.latency_us, stamped.first_stamp, stamped.last_read, peak_mb);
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
    turn.tool_calls = {TurnToolCall{"call_" + std::to_string(i),
                                    "read",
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
      host->send(vantorel::base::dump(
          Json{{"id", "perm-" + std::to_string(++replies)},
               {"method", "permission.respond"},
               {"params", {{"request_id", data.value("request_id", "")}, {"decision", "allow"}, {"scope", "once"}}}}));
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
  std::printf(
      "idle RSS after start-up %.1f MB; %d-turn run (a %zu-byte read per turn): peak RSS %.1f MB, %.1f MB after\n",
      idle_mb, kToolTurns, kFileBytes, peak_mb, after_mb);
  return 0;
}

// The samples of one figure, by its name, over the rounds.
using Samples = std::map<std::string, std::vector<double>>;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "relay") {
    return relay(std::atoi(argv[2]), static_cast<std::size_t>(std::atoi(argv[3])));
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<Samples> by_format(std::size(kFormats));
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < std::size(kFormats); ++i) {
      Samples& samples = by_format[i];
      auto floor = floor_fragments(i, kFragments, std::chrono::milliseconds(0));
      auto burst = stream_fragments(kFormats[i], kFragments, std::chrono::milliseconds(0));
      auto small = stream_fragments(kFormats[i], kSmallFragments, std::chrono::milliseconds(0));
      auto paced_floor = floor_fragments(i, kPacedFragments, std::chrono::milliseconds(1));
      auto paced = stream_fragments(kFormats[i], kPacedFragments, std::chrono::milliseconds(1));
      if (!floor || !burst || !small || !paced_floor || !paced) return 1;
      samples["floor rate"].push_back(floor->events_per_s);
      samples["rate"].push_back(burst->events_per_s);
      samples["burst p50"].push_back(burst->p50_us);
      samples["burst p99"].push_back(burst->p99_us);
      samples["floor burst p50"].push_back(floor->p50_us);
      samples["floor burst p99"].push_back(floor->p99_us);
      samples["peak"].push_back(burst->peak_mb);
      // The text a fragment carries: its stamp and its "x".
      const double text_bytes = static_cast<double>(Step::kStampWidth + 1);
      samples["bytes per fragment"].push_back(
          (burst->peak_mb - small->peak_mb) * 1024 * 1024 / (kFragments - kSmallFragments) - text_bytes);
      samples["paced floor p50"].push_back(paced_floor->p50_us);
      samples["paced floor p99"].push_back(paced_floor->p99_us);
      samples["paced p50"].push_back(paced->p50_us);
      samples["paced p99"].push_back(paced->p99_us);
    }
  }
  const char* const floor = "relay process, one hop";
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    Samples& s = by_format[i];
    const std::string name = kFormats[i].provider_type;
    const std::string burst = name + ", " + std::to_string(kFragments) + " text fragments at once, ";
    print_against_floor((burst + "rate").c_str(), s["rate"], floor, s["floor rate"], "events/s");
    print_against_floor((burst + "latency p50").c_str(), s["burst p50"], floor, s["floor burst p50"], "us");
    print_against_floor((burst + "latency p99").c_str(), s["burst p99"], floor, s["floor burst p99"], "us");
    std::printf("%s: peak RSS %.1f MB, %.0f bytes a fragment beyond its text (medians of %d rounds)\n", name.c_str(),
                median(s["peak"]), median(s["bytes per fragment"]), rounds);
    const std::string paced = name + ", " + std::to_string(kPacedFragments) + " text fragments 1 ms apart, ";
    print_against_floor((paced + "latency p50").c_str(), s["paced p50"], floor, s["paced floor p50"], "us");
    print_against_floor((paced + "latency p99").c_str(), s["paced p99"], floor, s["paced floor p99"], "us");
  }
  return tool_turns();
}
