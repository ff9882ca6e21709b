#include "agent/canonical_json.h"

#include <gtest/gtest.h>

namespace vantorel::agent {
namespace {

TEST(NormalizeJsonValue, MemberOrderDoesNotMatterNumbersKeepTheirKind) {
  const auto a = base::parse(R"({"b":[{"y":1,"x":2.5}],"a":null,"c":"s","d":-3,"e":true})");
  const auto b = base::parse(R"({"e":true,"d":-3,"c":"s","a":null,"b":[{"x":2.5,"y":1}]})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(base::dump(normalize_json_value(*a)), base::dump(normalize_json_value(*b)));
  EXPECT_EQ(base::dump(normalize_json_value(*a)), R"({"a":null,"b":[{"x":2.5,"y":1}],"c":"s","d":-3,"e":true})");

  // Array order is kept; an integer stays distinct from a float.
  EXPECT_NE(normalize_json_value(base::Json::array({1, 2})), normalize_json_value(base::Json::array({2, 1})));
  EXPECT_TRUE(normalize_json_value(base::Json(1)).is_number_integer());
  EXPECT_TRUE(normalize_json_value(base::Json(1.0)).is_number_float());
  // Keys in byte order: upper case before lower case, multi-byte last.
  EXPECT_EQ(base::dump(normalize_json_value(base::Json{{"é", 1}, {"b", 2}, {"B", 3}})), R"({"B":3,"b":2,"é":1})");
}

}  // namespace
}  // namespace vantorel::agent
