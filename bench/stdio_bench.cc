// Stdio mode performance: the cold start of `vantorel stdio` up to the answer
// of one "ping" (median of repeated runs), and the throughput of many "ping"
// lines through one process.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "testing/sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantorel::testing::Child;
using vantorel::testing::ChildSpec;
using vantorel::testing::Sandbox;

constexpr int kColdRuns = 21;
constexpr int kPings = 100000;

// The sandbox's stdio process, logging only warnings.
ChildSpec stdio_spec(const Sandbox& box) { return box.spec({"stdio"}, {{"VANTOREL_LOG", "warn"}}); }

int cold_start(const Sandbox& box) {
  std::vector<double> ms;
  for (int i = 0; i < kColdRuns; ++i) {
    auto start = Clock::now();
    auto child = Child::start(stdio_spec(box));
    if (!child) {
      std::fprintf(stderr, "%s\n", child.error().c_str());
      return 1;
    }
    (*child)->write_line(R"({"id":"1","method":"ping"})");
    auto line = (*child)->read_line(std::chrono::seconds(10));
    auto end = Clock::now();
    if (!line) {
      std::fprintf(stderr, "no answer to ping\n");
      return 1;
    }
    (*child)->close_stdin();
    (*child)->wait(std::chrono::seconds(10));
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("cold start to first ping answer: median %.2f ms (min %.2f, max %.2f, %d runs)\n", ms[ms.size() / 2],
              ms.front(), ms.back(), kColdRuns);
  return 0;
}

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
      batch += R"({"id":")" + std::to_string(i) + R"(","method":"ping"})" "\n";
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
  std::printf("throughput: %d ping lines in %.3f s = %.0f requests/s (%d answers)\n", kPings, seconds,
              kPings / seconds, answers);
  return answers == kPings ? 0 : 1;
}

}  // namespace

int main() {
  Sandbox box;
  if (int rc = cold_start(box); rc != 0) return rc;
  return throughput(box);
}
