#include <gtest/gtest.h>

#include "protocol/request.h"

namespace vantorel::protocol {
namespace {

TEST(RequestParse, AcceptsTheObjectAndArrayForms) {
  struct Case {
    const char* line;
    std::optional<std::string> id;
    std::string method;
    std::optional<std::string> params;  // compact JSON of the params, if any
  };
  const Case cases[] = {
      {R"({"method":"ping"})", std::nullopt, "ping", std::nullopt},
      {R"({"id":null,"method":"ping"})", std::nullopt, "ping", std::nullopt},
      {R"({"id":"7","method":"x","params":null})", "7", "x", std::nullopt},
      {R"({"id":"7","method":"x","extra":1})", "7", "x", std::nullopt},
      {R"(  {"id":"1","method":"a.b","params":{"k":[1,2]}}  )", "1", "a.b", R"({"k":[1,2]})"},
      {R"({"id":"","method":"","params":3})", "", "", "3"},
      {R"(["7","ping"])", "7", "ping", std::nullopt},
      {R"([null,"ping",{"a":1}])", std::nullopt, "ping", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = Request::parse(c.line);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->id, c.id);
    EXPECT_EQ(r->method, c.method);
    ASSERT_EQ(r->params.has_value(), c.params.has_value());
    if (c.params) {
      EXPECT_EQ(base::dump(*r->params), *c.params);
    }
  }
}

TEST(RequestParse, RejectsLinesThatAreNotRequestsWithALocatedReason) {
  const char* cases[] = {
      R"({"id":7,"method":"x"})",             // numeric id
      R"({"id":"7"})",                         // no method
      R"({"id":"7","method":5})",              // method not a string
      R"({"id":"7","id":"8","method":"x"})",  // duplicate key
      R"({"method":"ping"} x)",                // trailing characters
      R"(["7"])",                              // too short
      R"(["7","ping",{},1])",                  // too long
      R"("ping")",                             // neither object nor array
      "nope",
      "",
  };
  for (const char* line : cases) {
    SCOPED_TRACE(line);
    auto r = Request::parse(line);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
  }
  EXPECT_EQ(Request::parse(R"({"id":"7"})").error(), "missing field `method` at line 1 column 10");
}

TEST(RequestParamString, ReadsOnlyStringMembersOfObjectParams) {
  auto r = Request::parse(R"({"method":"m","params":{"a":"x","b":1}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->param_string("a"), "x");
  EXPECT_EQ(r->param_string("b"), std::nullopt);
  EXPECT_EQ(r->param_string("c"), std::nullopt);
  auto array_params = Request::parse(R"({"method":"m","params":["x"]})");
  EXPECT_EQ(array_params->param_string("0"), std::nullopt);
}

}  // namespace
}  // namespace vantorel::protocol
