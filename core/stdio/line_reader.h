#pragma once
// Reads a descriptor line by line, 64 KiB at a time. Blocking; used by
// the stdio server's reader loop only. A line longer than its limit is
// read to its end and dropped, never held: it is reported and the reading
// goes on.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/input_limits.h"

namespace vantorel::core::stdio {

// How much of a dropped line's start is kept: room for a request's id at
// its bound with every byte written as an escape, and what comes before it.
inline constexpr std::size_t kKeptHeadBytes = 6 * base::kMaxNameBytes + 64;

// Why next() gave no line.
struct ReadFault {
  std::string text;
  // A line longer than the limit, dropped: the reading may go on. Any
  // other fault (a read failure, a line that is not valid UTF-8) ends it.
  bool line_too_long = false;
  // A dropped line's first bytes (at most kKeptHeadBytes): what it said
  // before it passed the limit, a request's id among it.
  std::string head = {};
};

class LineReader {
 public:
  explicit LineReader(int fd, std::size_t max_line_bytes = base::kMaxInputBytes)
      : fd_(fd), max_line_bytes_(max_line_bytes) {}

  // The next line without its line end; nullopt at end of input (a last line
  // without a line end is still returned).
  std::expected<std::optional<std::string>, ReadFault> next();

  // True when next() can answer without reading: a whole line (or the
  // end of input) is already buffered.
  bool has_buffered_line();

  // True once input is there to read (or the input ended or failed, which
  // next() then reports); false when none came within `timeout`.
  bool wait_readable(std::chrono::milliseconds timeout) const;

  // Lets go of the room a long line made the buffer grow to, keeping what
  // is unread. Until then the room stays, so that the next long line is
  // read into memory already touched.
  void shrink();

  // The buffer's size in bytes: what reading holds beyond the lines taken.
  std::size_t capacity() const { return capacity_; }

 private:
  std::string_view unread() const { return std::string_view(buffer_.get() + start_, end_ - start_); }
  // A buffer of `capacity` bytes holding the unread input at its front.
  void move_to_buffer_of(std::size_t capacity);

  // Drops the unread bytes up to the end of the line that passed the limit
  // (or all of them while it goes on); true once its end was dropped.
  bool drop_long_line();

  int fd_;
  std::size_t max_line_bytes_;
  // While a line past the limit is dropped: its bytes dropped so far.
  bool dropping_ = false;
  std::uint64_t dropped_ = 0;
  std::string dropped_head_;
  // Unread input is buffer_[start_, end_); the rest of the buffer is room
  // for the next read. Lines are taken by moving start_; the consumed front
  // is dropped only before the next read, so a burst of short lines costs
  // no move of the rest per line. The room is never cleared: a read
  // overwrites it, so growing for a long line touches no page twice.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;  // unread bytes known to hold no line end
  bool eof_ = false;
};

}  // namespace vantorel::core::stdio
