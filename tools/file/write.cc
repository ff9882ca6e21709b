#include "tools/file/write.h"

#include <fmt/format.h>

#include "base/fs.h"
#include "base/json_member.h"
#include "base/text.h"
#include "tools/file/overwrite.h"
#include "tools/util/path.h"

namespace vantorel::tools::file {

using types::ToolResult;

std::string_view WriteTool::description() const {
  return "Write content to a file. Creates the file and parent directories if they do not exist. Overwrites "
         "existing content.";
}

base::Json WriteTool::parameters() const {
  return base::Json{{"type", "object"},
                    {"properties",
                     {{"file_path", {{"type", "string"}, {"description", "Absolute or relative path to the file"}}},
                      {"content", {{"type", "string"}, {"description", "The content to write"}}}}},
                    {"required", base::Json::array({"file_path", "content"})}};
}

base::Json WriteTool::prepare_arguments(base::Json params) const {
  return resolve_file_path_argument(std::move(params), cwd_);
}

ToolResult WriteTool::run(base::Json params, std::optional<base::CancellationToken>, Progress) const {
  auto file_path = base::string_member(params, "file_path");
  if (!file_path) return ToolResult::error("Missing required parameter: file_path");
  std::filesystem::path path = util::path::resolve_path(*file_path, cwd_);
  auto content = base::string_member(params, "content");
  if (!content) return ToolResult::error("Missing required parameter: content");

  auto target = resolve_write_target(path);
  if (!target) return ToolResult::error("Error writing file: " + target.error());
  auto dir = open_target_dir(*target, /*create=*/true, *files_);
  if (!dir) return ToolResult::error("Error creating directories: " + dir.error());
  if (auto written = overwrite_file(*dir, *target, *content, *files_); !written) {
    return ToolResult::error("Error writing file: " + written.error());
  }
  // The count is the UTF-8 length in bytes, as the message always said.
  return ToolResult::text(
      fmt::format("Successfully wrote {} characters to {}", content->size(), base::lossy_utf8(path.native())));
}

}  // namespace vantorel::tools::file
