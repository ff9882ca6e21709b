#include "tools/glob/glob.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/json_member.h"
#include "base/text.h"
#include "tools/glob/expand.h"
#include "tools/util/path.h"

namespace vantorel::tools::glob {

using types::ToolResult;

std::string_view GlobTool::description() const {
  return "Find files matching a glob pattern (e.g. \"**/*.ts\", \"src/**/*.tsx\"). Returns up to 200 matching file "
         "paths.";
}

base::Json GlobTool::parameters() const {
  return base::Json{
      {"type", "object"},
      {"properties",
       {{"pattern", {{"type", "string"}, {"description", "Glob pattern to match (e.g. \"**/*.ts\")"}}},
        {"path", {{"type", "string"}, {"description", "Directory to search in (default: working directory)"}}}}},
      {"required", base::Json::array({"pattern"})}};
}

ToolResult GlobTool::run(base::Json params, std::optional<base::CancellationToken>, Progress) const {
  auto pattern = base::string_member(params, "pattern");
  if (!pattern) return ToolResult::error("Missing required parameter: pattern");
  std::filesystem::path base_dir = cwd_;
  if (auto path = base::string_member(params, "path")) base_dir = util::path::resolve_path(*path, cwd_);

  // An absolute pattern replaces the base; ".." stays, so a search may leave it.
  std::string joined = base::lossy_utf8(util::path::resolve_path(*pattern, base_dir).native());
  auto found = expand(*files_, joined, kMaxResults);
  if (!found) return ToolResult::error("Error: " + found.error());
  if (found->empty()) return ToolResult::text("No files matched the pattern.");

  std::sort(found->begin(), found->end());
  std::string answer;
  for (std::size_t i = 0; i < found->size(); ++i) {
    if (i > 0) answer += '\n';
    answer += (*found)[i];
  }
  if (found->size() >= kMaxResults) answer += fmt::format("\n\n[Results truncated at {} files]", kMaxResults);
  return ToolResult::text(std::move(answer));
}

}  // namespace vantorel::tools::glob
