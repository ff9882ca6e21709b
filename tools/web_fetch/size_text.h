#pragma once
// Byte counts as the web tools write them in messages and answer headers.

#include <cstdint>
#include <string>

namespace vantorel::tools::web_fetch {

// "0B" .. "1023B", then whole kilobytes rounded down ("1KB" .. "1023KB"),
// then megabytes with one decimal ("1.0MB", "2.5MB").
std::string format_size(std::uint64_t bytes);

}  // namespace vantorel::tools::web_fetch
