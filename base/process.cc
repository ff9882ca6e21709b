#include "base/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace vantorel::base {

ProcessSpec ProcessSpec::shell(std::string_view command) {
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", std::string(command)};
  return spec;
}

std::expected<std::string, std::errc> find_executable(std::string_view program, std::string_view search_path) {
  if (program.empty()) return std::unexpected(std::errc::no_such_file_or_directory);
  if (program.find('/') != std::string_view::npos) return std::string(program);
  std::errc failure = std::errc::no_such_file_or_directory;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = search_path.find(':', start);
    const std::string_view dir =
        search_path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate += '/';
    candidate += program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      failure = std::errc::permission_denied;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return std::unexpected(failure);
}

std::expected<ProcessResult, ProcessError> ProcessRunner::run(const ProcessSpec& spec, const ProcessOptions& options) {
  ProcessResult result;
  ChildOptions child_options;
  child_options.timeout = options.timeout;
  child_options.cancel = options.cancel;
  child_options.term_grace = options.term_grace;
  child_options.max_output_bytes = options.max_output_bytes;
  child_options.on_input_error = options.on_input_error;
  child_options.on_output = [&result](OutputStream stream, std::string_view bytes) {
    (stream == OutputStream::kStdout ? result.stdout_bytes : result.stderr_bytes).append(bytes);
  };

  auto child = spawn(spec, std::move(child_options));
  if (!child) return std::unexpected(std::move(child.error()));
  // An empty input is a pipe closed at once.
  if (!options.input.empty()) (*child)->write_stdin(options.input);
  (*child)->close_stdin();
  auto exit = (*child)->wait();
  if (!exit) return std::unexpected(std::move(exit.error()));

  result.end = exit->end;
  result.pid = exit->pid;
  result.input_error = std::move(exit->input_error);
  result.input_errno = exit->input_errno;
  result.stdout_truncated = exit->stdout_truncated;
  result.stderr_truncated = exit->stderr_truncated;
  // A status is reported only when the child ended by itself.
  if (exit->end == ProcessEnd::kExited) result.exit_code = exit->exit_code;
  if (exit->end == ProcessEnd::kSignaled) result.term_signal = exit->term_signal;
  return result;
}

std::expected<std::unique_ptr<ChildProcess>, ProcessError> SystemProcessRunner::spawn(const ProcessSpec& spec,
                                                                                      ChildOptions options) {
  return ChildProcess::spawn(spec, std::move(options), env_, clock_);
}

ProcessRunner& system_process_runner() {
  // Never destroyed: threads that outlive main may still hold it.
  static SystemProcessRunner* const runner = new SystemProcessRunner(process_environment());
  return *runner;
}

}  // namespace vantorel::base
