#include "tools/file/overwrite.h"

#include <cstring>

#include <fmt/format.h>

#include "base/text.h"
#include "tools/policy/path.h"

namespace vantorel::tools::file {

namespace fs = std::filesystem;

namespace {

// `path` is `dir` or below it, compared component by component, byte for byte.
bool is_within(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

std::expected<WriteTarget, std::string> resolve_write_target(const fs::path& path,
                                                             const std::optional<fs::path>& workspace) {
  const fs::path resolved = policy::path::resolve_links(path, fs::path("/"));
  fs::path root("/");
  if (workspace && !workspace->empty()) {
    const fs::path workspace_resolved = policy::path::resolve_links(*workspace, fs::path("/"));
    if (is_within(resolved, workspace_resolved)) {
      root = workspace_resolved;
    } else if (is_within(path.lexically_normal(), workspace->lexically_normal()) ||
               is_within(path.lexically_normal(), workspace_resolved)) {
      return std::unexpected(
          fmt::format("{} leads out of the workspace through a symbolic link", base::lossy_utf8(path.native())));
    }
  }
  fs::path relative = resolved.lexically_relative(root);
  if (relative.empty() || relative == "." || !relative.has_filename()) return std::unexpected(std::strerror(EISDIR));
  return WriteTarget{root, relative.parent_path(), relative.filename()};
}

std::expected<base::Fd, std::string> open_target_dir(const WriteTarget& target, bool create, base::FileSystem& fs) {
  auto dir = fs.open_dir_beneath(target.root, target.relative_dir, create);
  if (!dir) return std::unexpected(dir.error().message);
  return std::move(*dir);
}

std::expected<void, std::string> overwrite_file(const base::Fd& dir, const WriteTarget& target,
                                                std::string_view content, base::FileSystem& fs) {
  const fs::path shown = target.root / target.relative_dir / target.name;
  if (auto written = fs.overwrite_at(dir, target.name, content, 0666, shown); !written) {
    return std::unexpected(written.error().message);
  }
  return {};
}

}  // namespace vantorel::tools::file
