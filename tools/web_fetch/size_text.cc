#include "tools/web_fetch/size_text.h"

#include <fmt/format.h>

namespace vantorel::tools::web_fetch {

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{}B", bytes);
  if (bytes < 1024 * 1024) return fmt::format("{}KB", bytes / 1024);
  return fmt::format("{:.1f}MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

}  // namespace vantorel::tools::web_fetch
