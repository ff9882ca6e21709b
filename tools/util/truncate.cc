#include "tools/util/truncate.h"

#include <fmt/format.h>

#include "base/text.h"

namespace vantorel::tools::util::truncate {

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{}B", bytes);
  if (bytes < 1024 * 1024) return fmt::format("{}KB", bytes / 1024);
  return fmt::format("{:.1f}MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

HeadTruncation truncate_head(std::string_view content, std::uint64_t max_lines, std::uint64_t max_bytes) {
  HeadTruncation out;
  out.line_limit = max_lines;
  out.byte_limit = max_bytes;
  out.byte_count = content.size();

  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    std::size_t nl = content.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, nl - start));
    start = nl + 1;
  }
  out.line_count = lines.size();

  std::uint64_t total = 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == max_lines) {
      out.was_cut = true;
      out.cut_by = CutBy::kLines;
      break;
    }
    std::uint64_t need = total + lines[i].size() + (i + 1 < lines.size() ? 1 : 0);
    if (need > max_bytes) {
      out.was_cut = true;
      out.cut_by = CutBy::kBytes;
      if (i == 0) out.first_line_too_long = true;
      break;
    }
    total = need;
    kept = i + 1;
  }
  out.kept_lines = kept;
  out.kept_bytes = total;
  if (kept > 0) {
    // The kept lines are a prefix of the input: everything up to the end of
    // the last kept line.
    std::size_t end = static_cast<std::size_t>(lines[kept - 1].data() - content.data()) + lines[kept - 1].size();
    out.kept_text.assign(content.substr(0, end));
  }
  return out;
}

ClippedLine clip_line_for_display(std::string_view line) {
  // Byte offsets of the character boundaries, counted lazily: most lines are
  // short and leave after the first pass.
  std::size_t chars = 0;
  std::size_t head_end = line.size();
  for (std::size_t pos = 0; pos < line.size();) {
    char32_t cp = 0;
    std::size_t len = base::decode_utf8_at(line, pos, cp);
    if (len == 0) len = 1;  // a stray byte counts as one character
    ++chars;
    pos += len;
    if (chars == 700) head_end = pos;
  }
  if (chars <= kMaxLineChars) return {std::string(line), false};

  // The start of the last 300 characters.
  std::size_t tail_start = line.size();
  for (std::size_t counted = 0; counted < 300 && tail_start > 0;) {
    --tail_start;
    // Step back over continuation bytes to the start of a character.
    while (tail_start > 0 && (static_cast<unsigned char>(line[tail_start]) & 0xC0) == 0x80) --tail_start;
    ++counted;
  }
  std::string text;
  text.reserve(head_end + 22 + (line.size() - tail_start));
  text.append(line.substr(0, head_end));
  text.append(" \u2026[line clipped]\u2026 ");
  text.append(line.substr(tail_start));
  return {std::move(text), true};
}

std::string note_block(const std::vector<std::string>& notes) {
  if (notes.empty()) return {};
  std::string out = "\n\n[";
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) out += ". ";
    out += notes[i];
  }
  out += "]";
  return out;
}

}  // namespace vantorel::tools::util::truncate
