#pragma once
// "temporal.resolve": resolves a natural-language time expression against a
// reference wall-clock time in a named time zone.

#include <optional>
#include <string>

#include "base/record.h"
#include "core/router.h"
#include "temporal/resolution.h"

namespace vantorel::core::handler::temporal {

using vantorel::temporal::TemporalLanguage;

struct ResolveParams {
  std::string text;
  std::string reference_time;  // "%Y-%m-%dT%H:%M:%S", local time in `timezone`
  std::string timezone;        // an IANA zone name
  std::optional<std::string> locale_hint;
};

base::record::Result<ResolveParams> read_value(const base::record::Input& in, base::record::As<ResolveParams>);

// Exactly "en", "zh-Hans", "zh-Hant"; anything else (or nothing) is Unknown.
TemporalLanguage parse_locale_hint(const std::optional<std::string>& hint);

// Serves "temporal.resolve"; other "temporal." names answer -1.
Response handle(Request request, const RouterContext& context);

}  // namespace vantorel::core::handler::temporal
