#pragma once
// How the built-in tools turn a path argument into a file-system path.

#include <filesystem>
#include <string_view>

namespace vantorel::tools::util::path {

// An absolute `path` as given; otherwise `base` joined with `path` (one "/"
// inserted unless `base` ends with one). Nothing else: no "~" expansion, no
// removal of "." or "..", no link resolution, no check that the result stays
// inside `base` or exists. This is no sandbox: consent comes from the
// permission policy, confinement from the execution guard.
std::filesystem::path resolve_path(std::string_view path, const std::filesystem::path& base);

}  // namespace vantorel::tools::util::path
