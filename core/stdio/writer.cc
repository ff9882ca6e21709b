#include "core/stdio/writer.h"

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

void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // host gone or output closed: drop the rest
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

OutputWriter::OutputWriter(protocol::LineChannel::Receiver receiver, int fd)
    : receiver_(std::move(receiver)), fd_(fd), thread_([this] { run(); }) {}

OutputWriter::~OutputWriter() {
  if (thread_.joinable()) {
    // Without a sender of our own we can only wait for the channel to close.
    thread_.join();
  }
}

void OutputWriter::finish(const protocol::LineSender& sender) {
  if (!thread_.joinable()) return;
  sender.send(kStopMarker);
  thread_.join();
  receiver_.close();
}

void OutputWriter::run() {
  // Every line queued so far leaves in one write: under a burst of short
  // answers the writer wakes once per burst, not once per line.
  std::string batch;
  while (true) {
    auto lines = receiver_.receive_all();
    if (lines.empty()) return;  // every sender gone
    batch.clear();
    bool stop = false;
    for (const auto& line : lines) {
      if (line == kStopMarker) {
        stop = true;
        break;
      }
      batch += line;
      batch += '\n';
    }
    lines.clear();
    write_all(fd_, batch);
    if (stop) return;
    if (batch.capacity() > kKeptBatchBytes) std::string().swap(batch);
  }
}

}  // namespace vantorel::core::stdio
