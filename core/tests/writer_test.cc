#include "core/stdio/writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace vantorel::core::stdio {
namespace {

// Lines of every size leave whole and in order, each with its line feed,
// through a pipe that takes far less than a long line per write.
TEST(OutputWriter, LongAndShortLinesLeaveWholeAndInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string read_back;
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) return;
      read_back.append(buffer, static_cast<std::size_t>(n));
    }
  });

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

}  // namespace
}  // namespace vantorel::core::stdio
