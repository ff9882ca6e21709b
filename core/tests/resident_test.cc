#include <gtest/gtest.h>


#include "core/handler/ocr.h"
#include "core/handler/python_runtime.h"
#include "core/handler/temporal.h"
#include "core/handler/tool.h"
#include "testing/requests.h"

namespace vantorel::core::handler {

namespace {

Request make(std::string method, std::optional<Json> params) { return testing::request(std::move(method), std::move(params)); }

const RouterContext kOneShot = RouterContext::one_shot();

std::string err(int code, const std::string& message) { return Response::err(std::string("1"), code, message).to_line(); }

TEST(ResidentMethods, AnswersAndErrorsOfEachFamily) {
  struct Case {
    std::function<Response()> call;
    std::string line;
  };
  auto req = [](const char* method, const char* params) {
    return make(method, params ? std::optional<Json>(Json::parse(params)) : std::nullopt);
  };
  auto tool_list = [&](const char* params) {
    return tool::handle(req("tool.list", params), kOneShot);
  };
  const Case cases[] = {
      {[&] { return tool_list(R"({"kind":"Static"})"); },
       err(-2, R"(invalid kind: "Static" (expected "static" | "deferred" | "all"))")},
      {[&] { return tool_list(R"({"kind":"a\"b\\"})"); },
       err(-2, R"(invalid kind: "a\"b\\" (expected "static" | "deferred" | "all"))")},
      {[&] { return tool_list(R"({"kind":5})"); }, R"({"id":"1","result":{"kind":"all","tools":[],"total":0}})"},
      {[&] { return tool_list(R"({"kind":"deferred"})"); },
       R"({"id":"1","result":{"kind":"deferred","tools":[],"total":0}})"},
      {[&] {
         return tool::handle(req("tool.update", "{}"), kOneShot);
       },
       err(-1, "unknown tool method: tool.update")},
      {[&] { return temporal::handle(req("temporal.x", "{}"), kOneShot); }, err(-1, "unknown temporal method: temporal.x")},
      {[&] { return temporal::handle(req("temporal.resolve", nullptr), kOneShot); }, err(-2, "missing params")},
      {[&] { return temporal::handle(req("temporal.resolve", R"({"text":"tomorrow"})"), kOneShot); },
       err(-2, "invalid temporal.resolve params")},
      {[&] {
         return temporal::handle(req("temporal.resolve",
                                     R"({"text":"x","reference_time":"2024-01-02T03:04:05","timezone":"Mars/Base"})"), kOneShot);
       },
       err(-2, "invalid timezone Mars/Base: failed to parse timezone")},
      {[&] { return ocr::handle(req("ocr.recognize", "{}"), kOneShot); }, err(-2, "missing params.path")},
      {[&] { return ocr::handle(req("ocr.recognize", nullptr), kOneShot); }, err(-2, "missing params.path")},
      {[&] { return ocr::handle(req("ocr.recognize", R"({"path":null})"), kOneShot); },
       err(-3, "OCR engine is not available in this build")},
      {[&] { return ocr::handle(req("ocr.", nullptr), kOneShot); }, err(-1, "unknown OCR method: ocr.")},
      {[&] { return python_runtime::handle(req("python-runtime.abandon", nullptr), kOneShot); },
       R"({"id":"1","result":{"ok":true}})"},
      {[&] { return python_runtime::handle(req("python-runtime.status", R"({"runtime_scope":"Workspace"})"), kOneShot); },
       R"({"id":"1","result":{"snapshot":null}})"},
      {[&] { return python_runtime::handle(req("python-runtime.prepare", "{}"), kOneShot); },
       err(-2, "managed Python runtime is not available in this build")},
      {[&] { return python_runtime::handle(req("python-runtime.x", "{}"), kOneShot); },
       err(-1, "unknown python-runtime method: python-runtime.x")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call().to_line(), c.line);
}

TEST(ResidentMethods, OcrParametersAndToolResults) {
  EXPECT_EQ(ocr::action_params(make("ocr.status", std::nullopt), "status"), Json({{"action", "status"}}));
  EXPECT_EQ(ocr::action_params(make("ocr.check", Json{{"cwd", "/tmp"}, {"action", "install"}, {"k", 1}}), "check"),
            Json({{"action", "check"}, {"k", 1}}));
  EXPECT_EQ(ocr::action_params(make("ocr.check", Json::array({1})), "check"), Json::array({1}));
  EXPECT_EQ(ocr::resolve_cwd(make("ocr.check", Json{{"cwd", "/tmp"}})), "/tmp");

  using tools::types::ToolContent;
  using tools::types::ToolResult;
  ToolResult two{{ToolContent::text("{\"a\":"), ToolContent::image("d", "image/png"), ToolContent::text("1}")}, false};
  EXPECT_EQ(ocr::tool_result_to_response("1", two).to_line(), R"({"id":"1","result":{"a":1}})");
  auto bad = ocr::tool_result_to_response("1", ToolResult::text("not json")).to_line();
  EXPECT_TRUE(bad.starts_with(R"({"id":"1","error":{"code":-3,"message":"failed to decode OCR response: )")) << bad;
}

TEST(ResidentMethods, TemporalResolutionCarriesTheReference) {
  auto r = temporal::handle(make("temporal.resolve", Json{{"text", " tomorrow "},
                                                         {"reference_time", "2024-03-01T09:05:00"},
                                                         {"timezone", "Europe/Berlin"},
                                                         {"locale_hint", "en"}}), kOneShot);
  ASSERT_FALSE(r.is_error()) << r.to_line();
  EXPECT_EQ((*r.result)["reference_date"], "2024-03-01");
  EXPECT_EQ((*r.result)["reference_time"], "09:05");
  EXPECT_EQ((*r.result)["reference_weekday"], "Friday");
  EXPECT_EQ((*r.result)["language"], "En");
  EXPECT_EQ((*r.result)["timezone"], "Europe/Berlin");
  EXPECT_EQ((*r.result)["matched"], true);
  EXPECT_EQ((*r.result)["scope"], "Relative");
  EXPECT_EQ((*r.result)["target_date"], "2024-03-02");

  auto bad = temporal::handle(
      make("temporal.resolve", Json{{"text", "x"}, {"reference_time", "2024-02-30T00:00:00"}, {"timezone", "UTC"}}),
      kOneShot);
  EXPECT_EQ(bad.to_line(), err(-2, "invalid datetime 2024-02-30T00:00:00: input is out of range"));
  EXPECT_EQ(temporal::parse_locale_hint("zh-Hant"), temporal::TemporalLanguage::ZhHant);
  EXPECT_EQ(temporal::parse_locale_hint("zh-CN"), temporal::TemporalLanguage::Unknown);
}

}  // namespace

}  // namespace vantorel::core::handler
