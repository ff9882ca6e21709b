#pragma once
// Writes the configuration file's TOML text. The layout (table order, blank
// lines, string styles, multi-line arrays, key quoting) is part of the file
// format that hosts and users see, so it is produced here rather than by a
// generic serialiser.

#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "config/types.h"

namespace vantorel::config {

// The configuration as a TOML text. Fails only when a value has no TOML form:
// a JSON null anywhere in a channel value ("unsupported unit type") or an
// integer above the signed 64-bit range ("out-of-range value for u64 type").
std::expected<std::string, std::string> config_to_toml(const types::AppConfig& config);

// The generic layout engine: `root` is an object whose members are written in
// their stored order. Objects become tables, non-empty arrays made only of
// objects become arrays of tables, everything else is a key line.
std::expected<std::string, std::string> write_toml_document(const base::OrderedJson& root);

// The plainest TOML string form of `text` that needs no escaping, falling back
// to the escaped basic form; exposed for tests.
std::string toml_string(std::string_view text);
// A key, bare when it can be, quoted otherwise.
std::string toml_key(std::string_view key);

}  // namespace vantorel::config
