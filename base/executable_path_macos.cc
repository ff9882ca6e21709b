// The executable's path on macOS: the loader's _NSGetExecutablePath, made
// absolute and free of links by realpath.
#if defined(__APPLE__)

#include <mach-o/dyld.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/executable_path.h"

namespace vantorel::base {

std::optional<std::filesystem::path> executable_path() {
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (size == 0 || _NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  char resolved[PATH_MAX];
  if (::realpath(buf.c_str(), resolved) == nullptr) return std::filesystem::path(buf);
  return std::filesystem::path(resolved);
}

}  // namespace vantorel::base

#endif
