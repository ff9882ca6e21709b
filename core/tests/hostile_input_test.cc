// Hostile hosts through the real binary: nesting meant to exhaust the stack,
// NUL bytes inside a line, and a host that writes without reading.

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/sandbox.h"

namespace vantorel::core::stdio {
namespace {

using Clock = std::chrono::steady_clock;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(depth, '}');
}

TEST(HostileInput, DeepNestingIsAnsweredAndTheProcessGoesOn) {
  testing::Sandbox box;
  std::vector<std::string> lines;
  int n = 0;
  for (const char* method : {"config.load", "config.set-channel", "hooks.list", "ping"}) {
    lines.push_back(R"({"id":")" + std::to_string(n++) + R"(","method":")" + method + R"(","params":)" +
                    nested_arrays(16000) + "}");
  }
  lines.push_back(R"({"id":"c","method":"config.set-channel","params":{"channel":"wecom","config":)" +
                  nested_objects(2000) + "}}");
  lines.push_back(R"({"id":"d","method":"config.set-channel","params":{"channel":"wecom","config":)" +
                  nested_objects(300) + "}}");
  lines.push_back(R"({"id":"last","method":"ping"})");
  auto r = box.run(lines);
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  ASSERT_EQ(r.stdout_lines.size(), lines.size()) << r.stderr_text;
  int too_deep = 0;
  std::set<std::string> answered;
  for (const auto& out : r.stdout_lines) {
    auto json = base::parse(out);
    ASSERT_TRUE(json) << out;
    if (out == R"({"id":null,"error":{"code":-2,"message":"invalid JSON: nesting deeper than 512 levels"}})") {
      ++too_deep;
      continue;
    }
    answered.insert((*json)["id"].get<std::string>());
  }
  EXPECT_EQ(too_deep, 5);
  EXPECT_EQ(answered, (std::set<std::string>{"d", "last"}));
  // Nesting the file could not be read back with is refused, not written.
  for (const auto& out : r.stdout_lines) {
    if (out.starts_with(R"({"id":"d")")) EXPECT_NE(out.find("nesting deeper than 128 levels"), std::string::npos) << out;
  }
}

TEST(HostileInput, ALineWithANulByteIsNotARequest) {
  testing::Sandbox box;
  auto r = box.run({std::string("{\"id\":\"a\",\"method\":\"ping\"}\0{\"id\":\"b\",\"method\":\"ping\"}", 53),
                    R"({"id":"c","method":"ping"})"});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.stdout_lines.size(), 2u);
  EXPECT_EQ(r.stdout_lines[0],
            R"({"id":null,"error":{"code":-2,"message":"invalid JSON: invalid NUL byte at line 1 column 27"}})");
  EXPECT_EQ(r.stdout_lines[1], R"({"id":"c","result":"pong"})");
}

std::size_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

// A host that writes 20 MB of requests before reading anything: the
// process stops reading while its answers wait, and answers each request
// once when the host reads.
TEST(HostileInput, AHostThatDoesNotReadIsMetWithBackpressure) {
  testing::Sandbox box;
  auto child = testing::Child::start(box.spec());
  ASSERT_TRUE(child.has_value()) << child.error();
  constexpr int kRequests = 100000;
  const std::string pad(150, 'x');
  std::atomic<int> written{0};
  std::thread host([&] {
    for (int i = 0; i < kRequests; ++i) {
      if (!(*child)->write_line(R"({"id":")" + std::to_string(i) + R"(","method":"ping","params":{"pad":")" + pad +
                                R"("}})")) {
        return;
      }
      ++written;
    }
  });
  // Watch memory until the writes stall (the process stopped reading) or end.
  std::size_t peak = 0;
  int last = -1;
  auto stalled_since = Clock::now();
  while (written.load() < kRequests && Clock::now() - stalled_since < std::chrono::seconds(2)) {
    peak = std::max(peak, resident_kib((*child)->pid()));
    if (written.load() != last) {
      last = written.load();
      stalled_since = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LT(written.load(), kRequests) << "the process kept reading";
  EXPECT_LT(peak, 200u * 1024) << "resident KiB";

  std::vector<bool> seen(kRequests, false);
  for (int i = 0; i < kRequests; ++i) {
    auto line = (*child)->read_line(std::chrono::seconds(30));
    ASSERT_TRUE(line.has_value()) << "after " << i << " answers";
    auto json = base::parse(*line);
    ASSERT_TRUE(json) << *line;
    int id = std::stoi((*json)["id"].get<std::string>());
    EXPECT_FALSE(seen[id]) << id;
    seen[id] = true;
    if (i % 1000 == 0) peak = std::max(peak, resident_kib((*child)->pid()));
  }
  host.join();
  EXPECT_LT(peak, 200u * 1024) << "resident KiB";
  (*child)->close_stdin();
  EXPECT_EQ((*child)->wait(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantorel::core::stdio
