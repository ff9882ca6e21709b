// Stdio mode performance, each figure side by side with a bare C program
// built with the benchmark (bare_ping), runs interleaved so that the load of
// the machine hits both alike:
//  - spawn of `vantorel stdio` to the answer of its first "ping" (median of
//    the runs) and the ratio to the C program;
//  - resident memory at idle after that one request, and the shared
//    libraries mapped at that moment;
//  - "ping" lines per second with 100,000 sent at once;
//  - latency of "ping" with 64 requests in flight (p50, p99).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantorel::testing::Child;
using vantorel::testing::ChildSpec;
using vantorel::testing::Sandbox;

constexpr int kColdRuns = 41;
constexpr int kPings = 100000;
constexpr int kInFlight = 64;
constexpr int kLatencyRequests = 50000;

// The sandbox's stdio process, logging only warnings. VANTOREL_BENCH_BINARY
// names another build of the runtime to measure (an earlier one, to compare).
ChildSpec stdio_spec(const Sandbox& box) {
  ChildSpec spec = box.spec({"stdio"}, {{"VANTOREL_LOG", "warn"}});
  if (const char* other = std::getenv("VANTOREL_BENCH_BINARY"); other != nullptr && *other != '\0') spec.program = other;
  return spec;
}
ChildSpec bare_spec() { return ChildSpec{BARE_PING_BINARY, {}, {}}; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  return v[at];
}

// Resident set in kB from /proc/<pid>/status.
double rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6));
  }
  return 0;
}

// Distinct shared objects in /proc/<pid>/maps.
double shared_libraries(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    if (path.find(".so") != std::string::npos) names.insert(path);
  }
  return static_cast<double>(names.size());
}

struct ColdRun {
  double ms = 0;
  double rss_kb = 0;
  double libraries = 0;
};

// Starts the program, sends one "ping", waits for its answer; then, after a
// moment of idleness, reads the memory and the mapped libraries.
std::optional<ColdRun> cold_run(const ChildSpec& spec) {
  auto start = Clock::now();
  auto child = Child::start(spec);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    return std::nullopt;
  }
  (*child)->write_line(R"({"id":"1","method":"ping"})");
  auto line = (*child)->read_line(std::chrono::seconds(10));
  auto end = Clock::now();
  if (!line) {
    std::fprintf(stderr, "no answer to ping\n");
    return std::nullopt;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ColdRun run;
  run.ms = std::chrono::duration<double, std::milli>(end - start).count();
  run.rss_kb = rss_kb((*child)->pid());
  run.libraries = shared_libraries((*child)->pid());
  (*child)->close_stdin();
  (*child)->wait(std::chrono::seconds(10));
  return run;
}

int cold_start(const Sandbox& box) {
  std::vector<double> ms, bare_ms, rss, bare_rss, libs, bare_libs;
  for (int i = 0; i < kColdRuns; ++i) {
    auto ours = cold_run(stdio_spec(box));
    auto bare = cold_run(bare_spec());
    if (!ours || !bare) return 1;
    ms.push_back(ours->ms);
    rss.push_back(ours->rss_kb);
    libs.push_back(ours->libraries);
    bare_ms.push_back(bare->ms);
    bare_rss.push_back(bare->rss_kb);
    bare_libs.push_back(bare->libraries);
  }
  double m = median(ms), b = median(bare_ms);
  std::printf("spawn to first ping answer: median %.2f ms; bare C program %.2f ms; ratio %.2fx (%d runs each)\n", m, b,
              m / b, kColdRuns);
  std::printf("idle resident memory after one request: median %.1f MB; bare C program %.1f MB\n",
              median(rss) / 1024.0, median(bare_rss) / 1024.0);
  std::printf("mapped shared libraries at idle: %.0f; bare C program %.0f\n", median(libs), median(bare_libs));
  return 0;
}

std::string ping_line(int id) { return R"({"id":")" + std::to_string(id) + R"(","method":"ping"})" "\n"; }

int throughput(const Sandbox& box) {
  auto child = Child::start(stdio_spec(box));
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    return 1;
  }
  auto start = Clock::now();
  std::thread feeder([&] {
    std::string batch;
    for (int i = 0; i < kPings; ++i) {
      batch += ping_line(i);
      if (batch.size() > 64 * 1024) {
        (*child)->write(batch);
        batch.clear();
      }
    }
    (*child)->write(batch);
    (*child)->close_stdin();
  });
  int answers = 0;
  while ((*child)->read_line(std::chrono::seconds(30))) ++answers;
  auto end = Clock::now();
  feeder.join();
  (*child)->wait(std::chrono::seconds(10));
  double seconds = std::chrono::duration<double>(end - start).count();
  std::printf("throughput: %d ping lines at once in %.3f s = %.0f lines/s (%d answers)\n", kPings, seconds,
              kPings / seconds, answers);
  return answers == kPings ? 0 : 1;
}

// The id of an answer line: the text of its "id" member.
std::string answer_id(const std::string& line) {
  auto at = line.find(R"("id":")");
  if (at == std::string::npos) return {};
  at += 6;
  return line.substr(at, line.find('"', at) - at);
}

int latency(const Sandbox& box) {
  auto child = Child::start(stdio_spec(box));
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    return 1;
  }
  std::map<std::string, Clock::time_point> sent;
  std::vector<double> us;
  us.reserve(kLatencyRequests);
  int next = 0;
  auto send_one = [&] {
    sent[std::to_string(next)] = Clock::now();
    (*child)->write(ping_line(next));
    ++next;
  };
  for (int i = 0; i < kInFlight; ++i) send_one();
  while (static_cast<int>(us.size()) < kLatencyRequests) {
    auto line = (*child)->read_line(std::chrono::seconds(10));
    if (!line) {
      std::fprintf(stderr, "latency: answer missing\n");
      return 1;
    }
    auto now = Clock::now();
    auto it = sent.find(answer_id(*line));
    if (it == sent.end()) continue;
    us.push_back(std::chrono::duration<double, std::micro>(now - it->second).count());
    sent.erase(it);
    if (next < kLatencyRequests + kInFlight) send_one();
  }
  (*child)->close_stdin();
  (*child)->wait(std::chrono::seconds(10));
  std::printf("latency with %d in flight: p50 %.0f us, p99 %.0f us (%d requests)\n", kInFlight, percentile(us, 0.5),
              percentile(us, 0.99), kLatencyRequests);
  return 0;
}

}  // namespace

int main() {
  Sandbox box;
  if (int rc = cold_start(box); rc != 0) return rc;
  if (int rc = throughput(box); rc != 0) return rc;
  return latency(box);
}
