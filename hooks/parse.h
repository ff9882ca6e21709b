#pragma once
// Reading the text of a hooks file.

#include <expected>
#include <string>
#include <string_view>

#include "hooks/types.h"

namespace vantorel::hooks {

// Parses a whole hooks file strictly (one JSON value, no repeated keys) and
// reads it as a HooksFile. A single bad handler rejects the whole file. The
// error is the reader's message followed by " at line L column C", the
// position just past the offending value.
std::expected<HooksFile, std::string> parse_hooks_file(std::string_view text);

}  // namespace vantorel::hooks
