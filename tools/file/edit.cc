#include "tools/file/edit.h"

#include <fmt/format.h>

#include "base/fs.h"
#include "base/input_limits.h"
#include "base/json_member.h"
#include "base/text.h"
#include "tools/file/overwrite.h"
#include "tools/util/path.h"

namespace vantorel::tools::file {

using types::ToolResult;

namespace {

// Non-overlapping occurrences, scanning on after each match, each handed to
// `each`; the scan stops once `each` returns false. An empty needle occurs at
// every character boundary (characters, not bytes).
template <typename Each>
void for_each_occurrence(std::string_view haystack, std::string_view needle, Each each) {
  if (needle.empty()) {
    for (std::size_t pos = 0; pos < haystack.size();) {
      if (!each(pos)) return;
      char32_t cp = 0;
      std::size_t len = base::decode_utf8_at(haystack, pos, cp);
      pos += len == 0 ? 1 : len;
    }
    each(haystack.size());
    return;
  }
  for (std::size_t pos = haystack.find(needle); pos != std::string_view::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    if (!each(pos)) return;
  }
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
  // The file and the edited text are bounded by the runtime's document
  // bound, not the read tool's: an ordinary large file (a log, a data file)
  // can be edited, while a file or a result no one meant (a sparse terabyte,
  // a replacement multiplied by a million matches) is refused before it is
  // held.
  auto content = files_->read_file_at(*dir, target->name, kMaxFileBytes);
  if (!content) return ToolResult::error("Error editing file: " + content.error().message);
  if (!base::is_valid_utf8(*content)) return ToolResult::error("Error editing file: file is not valid UTF-8");
  if (*old_string == *new_string) return ToolResult::error("Error: old_string and new_string are identical");

  const std::string shown = base::lossy_utf8(path.native());
  // Counted first, positions kept nowhere: an empty old_string matches at
  // every character of a file of tens of megabytes. Without replace_all a
  // second match is enough to refuse.
  std::uint64_t count = 0;
  for_each_occurrence(*content, *old_string, [&](std::size_t) { return ++count < 2 || replace_all; });
  if (count == 0) return ToolResult::error(fmt::format("Error: old_string not found in {}", shown));
  if (count > 1 && !replace_all) {
    count = 0;
    for_each_occurrence(*content, *old_string, [&](std::size_t) { return ++count, true; });
    return ToolResult::error(fmt::format(
        "Error: old_string found {} times. Use replace_all: true or provide more context to make the match unique.",
        count));
  }

  // Counted before anything is built: at most 64 MiB of matches times a
  // replacement no longer than a request, well inside 64 bits.
  const std::uint64_t size = std::uint64_t{content->size()} - count * old_string->size() + count * new_string->size();
  if (size > kMaxFileBytes) {
    return ToolResult::error("Error editing file: " + base::too_large_text("the edited file", size, kMaxFileBytes));
  }
  std::string updated;
  updated.reserve(static_cast<std::size_t>(size));
  std::size_t copied = 0;
  for_each_occurrence(*content, *old_string, [&](std::size_t pos) {
    updated.append(*content, copied, pos - copied);
    updated += *new_string;
    copied = pos + old_string->size();
    return true;
  });
  updated.append(*content, copied);

  if (auto written = overwrite_file(*dir, *target, updated, *files_); !written) {
    return ToolResult::error("Error editing file: " + written.error());
  }
  return ToolResult::text(fmt::format("Replaced {} occurrence(s) in {}", count, shown));
}

}  // namespace vantorel::tools::file
