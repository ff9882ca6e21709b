#pragma once
// The single writer of standard output in stdio mode: the only reader of the
// output channel. Every line is written whole, followed by a line feed, so
// lines of different producers never interleave. Write errors are ignored.

#include <string>
#include <thread>

#include "protocol/line_sender.h"

namespace vantorel::core::stdio {

class OutputWriter {
 public:
  // Starts the writer thread on `receiver`, writing to `fd`.
  OutputWriter(protocol::LineChannel::Receiver receiver, int fd);
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;
  ~OutputWriter();  // finish() if not done

  // Writes every line queued before this call, then stops the thread and
  // refuses later sends. `sender` is any live sender of the channel. Lines
  // that producers still running queue afterwards are dropped.
  void finish(const protocol::LineSender& sender);

 private:
  void run();

  protocol::LineChannel::Receiver receiver_;
  int fd_;
  std::thread thread_;
};

}  // namespace vantorel::core::stdio
