#pragma once
// Text routines of the web tools: character references, white space, tags
// in short HTML fragments, and regular-expression replacement with literal
// or computed replacement texts. Pure functions; safe from any thread.

#include <functional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace vantorel::tools::web_search {

// Resolves the references a page's text still holds: "&nbsp;" (a space),
// "&amp;", "&lt;", "&gt;", "&quot;", "&#39;", "&apos;", in that order over
// the whole text (so "&amp;lt;" ends as "<"), then decimal "&#NNN;" and
// hexadecimal "&#xHHH;" references. A numeric reference that is not a
// Unicode scalar value, does not fit 32 bits or is written with digits other
// than ASCII ones is removed. Other named references stay as they are.
std::string decode_html_entities(std::string_view text);

// The text's words joined by single spaces: no leading, trailing or repeated
// Unicode white space, no line feed.
std::string normalize_line(std::string_view text);

// Every tag replaced by one space, then references decoded; callers pass
// the result through normalize_line.
std::string clean_html_text(std::string_view html);

// Every non-overlapping match of `re`, left to right, replaced by what
// `replacement` gives for it (group 0 and the capture groups, in order).
// The replacement is inserted as it is and not searched again.
using MatchReplacer = std::function<std::string(const std::string_view* groups, int group_count)>;
std::string replace_matches(std::string_view text, const re2::RE2& re, const MatchReplacer& replacement);
// The same with one literal text for every match.
std::string replace_matches(std::string_view text, const re2::RE2& re, std::string_view literal);

}  // namespace vantorel::tools::web_search
