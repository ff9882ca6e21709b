#pragma once
// Where the running executable lives: the grep tool looks for a companion
// ripgrep ("rg") shipped beside it.

#include <filesystem>
#include <optional>

namespace vantorel::tools::grep {

// The folder of the running executable (base::executable_path); nullopt
// when the system cannot say or the path has no parent.
std::optional<std::filesystem::path> infer_bin_dir();

}  // namespace vantorel::tools::grep
