#include "tools/ocr/runner.h"

#include <limits>

#include "base/text.h"
#include "python/marked_answer.h"

namespace vantorel::tools::ocr {

RunnerRequest RunnerRequest::check() { return RunnerRequest{"check", std::nullopt, false, 0, false}; }

RunnerRequest RunnerRequest::recognize(std::string path, bool include_boxes, std::uint64_t max_text_chars, bool table) {
  return RunnerRequest{"recognize", std::move(path), include_boxes, max_text_chars, table};
}

base::OrderedJson to_json(const RunnerRequest& request) {
  base::OrderedJson out = base::OrderedJson::object();
  out["action"] = request.action;
  out["path"] = request.path ? base::OrderedJson(*request.path) : base::OrderedJson(nullptr);
  out["includeBoxes"] = request.include_boxes;
  out["maxTextChars"] = request.max_text_chars;
  out["table"] = request.table;
  return out;
}

std::chrono::milliseconds runner_timeout(std::uint64_t seconds) {
  using Rep = std::chrono::milliseconds::rep;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
  if (seconds > kMax / 1000) return std::chrono::milliseconds::max();
  return std::chrono::milliseconds(static_cast<Rep>(seconds * 1000));
}

std::string strip_terminal_escapes(std::string_view text) {
  constexpr char kEsc = '\x1b';
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != kEsc) {
      out += text[i++];
      continue;
    }
    ++i;
    if (i >= text.size()) break;
    const char kind = text[i];
    if (kind == '[') {
      // CSI: parameters and intermediates up to a final byte in @..~.
      ++i;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
      if (i < text.size()) ++i;
    } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
      // OSC and the other strings: up to BEL or ESC backslash.
      ++i;
      while (i < text.size()) {
        if (text[i] == '\a') {
          ++i;
          break;
        }
        if (text[i] == kEsc && i + 1 < text.size() && text[i + 1] == '\\') {
          i += 2;
          break;
        }
        ++i;
      }
    } else {
      // Any other sequence: intermediates (space../) and one final byte.
      while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x2f) ++i;
      if (i < text.size() && text[i] >= 0x30 && text[i] <= 0x7e) ++i;
    }
  }
  return out;
}

namespace {

// What a run read, bounded: the answer up to kMaxAnswerBytes, the end of
// standard error, and which stream (if any) passed the cap.
struct RunnerOutput {
  std::string out;
  std::string err_tail;
  std::size_t err_total = 0;
  std::optional<base::OutputStream> over_cap;
  base::ChildProcess* child = nullptr;

  void take(base::OutputStream stream, std::string_view bytes) {
    if (over_cap) return;
    if (stream == base::OutputStream::kStdout) {
      if (bytes.size() > kMaxAnswerBytes - out.size()) return stop(stream);
      out.append(bytes);
      return;
    }
    if (bytes.size() > kMaxAnswerBytes - err_total) return stop(stream);
    err_total += bytes.size();
    err_tail.append(bytes);
    // Trimmed in steps, so each byte is moved a bounded number of times.
    if (err_tail.size() > 2 * kErrorTailBytes) err_tail.erase(0, err_tail.size() - kErrorTailBytes);
  }

  void stop(base::OutputStream stream) {
    over_cap = stream;
    if (child) child->kill_group();
  }

  std::string error_tail() const {
    std::string_view tail = err_tail;
    if (tail.size() > kErrorTailBytes) tail.remove_prefix(tail.size() - kErrorTailBytes);
    return std::string(tail);
  }
};

// How long output is still read from pipes held outside the runner's group
// once the runner has ended (its group is killed at that moment).
constexpr std::chrono::milliseconds kCollectAfterExit{250};

std::string failure_text(std::string_view bytes) {
  return std::string(base::trim(strip_terminal_escapes(base::lossy_utf8(bytes))));
}

}  // namespace

types::ToolResult run_shim(base::ProcessRunner& runner, const std::filesystem::path& shim,
                           const std::filesystem::path& runtime_dir, const RunnerRequest& request,
                           std::uint64_t timeout_secs) {
  return run_shim(runner, shim, runtime_dir, request, RunnerRun{.timeout_secs = timeout_secs});
}

types::ToolResult run_shim(base::ProcessRunner& runner, const std::filesystem::path& shim,
                           const std::filesystem::path& runtime_dir, const RunnerRequest& request,
                           const RunnerRun& run) {
  // The answer is read between the markers of this run alone: what the
  // venv's start-up or the engine's libraries print around it, or a marked
  // answer of an older run, is never taken for it.
  const auto marker = python::AnswerMarker::fresh();
  base::ProcessSpec spec;
  spec.program = shim.string();
  spec.args = {marker.text()};
  spec.cwd = runtime_dir;
  spec.env["PYTHONIOENCODING"] = "utf-8";
  spec.env["PYTHONUTF8"] = "1";
  spec.env[std::string(kFetchModelsVariable)] = run.fetch_models ? std::optional<std::string>("1") : std::nullopt;

  RunnerOutput output;
  // Reserved, not touched: no copy of a growing answer ever doubles it.
  output.out.reserve(kMaxAnswerBytes);
  base::ChildOptions options;
  options.timeout = runner_timeout(run.timeout_secs);
  options.cancel = run.cancel;
  options.on_input_error = base::OnInputError::kKill;
  options.kill_group_at_exit = true;
  options.collect_after_exit = kCollectAfterExit;
  options.on_output = [&output](base::OutputStream stream, std::string_view bytes) { output.take(stream, bytes); };

  auto child = runner.spawn(spec, std::move(options));
  if (!child) {
    return types::ToolResult::error("failed to start OCR runner shim " + shim.string() + ": " + child.error().message);
  }
  output.child = child->get();
  // dump replaces invalid UTF-8 rather than failing, so the request always
  // serialises.
  (*child)->write_stdin(base::dump(to_json(request)));
  (*child)->close_stdin();
  auto exit = (*child)->wait();
  output.child = nullptr;
  if (!exit) return types::ToolResult::error("OCR runner failed: " + exit.error().message);

  if (output.over_cap) {
    const bool is_out = *output.over_cap == base::OutputStream::kStdout;
    return types::ToolResult::error("OCR runner wrote more than " + std::to_string(kMaxAnswerBytes) + " bytes to " +
                                    (is_out ? "standard output" : "standard error"));
  }
  // A runner that ends on its own before its request is written (its
  // interpreter no longer Python) is judged by how it ended, as when the
  // write won the race into the pipe; a failed write is the answer only for
  // one that was still there to be killed, or that ended well without it.
  const bool exited = exit->end == base::ProcessEnd::kExited ||
                      (exit->end == base::ProcessEnd::kWriteFailed && exit->term_signal == 0 && exit->exit_code != 0);
  switch (exit->end) {
    case base::ProcessEnd::kTimedOut: return types::ToolResult::error("OCR runner timed out");
    case base::ProcessEnd::kWriteFailed:
      if (exited) break;
      return types::ToolResult::error("failed to write OCR request: " + exit->input_error.value_or("unknown error"));
    case base::ProcessEnd::kCancelled: return types::ToolResult::error("cancelled");
    case base::ProcessEnd::kExited:
    case base::ProcessEnd::kSignaled: break;
  }
  if (exited && exit->exit_code == kModelsMissingStatus)
    return types::ToolResult::error(std::string(kModelsMissingText));
  if (!exited || exit->exit_code != 0) {
    std::string detail = failure_text(output.error_tail());
    if (detail.empty()) detail = failure_text(output.out);
    // A runner that says nothing (its interpreter another program) is
    // still told apart by how it ended.
    if (detail.empty()) {
      detail = exit->end == base::ProcessEnd::kSignaled
                   ? "it was ended by signal " + std::to_string(exit->term_signal) + " without output"
                   : "it exited with status " + std::to_string(exit->exit_code) + " without output";
    }
    return types::ToolResult::error("OCR runner failed: " + detail);
  }
  const auto answer = marker.find_in(output.out);
  if (!answer) {
    if (base::trim(output.out).empty()) return types::ToolResult::error("OCR runner returned empty output");
    return types::ToolResult::error("failed to decode OCR response: the runner printed no marked answer");
  }
  const std::string out(base::trim(base::lossy_utf8(*answer)));
  if (out.empty()) return types::ToolResult::error("OCR runner returned empty output");
  // The answer is one JSON document; anything else is a failed run, whose
  // text the host could not read either.
  if (auto parsed = base::parse(out); !parsed) {
    return types::ToolResult::error("failed to decode OCR response: " + parsed.error().message);
  }
  return types::ToolResult::text(out);
}

types::ToolResult run_runner(const OcrOptions& options, const RunnerRequest& request, const RunnerRun& run) {
  auto env = ocr_runtime_environment(options.machine.env);
  if (!env) return types::ToolResult::error(env.error());
  // A check (an install ends with one) that did not pass, for any reason
  // but a cancel, leaves OCR not ready: whatever passed before no longer
  // speaks for the environment as it is now.
  const bool is_check = request.action == "check";
  const auto failed = [&](const std::string& text) {
    if (text != "cancelled" && (is_check || text == kModelsMissingText)) forget_check_passed(options.machine.fs, *env);
  };
  if (auto prepared = ensure_ocr_runtime(
          options, OcrPrepare{.install = run.fetch_models, .verify_contents = is_check, .cancel = run.cancel});
      !prepared) {
    failed(prepared.error());
    return types::ToolResult::error(prepared.error());
  }
  auto result = run_shim(options.machine.processes, shim_path(*env), env->runtime_dir, request, run);
  if (!result.is_error) {
    if (is_check) record_check_passed(options.machine.fs, *env);
  } else {
    const auto* block = result.content.empty() ? nullptr : result.content.front().as_text();
    failed(block ? block->text : std::string());
  }
  return result;
}

}  // namespace vantorel::tools::ocr
