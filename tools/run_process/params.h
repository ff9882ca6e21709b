#pragma once
// Readers of the process tools' "env" and "args" parameters, and the lookup
// of a virtual environment's site-packages directories.

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/json.h"
#include "tools/run_process/output.h"

namespace vantorel::tools::run_process {

inline constexpr std::string_view kEnvParamMessage = "Parameter env must be an object with string values";
inline constexpr std::string_view kArgsParamMessage = "Parameter args must be an array of strings";

// The pairs of an "env" object in key order; fails on any value that is not
// a string (and on a value that is not an object).
std::expected<EnvList, std::string> read_env_param(const base::Json& env);

// The strings of an "args" array in order, empty ones kept; fails on any
// element that is not a string (and on a value that is not an array).
std::expected<std::vector<std::string>, std::string> read_args_param(const base::Json& args);

// "Error: {field} contains a NUL byte" for the first of `fields` of
// `params` whose text holds a NUL byte: a string, a string of an array, or a
// key or string value of an object. A program's name, arguments,
// directory and environment reach the system as C strings, where a NUL
// byte would silently cut them short; such a call is refused before
// anything runs.
std::optional<std::string> nul_byte_error(const base::Json& params, std::initializer_list<std::string_view> fields);

// For each entry of the directory `lib` (listed through `files`), in listing
// order, its "site-packages" when that exists (links followed). A directory
// that cannot be listed gives none.
std::vector<std::filesystem::path> site_packages_dirs(base::FileSystem& files, const std::filesystem::path& lib);

}  // namespace vantorel::tools::run_process
