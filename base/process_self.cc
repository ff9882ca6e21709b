// The running executable's path, as the system gives it; see process.h.

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/process.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#else
#include <unistd.h>
#endif

namespace vantorel::base {

#if defined(__APPLE__)

// The loader's _NSGetExecutablePath, made absolute and free of links.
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

#else

// The kernel's link /proc/self/exe.
std::optional<std::filesystem::path> executable_path() {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buf);
}

#endif

}  // namespace vantorel::base
