#pragma once
// The time resolver: turns a short English or Chinese text into a target
// date and time relative to a reference date-time. It never fails: what it
// cannot resolve is answered unmatched, still carrying the reference.

#include <cstddef>
#include <string_view>

#include "temporal/datetime.h"
#include "temporal/parser.h"
#include "temporal/resolution.h"

namespace vantorel::temporal {

// The longest text "temporal.resolve" hands to the resolver, in bytes: far
// beyond what a person types as a time, so that a request stays quick
// whatever it holds.
inline constexpr std::size_t kMaxTextBytes = 4096;

// Trims Unicode white space from both ends and turns every ideographic space
// inside into an ASCII space.
std::string normalize_query_text(std::string_view text);

// The language of a normalised text when no hint is given.
TemporalLanguage detect_language(std::string_view normalized_text);

// `language` is the caller's hint; Unknown asks for detection. The parser is
// the natural-language one unless a caller brings its own.
TemporalResolution resolve_temporal(std::string_view text, const FixedOffsetDateTime& reference,
                                    std::string_view timezone, TemporalLanguage language);
TemporalResolution resolve_temporal(std::string_view text, const FixedOffsetDateTime& reference,
                                    std::string_view timezone, TemporalLanguage language, const DateParser& parser);

}  // namespace vantorel::temporal
