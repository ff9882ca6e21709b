// Hostile hosts through the real binary: nesting meant to exhaust the stack,
// NUL bytes and raw control characters inside a line, and a host that writes
// without reading.

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/pipe_host.h"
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
  std::set<std::string> too_deep;
  std::set<std::string> answered;
  for (const auto& out : r.stdout_lines) {
    auto json = base::parse(out);
    ASSERT_TRUE(json) << out;
    // Refused with the id the line starts with.
    if ((*json)["error"]["message"] == "invalid JSON: nesting deeper than 512 levels") {
      too_deep.insert((*json)["id"].get<std::string>());
      continue;
    }
    answered.insert((*json)["id"].get<std::string>());
  }
  EXPECT_EQ(too_deep, (std::set<std::string>{"0", "1", "2", "3", "c"}));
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
            R"({"id":"a","error":{"code":-2,"message":"invalid JSON: invalid NUL byte at line 1 column 27"}})");
  EXPECT_EQ(r.stdout_lines[1], R"({"id":"c","result":"pong"})");
}

// A raw control character in a string makes a line no request wherever it
// stands: every one but the line's end, in the id (then not read: the answer
// has none) and in a 64-byte params string, at places on both sides of the
// 16-byte blocks the reader scans. The same lines with a space there are
// answered.
TEST(HostileInput, ARawControlCharacterInAStringMakesALineNoRequestWhereverItStands) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ab";
  auto line_with = [&](bool in_id, std::size_t at, char byte, const std::string& id) {
    std::string text = in_id ? letters.substr(0, 44) : letters;
    text[at] = byte;
    return R"({"id":")" + (in_id ? text : id) + R"(","method":"config.get-language","params":{"note":")" +
           (in_id ? letters : text) + R"("}})";
  };
  std::vector<std::string> lines;
  std::map<std::string, int> refused_ids;  // the id an answer should carry, and the byte
  std::set<std::string> answered_ids;
  int id_refusals = 0;
  for (const bool in_id : {true, false}) {
    for (const std::size_t at : {0, 2, 15, 16, 17, 31, 32, 40, 43}) {
      for (int byte = 1; byte < 0x20; ++byte) {
        if (byte == '\n') continue;
        const std::string id = "r" + std::to_string(lines.size());
        lines.push_back(line_with(in_id, at, static_cast<char>(byte), id));
        if (in_id) {
          ++id_refusals;
        } else {
          refused_ids.emplace(id, byte);
        }
      }
      const std::string id = "s" + std::to_string(lines.size());
      lines.push_back(line_with(in_id, at, ' ', id));
      answered_ids.insert(in_id ? letters.substr(0, at) + " " + letters.substr(at + 1, 43 - at) : id);
    }
  }
  testing::Sandbox box;
  auto r = box.run(lines);
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  ASSERT_EQ(r.stdout_lines.size(), lines.size()) << r.stderr_text;
  int unnamed = 0;
  std::set<std::string> answered;
  std::set<std::string> refused;
  for (const auto& out : r.stdout_lines) {
    auto json = base::parse(out);
    ASSERT_TRUE(json) << out;
    if (json->contains("result")) {
      answered.insert((*json)["id"].get<std::string>());
      continue;
    }
    ASSERT_EQ((*json)["error"]["code"], -2) << out;
    const std::string message = (*json)["error"]["message"];
    if ((*json)["id"].is_null()) {
      ++unnamed;
      EXPECT_TRUE(message.starts_with("invalid JSON: invalid string: control character U+00")) << out;
      continue;
    }
    const auto meant = refused_ids.find((*json)["id"].get<std::string>());
    ASSERT_NE(meant, refused_ids.end()) << out;
    EXPECT_TRUE(refused.insert(meant->first).second) << out;
    EXPECT_TRUE(
        message.starts_with(fmt::format("invalid JSON: invalid string: control character U+{:04X} ", meant->second)))
        << out;
  }
  EXPECT_EQ(unnamed, id_refusals);
  EXPECT_EQ(refused.size(), refused_ids.size());
  EXPECT_EQ(answered, answered_ids);
}

// A line holding an unterminated string of 32 MiB is refused with a -2 that
// quotes an excerpt of it (it took 22 s and gave a 33.5 MB answer), and the
// next request is answered.
TEST(HostileInput, AnUnterminatedHugeStringGetsAShortAnswerQuickly) {
  testing::Sandbox box;
  auto host = box.start();
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->send(R"({"id":"a","method":"ping","params":")" + std::string(32 << 20, 's')));
  const auto refused = host->child().read_line(std::chrono::seconds(30));
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, R"({"id":"a","error":{"code":-2,"message":"invalid JSON: invalid string: missing closing )"
                      R"(quote; last read: '\")" +
                          std::string(199, 's') + R"(…' (33554433 bytes) at line 1 column 33554469"}})");
  EXPECT_EQ(host->request(R"({"id":"b","method":"ping"})"), R"({"id":"b","result":"pong"})");
  EXPECT_EQ(host->finish(), 0);
}

// A host that writes 20 MB of requests before reading anything: the
// process stops reading while its answers wait, and answers each request
// once when the host reads.
TEST(HostileInput, AHostThatDoesNotReadIsMetWithBackpressure) {
  testing::Sandbox box;
  auto child = testing::PipeHost::start(box.spec());
  ASSERT_TRUE(child);
  const int pid = child->pid();

  constexpr int kRequests = 100000;
  const std::string pad(150, 'x');
  std::atomic<int> written{0};
  std::thread host([&] {
    for (int i = 0; i < kRequests; ++i) {
      std::string line = R"({"id":")" + std::to_string(i) + R"(","method":"ping","params":{"pad":")" + pad + "\"}}\n";
      if (!child->write(line)) return;
      ++written;
    }
    child->close_input();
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
  while (answers < kRequests && child->read_some(buffer)) {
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
  const int status = child->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace vantorel::core::stdio
