#include "tools/policy/glob.h"

#include <string>
#include <vector>

#include "base/unicode_case.h"

namespace vantorel::tools::policy {

namespace {

std::vector<std::string_view> split_segments(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

// One segment: "*" matches any run of bytes, everything else itself. Both
// sides are UTF-8, so byte-wise comparison is code-point-wise comparison.
bool segment_matches(std::string_view pattern, std::string_view text, bool escapes) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    const bool escaped = escapes && p + 1 < pattern.size() && pattern[p] == '\\';
    if (!escaped && p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_t = t;
    } else if (escaped && pattern[p + 1] == text[t]) {
      p += 2;
      ++t;
    } else if (!escaped && p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::string glob_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '*') out += '\\';
    out += c;
  }
  return out;
}

bool glob_matches(std::string_view pattern, std::string_view path, bool escapes) {
  const std::string lowered_pattern = base::unicode_lower(pattern);
  const std::string lowered_path = base::unicode_lower(path);
  const auto pat = split_segments(lowered_pattern);
  const auto segs = split_segments(lowered_path);

  // reach[j]: the first i pattern segments can match the first j path segments.
  std::vector<char> reach(segs.size() + 1, 0);
  reach[0] = 1;
  for (std::string_view p : pat) {
    std::vector<char> next(segs.size() + 1, 0);
    if (p == "**") {
      // Any number of whole segments, zero included.
      char any = 0;
      for (std::size_t j = 0; j <= segs.size(); ++j) {
        any = any || reach[j];
        next[j] = any;
      }
    } else {
      for (std::size_t j = 0; j < segs.size(); ++j) {
        if (reach[j] && segment_matches(p, segs[j], escapes)) next[j + 1] = 1;
      }
    }
    reach = std::move(next);
  }
  return reach[segs.size()] != 0;
}

}  // namespace vantorel::tools::policy
