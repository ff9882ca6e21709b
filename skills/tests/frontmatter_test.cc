/*
 * Checks how a file's text is split into frontmatter keys and content, and how a raw value becomes
 * a bool, an integer or a string. Both tests run tables of cases. The value table goes through
 * parse_frontmatter_value directly and then through parse_frontmatter, so the two entry points
 * must agree on every value.
 */
#include "skills/loader/frontmatter.h"

#include <gtest/gtest.h>

namespace vantorel::skills::loader {
namespace {

using Keys = std::map<std::string, FrontmatterValue, std::less<>>;

TEST(ParseFrontmatter, SplitsBlockAndContent) {
  struct Case {
    const char* label;
    std::string text;
    std::string content;
    Keys keys;
  };
  // Without a block that opens at the first byte and is closed, the text comes back untouched with
  // no keys; after a block, the content is trimmed. In the empty-block case the second hyphen line
  // does not close: it has no colon and vanishes, and the third closes. A closing line needs just
  // three hyphens, so "----- tail" leaves "-- tail" as content.
  const Case cases[] = {
      {"closing line at the very end", "---\nname: a\n---", "", {{"name", "a"}}},
      {"content trimmed", "---\nname: a\n---\n\n  Body\n\n", "Body", {{"name", "a"}}},
      {"no frontmatter keeps every byte", "  Body\n---\nname: a\n---\n ", "  Body\n---\nname: a\n---\n ", {}},
      {"byte-order mark first", "\xEF\xBB\xBF---\nname: a\n---\nBody", "\xEF\xBB\xBF---\nname: a\n---\nBody", {}},
      {"blank line first", "\n---\nname: a\n---\nBody", "\n---\nname: a\n---\nBody", {}},
      {"never closed", "---\nname: a\nBody\n", "---\nname: a\nBody\n", {}},
      {"empty block is closed by the next hyphen line", "---\n---\nname: x\n---\nbody", "body", {{"name", "x"}}},
      {"empty block and nothing after", "---\n---\nBody", "---\n---\nBody", {}},
      {"closing line goes on", "---\nname: a\n----- tail\nBody", "-- tail\nBody", {{"name", "a"}}},
      {"carriage return after the closing line", "---\nk: v\n---\r\n\r\nB \r\n", "B", {{"k", "v"}}},
      {"carriage returns", "---\r\nname: a\r\ndescription: d\r\n---\r\nBody\r\n", "Body",
       {{"name", "a"}, {"description", "d"}}},
      {"nested lines flatten, lines without colon vanish",
       "---\nmeta:\n  nested: x\n- item: y\nplain line\nurl: http://h:1\n---\n",
       "",
       {{"meta", ""}, {"nested", "x"}, {"- item", "y"}, {"url", "http://h:1"}}},
      {"last repeat wins", "---\nk: 1\nk: two\n---\n", "", {{"k", "two"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ParsedFile parsed = parse_frontmatter(c.text);
    EXPECT_EQ(parsed.content, c.content);
    // Compares whole maps, so a key too many fails just as a missing one does.
    EXPECT_EQ(parsed.keys, c.keys);
  }
}

TEST(ParseFrontmatter, ValueKinds) {
  struct Case {
    std::string value;
    FrontmatterValue expected;
  };
  // Only lowercase true and false are bools. Integers take one optional sign, are read as decimal
  // (007 is 7) and fall back to text once outside 64 bits. One pair of double quotes is removed,
  // and what it held stays text, so a quoted true is no bool.
  const Case cases[] = {
      {"", std::string()},
      {"true", true},
      {"false", false},
      {"True", std::string("True")},
      {"yes", std::string("yes")},
      {"42", std::int64_t{42}},
      {"-7", std::int64_t{-7}},
      {"+8", std::int64_t{8}},
      {"007", std::int64_t{7}},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::string("9223372036854775808")},
      {"+", std::string("+")},
      {"-", std::string("-")},
      {"+-1", std::string("+-1")},
      {"1.5", std::string("1.5")},
      {"1e3", std::string("1e3")},
      {"\"", std::string("\"")},
      {"\"\"", std::string()},
      {"\"Demo skill\"", std::string("Demo skill")},
      {"\"\"x\"\"", std::string("\"x\"")},
      {"\"true\"", std::string("true")},
      {"\"open", std::string("\"open")},
      {"'single'", std::string("'single'")},
      {"x \"y\"", std::string("x \"y\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_frontmatter_value(c.value), c.expected);
    // The same through a whole file, with white space around the value.
    ParsedFile parsed = parse_frontmatter("---\n k :  " + c.value + " \t\n---\n");
    // Stops the test here if the key is missing, because at() would throw.
    ASSERT_TRUE(parsed.keys.contains("k"));
    EXPECT_EQ(parsed.keys.at("k"), c.expected);
  }
}

}  // namespace
}  // namespace vantorel::skills::loader
