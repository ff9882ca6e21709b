#include "core/stdio/writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <string>
#include <thread>
#include <vector>

namespace vantorel::core::stdio {
namespace {

// A thread reading `fd` into `out` until end of file, in small reads.
std::thread drain_into(int fd, std::string& out) {
  return std::thread([fd, &out] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  });
}

// Lines of every size leave whole and in order, each with its line feed,
// through a pipe that takes far less than a long line per write.
TEST(OutputWriter, LongAndShortLinesLeaveWholeAndInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string read_back;
  std::thread reader = drain_into(fds[0], read_back);

  std::string long_line;
  while (long_line.size() < 3 * 1024 * 1024) long_line += "0123456789abcdef";
  long_line += "end";
  const std::vector<std::string> lines = {"a", long_line, "b", "", long_line + "2", long_line + "3", "c"};
  {
    auto [sender, receiver] = protocol::LineChannel::make();
    OutputWriter writer(receiver, fds[1]);
    for (const auto& line : lines) sender.send(line);
    writer.finish(sender);
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  std::string expected;
  for (const auto& line : lines) expected += line + "\n";
  ASSERT_EQ(read_back.size(), expected.size());
  EXPECT_TRUE(read_back == expected);
}

// Producers writing their lines themselves (send_inline) beside queued ones
// and the writer's batches: every line leaves whole, once, each producer's
// in its order, and what is sent before finish() is written.
TEST(OutputWriter, InlineAndQueuedLinesLeaveWholeInEachProducersOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string read_back;
  std::thread reader = drain_into(fds[0], read_back);
  constexpr int kProducers = 6;
  constexpr int kLines = 1500;
  {
    auto [sender, receiver] = protocol::LineChannel::make();
    OutputWriter writer(receiver, fds[1]);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([sender = sender, p] {
        for (int i = 0; i < kLines; ++i) {
          // Now and then a line longer than the pipe holds.
          std::string line =
              std::to_string(p) + ":" + std::to_string(i) + ":" + std::string(i % 97 == 0 ? 70000 : 20, 'x');
          if (p % 2 == 0 && i % 5 != 0) {
            sender.send_inline(std::move(line));
          } else {
            sender.send(std::move(line));
          }
        }
      });
    }
    for (auto& t : producers) t.join();
    sender.send_inline("last");
    writer.finish(sender);
    EXPECT_FALSE(sender.send_inline("after finish"));
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  std::vector<int> next(kProducers, 0);
  std::size_t from = 0;
  std::string last;
  int count = 0;
  while (from < read_back.size()) {
    const auto end = read_back.find('\n', from);
    ASSERT_NE(end, std::string::npos);
    last = read_back.substr(from, end - from);
    from = end + 1;
    if (last == "last") break;
    const auto colon = last.find(':');
    const auto second = last.find(':', colon + 1);
    const int p = std::stoi(last.substr(0, colon));
    const int i = std::stoi(last.substr(colon + 1, second - colon - 1));
    ASSERT_EQ(i, next[p]) << "producer " << p;
    EXPECT_EQ(last.size() - second - 1, i % 97 == 0 ? 70000u : 20u);
    next[p] = i + 1;
    ++count;
  }
  EXPECT_EQ(last, "last");
  EXPECT_EQ(from, read_back.size());
  EXPECT_EQ(count, kProducers * kLines);
}

// A line written inline to an output that fails reports the failure once,
// on the producer's thread, and nothing more is written.
TEST(OutputWriter, AFailedInlineWriteIsReportedOnce) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // the host has gone: writes fail with EPIPE (SIGPIPE ignored below)
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  std::vector<std::pair<int, std::thread::id>> errors;
  std::mutex mutex;
  {
    auto [sender, receiver] = protocol::LineChannel::make();
    OutputWriter writer(receiver, fds[1], [&](int error) {
      std::lock_guard lock(mutex);
      errors.emplace_back(error, std::this_thread::get_id());
    });
    EXPECT_TRUE(sender.send_inline("one"));
    EXPECT_TRUE(sender.send_inline("two"));
    sender.send("three");
    writer.finish(sender);
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(fds[1]);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, EPIPE);
  EXPECT_EQ(errors[0].second, std::this_thread::get_id());
}

}  // namespace
}  // namespace vantorel::core::stdio
