// The canonical JSON form of the conversation model. nlohmann::json keeps
// object keys in ascending byte order, which is the order every record is
// written in.

#include "ai/types.h"

#include "base/json.h"
#include "base/quote.h"

namespace vantorel::ai::types {

namespace {

// Joins several lambdas into one callable by inheriting from them all, so std::visit picks the
// lambda by the type of the alternative. An alternative that no lambda accepts is a compile error,
// which shows where a new block type still has to be written.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Clang 16 does not deduce aggregate template arguments from the bases yet.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Two-element lists that start with a string make nlohmann build an object, not an array. The
// signature key is added only when set, so a block without one has just "text" and "type".
Json text_block(const TextBlock& b) {
  Json j{{"text", b.text}, {"type", "text"}};
  if (b.signature) j["signature"] = *b.signature;
  return j;
}
Json image_block(const ImageBlock& b) { return Json{{"source", b.source}, {"type", "image"}}; }

// A text or thinking block as to_json writes it: {"signature":…,<key>:…,
// "type":<type>} (signature left out when none), from its text.
void append_text_block(std::string& out, std::string_view key, const std::string& text,
                       const std::optional<std::string>& signature, std::string_view type) {
  // The keys are written by hand in the byte order the tree would give: "signature", then "text"
  // or "thinking", then "type". A new key has to be put in its sorted place. Both key and type go
  // out unescaped, so pass only plain literals.
  out += '{';
  if (signature) {
    out += R"("signature":)";
    base::append_dumped_string(out, *signature);
    out += ',';
  }
  out += '"';
  out += key;
  out += R"(":)";
  base::append_dumped_string(out, text);
  out += R"(,"type":")";
  out += type;
  out += R"("})";
}

std::size_t text_block_size(const std::string& text, const std::optional<std::string>& signature) {
  // At least the keys, quotes, type and comma of the longest form, a
  // thinking block with a signature (45 bytes).
  constexpr std::size_t kFrame = 48;
  // The fixed part is sized for the longest form, so shorter ones reserve a little too much: a
  // text block without a signature has 23 bytes around its quoted text. The result only sizes the
  // buffer and does not affect the output.
  return kFrame + base::json_quoted_size(text) + (signature ? base::json_quoted_size(*signature) : 0);
}

}  // namespace

// Without an overload of its own, nlohmann would write an enumeration as its integer value, which
// the string tables of the readers do not list.
void to_json(Json& out, StopReason value) { out = std::string(to_string(value)); }
void to_json(Json& out, ImageMediaType value) { out = std::string(to_string(value)); }

void to_json(Json& out, const ImageSource& value) {
  out = Json::object();
  out["data"] = value.data;
  out["media_type"] = value.media_type;
  if (value.ref) out["ref"] = *value.ref;
  out["type"] = value.type;
}

void to_json(Json& out, const ReasoningOrigin& value) {
  out = Json{{"endpoint", value.endpoint}, {"kind", value.kind}, {"member", value.member}};
  // Left out when empty, since the reader fills in the empty string for a missing key.
  if (!value.model.empty()) out["model"] = value.model;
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
                   // Written only when true; the reader takes a missing flag as false.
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
                   if (b.extra_content) j["extra_content"] = *b.extra_content;
                   if (b.origin) j["origin"] = *b.origin;
                   return j;
                 },
                 [](const ContentBlock::Thinking& b) {
                   Json j{{"thinking", b.thinking}, {"type", "thinking"}};
                   if (b.signature) j["signature"] = *b.signature;
                   if (b.origin) j["origin"] = *b.origin;
                   if (b.details) j["reasoning_details"] = *b.details;
                   return j;
                 },
                 [](const ContentBlock::RedactedThinking& b) {
                   Json j{{"data", b.data}, {"type", "redacted_thinking"}};
                   if (b.origin) j["origin"] = *b.origin;
                   return j;
                 }},
      value.value);
}

Json assistant_reply_json(const std::vector<ContentBlock>& content, const std::optional<StopReason>& stop_reason,
                          const std::optional<TokenUsage>& usage) {
  Json out = Json::object();
  out["content"] = content.empty() ? Json::array() : Json(content);
  // An unset stop reason is written as null, so this key is present in each reply, while "usage"
  // appears only when known. append_assistant_reply_json keeps the same rule.
  out["stop_reason"] = stop_reason ? Json(*stop_reason) : Json(nullptr);
  if (usage) out["usage"] = *usage;
  return out;
}

// Appends the text that assistant_reply_json would give when dumped, but without copying the long
// texts into a tree. The two must change together. A first pass over the blocks adds up sizes and
// dumps the small ones; a second writes everything in order.
void append_assistant_reply_json(std::string& out, const std::vector<ContentBlock>& content,
                                 const std::optional<StopReason>& stop_reason, const std::optional<TokenUsage>& usage,
                                 std::size_t reserve_after) {
  // Blocks other than text and thinking are small: written through their
  // tree, first, so that the room for the whole reply is known. So is the
  // rare reasoning that keeps its service's origin or details.
  std::vector<std::string> others;
  // The 64 bytes cover the outer frame: {"content":[ takes 12, ],"stop_reason": takes 16 and the
  // closing brace 1, so 29 in all. reserve_after leaves room for what the caller appends next.
  std::size_t size = 64 + reserve_after;
  for (const auto& block : content) {
    if (const auto* text = std::get_if<ContentBlock::Text>(&block.value)) {
      size += text_block_size(text->text, text->signature);
    } else if (const auto* thinking = std::get_if<ContentBlock::Thinking>(&block.value);
               thinking != nullptr && !thinking->origin && !thinking->details) {
      size += text_block_size(thinking->thinking, thinking->signature);
    } else {
      others.push_back(base::dump(Json(block)));
      // One more byte for the comma between blocks.
      size += others.back().size() + 1;
    }
  }
  std::string tail = stop_reason ? base::dump(Json(*stop_reason)) : std::string("null");
  if (usage) {
    tail += R"(,"usage":)";
    base::append_dump(tail, Json(*usage));
  }
  // reserve takes a total capacity, so the text already in out has to be counted too.
  out.reserve(out.size() + size + tail.size());

  out += R"({"content":[)";
  std::size_t next_other = 0;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (i > 0) out += ',';
    const auto& value = content[i].value;
    if (const auto* text = std::get_if<ContentBlock::Text>(&value)) {
      append_text_block(out, "text", text->text, text->signature, "text");
    } else if (const auto* thinking = std::get_if<ContentBlock::Thinking>(&value);
               thinking != nullptr && !thinking->origin && !thinking->details) {
      append_text_block(out, "thinking", thinking->thinking, thinking->signature, "thinking");
    } else {
      // The dumps were stored in block order, so a running index finds them again: for text,
      // tool_use, text, image, others[0] is the tool_use and others[1] the image. This holds only
      // while both passes sort blocks by exactly the same conditions.
      out += others[next_other++];
    }
  }
  out += R"(],"stop_reason":)";
  out += tail;
  out += '}';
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
                                // Added last, yet it comes out between "content" and
                                // "stop_reason", because the object sorts its keys.
                                j["role"] = "assistant";
                                return j;
                              }},
                   value.value);
}

}  // namespace vantorel::ai::types
