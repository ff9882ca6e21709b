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

TEST(ResponseLine, IdsAndMessagesAreWrittenAsDumpWritesThem) {
  for (const std::string text :
       {"", "a\"b\\c", "\x01\x1f\x7f\t\n", "\xE4\xBD\xA0\xF0\x9F\x98\x80", "bad \xC3 byte", "\xFF"}) {
    EXPECT_EQ(Response::ok(text, 1).to_line(), "{\"id\":" + base::dump(Json(text)) + ",\"result\":1}");
    EXPECT_EQ(
        Response::err(text, kFailed, text).to_line(),
        "{\"id\":" + base::dump(Json(text)) + ",\"error\":{\"code\":-3,\"message\":" + base::dump(Json(text)) + "}}");
  }
}

TEST(ResponseLine, AWrittenResultGoesInAsItStandsAndLinesAppend) {
  const Response written = Response::ok_written(std::string("7"), R"({"a":[1,{"b":null}]})");
  EXPECT_FALSE(written.is_error());
  EXPECT_EQ(written.to_line(), R"({"id":"7","result":{"a":[1,{"b":null}]}})");
  std::string lines = "before\n";
  written.append_line(lines);
  lines += '\n';
  Response::err(std::nullopt, kInvalidRequest, "x").append_line(lines);
  EXPECT_EQ(lines, "before\n" + written.to_line() + "\n" + R"({"id":null,"error":{"code":-2,"message":"x"}})");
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
