// The executable's path on Linux: the kernel's link /proc/self/exe.
#if defined(__linux__)

#include <unistd.h>

#include <string>

#include "base/executable_path.h"

namespace vantorel::base {

std::optional<std::filesystem::path> executable_path() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buf);
}

}  // namespace vantorel::base

#endif
