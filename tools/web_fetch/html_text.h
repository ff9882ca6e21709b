#pragma once
// Fetched pages as plain text: HTML to readable lines without a parser, and
// a byte budget for what goes back to the model. Pure functions; safe from
// any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::tools::web_fetch {

// Scripts, styles, noscript blocks and comments go with their content; line
// breaks and the ends of paragraphs, divisions, list items, table rows,
// headings, sections and articles become line ends; every other tag becomes
// a space; character references are decoded. Then each line's white space
// is collapsed, runs of blank lines shrink to one, and the ends are trimmed.
std::string html_to_text(std::string_view html);

// `text` when it fits `max_bytes`; else its head cut on a character
// boundary at most `max_bytes` long (at the last line feed instead when that
// lies past four fifths of the limit), then "\n\n[Truncated: showing {} of
// {}]" with the kept and the full size.
std::string truncate_text(std::string_view text, std::uint64_t max_bytes);

}  // namespace vantorel::tools::web_fetch
