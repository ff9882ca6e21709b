#include <gtest/gtest.h>

#include "protocol/response.h"

namespace vantorel::protocol {
namespace {

TEST(ResponseLine, KeepsFieldOrderAndWritesIdNullWhenAbsent) {
  EXPECT_EQ(Response::ok(std::string("1"), "pong").to_line(), R"({"id":"1","result":"pong"})");
  EXPECT_EQ(Response::ok(std::nullopt, Json(nullptr)).to_line(), R"({"id":null,"result":null})");
  EXPECT_EQ(Response::ok(std::string("2"), Json{{"b", 1}, {"a", "ü\n"}}).to_line(),
            "{\"id\":\"2\",\"result\":{\"a\":\"ü\\n\",\"b\":1}}");
  EXPECT_EQ(Response::err(std::nullopt, kInvalidRequest, "missing params").to_line(),
            R"({"id":null,"error":{"code":-2,"message":"missing params"}})");
  EXPECT_EQ(Response::err(std::string("q\""), kUnknownMethod, "unknown method: ").to_line(),
            R"({"id":"q\"","error":{"code":-1,"message":"unknown method: "}})");
}

TEST(ResponseOk, AFailedConversionBecomesTheSerializeError) {
  struct Throws {
    operator Json() const { throw std::runtime_error("boom"); }
  };
  Response r = Response::ok(std::string("9"), Throws{});
  ASSERT_TRUE(r.is_error());
  EXPECT_FALSE(r.result.has_value());
  EXPECT_EQ(r.to_line(), R"({"id":"9","error":{"code":-3,"message":"failed to serialize response result: boom"}})");
}

}  // namespace
}  // namespace vantorel::protocol
