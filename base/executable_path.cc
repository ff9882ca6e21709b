#include "base/executable_path.h"

namespace vantorel::base {

std::optional<std::filesystem::path> infer_bin_dir() {
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  std::filesystem::path dir = exe->parent_path();
  if (dir.empty()) return std::nullopt;
  return dir;
}

}  // namespace vantorel::base
