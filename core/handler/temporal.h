#pragma once
// "temporal.resolve": resolves a natural-language time expression against a
// reference wall-clock time in a named time zone.

#include <cstddef>
#include <optional>
#include <string>

#include "base/record.h"
#include "core/handler/context.h"
#include "core/handler/method_table.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"

namespace vantorel::core::handler {

// The parameters of "temporal.resolve".
struct TemporalResolveParams {
  std::string text;
  std::string reference_time;  // "%Y-%m-%dT%H:%M:%S", local time in `timezone`
  std::string timezone;        // an IANA zone name
  std::optional<std::string> locale_hint;
};

base::record::Result<TemporalResolveParams> read_value(const base::record::Input& in,
                                                       base::record::As<TemporalResolveParams>);

// Exactly "en", "zh-Hans", "zh-Hant"; anything else (or nothing) is Unknown.
temporal::TemporalLanguage parse_locale_hint(const std::optional<std::string>& hint);

// The longest text "temporal.resolve" takes, in bytes (the resolver's own
// bound).
inline constexpr std::size_t kMaxTemporalTextBytes = temporal::kMaxTextBytes;

// Serves "temporal.resolve"; other "temporal." names answer -1. A text longer
// than kMaxTemporalTextBytes answers -2 "invalid temporal.resolve params:
// text is longer than 4096 bytes".
Response handle_temporal(Request request, const RouterContext& context);
// The methods `handle_temporal` serves.
const MethodTable& temporal_methods();

}  // namespace vantorel::core::handler
