/*
 * Checks typed lookups of one member in a JSON object, where a wrong kind of value gives the same
 * answer as a missing key. The string and integer lookups answer nullopt, the boolean one false
 * and the untyped one a null pointer. Each test also passes something other than an object and
 * expects that same answer, not an exception.
 */
#include <limits>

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
  // An element equal to the key is not a member.
  EXPECT_EQ(string_member(Json::array({"a"}), "a"), std::nullopt);
  EXPECT_EQ(string_member(Json("a"), "a"), std::nullopt);
}

TEST(JsonMember, UnsignedOnlyFromNonNegativeIntegers) {
  Json params = Json::parse(
      R"({"zero":0,"five":5,"big":18446744073709551615,"neg":-3,"float":2.0,"frac":2.5,)"
      R"("exp":1e3,"huge":18446744073709551616,"text":"5","null":null})");
  EXPECT_EQ(unsigned_member(params, "zero"), 0u);
  EXPECT_EQ(unsigned_member(params, "five"), 5u);
  EXPECT_EQ(unsigned_member(params, "big"), 18446744073709551615ull);
  // The kind the parser gave the number decides, not its value: 2.0 and 1e3 are whole but read as
  // floating point, and so is 18446744073709551616, one past the unsigned 64-bit maximum.
  for (const char* absent : {"neg", "float", "frac", "exp", "huge", "text", "null", "missing"}) {
    EXPECT_EQ(unsigned_member(params, absent), std::nullopt) << absent;
  }
  EXPECT_EQ(unsigned_member(Json::array({1}), "0"), std::nullopt);
}

TEST(JsonMember, SignedOnlyFromIntegersThatFit64Bits) {
  Json params = Json::parse(
      R"({"zero":0,"neg":-3,"min":-9223372036854775808,"max":9223372036854775807,)"
      R"("above":9223372036854775808,"float":2.0,"negfloat":-2.0,"exp":1e3,"text":"5","null":null})");
  EXPECT_EQ(signed_member(params, "zero"), 0);
  EXPECT_EQ(signed_member(params, "neg"), -3);
  EXPECT_EQ(signed_member(params, "min"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(signed_member(params, "max"), std::numeric_limits<std::int64_t>::max());
  // 9223372036854775808 is one past the signed maximum; the parser keeps it as unsigned, so it
  // must be refused rather than wrapped to a negative.
  for (const char* absent : {"above", "float", "negfloat", "exp", "text", "null", "missing"}) {
    EXPECT_EQ(signed_member(params, absent), std::nullopt) << absent;
  }
  EXPECT_EQ(signed_member(Json::array({1}), "0"), std::nullopt);
}

TEST(JsonMember, TrueOnlyForJsonTrue) {
  Json params = Json::parse(R"({"t":true,"f":false,"s":"true","n":1,"z":null})");
  EXPECT_TRUE(true_member(params, "t"));
  for (const char* other : {"f", "s", "n", "z", "missing"}) EXPECT_FALSE(true_member(params, other)) << other;
  EXPECT_FALSE(true_member(Json(true), "t"));
}

TEST(JsonMember, AnyValueIncludingNull) {
  Json params = Json::parse(R"({"z":null,"a":[1]})");
  // Stops the test here on a null pointer, since the next line dereferences it. A non-null pointer
  // to a JSON null is what tells a present null from a missing key.
  ASSERT_NE(any_member(params, "z"), nullptr);
  EXPECT_TRUE(any_member(params, "z")->is_null());
  EXPECT_EQ(*any_member(params, "a"), Json::array({1}));
  EXPECT_EQ(any_member(params, "missing"), nullptr);
  EXPECT_EQ(any_member(Json("a"), "a"), nullptr);
}

}  // namespace
}  // namespace vantorel::base
