#pragma once
// The conversation model: messages of the user and of the assistant, their
// content blocks, token counts, stop reasons and tool declarations. Plain
// values shared by the whole system (provider clients, agent run, session
// store, host protocol); copying copies everything.
//
// JSON form (both directions):
//  - `to_json(...)` (ADL hooks for nlohmann, so `Json j = message;` and
//    `Json j = std::vector<Message>{...};` work) writes the one canonical
//    form: tagged unions as one object with "role"/"type", keys in ascending
//    byte order (nlohmann::json), stop_reason null when none, usage / cache
//    counts / ref / signature / origin / reasoning_details left out when
//    none, is_error only when true.
//    Never fails. This is the stored and host-facing form; what goes to a
//    provider is built by its client from the values.
//  - `message_from_json`, `messages_from_json`, `tool_schema_from_json` read
//    a parsed value leniently (unknown keys ignored, positional arrays,
//    numbered block tags) and fail with the reader's error text, e.g.
//    "missing field `content`".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record.h"

namespace vantorel::ai::types {

using Json = nlohmann::json;

// Why the model stopped. Written as "end_turn", "tool_use", "max_tokens",
// "stop_sequence".
enum class StopReason : std::uint8_t { EndTurn = 0, ToolUse = 1, MaxTokens = 2, StopSequence = 3 };
std::string_view to_string(StopReason reason);

// Image format. Written as "image/jpeg", "image/png", "image/gif", "image/webp"
// (compared exactly, case included).
enum class ImageMediaType : std::uint8_t { Jpeg = 0, Png = 1, Gif = 2, Webp = 3 };
// The plain text of the type, e.g. "image/png".
std::string_view to_string(ImageMediaType media_type);

// Strict equality of JSON values for record comparison: a non-negative
// integer, a negative integer and a float are distinct number classes
// (1 != 1.0), whichever of nlohmann's integer storages holds the integer.
bool json_equal(const Json& a, const Json& b);

// One image. `type` names the encoding of `data` (the system writes
// "base64"); `ref` is the image-store reference when the image was saved.
struct ImageSource {
  std::string type;
  ImageMediaType media_type = ImageMediaType::Png;
  std::string data;
  std::optional<std::string> ref;

  friend bool operator==(const ImageSource&, const ImageSource&) = default;
};

// Token counts of one model reply.
struct TokenUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::optional<std::uint32_t> cache_creation_input_tokens;
  std::optional<std::uint32_t> cache_read_input_tokens;

  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// Declaration of one tool to a model.
struct ToolSchema {
  std::string name;
  std::string description;
  Json input_schema;  // a JSON Schema object

  friend bool operator==(const ToolSchema& a, const ToolSchema& b) {
    return a.name == b.name && a.description == b.description && json_equal(a.input_schema, b.input_schema);
  }
};

// Which service sent a reasoning text (or a call's extra content), and how:
// the provider kind's key ("openrouter", "openai-compatible", "anthropic",
// ...), the service's endpoint (the scheme, host and port of its base URL,
// no path, credentials or query), the member the reasoning came in
// ("reasoning" or "reasoning_content"; empty for the Anthropic format) and
// the model that wrote it: a service takes reasoning back only from the
// model that wrote it. Written as {"endpoint", "kind", "member", "model"},
// "model" left out when empty (origins recorded before the model was kept:
// their reasoning goes back to the service whatever the model, as it did).
struct ReasoningOrigin {
  std::string kind;
  std::string endpoint;
  std::string member;
  std::string model = {};
  friend bool operator==(const ReasoningOrigin&, const ReasoningOrigin&) = default;
};

// Block variants shared by the three block unions.
struct TextBlock {
  std::string text;
  // In an assistant message only: the provider's opaque signature of the
  // part that carried the text (Gemini's thoughtSignature on a text part),
  // handed back on that part in the next request.
  std::optional<std::string> signature = std::nullopt;
  friend bool operator==(const TextBlock&, const TextBlock&) = default;
};
struct ImageBlock {
  ImageSource source;
  friend bool operator==(const ImageBlock&, const ImageBlock&) = default;
};

// A block of a tool result's content; "type" "text" or "image".
struct ToolResultBlock {
  using Text = TextBlock;
  using Image = ImageBlock;
  std::variant<Text, Image> value;

  static ToolResultBlock text(std::string text) { return {Text{std::move(text), std::nullopt}}; }
  static ToolResultBlock image(ImageSource source) { return {Image{std::move(source)}}; }
  friend bool operator==(const ToolResultBlock&, const ToolResultBlock&) = default;
};

// The content of a tool_result block: a text (JSON string) or a list of
// blocks (JSON array).
struct ToolResultContent {
  std::variant<std::string, std::vector<ToolResultBlock>> value;

  // The text itself, or the texts of the text blocks joined by "\n"
  // (images contribute nothing; no text blocks gives "").
  std::string as_text() const;

  friend bool operator==(const ToolResultContent&, const ToolResultContent&) = default;
};

// A block of user content; "type" "text", "image" or "tool_result".
struct UserContentBlock {
  using Text = TextBlock;
  using Image = ImageBlock;
  struct ToolResult {
    std::string tool_use_id;  // id of the tool_use block it answers
    ToolResultContent content;
    bool is_error = false;
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
  };
  std::variant<Text, Image, ToolResult> value;

  static UserContentBlock text(std::string text) { return {Text{std::move(text), std::nullopt}}; }
  static UserContentBlock image(ImageSource source) { return {Image{std::move(source)}}; }
  static UserContentBlock tool_result(std::string tool_use_id, ToolResultContent content, bool is_error = false) {
    return {ToolResult{std::move(tool_use_id), std::move(content), is_error}};
  }
  friend bool operator==(const UserContentBlock&, const UserContentBlock&) = default;
};

// The content of a user message: a text (JSON string) or a list of blocks
// (JSON array, possibly empty).
struct UserContent {
  std::variant<std::string, std::vector<UserContentBlock>> value;
  friend bool operator==(const UserContent&, const UserContent&) = default;
};

// A block of an assistant message; "type" "text", "image", "tool_use",
// "thinking" or "redacted_thinking". Tool-use ids are unique within a
// conversation as the runtime makes them (see tool_ids.h for older ones).
struct ContentBlock {
  using Text = TextBlock;
  using Image = ImageBlock;
  struct ToolUse {
    std::string id;
    std::string name;
    Json input;  // the call's arguments, any JSON value
    // The provider's opaque signature of the reasoning behind the call
    // (Gemini's thoughtSignature), handed back with the call in the next
    // request; none when the provider sent none.
    std::optional<std::string> signature = std::nullopt;
    // A chat-completions service's "extra_content" of the call (Gemini's
    // thought signature), handed back on the call to the service and model
    // that sent it (`origin`) and to no other.
    std::optional<Json> extra_content = std::nullopt;  // a JSON object
    std::optional<ReasoningOrigin> origin = std::nullopt;
    // Why the call's arguments cannot be used (the output limit cut them,
    // they are not a JSON object), as the call's error result says; `input`
    // is then an empty object. Such a call is not run. Known only to the
    // run that got the reply: never written.
    std::optional<std::string> input_error = std::nullopt;
    friend bool operator==(const ToolUse& a, const ToolUse& b) {
      return a.id == b.id && a.name == b.name && json_equal(a.input, b.input) && a.signature == b.signature &&
             a.extra_content.has_value() == b.extra_content.has_value() &&
             (!a.extra_content || json_equal(*a.extra_content, *b.extra_content)) && a.origin == b.origin &&
             a.input_error == b.input_error;
    }
  };
  // Reasoning text and the provider's opaque signature of it, which the
  // provider wants back with the reasoning in the next request. Records
  // written before signatures were kept have none.
  //
  // Reasoning of a chat-completions service carries where it came from
  // (`origin`), since such a service takes reasoning back only as it sent
  // it and others refuse it; OpenRouter's also its "reasoning_details"
  // (`details`, the entries as the service sent them), which it wants back
  // on the same message. Records written before either was kept have none,
  // and their reasoning goes back to no chat-completions service.
  struct Thinking {
    std::string thinking;
    std::optional<std::string> signature = std::nullopt;
    std::optional<ReasoningOrigin> origin = std::nullopt;
    std::optional<Json> details = std::nullopt;  // a JSON array
    friend bool operator==(const Thinking& a, const Thinking& b) {
      return a.thinking == b.thinking && a.signature == b.signature && a.origin == b.origin &&
             a.details.has_value() == b.details.has_value() && (!a.details || json_equal(*a.details, *b.details));
    }
  };
  // Reasoning the service encrypted: opaque, and valid only where it was
  // made (`origin`: the endpoint and model that sent it), so it goes back
  // there and nowhere else.
  struct RedactedThinking {
    std::string data;  // opaque
    std::optional<ReasoningOrigin> origin = std::nullopt;
    friend bool operator==(const RedactedThinking&, const RedactedThinking&) = default;
  };
  std::variant<Text, Image, ToolUse, Thinking, RedactedThinking> value;

  static ContentBlock text(std::string text) { return {Text{std::move(text), std::nullopt}}; }
  static ContentBlock image(ImageSource source) { return {Image{std::move(source)}}; }
  static ContentBlock tool_use(std::string id, std::string name, Json input) {
    return {ToolUse{std::move(id), std::move(name), std::move(input)}};
  }
  static ContentBlock thinking(std::string thinking) {
    return {Thinking{std::move(thinking), std::nullopt, std::nullopt, std::nullopt}};
  }
  static ContentBlock redacted_thinking(std::string data) { return {RedactedThinking{std::move(data), std::nullopt}}; }
  friend bool operator==(const ContentBlock&, const ContentBlock&) = default;
};

// One message of a conversation; "role" "user" or "assistant".
struct Message {
  struct User {
    UserContent content;
    friend bool operator==(const User&, const User&) = default;
  };
  struct Assistant {
    std::vector<ContentBlock> content;
    std::optional<StopReason> stop_reason;
    std::optional<TokenUsage> usage;
    friend bool operator==(const Assistant&, const Assistant&) = default;
  };
  std::variant<User, Assistant> value;

  static Message user(std::string text) { return {User{UserContent{std::move(text)}}}; }
  static Message user(std::vector<UserContentBlock> blocks) { return {User{UserContent{std::move(blocks)}}}; }
  static Message assistant(std::vector<ContentBlock> content, std::optional<StopReason> stop_reason = {},
                           std::optional<TokenUsage> usage = {}) {
    return {Assistant{std::move(content), stop_reason, usage}};
  }
  bool is_user() const { return std::holds_alternative<User>(value); }
  friend bool operator==(const Message&, const Message&) = default;
};

// ---- Where opaque items came from ----
// Signed, encrypted or otherwise opaque items (a signature of reasoning or of
// a call, redacted reasoning, a call's extra content) are valid only where
// they were made. Whether an item made at `origin` goes back to the service
// of `kind` at `endpoint` for `model`: only to the endpoint and the model
// that made it (an origin recorded before the model was kept names the
// endpoint only).
bool made_by(const ReasoningOrigin& origin, std::string_view kind, std::string_view endpoint, std::string_view model);
// The maker of a block of `message`: the origin the block carries (`own`),
// else the first one another block of the message carries, since a message
// comes whole from one service and model; none when no block of it says
// (records kept before origins were).
std::optional<ReasoningOrigin> maker_of(const std::optional<ReasoningOrigin>& own, const Message::Assistant& message);

// ---- Writing (nlohmann ADL hooks; see the top of this file) ----
void to_json(Json& out, StopReason value);
void to_json(Json& out, ImageMediaType value);
void to_json(Json& out, const ImageSource& value);
void to_json(Json& out, const ReasoningOrigin& value);
void to_json(Json& out, const TokenUsage& value);
void to_json(Json& out, const ToolSchema& value);
void to_json(Json& out, const ToolResultBlock& value);
void to_json(Json& out, const ToolResultContent& value);
void to_json(Json& out, const UserContentBlock& value);
void to_json(Json& out, const UserContent& value);
void to_json(Json& out, const ContentBlock& value);
void to_json(Json& out, const Message& value);

// A finished reply without "role": {"content", "stop_reason" (null when
// none), "usage" (left out when none)} — the form of a reply forwarded on
// its own.
Json assistant_reply_json(const std::vector<ContentBlock>& content, const std::optional<StopReason>& stop_reason,
                          const std::optional<TokenUsage>& usage);
// The same reply streamed: appends to `out` the text base::dump writes for
// assistant_reply_json, byte for byte, without the tree. The text of text
// and thinking blocks, the bulk of a reply, is copied once, into room made
// at once for the whole reply and `reserve_after` bytes the caller appends
// after it (so that a line around the reply is allocated once).
void append_assistant_reply_json(std::string& out, const std::vector<ContentBlock>& content,
                                 const std::optional<StopReason>& stop_reason, const std::optional<TokenUsage>& usage,
                                 std::size_t reserve_after = 0);

// ---- Reading (lenient; the error is the reader's message text) ----
// Record-reader hooks, so that records of other components may hold these
// types as fields and read them with base::record::read.
base::record::Result<StopReason> read_value(const base::record::Input& in, base::record::As<StopReason>);
base::record::Result<ImageMediaType> read_value(const base::record::Input& in, base::record::As<ImageMediaType>);
base::record::Result<ImageSource> read_value(const base::record::Input& in, base::record::As<ImageSource>);
base::record::Result<ReasoningOrigin> read_value(const base::record::Input& in, base::record::As<ReasoningOrigin>);
base::record::Result<TokenUsage> read_value(const base::record::Input& in, base::record::As<TokenUsage>);
base::record::Result<ToolSchema> read_value(const base::record::Input& in, base::record::As<ToolSchema>);
base::record::Result<ToolResultBlock> read_value(const base::record::Input& in, base::record::As<ToolResultBlock>);
base::record::Result<ToolResultContent> read_value(const base::record::Input& in, base::record::As<ToolResultContent>);
base::record::Result<UserContentBlock> read_value(const base::record::Input& in, base::record::As<UserContentBlock>);
base::record::Result<UserContent> read_value(const base::record::Input& in, base::record::As<UserContent>);
base::record::Result<ContentBlock> read_value(const base::record::Input& in, base::record::As<ContentBlock>);
base::record::Result<Message> read_value(const base::record::Input& in, base::record::As<Message>);

// Top-level reading; the error is the message text, e.g. "missing field `content`".
std::expected<Message, std::string> message_from_json(const Json& value);
// A JSON array of messages; the first failing element's message is returned.
std::expected<std::vector<Message>, std::string> messages_from_json(const Json& value);
std::expected<ToolSchema, std::string> tool_schema_from_json(const Json& value);

}  // namespace vantorel::ai::types
