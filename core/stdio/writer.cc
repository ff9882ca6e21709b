#include "core/stdio/writer.h"

#include <unistd.h>

#include <cerrno>

namespace vantorel::core::stdio {

namespace {

// Marks the end of the lines to write. Real lines are JSON text, which never
// holds a raw NUL byte.
const std::string kStopMarker("\0stop", 5);

// Lines queued together are written with one system call, up to this size.
constexpr std::size_t kBatchBytes = 64 * 1024;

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
  std::string batch;
  while (true) {
    auto line = receiver_.receive();
    if (!line || *line == kStopMarker) return;
    batch.clear();
    batch += *line;
    batch += '\n';
    bool stop = false;
    while (batch.size() < kBatchBytes) {
      auto more = receiver_.try_receive();
      if (!more) break;
      if (*more == kStopMarker) {
        stop = true;
        break;
      }
      batch += *more;
      batch += '\n';
    }
    write_all(fd_, batch);
    if (stop) return;
  }
}

}  // namespace vantorel::core::stdio
