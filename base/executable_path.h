#pragma once
// Where the running executable lives: the programs shipped beside it (the
// grep tool's ripgrep, the Python runtime's uv, Python and shim) are looked
// for there. One portable header; the platform's way of asking for the
// executable's path is in executable_path_<platform>.cc.

#include <filesystem>
#include <optional>

namespace vantorel::base {

// The running executable's path, or nullopt when the system cannot say.
std::optional<std::filesystem::path> executable_path();

// executable_path() without its last component; nullopt when there is no
// path or it has no parent.
std::optional<std::filesystem::path> infer_bin_dir();

}  // namespace vantorel::base
