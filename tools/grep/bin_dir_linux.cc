// The executable's path on Linux: the kernel's link /proc/self/exe.
#if defined(__linux__)

#include <unistd.h>

#include <string>

#include "tools/grep/bin_dir.h"

namespace vantorel::tools::grep {

std::optional<std::filesystem::path> executable_path() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buf);
}

}  // namespace vantorel::tools::grep

#endif
