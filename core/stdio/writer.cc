#include "core/stdio/writer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace vantorel::core::stdio {

namespace {

// Marks the end of the lines to write. Real lines are JSON text, which never
// holds a raw NUL byte.
const std::string kStopMarker("\0stop", 5);

// The batch buffer is given back after a burst larger than this, so that an
// idle server keeps little memory.
constexpr std::size_t kKeptBatchBytes = 256 * 1024;

// Writes `data`, then `tail` (may be empty). 0, or the errno value of the
// write that failed (the rest is not written).
int write_all(int fd, std::string_view data, std::string_view tail = {}) {
  iovec parts[2] = {{const_cast<char*>(data.data()), data.size()}, {const_cast<char*>(tail.data()), tail.size()}};
  int first = 0;
  while (first < 2) {
    if (parts[first].iov_len == 0) {
      ++first;
      continue;
    }
    ssize_t n = ::writev(fd, parts + first, 2 - first);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    auto left = static_cast<std::size_t>(n);
    while (first < 2 && left >= parts[first].iov_len) left -= parts[first++].iov_len;
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  return 0;
}

}  // namespace

OutputWriter::OutputWriter(protocol::LineChannel::Receiver receiver, int fd, std::function<void(int)> on_error)
    : receiver_(std::move(receiver)), fd_(fd), on_error_(std::move(on_error)) {
  receiver_.set_inline_sink([this](std::string& line) { write(line, "\n"); });
  thread_ = std::thread([this] { run(); });
}

void OutputWriter::write(std::string_view data, std::string_view tail) {
  if (failed_) return;
  if (int error = write_all(fd_, data, tail); error != 0) {
    failed_ = true;
    if (on_error_) on_error_(error);
  }
}

OutputWriter::~OutputWriter() {
  if (thread_.joinable()) {
    // Without a sender of our own we can only wait for the channel to close.
    thread_.join();
  }
  // No sender is left to write inline; the channel may outlive the writer.
  receiver_.clear_inline_sink();
}

void OutputWriter::finish(const protocol::LineSender& sender) {
  if (!thread_.joinable()) return;
  // From here every line goes through the queue, ahead of the marker or
  // after it (dropped): none is written after the thread has stopped.
  receiver_.clear_inline_sink();
  sender.send(kStopMarker);
  thread_.join();
  receiver_.close();
}

void OutputWriter::run() {
  // Every line queued so far leaves in one write: under a burst of short
  // answers the writer wakes once per burst, not once per line.
  std::string batch;
  while (true) {
    auto lines = receiver_.receive_batch();
    if (lines.empty()) return;  // every sender gone
    batch.clear();
    bool stop = false;
    for (const auto& line : lines) {
      if (line == kStopMarker) {
        stop = true;
        break;
      }
      // A long line (a whole reply, a big result) leaves from where it is,
      // after what is batched before it: copying it would hold it twice.
      if (line.size() > kKeptBatchBytes) {
        write(batch);
        batch.clear();
        write(line, "\n");
        continue;
      }
      batch += line;
      batch += '\n';
    }
    lines.clear();
    write(batch);
    receiver_.end_batch();
    if (stop) return;
    if (batch.capacity() > kKeptBatchBytes) std::string().swap(batch);
  }
}

}  // namespace vantorel::core::stdio
