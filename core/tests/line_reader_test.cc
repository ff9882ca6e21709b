// The stdio line reader over a real pipe: lines cut anywhere by the writer
// come back whole, in order, whatever the read sizes.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/stdio/line_reader.h"

namespace vantorel::core::stdio {
namespace {

// Writes `pieces` one write each, then closes; reads every line back,
// letting go of the buffer's spare room after each when `shrink`. A line
// past `max_line_bytes` reads back as its fault's text, and the reading
// goes on; the most the buffer ever held goes to `most_held`.
std::vector<std::string> read_lines(const std::vector<std::string>& pieces, std::string* error = nullptr,
                                    bool shrink = false, std::size_t max_line_bytes = base::kMaxInputBytes,
                                    std::size_t* most_held = nullptr) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    for (const auto& piece : pieces) {
      std::size_t done = 0;
      while (done < piece.size()) {
        ssize_t n = ::write(fds[1], piece.data() + done, piece.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    }
    ::close(fds[1]);
  });
  LineReader reader(fds[0], max_line_bytes);
  std::vector<std::string> lines;
  while (true) {
    auto next = reader.next();
    if (most_held) *most_held = std::max(*most_held, reader.capacity());
    if (!next && next.error().line_too_long) {
      lines.push_back(next.error().text);
      continue;
    }
    if (!next) {
      if (error) *error = next.error().text;
      break;
    }
    if (!*next) break;
    lines.push_back(**next);
    if (shrink) reader.shrink();
  }
  writer.join();
  ::close(fds[0]);
  return lines;
}

TEST(LineReader, LinesComeBackWholeWhereverTheWritesCut) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  };
  std::string long_line(20000, 'x');
  std::string huge;
  for (int i = 0; huge.size() < 3 * 1024 * 1024; ++i) huge += std::to_string(i) + ' ';
  const Case cases[] = {
      {{"a\nbb\n\nccc\n"}, {"a", "bb", "", "ccc"}},
      {{"a", "b\nc", "d\n"}, {"ab", "cd"}},
      {{"last without end"}, {"last without end"}},
      {{"x\n", "tail"}, {"x", "tail"}},
      {{long_line.substr(0, 7000), long_line.substr(7000) + "\nz\n"}, {long_line, "z"}},
      // Lines long enough to leave in the buffer they were read into: alone,
      // behind short lines of the same read, cut anywhere, last without end.
      {{huge + "\n"}, {huge}},
      {{"a\nbb\n" + huge + "\nc\n" + huge}, {"a", "bb", huge, "c", huge}},
      {{huge.substr(0, 70000), huge.substr(70000, 3), huge.substr(70003) + "\n" + huge.substr(0, 5), "\n\n"},
       {huge, huge.substr(0, 5), ""}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_lines(c.pieces), c.lines);
    // Shrinking keeps what was read and not yet taken.
    EXPECT_EQ(read_lines(c.pieces, nullptr, /*shrink=*/true), c.lines);
  }
}

// A line past the limit is read to its end and dropped without being held:
// alone, between others, cut anywhere, last without an end; one at the
// limit itself is a line.
TEST(LineReader, ALineLongerThanTheLimitIsDroppedAndTheReadingGoesOn) {
  constexpr std::size_t kLimit = 100 * 1024;
  const std::string at_limit(kLimit, 'a');
  const std::string over(kLimit + 1, 'o');
  const std::string far_over(5 * kLimit + 7, 'f');
  auto refused = [](std::size_t bytes) { return base::too_large_text("a line", bytes, kLimit); };
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{at_limit + "\n" + over + "\n"}, {at_limit, refused(over.size())}},
      {{"a\n" + far_over + "\nb\n"}, {"a", refused(far_over.size()), "b"}},
      {{far_over.substr(0, 3), far_over.substr(3, kLimit), far_over.substr(kLimit + 3) + "\n", "c\n"},
       {refused(far_over.size()), "c"}},
      {{"d\n" + far_over}, {"d", refused(far_over.size())}},
      {{over + "\n" + over + "\n"}, {refused(over.size()), refused(over.size())}},
  };
  for (const auto& c : cases) {
    std::size_t most_held = 0;
    EXPECT_EQ(read_lines(c.pieces, nullptr, false, kLimit, &most_held), c.lines);
    EXPECT_LE(most_held, kLimit + 64 * 1024);
  }
  // The reading goes on after a dropped line; a fault that is no line's
  // length still ends it.
  std::string error;
  EXPECT_EQ(read_lines({over + "\nbad\xff\nnever\n"}, &error, false, kLimit), std::vector<std::string>{refused(over.size())});
  EXPECT_EQ(error, "stream did not contain valid UTF-8");
}

TEST(LineReader, ManyShortLinesInOneBurst) {
  std::string burst;
  std::vector<std::string> expected;
  for (int i = 0; i < 50000; ++i) {
    expected.push_back("{\"id\":\"" + std::to_string(i) + "\"}");
    burst += expected.back() + "\n";
  }
  EXPECT_EQ(read_lines({burst}), expected);
}

// The server hands its own answers to the writer when the next line would
// need a read: has_buffered_line must tell that without reading.
TEST(LineReader, TellsWhetherTheNextLineNeedsARead) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "a\nb\npart", 8), 8);
  LineReader reader(fds[0]);
  EXPECT_FALSE(reader.has_buffered_line());  // nothing read yet
  EXPECT_EQ(reader.next().value(), "a");
  EXPECT_TRUE(reader.has_buffered_line());
  EXPECT_EQ(reader.next().value(), "b");
  EXPECT_FALSE(reader.has_buffered_line());  // "part" has no line end yet
  ASSERT_EQ(::write(fds[1], "ial\n", 4), 4);
  ::close(fds[1]);
  EXPECT_EQ(reader.next().value(), "partial");
  EXPECT_FALSE(reader.has_buffered_line());
  EXPECT_EQ(reader.next().value(), std::nullopt);
  EXPECT_TRUE(reader.has_buffered_line());  // the end of input needs no read
  ::close(fds[0]);
}

// The server waits a while for input before giving memory back.
TEST(LineReader, WaitsForInputOnlyAsLongAsAsked) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  LineReader reader(fds[0]);
  EXPECT_FALSE(reader.wait_readable(std::chrono::milliseconds(10)));
  ASSERT_EQ(::write(fds[1], "a\n", 2), 2);
  EXPECT_TRUE(reader.wait_readable(std::chrono::milliseconds(10)));
  EXPECT_EQ(reader.next().value(), "a");
  ::close(fds[1]);
  EXPECT_TRUE(reader.wait_readable(std::chrono::milliseconds(10)));  // the end of input is there to read
  EXPECT_EQ(reader.next().value(), std::nullopt);
  ::close(fds[0]);
}

// The room a long line made stays for the next one until the server lets
// it go, and what is unread survives the shrinking.
TEST(LineReader, KeepsTheRoomOfALongLineUntilShrunk) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string long_line(1024 * 1024, 'x');
  std::thread writer([&] {
    const std::string input = long_line + "\nshort\n" + long_line + "\nlast\n";
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  LineReader reader(fds[0]);
  EXPECT_EQ(reader.next().value(), long_line);
  const std::size_t grown = reader.capacity();
  EXPECT_GT(grown, long_line.size());
  EXPECT_EQ(reader.next().value(), "short");
  EXPECT_EQ(reader.capacity(), grown);
  EXPECT_EQ(reader.next().value(), long_line);
  EXPECT_EQ(reader.capacity(), grown);  // the second long line fit the room the first made
  reader.shrink();
  EXPECT_EQ(reader.capacity(), 64u * 1024);
  EXPECT_EQ(reader.next().value(), "last");
  EXPECT_EQ(reader.next().value(), std::nullopt);
  writer.join();
  ::close(fds[0]);
}

TEST(LineReader, InvalidUtf8StopsTheReading) {
  std::string error;
  auto lines = read_lines({"ok\n", std::string("bad\xff\n"), "never\n"}, &error);
  EXPECT_EQ(lines, std::vector<std::string>{"ok"});
  EXPECT_EQ(error, "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace vantorel::core::stdio
