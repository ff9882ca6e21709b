#include "base/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <system_error>

extern char** environ;

namespace vantorel::base {

ProcessSpec ProcessSpec::shell(std::string_view command) {
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", std::string(command)};
  return spec;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 64 * 1024;
// Without a process descriptor, a child's exit is noticed by polling this often.
constexpr int kExitPollMs = 20;

std::string sys_text(int err) { return std::system_category().message(err); }

// An owned descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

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

// pipe2 with close-on-exec; returns an errno value or 0.
int make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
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

std::vector<std::string> build_environment(const ProcessSpec& spec) {
  std::vector<std::string> out;
  if (!spec.clear_env && environ != nullptr) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      auto eq = entry.find('=');
      std::string name(entry.substr(0, eq));
      if (spec.env.contains(name)) continue;
      out.emplace_back(entry);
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

// Finds the executable the way a shell would, but on the child's PATH rather
// than ours, so environment changes apply to the lookup too.
std::expected<std::string, int> resolve_program(const std::string& program, const std::vector<std::string>& env) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  std::string path = env_value(env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  int failure = ENOENT;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      failure = EACCES;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::unexpected(failure);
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
        timespec zero{};
        sigtimedwait(&set_, nullptr, &zero);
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

struct Stream {
  Fd fd;
  std::string* sink = nullptr;
  bool* truncated = nullptr;
};

// Reads what is available; false at end of stream. An error is an errno value.
std::expected<bool, int> drain(Stream& s, std::optional<std::size_t> cap) {
  char buf[kChunk];
  while (true) {
    ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
    if (n > 0) {
      std::size_t take = static_cast<std::size_t>(n);
      if (cap) {
        std::size_t room = *cap > s.sink->size() ? *cap - s.sink->size() : 0;
        if (take > room) {
          take = room;
          *s.truncated = true;
        }
      }
      s.sink->append(buf, take);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return std::unexpected(errno);
  }
}

// Whether the child has terminated, without reaping it (its id, and so its
// process group id, stays reserved until waitpid).
bool has_terminated(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

int reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

class SpawnParts {
 public:
  SpawnParts() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnParts() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnParts(const SpawnParts&) = delete;
  SpawnParts& operator=(const SpawnParts&) = delete;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

std::expected<ProcessResult, ProcessError> run_process(const ProcessSpec& spec, const ProcessOptions& options) {
  auto spawn_error = [](int err) { return std::unexpected(ProcessError{ProcessError::Kind::kSpawn, sys_text(err)}); };

  std::vector<std::string> env = build_environment(spec);
  auto resolved = resolve_program(spec.program, env);
  if (!resolved) return spawn_error(resolved.error());

  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (int e = make_pipe(in_r, in_w)) return spawn_error(e);
  if (int e = make_pipe(out_r, out_w)) return spawn_error(e);
  if (int e = make_pipe(err_r, err_w)) return spawn_error(e);

  SpawnParts parts;
  posix_spawn_file_actions_adddup2(&parts.actions_, in_r.get(), 0);
  posix_spawn_file_actions_adddup2(&parts.actions_, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&parts.actions_, err_w.get(), 2);
  // Nothing of ours beyond the three pipes reaches the child, whatever other
  // threads opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&parts.actions_, 3);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&parts.actions_, spec.cwd->c_str());

  posix_spawnattr_setflags(&parts.attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&parts.attr_, 0);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&parts.attr_, &empty);
  // Ignored signals survive exec; the child starts with every disposition at
  // its default (SIGPIPE in particular, which the runtime may ignore).
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigdefault(&parts.attr_, &defaults);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  if (int e = ::posix_spawn(&pid, resolved->c_str(), &parts.actions_, &parts.attr_, argv.data(), envp.data())) {
    return spawn_error(e);
  }
  const auto started = Clock::now();
  in_r.reset();
  out_w.reset();
  err_w.reset();

  ProcessResult result;
  result.pid = pid;
  SigpipeGuard sigpipe_guard;

  Stream out{std::move(out_r), &result.stdout_bytes, &result.stdout_truncated};
  Stream err{std::move(err_r), &result.stderr_bytes, &result.stderr_truncated};
  set_nonblocking(in_w.get());
  set_nonblocking(out.fd.get());
  set_nonblocking(err.fd.get());

  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  auto wake = std::make_shared<Fd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  CancellationToken::Registration registration;
  if (options.cancel && wake->valid()) {
    registration = options.cancel->on_cancel([wake] {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake->get(), &one, sizeof one);
    });
  }

  std::optional<Clock::time_point> deadline;
  if (options.timeout) deadline = started + *options.timeout;

  std::size_t written = 0;
  if (options.input.empty()) in_w.reset();
  bool exited = false;
  std::optional<ProcessEnd> killed_for;
  int wait_failure = 0;

  while (in_w.valid() || out.fd.valid() || err.fd.valid() || !exited) {
    if (options.cancel && options.cancel->is_cancelled()) {
      killed_for = ProcessEnd::kCancelled;
      break;
    }
    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        killed_for = ProcessEnd::kTimedOut;
        break;
      }
      timeout_ms = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    if (!exited && !pidfd.valid()) timeout_ms = timeout_ms < 0 ? kExitPollMs : std::min(timeout_ms, kExitPollMs);

    pollfd fds[5];
    nfds_t n = 0;
    int in_slot = -1, out_slot = -1, err_slot = -1, pid_slot = -1;
    if (in_w.valid()) fds[in_slot = static_cast<int>(n++)] = {in_w.get(), POLLOUT, 0};
    if (out.fd.valid()) fds[out_slot = static_cast<int>(n++)] = {out.fd.get(), POLLIN, 0};
    if (err.fd.valid()) fds[err_slot = static_cast<int>(n++)] = {err.fd.get(), POLLIN, 0};
    if (!exited && pidfd.valid()) fds[pid_slot = static_cast<int>(n++)] = {pidfd.get(), POLLIN, 0};
    if (wake->valid()) fds[n++] = {wake->get(), POLLIN, 0};

    int ready = ::poll(fds, n, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      wait_failure = errno;
      break;
    }

    if (!exited && (pid_slot < 0 || fds[pid_slot].revents != 0)) exited = has_terminated(pid);

    if (in_slot >= 0 && fds[in_slot].revents != 0) {
      std::size_t chunk = std::min(kChunk, options.input.size() - written);
      ssize_t w = ::write(in_w.get(), options.input.data() + written, chunk);
      if (w > 0) {
        written += static_cast<std::size_t>(w);
        if (written == options.input.size()) in_w.reset();
      } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        result.input_error = sys_text(errno);
        in_w.reset();
        if (options.on_input_error == OnInputError::kKill) {
          killed_for = ProcessEnd::kWriteFailed;
          break;
        }
      }
    }
    for (auto [slot, stream] : {std::pair{out_slot, &out}, std::pair{err_slot, &err}}) {
      if (slot < 0 || fds[slot].revents == 0) continue;
      auto more = drain(*stream, options.max_output_bytes);
      if (!more) {
        wait_failure = more.error();
        break;
      }
      if (!*more) stream->fd.reset();
    }
    if (wait_failure != 0) break;
  }

  registration.reset();
  if (killed_for || wait_failure != 0) {
    // The leader is not reaped yet, so its id still names its group.
    ::kill(-pid, SIGKILL);
  }
  in_w.reset();
  out.fd.reset();
  err.fd.reset();

  int status = 0;
  if (int e = reap(pid, status)) {
    return std::unexpected(ProcessError{ProcessError::Kind::kWait, sys_text(e)});
  }
  if (wait_failure != 0) return std::unexpected(ProcessError{ProcessError::Kind::kWait, sys_text(wait_failure)});

  if (killed_for) {
    result.end = *killed_for;
  } else if (WIFEXITED(status)) {
    result.end = ProcessEnd::kExited;
    result.exit_code = WEXITSTATUS(status);
  } else {
    result.end = ProcessEnd::kSignaled;
    result.term_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return result;
}

}  // namespace vantorel::base
