#include "base/regex_classes.h"

namespace vantorel::base {

namespace {

// Members of the White_Space property, written for a bracket class.
constexpr std::string_view kWhiteSpaceItems =
    "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";
constexpr std::string_view kWordItems = "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}";
constexpr std::string_view kDigitItems = "\\p{Nd}";

}  // namespace

std::string widen_regex_classes(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() * 2);
  bool in_class = false;
  const std::size_t n = pattern.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < n) {
      const char e = pattern[++i];
      if (e == 'Q') {
        // Quoted text is literal up to \E (or the end).
        const std::size_t end = pattern.find("\\E", i + 1);
        const std::size_t stop = end == std::string_view::npos ? n : end + 2;
        out.append("\\Q");
        out.append(pattern.substr(i + 1, stop - (i + 1)));
        i = stop - 1;
        continue;
      }
      if (!in_class) {
        if (e == 's') {
          out.append("[").append(kWhiteSpaceItems).append("]");
        } else if (e == 'S') {
          out.append("[^").append(kWhiteSpaceItems).append("]");
        } else if (e == 'w') {
          // Case folding never leads out of the word class (a letter folds
          // to a letter, a letter number to a letter number), so matching it
          // case-sensitively gives the same set under (?i) while sparing
          // RE2 the folding of every letter range at compile time, which
          // made up nearly all of a rule's compile time.
          out.append("(?-i:[").append(kWordItems).append("])");
        } else if (e == 'd') {
          out.append(kDigitItems);
        } else {
          out.push_back('\\');
          out.push_back(e);
        }
        continue;
      }
      if (e == 's' || e == 'd') {
        out.append(e == 's' ? kWhiteSpaceItems : kDigitItems);
        // RE2 reads "-" after a class escape as a literal; after the spliced
        // members it would start a range, so it is escaped.
        if (i + 2 < n && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
          out.append("\\-");
          ++i;
        }
      } else {
        out.push_back('\\');
        out.push_back(e);
      }
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out.push_back(c);
      // A "]" right after "[" or "[^" is a literal member.
      if (i + 1 < n && pattern[i + 1] == '^') out.push_back(pattern[++i]);
      if (i + 1 < n && pattern[i + 1] == ']') out.push_back(pattern[++i]);
      continue;
    }
    if (c == '[' && in_class && i + 1 < n && pattern[i + 1] == ':') {
      // A POSIX class inside a bracket class ends with ":]", not with "]".
      const std::size_t end = pattern.find(":]", i + 2);
      if (end != std::string_view::npos) {
        out.append(pattern.substr(i, end + 2 - i));
        i = end + 1;
        continue;
      }
    }
    if (c == ']' && in_class) in_class = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace vantorel::base
