// The canonical JSON form of the conversation model. nlohmann::json keeps
// object keys in ascending byte order, which is the order every record is
// written in.

#include "ai/types.h"

namespace vantorel::ai::types {

namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Clang 16 does not deduce aggregate template arguments from the bases yet.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

Json text_block(const TextBlock& b) {
  Json j{{"text", b.text}, {"type", "text"}};
  if (b.signature) j["signature"] = *b.signature;
  return j;
}
Json image_block(const ImageBlock& b) { return Json{{"source", b.source}, {"type", "image"}}; }

}  // namespace

void to_json(Json& out, StopReason value) { out = std::string(to_string(value)); }
void to_json(Json& out, ImageMediaType value) { out = std::string(to_string(value)); }

void to_json(Json& out, const ImageSource& value) {
  out = Json::object();
  out["data"] = value.data;
  out["media_type"] = value.media_type;
  if (value.ref) out["ref"] = *value.ref;
  out["type"] = value.type;
}

void to_json(Json& out, const TokenUsage& value) {
  out = Json::object();
  if (value.cache_creation_input_tokens) out["cache_creation_input_tokens"] = *value.cache_creation_input_tokens;
  if (value.cache_read_input_tokens) out["cache_read_input_tokens"] = *value.cache_read_input_tokens;
  out["input_tokens"] = value.input_tokens;
  out["output_tokens"] = value.output_tokens;
}

void to_json(Json& out, const ToolSchema& value) {
  out = Json{{"description", value.description}, {"input_schema", value.input_schema}, {"name", value.name}};
}

void to_json(Json& out, const ToolResultBlock& value) {
  out = std::visit(
      Overloaded{[](const TextBlock& b) { return text_block(b); }, [](const ImageBlock& b) { return image_block(b); }},
      value.value);
}

void to_json(Json& out, const ToolResultContent& value) {
  std::visit([&out](const auto& v) { out = v; }, value.value);
}

void to_json(Json& out, const UserContentBlock& value) {
  out = std::visit(
      Overloaded{[](const TextBlock& b) { return text_block(b); }, [](const ImageBlock& b) { return image_block(b); },
                 [](const UserContentBlock::ToolResult& b) {
                   Json j = Json::object();
                   j["content"] = b.content;
                   if (b.is_error) j["is_error"] = true;
                   j["tool_use_id"] = b.tool_use_id;
                   j["type"] = "tool_result";
                   return j;
                 }},
      value.value);
}

void to_json(Json& out, const UserContent& value) {
  std::visit([&out](const auto& v) { out = v; }, value.value);
  // An empty block list is still a list.
  if (out.is_null()) out = Json::array();
}

void to_json(Json& out, const ContentBlock& value) {
  out = std::visit(
      Overloaded{[](const TextBlock& b) { return text_block(b); }, [](const ImageBlock& b) { return image_block(b); },
                 [](const ContentBlock::ToolUse& b) {
                   Json j{{"id", b.id}, {"input", b.input}, {"name", b.name}, {"type", "tool_use"}};
                   if (b.signature) j["signature"] = *b.signature;
                   return j;
                 },
                 [](const ContentBlock::Thinking& b) {
                   Json j{{"thinking", b.thinking}, {"type", "thinking"}};
                   if (b.signature) j["signature"] = *b.signature;
                   return j;
                 },
                 [](const ContentBlock::RedactedThinking& b) {
                   return Json{{"data", b.data}, {"type", "redacted_thinking"}};
                 }},
      value.value);
}

Json assistant_reply_json(const std::vector<ContentBlock>& content, const std::optional<StopReason>& stop_reason,
                          const std::optional<TokenUsage>& usage) {
  Json out = Json::object();
  out["content"] = content.empty() ? Json::array() : Json(content);
  out["stop_reason"] = stop_reason ? Json(*stop_reason) : Json(nullptr);
  if (usage) out["usage"] = *usage;
  return out;
}

void to_json(Json& out, const Message& value) {
  out = std::visit(Overloaded{[](const Message::User& m) {
                                Json j = Json::object();
                                j["content"] = m.content;
                                j["role"] = "user";
                                return j;
                              },
                              [](const Message::Assistant& m) {
                                Json j = assistant_reply_json(m.content, m.stop_reason, m.usage);
                                j["role"] = "assistant";
                                return j;
                              }},
                   value.value);
}

}  // namespace vantorel::ai::types
