#include "tools/web_fetch/html_text.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <memory>
#include <vector>

#include "base/regex_classes.h"
#include "base/text.h"
#include "tools/util/truncate.h"
#include "tools/web_search/text.h"

namespace vantorel::tools::web_fetch {

using util::truncate::format_size;

namespace {

using web_search::replace_matches;

// The replacement passes in order, each pattern compiled once with its
// classes read as Unicode classes.
struct Pass {
  std::unique_ptr<re2::RE2> re;
  std::string_view replacement;
};

Pass pass(std::string_view pattern, std::string_view replacement) {
  return {std::make_unique<re2::RE2>(base::widen_regex_classes(pattern)), replacement};
}

const std::vector<Pass>& passes() {
  static const std::vector<Pass> kPasses = [] {
    std::vector<Pass> list;
    for (std::string_view tag : {"script", "style", "noscript"}) {
      list.push_back(pass(fmt::format("(?is)<{}[^>]*>.*?</{}>", tag, tag), " "));
    }
    list.push_back(pass("(?s)<!--.*?-->", ""));
    list.push_back(pass(R"((?i)<\s*br\s*/?>)", "\n"));
    list.push_back(pass(R"((?i)</\s*(p|div|li|tr|h[1-6]|section|article)\s*>)", "\n"));
    list.push_back(pass("<[^>]+>", " "));
    return list;
  }();
  return kPasses;
}

}  // namespace

std::string html_to_text(std::string_view html) {
  std::string text(html);
  for (const auto& p : passes()) text = replace_matches(text, *p.re, p.replacement);
  text = web_search::decode_html_entities(text);

  std::string out;
  bool previous_empty = false;  // the first line counts as following text
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = web_search::normalize_line(std::string_view(text).substr(start, end - start));
    if (!line.empty() || !previous_empty) {
      if (start != 0) out.push_back('\n');
      out.append(line);
    }
    previous_empty = line.empty();
    start = end + 1;
  }
  return std::string(base::trim(out));
}

std::string truncate_text(std::string_view text, std::uint64_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = static_cast<std::size_t>(max_bytes);
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // Four fifths of the limit, computed without overflow for huge limits.
  const std::uint64_t line_floor = max_bytes / 5 * 4 + max_bytes % 5 * 4 / 5;
  if (cut > 0) {
    const std::size_t newline = text.rfind('\n', cut - 1);
    if (newline != std::string_view::npos && newline > line_floor) cut = newline;
  }
  std::string out(text.substr(0, cut));
  out.append(fmt::format("\n\n[Truncated: showing {} of {}]", format_size(cut), format_size(text.size())));
  return out;
}

}  // namespace vantorel::tools::web_fetch
