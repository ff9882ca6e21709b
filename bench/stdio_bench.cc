// Stdio mode performance: the cold start of `vantorel stdio` up to the answer
// of one "ping" (median of repeated runs), and the throughput of many "ping"
// lines through one process.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "testing/harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantorel::testing::Child;
using vantorel::testing::ChildSpec;
using vantorel::testing::TempDir;

constexpr int kColdRuns = 21;
constexpr int kPings = 100000;

ChildSpec stdio_spec(const TempDir& dir) {
  ChildSpec spec;
  spec.program = VANTOREL_BINARY;
  spec.args = {"stdio"};
  spec.env = {{"HOME", dir.path().string()},
              {"VANTOREL_LOCK_FILE", (dir.path() / "lock").string()},
              {"VANTOREL_LOG", "warn"}};
  return spec;
}

int cold_start(const TempDir& dir) {
  std::vector<double> ms;
  for (int i = 0; i < kColdRuns; ++i) {
    auto start = Clock::now();
    auto child = Child::start(stdio_spec(dir));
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

int throughput(const TempDir& dir) {
  auto child = Child::start(stdio_spec(dir));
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
  TempDir dir;
  if (int rc = cold_start(dir); rc != 0) return rc;
  return throughput(dir);
}
