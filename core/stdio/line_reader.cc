#include "core/stdio/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/text.h"

namespace vantorel::core::stdio {

namespace {
// As much as a pipe holds: a long line comes in a few reads.
constexpr std::size_t kChunk = 64 * 1024;
}  // namespace

bool LineReader::has_buffered_line() {
  if (eof_) return true;
  // What is scanned here is not scanned again by next().
  std::size_t end = unread().find('\n', scanned_);
  scanned_ = end == std::string_view::npos ? end_ - start_ : end;
  return end != std::string_view::npos;
}

bool LineReader::wait_readable(std::chrono::milliseconds timeout) const {
  pollfd watched{fd_, POLLIN, 0};
  while (true) {
    const int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready != 0;
  }
}

void LineReader::shrink() {
  if (capacity_ <= kChunk || end_ - start_ > kChunk) return;
  move_to_buffer_of(kChunk);
}

void LineReader::move_to_buffer_of(std::size_t capacity) {
  auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
  const std::string_view unread = this->unread();
  if (!unread.empty()) std::memcpy(buffer.get(), unread.data(), unread.size());
  buffer_ = std::move(buffer);
  capacity_ = capacity;
  start_ = 0;
  end_ = unread.size();
}

bool LineReader::drop_long_line() {
  const std::string_view unread = this->unread();
  const std::size_t end = unread.find('\n');
  dropped_ += end == std::string_view::npos ? unread.size() : end;
  start_ += end == std::string_view::npos ? unread.size() : end + 1;
  scanned_ = 0;
  return end != std::string_view::npos || eof_;
}

std::expected<std::optional<std::string>, ReadFault> LineReader::next() {
  while (true) {
    if (dropping_) {
      if (drop_long_line()) {
        dropping_ = false;
        return std::unexpected(ReadFault{base::too_large_text("a line", dropped_, max_line_bytes_),
                                         /*line_too_long=*/true, std::exchange(dropped_head_, {})});
      }
    } else {
      const std::string_view unread = this->unread();
      std::size_t end = unread.find('\n', scanned_);
      if ((end == std::string_view::npos ? unread.size() : end) > max_line_bytes_) {
        // Counted from here on without being kept: the line is dropped up
        // to its end however long it runs, and the buffer never outgrows
        // the limit.
        dropping_ = true;
        dropped_ = 0;
        dropped_head_.assign(unread.substr(0, std::min(unread.size(), kKeptHeadBytes)));
        continue;
      }
      if (end != std::string_view::npos || (eof_ && !unread.empty())) {
        std::string line(unread.substr(0, end));
        start_ += end == std::string_view::npos ? unread.size() : end + 1;
        scanned_ = 0;
        if (!base::is_valid_utf8(line)) return std::unexpected(ReadFault{"stream did not contain valid UTF-8"});
        return line;
      }
      if (eof_) return std::optional<std::string>{};
    }
    const std::string_view unread = this->unread();
    // The unread bytes move to the front; the buffer grows only when they
    // fill it, by doubling, and is never cleared for a read.
    if (capacity_ - unread.size() < kChunk) {
      move_to_buffer_of(std::min(std::max(2 * capacity_, unread.size() + kChunk), max_line_bytes_ + kChunk));
    } else if (start_ > 0) {
      if (!unread.empty()) std::memmove(buffer_.get(), unread.data(), unread.size());
      start_ = 0;
      end_ = unread.size();
    }
    scanned_ = end_;
    ssize_t n = ::read(fd_, buffer_.get() + end_, kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadFault{std::strerror(errno)});
    }
    if (n == 0) {
      eof_ = true;
      continue;
    }
    end_ += static_cast<std::size_t>(n);
  }
}

}  // namespace vantorel::core::stdio
