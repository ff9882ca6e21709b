#include "tools/util/path.h"

namespace vantorel::tools::util::path {

namespace fs = std::filesystem;

fs::path resolve_path(std::string_view path, const fs::path& base) {
  // fs::path's "/" is the platform join: an absolute right side replaces the
  // left, and one separator is added unless the left ends with one.
  return base / fs::path(path);
}

}  // namespace vantorel::tools::util::path
