#include "core/stdio/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace vantorel::core::stdio {

namespace {
// As much as a pipe holds: a long line comes in a few reads.
constexpr std::size_t kChunk = 64 * 1024;
}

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
  if (buffer_.size() <= kChunk || end_ - start_ > kChunk) return;
  std::string smaller(unread());
  smaller.resize(kChunk);
  buffer_ = std::move(smaller);
  end_ -= start_;
  start_ = 0;
}

std::expected<std::optional<std::string>, std::string> LineReader::next() {
  while (true) {
    const std::string_view unread = this->unread();
    std::size_t end = unread.find('\n', scanned_);
    if (end != std::string_view::npos || (eof_ && !unread.empty())) {
      std::string line(unread.substr(0, end));
      start_ += end == std::string_view::npos ? unread.size() : end + 1;
      scanned_ = 0;
      if (!base::is_valid_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
      return line;
    }
    if (eof_) return std::optional<std::string>{};
    // The unread bytes move to the front; the buffer grows only when they
    // fill it, and is never cleared for a read.
    if (start_ > 0) std::memmove(buffer_.data(), unread.data(), unread.size());
    start_ = 0;
    end_ = unread.size();
    scanned_ = end_;
    if (buffer_.size() - end_ < kChunk) buffer_.resize(std::max(2 * buffer_.size(), end_ + kChunk));
    ssize_t n = ::read(fd_, buffer_.data() + end_, kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (n == 0) {
      eof_ = true;
      continue;
    }
    end_ += static_cast<std::size_t>(n);
  }
}

}  // namespace vantorel::core::stdio
