#include <gtest/gtest.h>

#include "base/json.h"

namespace vantorel::base {
namespace {

TEST(StrictJson, RejectsDuplicateKeysWithPosition) {
  auto dup = parse_strict(R"({"id":"7","id":"8","method":"x"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate key `id` at line 1 column 14");
  auto nested_ok = parse_strict(R"({"a":{"id":1},"id":2})");
  ASSERT_TRUE(nested_ok);
  auto nested_dup = parse_strict("{\"a\":\n {\"b\":1, \"b\":2}}");
  ASSERT_FALSE(nested_dup);
  EXPECT_EQ(nested_dup.error().line, 2u);
  auto bad = parse_strict("nope");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("line 1"), std::string::npos);
  auto trailing = parse_strict(R"({"a":1} x)");
  EXPECT_FALSE(trailing);
}

// Both parse paths refuse hostile nesting with an error instead of building
// a tree that later recursive copies would overflow the stack on, and never
// stop at a NUL byte with the rest of the line unread.
TEST(Json, BothParsePathsRefuseDeepNestingAndNulBytes) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  for (auto* reader : {&parse, &parse_strict}) {
    EXPECT_TRUE((*reader)(nested(kMaxJsonDepth, '[', ']')));
    for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{100000}}) {
      auto deep = (*reader)(nested(depth, '[', ']'));
      ASSERT_FALSE(deep);
      EXPECT_EQ(deep.error().message, "nesting deeper than 512 levels");
    }
    std::string objects;
    for (int i = 0; i < 20000; ++i) objects += "{\"a\":";
    objects += "1" + std::string(20000, '}');
    EXPECT_FALSE((*reader)(objects));
    auto nul = (*reader)(std::string("{\"id\":\"a\",\"method\":\"ping\"}\0{}", 29));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().message, "invalid NUL byte at line 1 column 27");
    EXPECT_FALSE((*reader)(std::string("\"a\0b\"", 5)));
  }
  auto last_wins = parse(R"({"a":1,"a":2})");
  ASSERT_TRUE(last_wins);
  EXPECT_EQ((*last_wins)["a"], 2);
}

TEST(Json, DumpIsCompactUnescapedAndNeverThrows) {
  Json v = {{"b", "é\n"}, {"a", 1}};
  EXPECT_EQ(dump(v), "{\"a\":1,\"b\":\"é\\n\"}");
  Json broken = std::string("\xff");
  EXPECT_EQ(dump(broken), "\"\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace vantorel::base
