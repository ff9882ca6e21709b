// The portable process driver: spawning, the poll() loop, stopping and
// reaping. What differs between systems is behind base/process_platform.h.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/fd.h"
#include "base/process.h"
#include "base/process_platform.h"

namespace vantorel::base {

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace platform = process_platform;

constexpr std::size_t kInputChunk = 64 * 1024;
constexpr std::size_t kMaxChunk = 1024 * 1024;
// Reads per stream and wake-up, so a child flooding one pipe cannot starve
// the other or the timers.
constexpr int kReadsPerWake = 16;
// Without an exit descriptor, the child's end is noticed by polling waitid:
// soon after activity (an exit usually follows the pipes closing), then
// less often.
constexpr int kExitPollMinMs = 1;
constexpr int kExitPollMaxMs = 20;
constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

std::string sys_text(int err) { return std::system_category().message(err); }

// Keeps pipe ends away from 0..2 so that placing one end on a standard
// descriptor in the child can never overwrite another end.
int lift_fd(int fd) {
  if (fd >= 3) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

// A close-on-exec pipe with both ends above 2; returns an errno value or 0.
int make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (int err = platform::make_pipe(fds)) return err;
  int r = lift_fd(fds[0]);
  if (r < 0) {
    int err = errno;
    ::close(fds[1]);
    return err;
  }
  int w = lift_fd(fds[1]);
  if (w < 0) {
    int err = errno;
    ::close(r);
    return err;
  }
  read_end.reset(r);
  write_end.reset(w);
  return 0;
}

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The child's whole environment: `env` (unless `spec.clear_env`) with the
// variables `spec.env` sets or removes.
std::vector<std::string> build_environment(const ProcessSpec& spec, const Environment& env) {
  std::vector<std::string> out;
  if (!spec.clear_env) {
    for (auto& entry : env.entries()) {
      if (spec.env.contains(entry.substr(0, entry.find('=')))) continue;
      out.push_back(std::move(entry));
    }
  }
  for (const auto& [name, value] : spec.env) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& entry : env) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// The executable to start, looked up as `spec.lookup` asks: on the PATH of
// the runner's environment `own`, or on the child's `env`.
std::expected<std::string, int> resolve_program(const ProcessSpec& spec, const Environment& own,
                                                const std::vector<std::string>& env) {
  std::string path;
  if (spec.lookup == ProgramLookup::kRuntimePath) {
    path = std::string(own.get("PATH").value_or(kDefaultPath));
  } else {
    path = env_value(env, "PATH").value_or(std::string(kDefaultPath));
  }
  auto found = find_executable(spec.program, path);
  if (!found) return std::unexpected(static_cast<int>(found.error()));
  return std::move(*found);
}

// Blocks SIGPIPE on this thread while it writes to a child, so a child that
// stops reading yields EPIPE instead of ending the whole runtime. A SIGPIPE
// raised by our own write is consumed before the mask is restored.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        // Pending, so this returns at once.
        int signal = 0;
        sigwait(&set_, &signal);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t set_;
  sigset_t old_;
  bool was_pending_ = false;
};

int reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

std::optional<std::string_view> nul_byte_field(const ProcessSpec& spec) {
  auto has_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  if (has_nul(spec.program)) return "program";
  for (const auto& arg : spec.args) {
    if (has_nul(arg)) return "argument";
  }
  if (spec.cwd && has_nul(spec.cwd->native())) return "working directory";
  for (const auto& [name, value] : spec.env) {
    if (has_nul(name) || (value && has_nul(*value))) return "environment";
  }
  return std::nullopt;
}

int poll_ms(Steady::time_point now, Steady::time_point until) {
  if (until <= now) return 0;
  const auto left = std::chrono::ceil<milliseconds>(until - now).count();
  return static_cast<int>(std::min<long long>(left, INT_MAX));
}

// A start the system refuses for the moment (EAGAIN) is tried again for
// this long, the waits between tries growing from the first to the longest.
constexpr milliseconds kRetryFor{1000};
constexpr milliseconds kFirstRetryWait{1};
constexpr milliseconds kLongestRetryWait{100};

// platform::spawn, tried again while the system answers EAGAIN (a process
// limit reached, process ids run out: others' children end and free them)
// for up to kRetryFor on `clock`, or until `cancel` is cancelled. 0 or an
// errno value.
int start_child(const platform::SpawnRequest& request, pid_t* pid, pid_t* guard, const Clock& clock,
                const std::optional<CancellationToken>& cancel) {
  const auto until = saturating_add(clock.steady_now(), kRetryFor);
  milliseconds wait = kFirstRetryWait;
  while (true) {
    int e = platform::take_failed_spawn();
    if (e == 0) e = platform::spawn(request, pid, guard);
    if (e != EAGAIN) return e;
    const auto now = clock.steady_now();
    if (now >= until) return e;
    const auto left = std::chrono::ceil<milliseconds>(until - now);
    if (!clock.sleep_for(std::min(wait, left), cancel ? &*cancel : nullptr)) return e;
    wait = std::min(wait * 2, kLongestRetryWait);
  }
}

}  // namespace

namespace process_platform {

namespace {
std::atomic<int> failed_spawns_left{0};
std::atomic<int> failed_spawn_error{0};
}  // namespace

int fail_next_spawns(int count, int error) {
  failed_spawn_error.store(error);
  return failed_spawns_left.exchange(count);
}

int take_failed_spawn() {
  int left = failed_spawns_left.load();
  while (left > 0 && !failed_spawns_left.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0 ? failed_spawn_error.load() : 0;
}

}  // namespace process_platform

struct ChildProcess::Impl {
  struct Stream {
    Fd fd;
    OutputStream which;
    std::size_t kept = 0;
    bool truncated = false;
  };

  ChildOptions options;
  pid_t pid = 0;
  pid_t guard = 0;  // the group's guard (process_platform::spawn), 0: none
  Fd input;
  bool input_needs_guard = true;
  bool close_input_when_written = false;
  std::string pending;
  std::size_t pending_at = 0;
  bool pump_stop = false;  // set by stop_pump from inside on_output
  Stream out{Fd(), OutputStream::kStdout};
  Stream err{Fd(), OutputStream::kStderr};
  std::string buffer;
  Fd exit_fd;
  std::shared_ptr<platform::Waker> waker;
  CancellationToken::Registration registration;

  Steady::time_point started;
  Steady::time_point last_output;
  std::optional<Steady::time_point> deadline;
  bool terminated = false;
  Steady::time_point terminated_at;
  int exit_poll_ms = kExitPollMinMs;

  std::optional<ProcessEnd> stop_for;
  bool stop_requested = false;  // kill_group() called
  bool inactivity = false;
  bool term_sent = false;
  Steady::time_point kill_at;
  bool kill_sent = false;
  std::optional<std::string> input_error;
  int input_errno = 0;
  int wait_failure = 0;
  std::optional<OutputStream> failed_stream;  // set when wait_failure came from reading it
  bool output_cut = false;

  std::optional<std::expected<ChildExit, ProcessError>> outcome;

  bool finished() const { return outcome.has_value(); }

  void begin_stop(ProcessEnd why, Steady::time_point now) {
    if (stop_for) return;
    stop_for = why;
    if (options.term_grace && !terminated) {
      // The leader is not reaped yet, so its id still names its group.
      ::kill(-pid, SIGTERM);
      term_sent = true;
      kill_at = saturating_add(now, std::max(*options.term_grace, milliseconds::zero()));
    }
  }

  void send_kill() {
    if (kill_sent) return;
    ::kill(-pid, SIGKILL);
    kill_sent = true;
  }

  // Closes what is left, reaps the child and records how the run ended.
  void finish() {
    registration.reset();
    input.reset();
    out.fd.reset();
    err.fd.reset();
    // A leader that ended by itself may leave programs running in its group
    // (a server started in the background): the guard stays with them, and
    // the group in the table of what the runtime ends, until the group holds
    // nothing else. A group that was killed has nothing left to guard.
    if (kill_sent) {
      platform::end_guard(guard);
    } else {
      platform::keep_guard(pid, guard, Steady::now() - started);
    }
    guard = 0;
    int status = 0;
    const int reaped = reap(pid, status);
    if (reaped != 0) {
      outcome = std::unexpected(ProcessError{ProcessError::Kind::kWait, sys_text(reaped)});
      return;
    }
    if (wait_failure != 0) {
      outcome = std::unexpected(ProcessError{ProcessError::Kind::kWait, sys_text(wait_failure), failed_stream});
      return;
    }
    ChildExit exit;
    exit.pid = pid;
    exit.input_error = input_error;
    exit.input_errno = input_errno;
    exit.stdout_truncated = out.truncated;
    exit.stderr_truncated = err.truncated;
    exit.inactivity = inactivity;
    exit.output_cut = output_cut;
    if (WIFEXITED(status)) exit.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) exit.term_signal = WTERMSIG(status);
    if (stop_for) {
      exit.end = *stop_for;
    } else {
      exit.end = WIFEXITED(status) ? ProcessEnd::kExited : ProcessEnd::kSignaled;
    }
    outcome = std::move(exit);
  }

  void deliver(Stream& s, const char* data, std::size_t n) {
    std::size_t take = n;
    if (options.max_output_bytes) {
      const std::size_t room = *options.max_output_bytes > s.kept ? *options.max_output_bytes - s.kept : 0;
      if (take > room) {
        take = room;
        s.truncated = true;
      }
    }
    if (take == 0) return;
    s.kept += take;
    if (options.on_output) options.on_output(s.which, std::string_view(data, take));
  }

  // Reads what is available, in pieces of at most max_chunk bytes.
  void drain(Stream& s) {
    for (int i = 0; i < kReadsPerWake && s.fd.valid(); ++i) {
      ssize_t n = ::read(s.fd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        last_output = Steady::now();
        exit_poll_ms = kExitPollMinMs;
        deliver(s, buffer.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) {
        s.fd.reset();
        exit_poll_ms = kExitPollMinMs;
        return;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK && wait_failure == 0) {
        wait_failure = errno;
        failed_stream = s.which;
      }
      return;
    }
  }

  void write_input(Steady::time_point now) {
    const std::size_t chunk = std::min(kInputChunk, pending.size() - pending_at);
    ssize_t w = 0;
    int error = 0;
    {
      std::optional<SigpipeGuard> guard;
      if (input_needs_guard) guard.emplace();
      w = ::write(input.get(), pending.data() + pending_at, chunk);
      error = w < 0 ? errno : 0;
    }
    if (w > 0) {
      pending_at += static_cast<std::size_t>(w);
      if (pending_at == pending.size()) {
        pending.clear();
        pending_at = 0;
        if (close_input_when_written) input.reset();
      } else if (pending_at >= kInputChunk && pending_at >= pending.size() / 2) {
        // A child that reads slowly while more is queued: drop what it has
        // taken so the queue holds only what is still to be written.
        pending.erase(0, pending_at);
        pending_at = 0;
      }
      return;
    }
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return;
    input_error = sys_text(error);
    input_errno = error;
    input.reset();
    pending.clear();
    pending_at = 0;
    if (options.on_input_error == OnInputError::kKill) begin_stop(ProcessEnd::kWriteFailed, now);
  }

  // One round of the loop; true once the run has ended.
  bool step(Steady::time_point until) {
    const auto now = Steady::now();
    if (!stop_for && wait_failure == 0) {
      if (stop_requested || (options.cancel && options.cancel->is_cancelled())) {
        begin_stop(ProcessEnd::kCancelled, now);
      } else if (deadline && now >= *deadline) {
        begin_stop(ProcessEnd::kTimedOut, now);
      } else if (options.inactivity_timeout && now >= saturating_add(last_output, *options.inactivity_timeout)) {
        inactivity = true;
        begin_stop(ProcessEnd::kTimedOut, now);
      }
    }
    if (wait_failure != 0) {
      send_kill();
      finish();
      return true;
    }
    if (stop_for) {
      // The grace ends early once the child itself is gone: what is left of
      // its group gets SIGKILL now.
      if (!term_sent || terminated || now >= kill_at) {
        send_kill();
        // What is already in the pipes (the child's last words) is kept.
        drain(out);
        drain(err);
        finish();
        return true;
      }
    } else if (terminated) {
      if (options.kill_group_at_exit) send_kill();
      // Input still queued is tried once more: a child gone without reading
      // it fails the write, as it would have while alive.
      const bool input_waiting = input.valid() && pending_at < pending.size();
      if (!out.fd.valid() && !err.fd.valid() && !input_waiting) {
        finish();
        return true;
      }
      if (options.collect_after_exit && now >= saturating_add(terminated_at, *options.collect_after_exit)) {
        output_cut = out.fd.valid() || err.fd.valid();
        finish();
        return true;
      }
    }
    // Sleep until the next timer, event or `until`.
    auto wake_at = until;
    if (!stop_for) {
      if (deadline) wake_at = std::min(wake_at, *deadline);
      if (options.inactivity_timeout) {
        wake_at = std::min(wake_at, saturating_add(last_output, *options.inactivity_timeout));
      }
      if (terminated && options.collect_after_exit) {
        wake_at = std::min(wake_at, saturating_add(terminated_at, *options.collect_after_exit));
      }
    } else {
      wake_at = std::min(wake_at, kill_at);
    }
    int timeout_ms = poll_ms(now, wake_at);
    if (!terminated && !exit_fd.valid()) timeout_ms = std::min(timeout_ms, exit_poll_ms);

    pollfd fds[5];
    nfds_t n = 0;
    int in_slot = -1, out_slot = -1, err_slot = -1, exit_slot = -1;
    const bool want_input = input.valid() && pending_at < pending.size();
    if (want_input) fds[in_slot = static_cast<int>(n++)] = {input.get(), POLLOUT, 0};
    if (out.fd.valid()) fds[out_slot = static_cast<int>(n++)] = {out.fd.get(), POLLIN, 0};
    if (err.fd.valid()) fds[err_slot = static_cast<int>(n++)] = {err.fd.get(), POLLIN, 0};
    if (!terminated && exit_fd.valid()) fds[exit_slot = static_cast<int>(n++)] = {exit_fd.get(), POLLIN, 0};
    const int wake_slot = waker ? static_cast<int>(n) : -1;
    if (waker) fds[n++] = {waker->fd(), POLLIN, 0};

    const int ready = ::poll(fds, n, timeout_ms);
    if (ready < 0) {
      if (errno != EINTR) wait_failure = errno;
      return false;
    }
    if (!terminated && (exit_slot < 0 || fds[exit_slot].revents != 0)) {
      if (platform::child_state(pid) == platform::ChildState::kEnded) {
        terminated = true;
        terminated_at = Steady::now();
      } else if (exit_slot < 0 && ready == 0) {
        exit_poll_ms = std::min(exit_poll_ms * 2, kExitPollMaxMs);
      }
    }
    if (wake_slot >= 0 && fds[wake_slot].revents != 0) waker->clear();
    if (in_slot >= 0 && fds[in_slot].revents != 0) write_input(now);
    if (out_slot >= 0 && fds[out_slot].revents != 0) drain(out);
    if (err_slot >= 0 && fds[err_slot].revents != 0) drain(err);
    return false;
  }

  // At least one round, which does not sleep when `until` has passed.
  bool run_until(Steady::time_point until) {
    if (finished()) return true;
    do {
      if (step(until)) return true;
      if (pump_stop) {
        pump_stop = false;
        return false;
      }
    } while (Steady::now() < until);
    return false;
  }
};

std::expected<std::unique_ptr<ChildProcess>, ProcessError> ChildProcess::spawn(const ProcessSpec& spec,
                                                                               ChildOptions options,
                                                                               const Environment& own,
                                                                               const Clock& clock) {
  auto spawn_error = [](int err) { return std::unexpected(ProcessError{ProcessError::Kind::kSpawn, sys_text(err)}); };
  // The system takes each of these as a C string: a NUL byte would cut it
  // short, and the child would run something else than what was asked.
  if (auto field = nul_byte_field(spec)) {
    return std::unexpected(ProcessError{ProcessError::Kind::kSpawn, std::string(*field) + " contains a NUL byte"});
  }

  std::vector<std::string> env = build_environment(spec, own);
  auto resolved = resolve_program(spec, own, env);
  if (!resolved) return spawn_error(resolved.error());

  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (options.stdin_mode == StdinMode::kPipe) {
    if (int e = make_pipe(in_r, in_w)) return spawn_error(e);
  }
  if (int e = make_pipe(out_r, out_w)) return spawn_error(e);
  if (int e = make_pipe(err_r, err_w)) return spawn_error(e);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  platform::SpawnRequest request{resolved->c_str(),
                                 argv.data(),
                                 envp.data(),
                                 spec.cwd ? spec.cwd->c_str() : nullptr,
                                 in_r.valid() ? in_r.get() : -1,
                                 out_w.get(),
                                 err_w.get()};
  pid_t pid = 0;
  pid_t guard = 0;
  if (int e = start_child(request, &pid, &guard, clock, options.cancel)) return spawn_error(e);

  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->pid = pid;
  impl->guard = guard;
  impl->started = Steady::now();
  impl->last_output = impl->started;
  if (impl->options.timeout) impl->deadline = saturating_add(impl->started, *impl->options.timeout);
  impl->buffer.resize(std::clamp<std::size_t>(impl->options.max_chunk, 1, kMaxChunk));
  in_r.reset();
  out_w.reset();
  err_w.reset();
  if (in_w.valid()) {
    set_nonblocking(in_w.get());
    impl->input_needs_guard = !platform::suppress_sigpipe(in_w.get());
    impl->input = std::move(in_w);
  }
  set_nonblocking(out_r.get());
  set_nonblocking(err_r.get());
  impl->out.fd = std::move(out_r);
  impl->err.fd = std::move(err_r);
  impl->exit_fd.reset(platform::open_exit_descriptor(pid));
  impl->waker = platform::make_waker();
  if (impl->options.cancel && impl->waker) {
    impl->registration = impl->options.cancel->on_cancel([waker = impl->waker] { waker->wake(); });
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() {
  if (!impl_->finished()) {
    impl_->send_kill();
    impl_->finish();
  }
}

int ChildProcess::pid() const { return impl_->pid; }

bool ChildProcess::write_stdin(std::string_view bytes) {
  if (!impl_->input.valid() || impl_->close_input_when_written) return false;
  impl_->pending.append(bytes);
  return true;
}

void ChildProcess::close_stdin() {
  impl_->close_input_when_written = true;
  if (impl_->pending_at >= impl_->pending.size()) impl_->input.reset();
}

std::size_t ChildProcess::stdin_pending() const { return impl_->pending.size() - impl_->pending_at; }

bool ChildProcess::pump(std::chrono::steady_clock::time_point until) { return impl_->run_until(until); }

bool ChildProcess::pump_for(std::chrono::milliseconds duration) {
  return pump(saturating_add(Steady::now(), duration));
}

std::expected<ChildExit, ProcessError> ChildProcess::wait() {
  impl_->run_until(Steady::time_point::max());
  return *impl_->outcome;
}

bool ChildProcess::ended() const { return impl_->finished(); }

void ChildProcess::stop_pump() { impl_->pump_stop = true; }

bool ChildProcess::output_open(OutputStream stream) const {
  if (impl_->finished()) return false;
  return (stream == OutputStream::kStdout ? impl_->out : impl_->err).fd.valid();
}

void ChildProcess::kill_group() {
  if (impl_->finished()) return;
  impl_->stop_requested = true;
}

}  // namespace vantorel::base
