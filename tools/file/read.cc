#include "tools/file/read.h"

#include <cerrno>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/input_limits.h"
#include "base/json_member.h"
#include "base/text.h"
#include "tools/util/path.h"
#include "tools/util/truncate.h"

namespace vantorel::tools::file {

namespace fs = std::filesystem;
using types::ToolResult;
namespace truncate = util::truncate;

namespace {

// The first byte at which `text` stops being valid UTF-8.
std::size_t first_invalid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    std::size_t len = base::decode_utf8_at(text, pos, cp);
    if (len == 0) return pos;
    pos += len;
  }
  return pos;
}

std::string too_large(std::uint64_t size, std::uint64_t max) {
  return fmt::format("Error: File too large ({}KB). Max: {}KB.", size / 1024, max / 1024);
}

}  // namespace

std::string_view ReadTool::description() const {
  return "Read a file's contents. Returns numbered lines. Start with a small slice and expand only as needed. "
         "Output is capped to 400 lines and 16KB.";
}

base::Json ReadTool::parameters() const {
  return base::Json{
      {"type", "object"},
      {"properties",
       {{"file_path", {{"type", "string"}, {"description", "Absolute or relative path to the file"}}},
        {"offset", {{"type", "number"}, {"description", "Line number to start reading from (1-based)"}}},
        {"limit", {{"type", "number"}, {"description", "Max lines to read (default: 200, max: 400)"}}}}},
      {"required", base::Json::array({"file_path"})}};
}

std::optional<std::vector<std::string>> ReadTool::prompt_guidelines() const {
  return std::vector<std::string>{
      "Use read for targeted slices, not whole files.",
      "Start with a small range, usually limit <= 200, then expand around the relevant lines.",
      "Use ls, grep, or search results first so read stays focused on the exact file and range you need.",
      "When read output ends with a continuation hint, your next step should usually be another read using the "
      "suggested offset and limit.",
  };
}

bool is_unbounded_guidance_doc(const fs::path& path) {
  const std::string last = path.filename().native();
  if (last.empty() || !base::is_valid_utf8(last)) return false;
  for (std::string_view name : {"agents.md", "claude.md", "gemini.md", "skill.md"}) {
    if (base::ascii_iequals(last, name)) return true;
  }
  return false;
}

ToolResult ReadTool::run(base::Json params, std::optional<base::CancellationToken>, Progress) const {
  auto file_path = base::string_member(params, "file_path");
  if (!file_path) return ToolResult::error("Missing required parameter: file_path");
  fs::path path = util::path::resolve_path(*file_path, cwd_);

  std::uint64_t offset = base::unsigned_member(params, "offset").value_or(1);
  if (offset == 0) offset = 1;
  std::uint64_t limit = base::unsigned_member(params, "limit").value_or(kDefaultLines);
  limit = std::clamp<std::uint64_t>(limit, 1, kMaxLines);
  return read_file_content(*files_, path, offset, limit);
}

ToolResult ReadTool::read_file_content(base::FileSystem& files, const fs::path& path, std::uint64_t offset,
                                       std::uint64_t limit) {
  const bool guidance = is_unbounded_guidance_doc(path);

  auto stat = files.stat(path);
  if (!stat) return ToolResult::error("Error reading file: " + stat.error().message);
  if (stat->type == base::FileType::kDirectory) {
    return ToolResult::error(fmt::format("Error: {} is a directory, not a file.", base::lossy_utf8(path.native())));
  }
  // A device, FIFO or socket has no content to read as a file (and its
  // reported size means nothing).
  if (stat->type != base::FileType::kRegular) return ToolResult::error("Error reading file: not a regular file");
  // A guidance document is read past the cap of other files, to the bound
  // of any document taken in whole.
  const std::uint64_t max = guidance ? base::kMaxInputBytes : kMaxFileBytes;
  if (stat->size > max) return ToolResult::error(too_large(stat->size, max));

  // The size above may not hold: a device reports 0 and a file may grow. The
  // reader stops one byte past the limit, so a read never holds much more.
  auto text = files.read_file(path, max);
  if (!text) {
    if (text.error().code == EFBIG) return ToolResult::error(too_large(std::max(stat->size, max + 1), max));
    return ToolResult::error("Error reading file: " + text.error().message);
  }
  if (std::size_t bad = first_invalid_utf8(*text); bad != text->size()) {
    return ToolResult::error(fmt::format("Error reading file: file is not valid UTF-8 (invalid byte at offset {})", bad));
  }

  if (text->empty()) {
    if (offset == 1) return ToolResult::text("");
    return ToolResult::error(fmt::format("Error: offset {} exceeds file length 0.", offset));
  }

  // One scan for line feeds to the end counts the lines and cuts the asked
  // ones out of the text without copying; nothing is kept of the others (a
  // guidance document may be large). A final "\n" ends the last line
  // instead of starting another.
  const std::string_view content = *text;
  const std::uint64_t start = offset - 1;
  std::vector<std::string_view> slice;
  std::uint64_t total = 0;
  for (std::size_t at = 0; at < content.size(); ++total) {
    const std::size_t nl = content.find('\n', at);
    const std::size_t line_end = nl == std::string_view::npos ? content.size() : nl;
    if (total >= start && total - start < limit) slice.push_back(content.substr(at, line_end - at));
    at = line_end + 1;
  }
  if (start >= total) return ToolResult::error(fmt::format("Error: offset {} exceeds file length {}.", offset, total));

  const std::uint64_t end = start + slice.size();
  std::string formatted;
  std::uint64_t clipped = 0;
  for (std::uint64_t i = start; i < end; ++i) {
    auto line = truncate::clip_line_for_display(slice[i - start]);
    if (line.clipped) ++clipped;
    if (i > start) formatted += '\n';
    formatted += fmt::format("{:>6}\t", i + 1);
    formatted += line.text;
  }

  auto cut = truncate::truncate_head(formatted, limit, kMaxAnswerBytes);
  const std::uint64_t shown_end = start + cut.kept_lines;

  std::vector<std::string> notes;
  if (shown_end < total && !guidance) {
    notes.push_back(fmt::format("showing lines {}-{} of {}. Use offset={} limit={} to continue", offset,
                                std::max(shown_end, offset), total, shown_end + 1, std::min<std::uint64_t>(limit, 200)));
  }
  if (cut.was_cut) {
    notes.push_back(fmt::format("output capped at {}. Narrow the range or read the next slice",
                                truncate::format_size(kMaxAnswerBytes)));
  }
  if (clipped > 0) {
    notes.push_back(fmt::format("{} long line(s) clipped to {} chars each", clipped, truncate::kMaxLineChars));
  }
  std::string answer = std::move(cut.kept_text);
  answer += truncate::note_block(notes);
  return ToolResult::text(std::move(answer));
}

}  // namespace vantorel::tools::file
