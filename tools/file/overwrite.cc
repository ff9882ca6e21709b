#include "tools/file/overwrite.h"

#include <cstring>

#include "tools/policy/path.h"
#include "tools/util/path.h"

namespace vantorel::tools::file {

namespace fs = std::filesystem;

fs::path resolve_written_path(std::string_view file_path, const fs::path& cwd) {
  return policy::path::resolve_links(util::path::resolve_path(file_path, cwd), fs::path("/"));
}

base::Json resolve_file_path_argument(base::Json params, const fs::path& cwd) {
  if (!params.is_object()) return params;
  auto it = params.find("file_path");
  if (it == params.end() || !it->is_string()) return params;
  *it = resolve_written_path(it->get_ref<const std::string&>(), cwd).string();
  return params;
}

std::expected<WriteTarget, std::string> resolve_write_target(const fs::path& path) {
  const fs::path root("/");
  fs::path relative = path.lexically_normal().lexically_relative(root);
  if (relative.empty() || relative == "." || !relative.has_filename() || relative.filename() == "..") {
    return std::unexpected(std::strerror(EISDIR));
  }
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
