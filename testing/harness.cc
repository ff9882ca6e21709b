#include "testing/harness.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

namespace vantorel::testing {

namespace {

using Clock = std::chrono::steady_clock;

// How long one drive of the child may last before a waiting call lets
// another thread take its turn.
constexpr auto kSlice = 20ms;
// How long a write waits at a time for a child to take more of its input.
constexpr auto kInputRound = 1ms;
// Output still arriving after the child ended, from descendants holding its
// pipes, is collected this long; the harness waits for the child, not them.
constexpr auto kCollectAfterExit = 1000ms;

std::chrono::milliseconds remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// How the sanitizers' reports begin.
constexpr std::string_view kReportMarks[] = {": runtime error: ", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                             "WARNING: ThreadSanitizer"};
constexpr std::size_t kReportExcerpt = 4000;

}  // namespace

std::optional<std::string> sanitizer_report(std::string_view text) {
  std::size_t first = std::string_view::npos;
  for (std::string_view mark : kReportMarks) first = std::min(first, text.find(mark));
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t line = text.rfind('\n', first);
  return std::string(text.substr(line == std::string_view::npos ? 0 : line + 1, kReportExcerpt));
}

std::expected<std::unique_ptr<Child>, std::string> Child::start(const ChildSpec& spec, base::ProcessRunner& runner) {
  // A test that writes to a child gone before reading must not die of it.
  ::signal(SIGPIPE, SIG_IGN);
  base::ProcessSpec process;
  process.program = spec.program;
  process.args = spec.args;
  process.env = spec.env;
  process.cwd = spec.cwd;

  std::unique_ptr<Child> child(new Child());
  Child* raw = child.get();
  base::ChildOptions options;
  options.collect_after_exit = kCollectAfterExit;
  // A child that stops reading its input keeps running; the writer sees false.
  options.on_input_error = base::OnInputError::kContinue;
  options.on_output = [raw](base::OutputStream stream, std::string_view bytes) {
    raw->mutex_.assert_held();  // called by pump_until
    if (stream == base::OutputStream::kStdout) {
      raw->stdout_buffer_.append(bytes);
      // A reader may be waiting for this line.
      if (bytes.find('\n') != std::string_view::npos) raw->process_->stop_pump();
    } else {
      raw->stderr_.append(bytes);
    }
  };
  auto process_handle = runner.spawn(process, std::move(options));
  if (!process_handle) return std::unexpected("cannot start " + spec.program + ": " + process_handle.error().message);
  base::MutexLock lock(child->mutex_);  // not shared yet: for the analysis
  child->process_ = std::move(*process_handle);
  child->pid_ = child->process_->pid();
  child->program_ = spec.program;
  return child;
}

Child::~Child() {
  base::MutexLock lock(mutex_);
  // What the child has written by now, without waiting for more.
  pump_until(Clock::now());
  // Destroying an unfinished ChildProcess kills its group and reaps it.
  process_.reset();
  // A sanitizer's report is a failure of the test that started the child,
  // whatever the test checked of its output.
  if (auto report = sanitizer_report(stderr_)) {
    ADD_FAILURE() << program_ << " (pid " << pid_ << ") reported:\n" << *report;
  }
}

void Child::pump_until(Clock::time_point until) {
  if (!process_->ended()) process_->pump(std::min(until, Clock::now() + kSlice));
  if (process_->ended() && !status_) {
    auto exit = process_->wait();
    if (exit) status_ = exit->term_signal != 0 ? 128 + exit->term_signal : exit->exit_code;
  }
}

bool Child::write(std::string_view bytes) {
  base::MutexLock lock(mutex_);
  if (!process_->write_stdin(bytes)) return false;
  // A round that does not wait writes what the pipe takes; a pump runs until
  // its end time even once the input is written, so a child slow to read
  // gets short rounds instead of a whole slice per line.
  pump_until(Clock::now());
  while (process_->stdin_pending() > 0 && !process_->ended()) {
    pump_until(Clock::now() + kInputRound);
    lock.unlock();
    lock.lock();
  }
  // A failed write closes the input: nothing more can be queued then.
  return process_->stdin_pending() == 0 && process_->write_stdin({});
}

bool Child::write_line(std::string_view line) { return write(std::string(line) + "\n"); }

bool Child::queue_line(std::string_view line) {
  base::MutexLock lock(mutex_);
  return process_->write_stdin(std::string(line) + "\n");
}

void Child::close_stdin() {
  base::MutexLock lock(mutex_);
  process_->close_stdin();
}

bool Child::stdout_ended() const {
  base::MutexLock lock(mutex_);
  return !process_->output_open(base::OutputStream::kStdout) && stdout_start_ >= stdout_buffer_.size();
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  base::MutexLock lock(mutex_);
  auto deadline = Clock::now() + timeout;
  while (true) {
    auto nl = stdout_buffer_.find('\n', stdout_start_);
    if (nl != std::string::npos) {
      std::string line = stdout_buffer_.substr(stdout_start_, nl - stdout_start_);
      stdout_start_ = nl + 1;
      // Lines are taken by moving the start; the front is dropped once it is
      // most of the buffer, so a burst of lines costs no move per line.
      if (stdout_start_ * 2 >= stdout_buffer_.size()) {
        stdout_buffer_.erase(0, stdout_start_);
        stdout_start_ = 0;
      }
      return line;
    }
    if (!process_->output_open(base::OutputStream::kStdout)) {
      if (stdout_start_ >= stdout_buffer_.size()) return std::nullopt;
      std::string rest = stdout_buffer_.substr(stdout_start_);
      stdout_buffer_.clear();
      stdout_start_ = 0;
      return rest;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    pump_until(deadline);
    lock.unlock();
    lock.lock();
  }
}

std::vector<std::string> Child::read_all_lines(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::vector<std::string> lines;
  while (auto line = read_line(remaining(deadline))) lines.push_back(std::move(*line));
  return lines;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  base::MutexLock lock(mutex_);
  auto deadline = Clock::now() + timeout;
  while (!process_->ended() && Clock::now() < deadline) {
    pump_until(deadline);
    lock.unlock();
    lock.lock();
  }
  pump_until(Clock::now());
  return status_;
}

void Child::kill() {
  base::MutexLock lock(mutex_);
  process_->kill_group();
}

std::string Child::stderr_text() {
  base::MutexLock lock(mutex_);
  // Collects what is already there without waiting.
  pump_until(Clock::now());
  return stderr_;
}

std::string Child::stderr_until_end(std::chrono::milliseconds timeout) {
  base::MutexLock lock(mutex_);
  auto deadline = Clock::now() + timeout;
  while (process_->output_open(base::OutputStream::kStderr) && Clock::now() < deadline) {
    pump_until(deadline);
    lock.unlock();
    lock.lock();
  }
  return stderr_;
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
  // Queued, not written: the reads below write the input as the child takes
  // it, so a child that answers before reading everything cannot dead-lock.
  for (const auto& line : input_lines) {
    if (!(*child)->queue_line(line)) break;
  }
  (*child)->close_stdin();
  result.stdout_lines = (*child)->read_all_lines(remaining(deadline));
  // Out of time with the output still open: stop the child.
  const bool out_of_time = !(*child)->stdout_ended();
  if (out_of_time) (*child)->kill();
  result.status = (*child)->wait(remaining(deadline));
  if (out_of_time) result.status.reset();
  result.stderr_text = result.status ? (*child)->stderr_until_end(1s) : (*child)->stderr_text();
  return result;
}

std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  auto nl = text.rfind('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

}  // namespace vantorel::testing
