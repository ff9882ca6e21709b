#include "core/stdio/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace vantorel::core::stdio {

namespace {
constexpr std::size_t kChunk = 8 * 1024;
}

bool LineReader::has_buffered_line() {
  if (eof_) return true;
  // What is scanned here is not scanned again by next().
  std::size_t end = buffer_.find('\n', start_ + scanned_);
  scanned_ = (end == std::string::npos ? buffer_.size() : end) - start_;
  return end != std::string::npos;
}

std::expected<std::optional<std::string>, std::string> LineReader::next() {
  while (true) {
    std::size_t end = buffer_.find('\n', start_ + scanned_);
    if (end != std::string::npos || (eof_ && start_ < buffer_.size())) {
      std::size_t stop = end == std::string::npos ? buffer_.size() : end;
      std::string line(buffer_, start_, stop - start_);
      start_ = end == std::string::npos ? stop : stop + 1;
      scanned_ = 0;
      if (!base::is_valid_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
      return line;
    }
    if (eof_) return std::optional<std::string>{};
    buffer_.erase(0, start_);
    start_ = 0;
    scanned_ = buffer_.size();
    std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + kChunk);
    ssize_t n = ::read(fd_, buffer_.data() + old_size, kChunk);
    buffer_.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (n == 0) {
      eof_ = true;
      continue;
    }
  }
}

}  // namespace vantorel::core::stdio
