#pragma once
// Reads a descriptor line by line through an 8 KiB buffer. Blocking; used by
// the stdio server's reader loop only.

#include <expected>
#include <optional>
#include <string>

namespace vantorel::core::stdio {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its line end; nullopt at end of input (a last line
  // without a line end is still returned). The error is a read failure or a
  // line that is not valid UTF-8; reading should stop after either.
  std::expected<std::optional<std::string>, std::string> next();

  // True when next() can answer without reading: a whole line (or the
  // end of input) is already buffered.
  bool has_buffered_line();

 private:
  int fd_;
  // Unread input is buffer_[start_, size()). Lines are taken by moving
  // start_; the consumed front is dropped only before the next read, so a
  // burst of short lines costs no move of the rest per line.
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;  // bytes from start_ on known to hold no line end
  bool eof_ = false;
};

}  // namespace vantorel::core::stdio
