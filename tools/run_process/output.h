#pragma once
// The text a process run gives the model, and the small helpers around it:
// the result formatter (shared by the final result and every progress
// snapshot), the one-line texts of the run's log events, and the edits of an
// environment list.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tools/types.h"

namespace vantorel::tools::run_process {

// Name/value pairs set on a child on top of the inherited environment; a
// later pair of the same name wins.
using EnvList = std::vector<std::pair<std::string, std::string>>;

// How the child ended, as the formatter reports it.
struct ExitedWith {
  int code = 0;
};
struct KilledBySignal {};
struct StillRunning {};
using ExitStatus = std::variant<ExitedWith, KilledBySignal, StillRunning>;

inline constexpr std::size_t kResultMaxLines = 100;
inline constexpr std::size_t kResultMaxBytes = 30000;

// The last bytes of one output stream. A child printing without end would
// otherwise grow the runtime's memory with it; the result only ever shows the
// last kResultMaxBytes of the output, so a tail far larger than that, plus
// the number of line feeds cut from the front, gives the same text as the
// whole stream.
class StreamTail {
 public:
  explicit StreamTail(std::size_t limit = kDefaultLimit) : limit_(limit) {}
  static constexpr std::size_t kDefaultLimit = 8 * 1024 * 1024;

  void append(std::string_view bytes);

  const std::string& bytes() const { return bytes_; }
  std::uint64_t dropped_line_feeds() const { return dropped_line_feeds_; }
  std::uint64_t dropped_bytes() const { return dropped_bytes_; }
  // The most ever held at once (the limit plus one append's slack).
  std::size_t peak() const { return peak_; }

 private:
  std::size_t limit_;
  std::string bytes_;
  std::uint64_t dropped_line_feeds_ = 0;
  std::uint64_t dropped_bytes_ = 0;
  std::size_t peak_ = 0;
};

// The bytes of a stream as text: unchanged when valid UTF-8, otherwise each
// invalid sequence replaced by U+FFFD.
std::string decode_process_output(std::string_view bytes);

// The result of a run: standard output then standard error, cut to the last
// kResultMaxLines lines and kResultMaxBytes bytes (with a marker counting
// the dropped lines), then a status line. is_error is !success.
types::ToolResult finalize_output(std::string_view stdout_bytes, std::string_view stderr_bytes,
                                  const ExitStatus& status, bool success);
// The same for streams kept as tails: the text equals what the whole streams
// would give.
types::ToolResult finalize_output(const StreamTail& out, const StreamTail& err, const ExitStatus& status,
                                  bool success);

// The result of a command that exited with 0 but failed the check after it
// (run_once.h): its output as a success would show it ("(no output)" left
// out), then `reason` on a line of its own; is_error.
types::ToolResult finalize_output_failed_check(const StreamTail& out, const StreamTail& err,
                                               std::string_view reason);

// One line for a log: the first line of the trimmed standard error, or
// "process exited with code N" (-1 without a code) when it is blank.
std::string process_error_message(std::optional<int> exit_code, std::string_view stderr_text);

// One line describing an environment for a log: PATH's length and first four
// entries and a few runtime variables; "keys-only" when none of those is set,
// "none" without a list. Credentials inside URLs are masked.
std::string summarize_environment(const EnvList* env);

// The note and a blank line put in front of the first text block, or a new
// first text block holding the note.
types::ToolResult prepend_run_process_note(types::ToolResult result, std::string_view note);

// Sets the first pair named `name` to `value`, or appends the pair.
void upsert_env(EnvList& env, std::string_view name, std::string_view value);

// `text` with the user-info of every URL in it (scheme://user:pass@host)
// shown as "***", so logged commands and variables carry no credentials.
std::string mask_url_credentials(std::string_view text);

}  // namespace vantorel::tools::run_process
