#include "tools/file/overwrite.h"

namespace vantorel::tools::file {

std::expected<void, std::string> overwrite_file(const std::filesystem::path& path, std::string_view content,
                                                base::FileSystem& fs) {
  if (auto written = fs.overwrite(path, content, 0666); !written) return std::unexpected(written.error().message);
  return {};
}

}  // namespace vantorel::tools::file
