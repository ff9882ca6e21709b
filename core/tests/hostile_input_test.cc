// Hostile hosts through the real binary: nesting meant to exhaust the stack,
// NUL bytes inside a line, and a host that writes without reading.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/proc.h"
#include "testing/sandbox.h"

namespace vantorel::core::stdio {
namespace {

using Clock = std::chrono::steady_clock;
using testing::kMemoryIsMeasurable;
using testing::resident_kib;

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
  lines.push_back(R"({"id":"c","method":"config.set-channel","params":{"name":"wecom","config":)" +
                  nested_objects(2000) + "}}");
  lines.push_back(R"({"id":"d","method":"config.set-channel","params":{"name":"wecom","config":)" +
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
    if (out.starts_with(R"({"id":"d")")) {
      EXPECT_NE(out.find("nesting deeper than 128 levels"), std::string::npos) << out;
    }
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

// A host that writes 20 MB of requests before reading anything: the
// process stops reading while its answers wait, and answers each request
// once when the host reads. The host here is a plain pair of pipes, since
// the test harness always drains the child's output while it writes.
TEST(HostileInput, AHostThatDoesNotReadIsMetWithBackpressure) {
  testing::Sandbox box;
  const auto spec = box.spec();
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::vector<std::string> argv_text = {spec.program};
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::map<std::string, std::string> env_map;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env_map[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : spec.env) {
    if (value) {
      env_map[name] = *value;
    } else {
      env_map.erase(name);
    }
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env_map) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, spec.program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);

  constexpr int kRequests = 100000;
  const std::string pad(150, 'x');
  std::atomic<int> written{0};
  std::thread host([&] {
    for (int i = 0; i < kRequests; ++i) {
      std::string line =
          R"({"id":")" + std::to_string(i) + R"(","method":"ping","params":{"pad":")" + pad + "\"}}\n";
      std::size_t done = 0;
      while (done < line.size()) {
        ssize_t n = ::write(to_child[1], line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
      }
      ++written;
    }
    ::close(to_child[1]);
  });
  // Watch memory until the writes stall (the process stopped reading) or end.
  std::size_t peak = 0;
  int last = -1;
  auto stalled_since = Clock::now();
  while (written.load() < kRequests && Clock::now() - stalled_since < std::chrono::seconds(2)) {
    peak = std::max(peak, resident_kib(pid));
    if (written.load() != last) {
      last = written.load();
      stalled_since = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LT(written.load(), kRequests) << "the process kept reading";
  if (kMemoryIsMeasurable) {
    EXPECT_LT(peak, 200u * 1024) << "resident KiB";
  }

  // Now read every answer; each request is answered once.
  std::vector<bool> seen(kRequests, false);
  int answers = 0;
  std::string buffer;
  char chunk[65536];
  while (answers < kRequests) {
    ssize_t n = ::read(from_child[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto nl = buffer.find('\n', start); nl != std::string::npos; nl = buffer.find('\n', start)) {
      auto json = base::parse(std::string_view(buffer).substr(start, nl - start));
      start = nl + 1;
      if (!json) continue;
      int id = std::stoi((*json)["id"].get<std::string>());
      EXPECT_FALSE(seen[id]) << id;
      seen[id] = true;
      if (++answers % 1000 == 0) peak = std::max(peak, resident_kib(pid));
    }
    buffer.erase(0, start);
  }
  host.join();
  EXPECT_EQ(answers, kRequests);
  if (kMemoryIsMeasurable) {
    EXPECT_LT(peak, 200u * 1024) << "resident KiB";
  }
  ::close(from_child[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace vantorel::core::stdio
