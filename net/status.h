#pragma once
// The standard reason phrases of HTTP status codes, for texts that name a
// status the way a status line does ("502 Bad Gateway").

#include <string_view>

namespace vantorel::net {

// The registered reason phrase of `status` ("Not Found" for 404); "" for a
// code that has none.
std::string_view reason_phrase(int status);

}  // namespace vantorel::net
