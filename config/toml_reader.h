#pragma once
// Reads the configuration file's TOML text. The parsed tree is turned into
// its JSON image and read with the same record readers as the protocol's JSON
// form, so both forms accept the same values with the same messages.

#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "config/types.h"

namespace vantorel::config {

// The JSON image of a TOML document: tables become objects, arrays arrays,
// strings, integers, floats and booleans themselves; dates and times their
// TOML text. Basic strings also accept the escapes \e and \xHH. The error is
// the located message below.
std::expected<base::Json, std::string> toml_to_json(std::string_view text);

// Parses a configuration text. The error reads
//   TOML parse error at line L, column C
//     |
//   L | <the offending line>
//     |     ^
//   <reason>
// with one-based L and C; the reason is the TOML reader's or the record
// reader's message ("missing field `type`", ...).
std::expected<types::AppConfig, std::string> parse_config_toml(std::string_view text);

}  // namespace vantorel::config
