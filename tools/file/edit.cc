#include "tools/file/edit.h"

#include <fmt/format.h>

#include "base/fs.h"
#include "base/input_limits.h"
#include "base/json_member.h"
#include "base/text.h"
#include "tools/file/overwrite.h"
#include "tools/file/read.h"
#include "tools/util/path.h"

namespace vantorel::tools::file {

using types::ToolResult;

namespace {

// Non-overlapping occurrences, scanning on after each match. An empty needle
// occurs at every character boundary (characters, not bytes).
std::vector<std::size_t> occurrences(std::string_view haystack, std::string_view needle) {
  std::vector<std::size_t> at;
  if (needle.empty()) {
    for (std::size_t pos = 0; pos < haystack.size();) {
      at.push_back(pos);
      char32_t cp = 0;
      std::size_t len = base::decode_utf8_at(haystack, pos, cp);
      pos += len == 0 ? 1 : len;
    }
    at.push_back(haystack.size());
    return at;
  }
  for (std::size_t pos = haystack.find(needle); pos != std::string_view::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    at.push_back(pos);
  }
  return at;
}

}  // namespace

std::string_view EditTool::description() const {
  return "Edit a file by replacing an exact string match. The old_string must appear exactly once in the file "
         "(unless replace_all is true). Provide enough context to make the match unique.";
}

base::Json EditTool::parameters() const {
  return base::Json{
      {"type", "object"},
      {"properties",
       {{"file_path", {{"type", "string"}, {"description", "Absolute or relative path to the file"}}},
        {"old_string", {{"type", "string"}, {"description", "The exact string to find and replace"}}},
        {"new_string", {{"type", "string"}, {"description", "The replacement string"}}},
        {"replace_all", {{"type", "boolean"}, {"description", "Replace all occurrences (default: false)"}}}}},
      {"required", base::Json::array({"file_path", "old_string", "new_string"})}};
}

base::Json EditTool::prepare_arguments(base::Json params) const {
  return resolve_file_path_argument(std::move(params), cwd_);
}

ToolResult EditTool::run(base::Json params, std::optional<base::CancellationToken>, Progress) const {
  auto file_path = base::string_member(params, "file_path");
  if (!file_path) return ToolResult::error("Missing required parameter: file_path");
  std::filesystem::path path = util::path::resolve_path(*file_path, cwd_);
  auto old_string = base::string_member(params, "old_string");
  if (!old_string) return ToolResult::error("Missing required parameter: old_string");
  auto new_string = base::string_member(params, "new_string");
  if (!new_string) return ToolResult::error("Missing required parameter: new_string");
  const bool replace_all = base::true_member(params, "replace_all");

  // Read and written through the same directory, opened as it was judged.
  auto target = resolve_write_target(path);
  if (!target) return ToolResult::error("Error editing file: " + target.error());
  auto dir = open_target_dir(*target, /*create=*/false, *files_);
  if (!dir) return ToolResult::error("Error editing file: " + dir.error());
  // The file and the edited text are bounded as a read is: a file no read
  // would show is refused, not taken into memory whole.
  auto content = files_->read_file_at(*dir, target->name, ReadTool::kMaxFileBytes);
  if (!content) return ToolResult::error("Error editing file: " + content.error().message);
  if (!base::is_valid_utf8(*content)) return ToolResult::error("Error editing file: file is not valid UTF-8");
  if (*old_string == *new_string) return ToolResult::error("Error: old_string and new_string are identical");

  const std::string shown = base::lossy_utf8(path.native());
  auto at = occurrences(*content, *old_string);
  if (at.empty()) return ToolResult::error(fmt::format("Error: old_string not found in {}", shown));
  if (at.size() > 1 && !replace_all) {
    return ToolResult::error(fmt::format(
        "Error: old_string found {} times. Use replace_all: true or provide more context to make the match unique.",
        at.size()));
  }

  // Counted before anything is built: at most 8 MiB of matches times a
  // replacement no longer than a request, well inside 64 bits.
  const std::uint64_t size = std::uint64_t{content->size()} - std::uint64_t{at.size()} * old_string->size() +
                             std::uint64_t{at.size()} * new_string->size();
  if (size > ReadTool::kMaxFileBytes) {
    return ToolResult::error("Error editing file: " +
                             base::too_large_text("the edited file", size, ReadTool::kMaxFileBytes));
  }
  std::string updated;
  updated.reserve(static_cast<std::size_t>(size));
  std::size_t copied = 0;
  for (std::size_t pos : at) {
    updated.append(*content, copied, pos - copied);
    updated += *new_string;
    copied = pos + old_string->size();
  }
  updated.append(*content, copied);

  if (auto written = overwrite_file(*dir, *target, updated, *files_); !written) {
    return ToolResult::error("Error editing file: " + written.error());
  }
  return ToolResult::text(fmt::format("Replaced {} occurrence(s) in {}", at.size(), shown));
}

}  // namespace vantorel::tools::file
