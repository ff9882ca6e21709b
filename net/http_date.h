#pragma once
// HTTP dates, and the delay a server asks for before a request is repeated.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "net/headers.h"

namespace vantorel::net {

// Parses an HTTP-date (IMF-fixdate, RFC 850 form or asctime form); none for
// any other text or a date that does not exist.
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text);

// The server's requested retry delay in milliseconds: "retry-after-ms"
// (a plain decimal count), else "retry-after" (seconds, or an HTTP-date not
// in the past, measured from `now`). None when neither is usable.
std::optional<std::uint64_t> extract_retry_after_ms(const HttpHeaders& headers,
                                                    std::chrono::system_clock::time_point now);

}  // namespace vantorel::net
