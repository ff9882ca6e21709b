#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/input_limits.h"
#include "base/json.h"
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
      R"({"id":"7"})",                        // no method
      R"({"id":"7","method":5})",             // method not a string
      R"({"id":"7","id":"8","method":"x"})",  // duplicate key
      R"({"method":"ping"} x)",               // trailing characters
      R"(["7"])",                             // too short
      R"(["7","ping",{},1])",                 // too long
      R"("ping")",                            // neither object nor array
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

// The id and the method are echoed in every answer of the request: one
// past its bound is refused, in either form and however it is spelled (an
// escaped name is as long as its text); one at the bound is taken.
TEST(RequestParse, AnIdOrMethodPastItsBoundIsRefusedBeforeItIsKept) {
  const std::string at(base::kMaxNameBytes, 'n');
  const std::string over = at + "n";
  std::string escaped_over;
  for (std::size_t i = 0; i <= base::kMaxNameBytes; ++i) escaped_over += "\\u006e";
  const std::string id_refused = base::too_large_text("the request's id", over.size(), base::kMaxNameBytes);
  const std::string method_refused = base::too_large_text("the method name", over.size(), base::kMaxNameBytes);
  struct Case {
    std::string line;
    std::string error;
  };
  const Case cases[] = {
      {base::dump(base::Json{{"id", over}, {"method", "ping"}}), id_refused},
      {base::dump(base::Json::array({over, "ping"})), id_refused},
      {R"({"id":")" + escaped_over + R"(","method":"ping"})", id_refused},
      {base::dump(base::Json{{"id", "1"}, {"method", over}}), method_refused},
      {base::dump(base::Json::array({"1", over, base::Json::object()})), method_refused},
      {R"({"method":")" + escaped_over + R"("})", method_refused},
  };
  for (const Case& c : cases) {
    auto r = Request::parse(c.line);
    ASSERT_FALSE(r.has_value()) << c.line.substr(0, 40);
    EXPECT_EQ(r.error(), c.error);
    auto owned = Request::parse_owned(c.line);
    ASSERT_FALSE(owned.has_value());
    EXPECT_EQ(owned.error().text, c.error);
  }
  auto taken = Request::parse(base::dump(base::Json{{"id", at}, {"method", at}}));
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->id, at);
  EXPECT_EQ(taken->method, at);
}

// A line the request keeps is read as the same line trimmed: the same
// request, params and error texts, wherever white space (a carriage return,
// an ideographic space) stands around it.
TEST(RequestParse, AKeptLineReadsAsTheTrimmedLine) {
  // Long lines keep their params as text until read; short ones are built
  // at once.
  const std::string pad(100 * 1024, 'p');
  const std::string lines[] = {
      R"({"id":"1","method":"a.b","params":{"k":[1,2],"pad":")" + pad + R"("}})",
      R"([null,"ping",[")" + pad + R"(",{"a":1}]])",
      R"({"id":"7","method":"x","params":null,"pad":")" + pad + R"("})",
      R"({"method":"m","params":{"pad":")" + pad + R"(","a":1,"a":2}})",
      R"({"id":"1","method":5,"pad":")" + pad + R"("})",
      R"({"id":"1","method":"a.b","params":{"k":[1,2],"s":"x\"y\\"}})",
      R"([null,"ping",[{"a":1},"\u00e9"]])",
      R"({"params":"text","method":"m","id":"2"})",
      R"({"id":"7","method":"x","params":null})",
      R"({"method":"m","params":{"a":1,"a":2}})",
      R"({"id":7,"method":"x"})",
      "nope",
  };
  for (const std::string& line : lines) {
    for (const std::string& around :
         {std::string(), std::string("\r"), std::string(" \t"), std::string("\xE3\x80\x80")}) {
      SCOPED_TRACE((around + line).substr(0, 80));
      auto kept = Request::parse_owned(around + line + around);
      auto read = Request::parse(line);
      ASSERT_EQ(kept.has_value(), read.has_value());
      if (!read) {
        EXPECT_EQ(kept.error().text, read.error());
        continue;
      }
      EXPECT_EQ(kept->id, read->id);
      EXPECT_EQ(kept->method, read->method);
      ASSERT_EQ(kept->params.has_value(), read->params.has_value());
      if (read->params) {
        EXPECT_EQ(base::dump(*kept->params), base::dump(*read->params));
        EXPECT_EQ(*read->params, base::parse_strict(line)->is_array() ? base::parse_strict(line)->at(2)
                                                                      : base::parse_strict(line)->at("params"));
      }
    }
  }
}

// Params read from a line are built once, on first use, however many
// copies of the request ask for them at once.
TEST(RequestParse, ParamsAreBuiltOnceForEveryCopyAndThread) {
  std::string items;
  for (int i = 0; i < 20000; ++i) items += (i == 0 ? "" : ",") + std::string(R"({"n":)") + std::to_string(i) + "}";
  auto request = Request::parse_owned(R"({"id":"1","method":"m","params":{"items":[)" + items + "]}}");
  ASSERT_TRUE(request);
  std::vector<Request> copies(8, *request);
  std::vector<const Json*> seen(copies.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = &*copies[i].params; });
  }
  for (auto& thread : threads) thread.join();
  for (const Json* value : seen) EXPECT_EQ(value, seen.front());
  ASSERT_EQ((*seen.front())["items"].size(), 20000u);
  EXPECT_EQ((*seen.front())["items"][19999]["n"], 19999);
  EXPECT_EQ(request->params->at("items").size(), 20000u);
}

// The id a line starts with, read from its first bytes whatever follows
// them: an object's first member named "id" (its key possibly escaped) or
// an array's first element, a whole string within the bound; every other
// start gives none.
TEST(RequestLeadingId, IsTheFirstMembersStringWhateverFollows) {
  const std::string at_bound(base::kMaxNameBytes, 'i');
  struct Case {
    std::string head;
    std::optional<std::string> id;
  } cases[] = {
      {R"({"id":"a")", "a"},
      {R"({"id":"a","method":)", "a"},
      {" \t\r{ \"id\" :\n \"a\" ,", "a"},
      {"\xE3\x80\x80{\"id\":\"a\"", "a"},
      {R"({"\u0069d":"a",)", "a"},
      {R"({"id":"\u00e9\"\\\/\n",)", "\xC3\xA9\"\\/\n"},
      {R"(["a",)", "a"},
      {R"([ "a" ])", "a"},
      {R"({"id":")" + at_bound + R"(",)", at_bound},
      {R"({"id":")" + at_bound + R"(i",)", std::nullopt},
      {R"({"id":"a)", std::nullopt},
      {R"({"id":"a\)", std::nullopt},
      {R"({"id":"a\")", std::nullopt},
      {R"({"id":null,)", std::nullopt},
      {R"({"id":7,)", std::nullopt},
      {R"({"id":["a"],)", std::nullopt},
      {R"({"method":"m","id":"a"})", std::nullopt},
      {R"({"idx":"a",)", std::nullopt},
      {R"({"id" "a",)", std::nullopt},
      {R"([null,"m"])", std::nullopt},
      {R"([["a"],"m"])", std::nullopt},
      {R"("id")", std::nullopt},
      {R"({"id":"bad \x"})", std::nullopt},
      {"", std::nullopt},
      {"nope", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 60));
    EXPECT_EQ(Request::leading_id(c.head), c.id);
  }
}

// A line that is no request carries the id it was read with: from anywhere
// in an object that parsed, from its start when it did not parse, never
// from a line whose id itself was refused.
TEST(RequestParse, AFaultCarriesTheIdReadBeforeIt) {
  const std::string over(base::kMaxNameBytes + 1, 'm');
  struct Case {
    std::string line;
    std::optional<std::string> id;
  } cases[] = {
      {R"({"id":"a","method":")" + over + R"("})", "a"},
      {R"({"method":")" + over + R"(","id":"a"})", "a"},
      {R"({"id":"a","method":5})", "a"},
      {R"({"id":"a"})", "a"},
      {R"({"params":{},"id":"a"})", "a"},
      {R"(["a"])", "a"},
      {R"(["a","m",{},1])", "a"},
      {R"(["a",5])", "a"},
      {R"({"id":"a","method":"m",})", "a"},
      {R"({"id":"a","method":"m","method":"n"})", "a"},
      {R"({"id":"a","method":"m)", "a"},
      {R"({"method":"m","id":"a",})", std::nullopt},
      {R"({"id":")" + over + R"(","method":"m"})", std::nullopt},
      {R"({"id":5,"method":"m"})", std::nullopt},
      {R"([5,"m"])", std::nullopt},
      {R"("a")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    auto read = Request::parse_owned(c.line);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().id, c.id);
    EXPECT_EQ(read.error().text, Request::parse(c.line).error());
  }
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
