/*
 * Sends a producer's lines one at a time under a lock, inline after a pause and queued in a burst.
 */
#include "protocol/line_sender.h"

#include <utility>

namespace vantorel::protocol {

void PacedLineSender::send(const std::function<std::string()>& make_line) {
  base::MutexLock lock(mutex_);
  if (!output_) return;
  // Read before the wait, so time spent blocked on a full queue does not count as a pause.
  const auto now = clock_.steady_now();
  const bool paused = !last_line_ || now - *last_line_ >= kPausedLineGap;
  output_->wait_until_below(kMaxQueuedOutputBytes);
  std::string line = make_line();
  if (paused) {
    output_->send_inline(std::move(line));
  } else {
    output_->send(std::move(line));
  }
  last_line_ = clock_.steady_now();
}

void PacedLineSender::close() {
  base::MutexLock lock(mutex_);
  output_.reset();
}

}  // namespace vantorel::protocol
