#include "tools/grep/bin_dir.h"

#include "base/process.h"

namespace vantorel::tools::grep {

std::optional<std::filesystem::path> infer_bin_dir() {
  auto exe = base::executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  std::filesystem::path dir = exe->parent_path();
  if (dir.empty()) return std::nullopt;
  return dir;
}

}  // namespace vantorel::tools::grep
