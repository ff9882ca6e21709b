#pragma once
// A child on two plain pipes, driven by the caller. For hosts that must not
// drain the child's output while they write (the harness's Child always
// does), and for benchmarks whose rates the harness's own line handling
// would dominate.

#include <memory>
#include <string>
#include <string_view>

#include "testing/harness.h"

namespace vantorel::testing {

class PipeHost {
 public:
  // Starts `spec` with its standard input and output on pipes (standard
  // error is inherited); null when it cannot be started.
  static std::unique_ptr<PipeHost> start(const ChildSpec& spec);
  PipeHost(const PipeHost&) = delete;
  PipeHost& operator=(const PipeHost&) = delete;
  ~PipeHost();  // wait()

  int pid() const { return pid_; }
  // Writes all of `bytes`, blocking while the child does not read; false
  // once its input is closed. Safe alongside read_some on another thread.
  bool write(std::string_view bytes) const;
  void close_input();
  // Appends what the child wrote, blocking until there is some; false at
  // the end of its output.
  bool read_some(std::string& into) const;
  // Closes both pipes and reaps the child: its wait status, or -1.
  int wait();

 private:
  PipeHost(int pid, int in, int out) : pid_(pid), in_(in), out_(out) {}

  int pid_;
  int in_;
  int out_;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace vantorel::testing
