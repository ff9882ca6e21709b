#pragma once
// Text written as a quoted literal for messages that show a value exactly as
// it was given, control characters included.

#include <string>
#include <string_view>

namespace vantorel::base {

// `text` between double quotes: quotation mark and backslash escaped, \n \r
// \t \0 as such, other control characters (and DEL) as \u{hex}; every other
// byte is kept as it is.
std::string debug_quoted(std::string_view text);

}  // namespace vantorel::base
