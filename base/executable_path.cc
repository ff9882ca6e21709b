/*
 * Finds the executable's directory: /opt/bin/tool gives /opt/bin, a bare "tool" gives nullopt.
 */
#include "base/executable_path.h"

namespace vantorel::base {

std::optional<std::filesystem::path> infer_bin_dir() {
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

}  // namespace vantorel::base
