#pragma once
// Where the running executable lives: the grep tool looks for a companion
// ripgrep ("rg") shipped beside it. One portable header; the platform's way
// of asking for the executable's path is in bin_dir_<platform>.cc.

#include <filesystem>
#include <optional>

namespace vantorel::tools::grep {

// The running executable's path, or nullopt when the system cannot say.
std::optional<std::filesystem::path> executable_path();

// executable_path() without its last component; nullopt when there is no
// path or it has no parent.
std::optional<std::filesystem::path> infer_bin_dir();

}  // namespace vantorel::tools::grep
