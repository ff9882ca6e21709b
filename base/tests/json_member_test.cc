#include <gtest/gtest.h>

#include "base/json_member.h"

namespace vantorel::base {
namespace {

TEST(JsonMember, StringOnlyFromAnObject) {
  Json params = Json::parse(R"({"a":"x","n":1,"z":null})");
  EXPECT_EQ(string_member(params, "a"), "x");
  EXPECT_EQ(string_member(params, "n"), std::nullopt);
  EXPECT_EQ(string_member(params, "z"), std::nullopt);
  EXPECT_EQ(string_member(params, "missing"), std::nullopt);
  EXPECT_EQ(string_member(Json::array({"a"}), "a"), std::nullopt);
  EXPECT_EQ(string_member(Json("a"), "a"), std::nullopt);
}

}  // namespace
}  // namespace vantorel::base
