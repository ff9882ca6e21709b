#include "core/stdio/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace vantorel::core::stdio {

namespace {
constexpr std::size_t kChunk = 8 * 1024;
}

std::expected<std::optional<std::string>, std::string> LineReader::next() {
  while (true) {
    std::size_t end = buffer_.find('\n', scanned_);
    if (end != std::string::npos || (eof_ && !buffer_.empty())) {
      std::size_t take = end == std::string::npos ? buffer_.size() : end;
      std::string line = buffer_.substr(0, take);
      buffer_.erase(0, end == std::string::npos ? take : take + 1);
      scanned_ = 0;
      if (!base::is_valid_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
      return line;
    }
    if (eof_) return std::optional<std::string>{};
    scanned_ = buffer_.size();
    char chunk[kChunk];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (n == 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace vantorel::core::stdio
