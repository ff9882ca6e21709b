#include "tools/types.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace vantorel::tools::types {
namespace {

using base::Json;

TEST(ToolResult, WrittenWithContentThenIsErrorAndBlockKeysInByteOrder) {
  ToolResult result{{ToolContent::text("hi"), ToolContent::image("AAA", "image/png")}, false};
  EXPECT_EQ(base::dump(to_json(result)),
            R"({"content":[{"text":"hi","type":"text"},)"
            R"({"data":"AAA","media_type":"image/png","type":"image"}],"is_error":false})");
  EXPECT_EQ(base::dump(to_json(ToolResult::error("boom"))),
            R"({"content":[{"text":"boom","type":"text"}],"is_error":true})");
  // Embedded in a larger value the form is unchanged.
  Json outer = {{"result", to_json(ToolResult{})}};
  EXPECT_EQ(base::dump(outer), R"({"result":{"content":[],"is_error":false}})");
}

TEST(ToolResult, ReadsBackWhatItWrites) {
  ToolResult result{{ToolContent::image("d", "image/webp"), ToolContent::text("t")}, true};
  auto back = read_tool_result(to_json(result));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, result);
}

TEST(ToolResult, LenientForms) {
  // Unknown keys ignored, is_error absent gives false.
  auto plain = read_tool_result(
      Json::parse(R"({"content":[{"type":"text","text":"a","extra":1}],"more":true})"));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, ToolResult::text("a"));

  // Positional forms: the record's members in order, a block's tag first.
  auto positional = read_tool_result(Json::parse(R"([[["text","a"],["image","d","image/png"]],true])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(*positional,
            (ToolResult{{ToolContent::text("a"), ToolContent::image("d", "image/png")}, true}));

  auto short_form = read_tool_result(Json::parse(R"([[]])"));
  ASSERT_TRUE(short_form) << short_form.error();
  EXPECT_FALSE(short_form->is_error);
}

TEST(ToolResult, ReaderErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"content":[],"is_error":null})", "invalid type: unit value, expected a boolean"},
      {R"({"content":[],"is_error":"no"})", "invalid type: string \"no\", expected a boolean"},
      {R"({"is_error":false})", "missing field `content`"},
      {R"({"content":{}})", "invalid type: map, expected a sequence"},
      {R"("done")", "invalid type: string \"done\", expected struct ToolResult"},
      {R"([])", "invalid length 0, expected struct ToolResult with 2 elements"},
      {R"([[], false, 1])", "invalid length 3, expected fewer elements in array"},
      {R"({"content":[{"type":"x"}]})", "unknown variant `x`, expected `text` or `image`"},
      {R"({"content":[{"type":"Text","text":"a"}]})",
       "unknown variant `Text`, expected `text` or `image`"},
      {R"({"content":[{"text":"a"}]})", "missing field `type`"},
      {R"({"content":[{"type":0,"text":"a"}]})",
       "invalid type: integer `0`, expected variant identifier"},
      {R"({"content":[{"type":"text"}]})", "missing field `text`"},
      {R"({"content":[{"type":"image","data":"d"}]})", "missing field `media_type`"},
      {R"({"content":[{"type":"image","media_type":"image/png"}]})", "missing field `data`"},
      {R"({"content":[{"type":"text","text":5}]})", "invalid type: integer `5`, expected a string"},
      {R"({"content":["hi"]})",
       "invalid type: string \"hi\", expected internally tagged enum ToolContent"},
      {R"({"content":[["image","d"]]})",
       "invalid length 1, expected struct variant ToolContent::Image with 2 elements"},
  };
  for (const auto& [json, message] : cases) {
    auto result = read_tool_result(Json::parse(json));
    ASSERT_FALSE(result) << json;
    EXPECT_EQ(result.error(), message) << json;
  }
}

// Another record holding a ToolResult as a field reads it through the hook.
struct Respond {
  std::string id;
  ToolResult result;
};

base::record::Result<Respond> read_value(const base::record::Input& in,
                                         base::record::As<Respond>) {
  static const auto kFields = base::record::Fields<Respond>("Respond")
                                  .required("id", &Respond::id)
                                  .required("result", &Respond::result);
  return kFields.read(in);
}

TEST(ToolResult, NestsInOtherRecords) {
  auto ok = base::record::read<Respond>(
      Json::parse(R"({"id":"r1","result":{"content":[{"type":"text","text":"x"}]}})"));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->result, ToolResult::text("x"));

  auto bad = base::record::read<Respond>(Json::parse(R"({"id":"r1","result":{"content":[],"is_error":null}})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: unit value, expected a boolean");
}

}  // namespace
}  // namespace vantorel::tools::types
