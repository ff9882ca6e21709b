#pragma once
// The bot's channel settings as the host sends them (camelCase keys) made
// complete and clean, and the field readers the gateway and inbound parsers
// share. Pure: no clock, no I/O, no failure.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "weixin/types.h"

namespace vantorel::weixin {

// Any JSON value to complete settings: a value that is no object gives the
// defaults; each key of an object is read on its own, and a missing key or a
// value of the wrong type gives that field's default. Keys not known are
// ignored.
WeixinConfig normalize_config_value(const Json& value);

// The string under `key`, trimmed of white space; "" when missing, not a
// string or blank.
std::string string_field(const Json& object, std::string_view key);

// The trimmed string under `key` when it is a string that is not blank.
std::optional<std::string> optional_string_field(const Json& object, std::string_view key);

// The trimmed string under `key` without its trailing "/"s, when it is a
// string that is not blank; else `fallback` unchanged. Blankness is judged
// before the slashes go, so "///" gives "".
std::string trimmed_url_field(const Json& object, std::string_view key, std::string_view fallback);

// A URL's text cleaned as trimmed_url_field cleans it: trimmed, trailing "/"
// removed; none when blank.
std::optional<std::string> clean_url(std::string_view text);

}  // namespace vantorel::weixin
