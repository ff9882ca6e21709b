#include "base/regex_classes.h"

#include "base/text.h"

#include <re2/re2.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vantorel::base {
namespace {

std::unique_ptr<RE2> compile(const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(widen_regex_classes(pattern), options);
  EXPECT_TRUE(re->ok()) << pattern << " -> " << widen_regex_classes(pattern) << ": " << re->error();
  return re;
}

bool full(const std::string& pattern, const std::string& text) { return RE2::FullMatch(text, *compile(pattern)); }

constexpr const char* kNbsp = "\u00A0";
constexpr const char* kIdeographicSpace = "\u3000";
constexpr const char* kArabicIndicThree = "\u0663";
constexpr const char* kFullwidthSeven = "\uFF17";

TEST(WidenRegexClasses, ShorthandsTakeTheirUnicodeMeaning) {
  struct Case {
    std::string pattern;
    std::string text;
    bool matches;
  } cases[] = {
      // Outside a bracket class.
      {R"(a\sb)", std::string("a") + kNbsp + "b", true},
      {R"(a\sb)", std::string("a") + kIdeographicSpace + "b", true},
      {R"(a\sb)", "a\x0B" "b", true},
      {R"(a\Sb)", std::string("a") + kIdeographicSpace + "b", false},
      {R"(a\Sb)", "a\xE7\x95\x8C" "b", true},
      {R"(\w+)", "\xE7\x95\x8C\xC3\xA9x_1", true},
      {R"(\d+)", std::string("4") + kArabicIndicThree + kFullwidthSeven, true},
      {R"(\d)", "x", false},
      // Inside a bracket class.
      {R"([^\s,}]+)", std::string("ab") + kIdeographicSpace, false},
      {R"([^\s,}]+)", "ab", true},
      {R"([^\s>]+)", std::string("x") + kNbsp, false},
      {R"([\s,]+)", std::string(kNbsp) + "," + kIdeographicSpace, true},
      {R"([\d.]+)", std::string(kArabicIndicThree) + ".5", true},
      {R"([\s-x]+)", std::string(kIdeographicSpace) + "-x", true},  // "-" after \s stays literal
      {R"([\s-x]+)", "w", false},
      {R"([\s\S]+)", std::string("any\n") + kIdeographicSpace + "\xE7\x95\x8C", true},
      // Left alone.
      {R"(\W)", "\xC3\xA9", true},  // \W keeps its ASCII meaning
      {R"(\\s)", "\\s", true},      // an escaped backslash followed by "s"
      {R"(\Qa\sb\E)", "a\\sb", true},
      {R"([[:alpha:]\s]+)", std::string("ab") + kIdeographicSpace, true},
      {R"([]\s]+)", std::string("]") + kNbsp, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(full(c.pattern, c.text), c.matches) << c.pattern << " on " << c.text;
  }
}

TEST(WidenRegexClasses, WordBoundaryStaysAscii) {
  EXPECT_EQ(widen_regex_classes(R"(\bgit\b)"), R"(\bgit\b)");
  EXPECT_EQ(widen_regex_classes("plain [abc] text"), "plain [abc] text");
}

// The word class is matched case-sensitively even under (?i), which is only
// sound if case folding never leads into or out of it. Checked for every
// code point against the class compiled with RE2's own folding.
TEST(WidenRegexClasses, WordClassUnderCaseFoldingMatchesTheSameCodePoints) {
  RE2::Options options;
  options.set_log_errors(false);
  RE2 folded(R"((?i)[\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}])", options);
  RE2 widened("(?i)" + widen_regex_classes(R"(\w)"), options);
  ASSERT_TRUE(folded.ok() && widened.ok());
  int differences = 0;
  std::string text;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    text.clear();
    append_utf8(text, c);
    if (RE2::FullMatch(text, folded) != RE2::FullMatch(text, widened)) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
      if (++differences > 10) break;
    }
  }
}

}  // namespace
}  // namespace vantorel::base
