// Reading the conversation model from parsed JSON through the shared record
// reader, which supplies the lenient forms (positional arrays, numbered
// block tags, one-key enumeration objects) and the error texts.

#include "ai/types.h"

#include "base/record.h"

namespace vantorel::ai::types {

namespace record = base::record;
using record::As;
using record::Input;
using record::Result;

Result<StopReason> read_value(const Input& in, As<StopReason>) {
  // Built on the first call and reused by later ones; the language makes that first initialisation
  // thread-safe. The static tables of the other readers work the same way. The writer takes its
  // strings from to_string, so the spellings must agree for a written value to be read back.
  static const record::Enum<StopReason> kEnum({{"end_turn", StopReason::EndTurn},
                                               {"tool_use", StopReason::ToolUse},
                                               {"max_tokens", StopReason::MaxTokens},
                                               {"stop_sequence", StopReason::StopSequence}});
  return kEnum.read(in);
}

Result<ImageMediaType> read_value(const Input& in, As<ImageMediaType>) {
  // The strings are whole media types: "image/png" gives Png, while a bare "png" matches no entry.
  static const record::Enum<ImageMediaType> kEnum({{"image/jpeg", ImageMediaType::Jpeg},
                                                   {"image/png", ImageMediaType::Png},
                                                   {"image/gif", ImageMediaType::Gif},
                                                   {"image/webp", ImageMediaType::Webp}});
  return kEnum.read(in);
}

Result<ImageSource> read_value(const Input& in, As<ImageSource>) {
  // The order of these calls matters as well as the names: a positional array carries no keys, so
  // its values can only be told apart by place. The optional ref comes last, where leaving it out
  // shifts no other value.
  static const auto kFields = record::Fields<ImageSource>("ImageSource")
                                  .required("type", &ImageSource::type)
                                  .required("media_type", &ImageSource::media_type)
                                  .required("data", &ImageSource::data)
                                  .optional("ref", &ImageSource::ref);
  return kFields.read(in);
}

Result<ReasoningOrigin> read_value(const Input& in, As<ReasoningOrigin>) {
  // A missing "model" reads as the empty string, and the writer leaves out an empty model, so a
  // record written without the key reads back equal.
  static const auto kFields = record::Fields<ReasoningOrigin>("ReasoningOrigin")
                                  .required("kind", &ReasoningOrigin::kind)
                                  .required("endpoint", &ReasoningOrigin::endpoint)
                                  .required("member", &ReasoningOrigin::member)
                                  .defaulted("model", &ReasoningOrigin::model, "", record::Written::kUnlessDefault);
  return kFields.read(in);
}

Result<TokenUsage> read_value(const Input& in, As<TokenUsage>) {
  // An absent cache count stays unset, which is kept apart from a count of 0: the writer omits the
  // first and writes the second.
  static const auto kFields = record::Fields<TokenUsage>("TokenUsage")
                                  .required("input_tokens", &TokenUsage::input_tokens)
                                  .required("output_tokens", &TokenUsage::output_tokens)
                                  .optional("cache_creation_input_tokens", &TokenUsage::cache_creation_input_tokens)
                                  .optional("cache_read_input_tokens", &TokenUsage::cache_read_input_tokens);
  return kFields.read(in);
}

Result<ToolSchema> read_value(const Input& in, As<ToolSchema>) {
  static const auto kFields = record::Fields<ToolSchema>("ToolSchema")
                                  .required("name", &ToolSchema::name)
                                  .required("description", &ToolSchema::description)
                                  .required("input_schema", &ToolSchema::input_schema);
  return kFields.read(in);
}

namespace {

// The text and image variants, shared by the three block unions.
record::Fields<TextBlock> text_fields(const std::string& union_name) {
  // The union's name becomes part of the variant's name: "ToolResultBlock" gives
  // "ToolResultBlock::Text". TextBlock::signature is not listed, so blocks read through this
  // helper never have it set; ContentBlock builds its own text variant to add it.
  return record::Fields<TextBlock>::variant(union_name + "::Text").required("text", &TextBlock::text);
}
record::Fields<ImageBlock> image_fields(const std::string& union_name) {
  return record::Fields<ImageBlock>::variant(union_name + "::Image").required("source", &ImageBlock::source);
}

}  // namespace

Result<ToolResultBlock> read_value(const Input& in, As<ToolResultBlock>) {
  // The "type" value picks the variant, whose fields are then read from the same object. The tags
  // must stay equal to the ones text_block and image_block write.
  static const auto kUnion = record::TaggedUnion<ToolResultBlock>("ToolResultBlock", "type")
                                 .variant("text", text_fields("ToolResultBlock"))
                                 .variant("image", image_fields("ToolResultBlock"));
  return kUnion.read(in);
}

Result<ToolResultContent> read_value(const Input& in, As<ToolResultContent>) {
  // There is no tag here, so the shape of the JSON decides: "ok" becomes the string, and
  // [{"type":"text","text":"ok"}] becomes a list of one block, read by the ToolResultBlock reader
  // above.
  static const auto kUnion = record::Untagged<ToolResultContent>("ToolResultContent")
                                 .alternative<std::string>()
                                 .alternative<std::vector<ToolResultBlock>>();
  return kUnion.read(in);
}

Result<UserContentBlock> read_value(const Input& in, As<UserContentBlock>) {
  using ToolResult = UserContentBlock::ToolResult;
  // A missing is_error reads as false. The writer depends on that, as it writes the flag only when
  // it is true.
  static const auto kUnion =
      record::TaggedUnion<UserContentBlock>("UserContentBlock", "type")
          .variant("text", text_fields("UserContentBlock"))
          .variant("image", image_fields("UserContentBlock"))
          .variant("tool_result", record::Fields<ToolResult>::variant("UserContentBlock::ToolResult")
                                      .required("tool_use_id", &ToolResult::tool_use_id)
                                      .required("content", &ToolResult::content)
                                      .defaulted("is_error", &ToolResult::is_error, false));
  return kUnion.read(in);
}

Result<UserContent> read_value(const Input& in, As<UserContent>) {
  static const auto kUnion = record::Untagged<UserContent>("UserContent")
                                 .alternative<std::string>()
                                 .alternative<std::vector<UserContentBlock>>();
  return kUnion.read(in);
}

Result<ContentBlock> read_value(const Input& in, As<ContentBlock>) {
  using ToolUse = ContentBlock::ToolUse;
  using Thinking = ContentBlock::Thinking;
  using RedactedThinking = ContentBlock::RedactedThinking;
  // This union spells out its text variant because only here does a text block carry a signature.
  // The fields defaulted to nullopt are the ones to_json leaves out when unset, so their absence
  // is normal input. Note that the key "reasoning_details" fills the member named details.
  static const auto kUnion =
      record::TaggedUnion<ContentBlock>("ContentBlock", "type")
          .variant("text",
                   record::Fields<TextBlock>::variant("ContentBlock::Text")
                       .required("text", &TextBlock::text)
                       .defaulted("signature", &TextBlock::signature, std::nullopt, record::Written::kUnlessDefault))
          .variant("image", image_fields("ContentBlock"))
          .variant(
              "tool_use",
              record::Fields<ToolUse>::variant("ContentBlock::ToolUse")
                  .required("id", &ToolUse::id)
                  .required("name", &ToolUse::name)
                  .required("input", &ToolUse::input)
                  .optional("signature", &ToolUse::signature)
                  .defaulted("extra_content", &ToolUse::extra_content, std::nullopt, record::Written::kUnlessDefault)
                  .defaulted("origin", &ToolUse::origin, std::nullopt, record::Written::kUnlessDefault))
          .variant(
              "thinking",
              record::Fields<Thinking>::variant("ContentBlock::Thinking")
                  .required("thinking", &Thinking::thinking)
                  // Older records have no signature, also in their positional form.
                  .defaulted("signature", &Thinking::signature, std::nullopt, record::Written::kUnlessDefault)
                  .defaulted("origin", &Thinking::origin, std::nullopt, record::Written::kUnlessDefault)
                  .defaulted("reasoning_details", &Thinking::details, std::nullopt, record::Written::kUnlessDefault))
          .variant("redacted_thinking",
                   record::Fields<RedactedThinking>::variant("ContentBlock::RedactedThinking")
                       .defaulted("data", &RedactedThinking::data, "")
                       .defaulted("origin", &RedactedThinking::origin, std::nullopt, record::Written::kUnlessDefault));
  return kUnion.read(in);
}

Result<Message> read_value(const Input& in, As<Message>) {
  using User = Message::User;
  using Assistant = Message::Assistant;
  // Messages are told apart by "role", while blocks use "type". The writer puts out an unset
  // stop_reason as null but drops an unset usage, so reading written messages back needs both a
  // null and a missing key to count as unset.
  static const auto kUnion =
      record::TaggedUnion<Message>("Message", "role")
          .variant("user", record::Fields<User>::variant("Message::User").required("content", &User::content))
          .variant("assistant", record::Fields<Assistant>::variant("Message::Assistant")
                                    .required("content", &Assistant::content)
                                    .optional("stop_reason", &Assistant::stop_reason)
                                    .optional("usage", &Assistant::usage));
  return kUnion.read(in);
}

namespace {

template <class T>
std::expected<T, std::string> read_top(const Json& value) {
  auto result = record::read<T>(value);
  // Only the text of the error goes on to the caller; whatever else the record error holds is
  // dropped here.
  if (!result) return std::unexpected(std::move(result.error().message));
  // The return type differs from the type of result, so the value is moved out explicitly; a plain
  // *result would copy a whole conversation.
  return std::move(*result);
}

}  // namespace

std::expected<Message, std::string> message_from_json(const Json& value) { return read_top<Message>(value); }

// The caller gets either the complete list or one error text, never the messages that were read
// before a fault.
std::expected<std::vector<Message>, std::string> messages_from_json(const Json& value) {
  return read_top<std::vector<Message>>(value);
}

std::expected<ToolSchema, std::string> tool_schema_from_json(const Json& value) { return read_top<ToolSchema>(value); }

}  // namespace vantorel::ai::types
