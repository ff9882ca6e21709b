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

TEST(Json, DumpIsCompactUnescapedAndNeverThrows) {
  Json v = {{"b", "é\n"}, {"a", 1}};
  EXPECT_EQ(dump(v), "{\"a\":1,\"b\":\"é\\n\"}");
  Json broken = std::string("\xff");
  EXPECT_EQ(dump(broken), "\"\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace vantorel::base
