#pragma once
// The output side of the protocol: an unbounded queue of complete output
// lines (compact JSON, no line end) read by one writer. The server, every
// request and the brokers hold senders; a send never blocks, and a send after
// the writer has stopped is dropped (send answers false). A send_inline
// writes its line on the sender's thread when nothing is queued and the
// writer is idle (core/stdio/writer.h), so it may block while the output
// does.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/channel.h"
#include "base/clock.h"
#include "base/mutex.h"

namespace vantorel::protocol {

using LineChannel = base::Channel<std::string>;
using LineSender = LineChannel::Sender;

// Output queued for the writer past which the producers that can wait hold
// back until the writer drains it: the stdio reader stops reading requests,
// an agent run's event forwarder stops forwarding (and so, in turn, the run
// and its model stream). A host that does not read its answers would
// otherwise grow the queue without bound.
inline constexpr std::size_t kMaxQueuedOutputBytes = 1024 * 1024;

// Lines of one stream closer together than this are a burst. Further apart,
// the writer thread would wake for each line anyway, so batching gains
// nothing.
inline constexpr std::chrono::microseconds kPausedLineGap{100};

// One producer's stream of lines (an agent run's events, from the run's
// thread and its tools' threads), paced for the writer. Each line waits
// until less than kMaxQueuedOutputBytes is queued, so a host that stops
// reading holds the producer back instead of lines piling up. A line that
// comes after a pause (kPausedLineGap or more after the stream's previous
// line: a reply streamed at the model's pace) goes out with send_inline, so
// the producer's thread writes it itself when nothing waits: no hand-over
// to the writer thread and no wake-up. Lines that follow each other closely
// (a burst) are queued, so that the writer takes them in one write instead
// of one write each.
//
// Thread-safe: one line at a time goes out, in the order the callers take
// the stream's lock. close() ends the stream: nothing sent afterwards goes
// out, so a thread that outlives the producer's end (a lingering tool) adds
// nothing after the producer's closing lines and does not keep the output
// open.
class PacedLineSender {
 public:
  PacedLineSender(LineSender output, const base::Clock& clock) : output_(std::move(output)), clock_(clock) {}
  PacedLineSender(const PacedLineSender&) = delete;
  PacedLineSender& operator=(const PacedLineSender&) = delete;

  // Sends the line `make_line` returns. It is called under the stream's
  // lock once the queue has room, and not at all once the stream is closed.
  // Blocks while the queue is full, and while the line is written inline.
  void send(const std::function<std::string()>& make_line);
  // Ends the stream (waiting for a line going out), and lets go of the
  // output.
  void close();

 private:
  base::Mutex mutex_;
  std::optional<LineSender> output_ VANTOREL_GUARDED_BY(mutex_);
  const base::Clock& clock_;
  std::optional<base::Clock::SteadyTime> last_line_
      VANTOREL_GUARDED_BY(mutex_);  // when the previous line was handed on
};

}  // namespace vantorel::protocol
