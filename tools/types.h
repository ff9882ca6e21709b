#pragma once
// The result of one tool call, in the form it crosses the stdio protocol in
// both directions (the host's "tool.respond" / "tool.update" results, the
// "tool.execute" answers) and the form every tool returns.
//
// Written form:
//   ToolResult  -> {"content":[...],"is_error":false}   ("is_error" always)
//   ToolContent -> {"text":"...","type":"text"}
//                  {"data":"...","media_type":"image/png","type":"image"}
// The keys of both records happen to be in ascending byte order, so the
// ordinary `base::Json` (which sorts keys) yields exactly the wire text:
// `base::dump(to_json(result))` is the compact form. Embedding the value in
// a larger `base::Json` keeps it.

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/record.h"

namespace vantorel::tools::types {

// One content block of a tool result, tagged by "type".
struct ToolContent {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Image {
    std::string data;        // the image, normally Base64
    std::string media_type;  // free text, e.g. "image/png"; not validated
    bool operator==(const Image&) const = default;
  };

  std::variant<Text, Image> value;

  static ToolContent text(std::string text);
  static ToolContent image(std::string data, std::string media_type);

  // The variant held, or null.
  const Text* as_text() const { return std::get_if<Text>(&value); }
  const Image* as_image() const { return std::get_if<Image>(&value); }

  bool operator==(const ToolContent&) const = default;
};

// The result of one tool call.
struct ToolResult {
  std::vector<ToolContent> content;
  bool is_error = false;

  // One text block, not an error.
  static ToolResult text(std::string text);
  // One text block, is_error true.
  static ToolResult error(std::string message);

  bool operator==(const ToolResult&) const = default;
};

base::Json to_json(const ToolContent& content);
base::Json to_json(const ToolResult& result);

// Readers. Unknown keys are ignored; the array form (members in declaration
// order, a tag first for ToolContent) is accepted. Errors carry the reader's
// text, e.g. "missing field `content`",
// "unknown variant `x`, expected `text` or `image`",
// "invalid type: unit value, expected a boolean".
std::expected<ToolResult, std::string> read_tool_result(const base::Json& json);
std::expected<ToolContent, std::string> read_tool_content(const base::Json& json);

// Hooks for the record reader, so other records can hold these as fields:
// `fields.required("result", &Params::result)`.
base::record::Result<ToolContent> read_value(const base::record::Input& in,
                                             base::record::As<ToolContent>);
base::record::Result<ToolResult> read_value(const base::record::Input& in,
                                            base::record::As<ToolResult>);

}  // namespace vantorel::tools::types
