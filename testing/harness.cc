#include "testing/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vantorel::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Close-on-exec from the start: a child spawned by another thread between
// pipe() and fcntl() would inherit the write end and hold the pipe open.
bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : changes) {
    if (value) {
      vars[key] = *value;
    } else {
      vars.erase(key);
    }
  }
  std::vector<std::string> out;
  for (const auto& [key, value] : vars) out.push_back(key + "=" + value);
  return out;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::expected<std::unique_ptr<Child>, std::string> Child::start(const ChildSpec& spec) {
  // A child that exits before reading its input must not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err)) return std::unexpected(std::string(std::strerror(errno)));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  std::vector<std::string> argv_store{spec.program};
  argv_store.insert(argv_store.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = child_environment(spec.env);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return std::unexpected(std::string("cannot start ") + spec.program + ": " + std::strerror(rc));
  }

  std::unique_ptr<Child> child(new Child());
  child->pid_ = pid;
  child->stdin_fd_ = in[1];
  child->stdout_fd_ = out[0];
  int err_fd = err[0];
  Child* raw = child.get();
  child->stderr_thread_ = std::thread([raw, err_fd] {
    char buf[4096];
    while (true) {
      ssize_t n = ::read(err_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(raw->stderr_mutex_);
      if (n <= 0) {
        raw->stderr_eof_ = true;
        break;
      }
      raw->stderr_.append(buf, static_cast<std::size_t>(n));
    }
    ::close(err_fd);
  });
  return child;
}

Child::~Child() {
  close_stdin();
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  if (stderr_thread_.joinable()) stderr_thread_.join();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

bool Child::write(std::string_view bytes) {
  if (stdin_fd_ < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(stdin_fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool Child::write_line(std::string_view line) { return write(std::string(line) + "\n"); }

void Child::close_stdin() {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
}

bool Child::fill_stdout(Clock::time_point deadline) {
  if (stdout_eof_) return false;
  pollfd p{stdout_fd_, POLLIN, 0};
  int rc = ::poll(&p, 1, remaining_ms(deadline));
  if (rc <= 0) return false;
  char buf[8192];
  ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
  if (n < 0) return errno == EINTR;
  if (n == 0) {
    stdout_eof_ = true;
    return false;
  }
  stdout_buffer_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    auto nl = stdout_buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = stdout_buffer_.substr(0, nl);
      stdout_buffer_.erase(0, nl + 1);
      return line;
    }
    if (stdout_eof_) {
      if (stdout_buffer_.empty()) return std::nullopt;
      std::string rest = std::move(stdout_buffer_);
      stdout_buffer_.clear();
      return rest;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    fill_stdout(deadline);
  }
}

std::vector<std::string> Child::read_all_lines(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::vector<std::string> lines;
  while (auto line = read_line(std::chrono::milliseconds(remaining_ms(deadline)))) lines.push_back(std::move(*line));
  return lines;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = Clock::now() + timeout;
  while (true) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    // No portable way to wait for a child with a time-out: poll briefly.
    std::this_thread::sleep_for(2ms);
  }
}

std::string Child::stderr_text() const {
  std::lock_guard lock(stderr_mutex_);
  return stderr_;
}

std::string Child::stderr_until_end(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    {
      std::lock_guard lock(stderr_mutex_);
      if (stderr_eof_) return stderr_;
    }
    std::this_thread::sleep_for(2ms);
  }
  return stderr_text();
}

RunResult run_with_input(const ChildSpec& spec, const std::vector<std::string>& input_lines,
                         std::chrono::milliseconds timeout) {
  RunResult result;
  auto child = Child::start(spec);
  if (!child) {
    result.stderr_text = child.error();
    return result;
  }
  auto deadline = Clock::now() + timeout;
  // Written from a helper thread so that a child that answers before it has
  // read everything cannot fill its output pipe while we block on its input.
  std::thread feeder([&] {
    for (const auto& line : input_lines) {
      if (!(*child)->write_line(line)) break;
    }
    (*child)->close_stdin();
  });
  result.stdout_lines = (*child)->read_all_lines(std::chrono::milliseconds(remaining_ms(deadline)));
  // Out of time with the output still open: stop the child so the feeder
  // cannot stay blocked on a full input pipe.
  if (!(*child)->stdout_ended()) ::kill((*child)->pid(), SIGKILL);
  feeder.join();
  result.status = (*child)->wait(std::chrono::milliseconds(remaining_ms(deadline)));
  result.stderr_text = result.status ? (*child)->stderr_until_end(1s) : (*child)->stderr_text();
  return result;
}

std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  auto nl = text.rfind('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

}  // namespace vantorel::testing
