/*
 * Renders text as a double-quoted literal, byte by byte, so UTF-8 sequences pass through
 * unchanged.
 */
#include "base/debug_text.h"

#include <fmt/format.h>

namespace vantorel::base {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // A signed char would make bytes from 0x80 up negative and escape them as controls.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace vantorel::base
