#pragma once
// The single writer of standard output in stdio mode: the only reader of the
// output channel. Every line is written whole, followed by a line feed, so
// lines of different producers never interleave. After a failed write
// (the host gone, a full disk) nothing more is written: what is queued is
// read and dropped, so no producer waits on it.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "protocol/line_sender.h"

namespace vantorel::core::stdio {

class OutputWriter {
 public:
  // Starts the writer thread on `receiver`, writing to `fd`. `on_error`
  // gets the errno value of the first write that fails, once, on the
  // writer's thread.
  OutputWriter(protocol::LineChannel::Receiver receiver, int fd, std::function<void(int error)> on_error = {});
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;
  ~OutputWriter();  // finish() if not done

  // Writes every line queued before this call, then stops the thread and
  // refuses later sends. `sender` is any live sender of the channel. Lines
  // that producers still running queue afterwards are dropped.
  void finish(const protocol::LineSender& sender);

 private:
  void run();
  void write(std::string_view data, std::string_view tail = {});

  protocol::LineChannel::Receiver receiver_;
  int fd_;
  std::function<void(int)> on_error_;
  bool failed_ = false;  // the writer thread's own
  std::thread thread_;
};

}  // namespace vantorel::core::stdio
