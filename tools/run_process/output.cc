#include "tools/run_process/output.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/text.h"

namespace vantorel::tools::run_process {

using types::ToolContent;
using types::ToolResult;

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// One stream as the formatter sees it: the bytes kept and what was cut from
// their front.
struct Segment {
  std::string_view bytes;
  std::uint64_t dropped_line_feeds = 0;
  std::uint64_t dropped_bytes = 0;
};

// The text of the last pieces of out+err: starts after the kResultMaxLines-th
// line feed from the end, and at most a little more than kResultMaxBytes raw
// bytes before the end (decoding never shrinks text, so those bytes give at
// least kResultMaxBytes of decoded text when the cut applies). Each start is
// a character boundary, where lossy decoding gives the same text as decoding
// from the beginning.
std::string tail_text(const Segment (&segs)[2]) {
  std::size_t line_feeds = 0;
  std::size_t raw = 0;
  std::string decoded[2];
  for (int i = 1; i >= 0; --i) {
    std::string_view b = segs[i].bytes;
    std::size_t start = 0;
    bool stop = false;
    // Scan backwards for the line feed that begins the kept pieces.
    for (std::size_t pos = b.size(); pos > 0; --pos) {
      ++raw;
      if (b[pos - 1] == '\n' && ++line_feeds == kResultMaxLines) {
        start = pos;
        stop = true;
        break;
      }
      if (raw > kResultMaxBytes + 4) {
        start = pos - 1;
        while (start < b.size() && is_continuation(b[start])) ++start;
        stop = true;
        break;
      }
    }
    decoded[i] = decode_process_output(b.substr(start));
    if (stop || segs[i].dropped_bytes > 0) break;
  }
  return decoded[0] + decoded[1];
}

}  // namespace

void StreamTail::append(std::string_view bytes) {
  bytes_.append(bytes);
  peak_ = std::max(peak_, bytes_.size());
  // Cut only once a slack has gathered, so the cost stays linear.
  if (bytes_.size() <= limit_ + limit_ / 8) return;
  std::size_t cut = bytes_.size() - limit_;
  while (cut < bytes_.size() && is_continuation(bytes_[cut])) ++cut;
  dropped_line_feeds_ += static_cast<std::uint64_t>(std::count(bytes_.begin(), bytes_.begin() + cut, '\n'));
  dropped_bytes_ += cut;
  bytes_.erase(0, cut);
}

std::string decode_process_output(std::string_view bytes) {
  if (bytes.empty()) return {};
  return base::lossy_utf8(bytes);
}

namespace {

ToolResult finalize_segments(const Segment (&segs)[2], const ExitStatus& status, bool success) {
  std::uint64_t pieces = 1;
  std::uint64_t raw_total = 0;
  for (const auto& s : segs) {
    pieces += s.dropped_line_feeds + static_cast<std::uint64_t>(std::count(s.bytes.begin(), s.bytes.end(), '\n'));
    raw_total += s.dropped_bytes + s.bytes.size();
  }
  std::string text;
  if (raw_total <= kResultMaxBytes) {
    text = decode_process_output(segs[0].bytes) + decode_process_output(segs[1].bytes);
  }
  if (raw_total > kResultMaxBytes || text.size() > kResultMaxBytes || pieces > kResultMaxLines) {
    std::string kept = raw_total <= kResultMaxBytes ? text : tail_text(segs);
    // The kept text holds at most kResultMaxLines pieces already when it was
    // cut at a line feed; a whole text may hold more.
    std::size_t lf = 0;
    std::size_t from = 0;
    for (std::size_t pos = kept.size(); pos > 0; --pos) {
      if (kept[pos - 1] == '\n' && ++lf == kResultMaxLines) {
        from = pos;
        break;
      }
    }
    kept.erase(0, from);
    if (kept.size() > kResultMaxBytes) {
      std::size_t start = kept.size() - kResultMaxBytes;
      while (start < kept.size() && is_continuation(kept[start])) ++start;
      kept.erase(0, start);
    }
    if (pieces > kResultMaxLines) {
      text = fmt::format("[... {} lines truncated ...]\n", pieces - kResultMaxLines) + kept;
    } else {
      text = std::move(kept);
    }
  }
  if (const auto* exited = std::get_if<ExitedWith>(&status)) {
    if (exited->code != 0) {
      text += fmt::format("\n[Exit code: {}]", exited->code);
    } else if (text.empty()) {
      text = "(no output)";
    }
  } else if (std::holds_alternative<KilledBySignal>(status)) {
    text += "\n[Process killed by signal]";
  }
  ToolResult result;
  result.content.push_back(ToolContent::text(std::move(text)));
  result.is_error = !success;
  return result;
}

}  // namespace

ToolResult finalize_output(std::string_view stdout_bytes, std::string_view stderr_bytes, const ExitStatus& status,
                           bool success) {
  const Segment segs[2] = {{stdout_bytes, 0, 0}, {stderr_bytes, 0, 0}};
  return finalize_segments(segs, status, success);
}

ToolResult finalize_output(const StreamTail& out, const StreamTail& err, const ExitStatus& status, bool success) {
  const Segment segs[2] = {{out.bytes(), out.dropped_line_feeds(), out.dropped_bytes()},
                           {err.bytes(), err.dropped_line_feeds(), err.dropped_bytes()}};
  return finalize_segments(segs, status, success);
}

ToolResult finalize_output_failed_check(const StreamTail& out, const StreamTail& err, std::string_view reason) {
  ToolResult result = finalize_output(out, err, StillRunning{}, false);
  auto& text = std::get<ToolContent::Text>(result.content.front().value).text;
  if (!text.empty()) text += '\n';
  text += reason;
  return result;
}

std::string process_error_message(std::optional<int> exit_code, std::string_view stderr_text) {
  std::string_view trimmed = base::trim(stderr_text);
  if (trimmed.empty()) return fmt::format("process exited with code {}", exit_code.value_or(-1));
  auto nl = trimmed.find('\n');
  if (nl == std::string_view::npos) return std::string(trimmed);
  std::string_view line = trimmed.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

std::string summarize_environment(const EnvList* env) {
  if (env == nullptr) return "none";
  std::vector<std::string> parts;
  for (const auto& [name, value] : *env) {
    if (name == "PATH") {
      std::string head = "[";
      std::string_view rest = value;
      for (int i = 0; i < 4; ++i) {
        auto colon = rest.find(':');
        if (i > 0) head += ", ";
        head += base::debug_quoted(mask_url_credentials(rest.substr(0, colon)));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
      head += "]";
      parts.push_back(fmt::format("PATH(len={}, head={})", value.size(), head));
    } else if (name == "VIRTUAL_ENV" || name == "UV_CACHE_DIR" || name == "UV_DEFAULT_INDEX" ||
               name == "VANTOREL_PYTHON_RUNTIME_ROOT") {
      parts.push_back(name + "=" + mask_url_credentials(value));
    }
  }
  if (parts.empty()) return "keys-only";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "; ";
    out += parts[i];
  }
  return out;
}

ToolResult prepend_run_process_note(ToolResult result, std::string_view note) {
  for (auto& block : result.content) {
    if (auto* text = std::get_if<ToolContent::Text>(&block.value)) {
      text->text = std::string(note) + "\n\n" + text->text;
      return result;
    }
  }
  result.content.insert(result.content.begin(), ToolContent::text(std::string(note)));
  return result;
}

void upsert_env(EnvList& env, std::string_view name, std::string_view value) {
  for (auto& pair : env) {
    if (pair.first == name) {
      pair.second = std::string(value);
      return;
    }
  }
  env.emplace_back(std::string(name), std::string(value));
}

std::string mask_url_credentials(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto scheme = text.find("://", pos);
    if (scheme == std::string_view::npos) break;
    std::size_t auth = scheme + 3;
    // The authority ends at the first '/', '?', '#' or blank; user-info is
    // everything before its last '@'.
    std::size_t end = auth;
    while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' && text[end] != ' ' &&
           text[end] != '\t' && text[end] != '\n')
      ++end;
    auto at = text.substr(auth, end - auth).rfind('@');
    out.append(text.substr(pos, auth - pos));
    if (at != std::string_view::npos) {
      out += "***";
      out.append(text.substr(auth + at, end - auth - at));
    } else {
      out.append(text.substr(auth, end - auth));
    }
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace vantorel::tools::run_process
