/*
 * Turns the JSON text of one stream event into an OpenAIStreamChunk. decode_chunk parses the text
 * and starts the read; the read_value overloads describe the nested records, from chunk to choice
 * to delta to tool call, mostly as tables pairing a member name with a field. Content is read by
 * hand instead, because it may be a text or a list of parts. Nothing is carried from one chunk to
 * the next, so joining the deltas is left to the caller.
 */
#include "ai/openai_events.h"

#include "base/json.h"
#include "base/log.h"

namespace vantorel::ai::providers::openai {

rec::Result<OpenAIFunctionDelta> read_value(const rec::Input& in, rec::As<OpenAIFunctionDelta>) {
  // A function-local static is built once, on the first call, and C++ guards that first call
  // against concurrent ones; later reads share the constant table.
  static const auto kFields = rec::Fields<OpenAIFunctionDelta>("OpenAIFunctionDelta")
                                  .optional("name", &OpenAIFunctionDelta::name)
                                  .optional("arguments", &OpenAIFunctionDelta::arguments);
  return kFields.read(in);
}

rec::Result<OpenAIToolCallDelta> read_value(const rec::Input& in, rec::As<OpenAIToolCallDelta>) {
  // Optional keeps "not sent" apart from zero: {"index": 0} gives an index holding 0, a piece
  // without the member gives an empty one, so test presence before the number.
  static const auto kFields = rec::Fields<OpenAIToolCallDelta>("OpenAIToolCallDelta")
                                  .optional("index", &OpenAIToolCallDelta::index)
                                  .optional("id", &OpenAIToolCallDelta::id)
                                  .optional("function", &OpenAIToolCallDelta::function)
                                  .optional("extra_content", &OpenAIToolCallDelta::extra_content);
  return kFields.read(in);
}

namespace {

// The texts of a "thinking" part: a text, or text parts (others skipped).
void add_thinking(const base::Json& thinking, std::vector<OpenAIContentPiece>& pieces) {
  if (thinking.is_string()) {
    pieces.push_back({true, thinking.get<std::string>()});
    return;
  }
  // Any other shape adds no piece and raises no error, so the rest of the content is still read.
  if (!thinking.is_array()) return;
  for (const auto& part : thinking) {
    if (!part.is_object()) continue;
    auto text = part.find("text");
    auto type = part.find("type");
    // A missing type counts as text: {"text": "a"} and {"type": "text", "text": "a"} both add "a",
    // while {"type": 5, "text": "a"} is skipped. The end() test must come first, since type is
    // dereferenced after it.
    const bool is_text = type == part.end() || (type->is_string() && type->get_ref<const std::string&>() == "text");
    if (is_text && text != part.end() && text->is_string()) pieces.push_back({true, text->get<std::string>()});
  }
}

}  // namespace

rec::Result<OpenAIContent> read_value(const rec::Input& in, rec::As<OpenAIContent>) {
  const base::Json& json = in.json();
  if (!json.is_array()) {
    // A text; anything else fails as a text does.
    auto text = rec::read_value(in, rec::As<std::string>{});
    if (!text) return std::unexpected(std::move(text.error()));
    // "Hi" becomes the single piece {false, "Hi"}; an empty text still gives one piece, with empty
    // text.
    return OpenAIContent{{{false, std::move(*text)}}};
  }
  OpenAIContent content;
  for (const auto& part : json) {
    // end() stands for "no type" here, so a part that is not an object ends up with an empty kind
    // and is skipped, not refused.
    const auto type = part.is_object() ? part.find("type") : part.end();
    const std::string kind =
        part.is_object() && type != part.end() && type->is_string() ? type->get<std::string>() : std::string();
    if (kind == "text") {
      auto text = part.find("text");
      // A text part without a string "text" gets no continue and falls through to the skip log
      // below.
      if (text != part.end() && text->is_string()) {
        content.pieces.push_back({false, text->get<std::string>()});
        continue;
      }
    } else if (kind == "thinking") {
      auto thinking = part.find("thinking");
      if (thinking != part.end()) {
        // Once "thinking" is present the part counts as handled, even when add_thinking finds
        // nothing usable in it; no skip is logged then.
        add_thinking(*thinking, content.pieces);
        continue;
      }
    }
    base::log::debug("ai::openai", "content part skipped", {{"type", kind}});
  }
  // An empty list, or one whose parts were all skipped, gives content that is present but has no
  // pieces.
  return content;
}

rec::Result<OpenAIDelta> read_value(const rec::Input& in, rec::As<OpenAIDelta>) {
  static const auto kFields = rec::Fields<OpenAIDelta>("OpenAIDelta")
                                  .optional("content", &OpenAIDelta::content)
                                  .optional("reasoning_content", &OpenAIDelta::reasoning_content)
                                  .optional("reasoning", &OpenAIDelta::reasoning)
                                  .optional("tool_calls", &OpenAIDelta::tool_calls)
                                  .optional("reasoning_details", &OpenAIDelta::reasoning_details);
  return kFields.read(in);
}

rec::Result<OpenAIChoiceMessage> read_value(const rec::Input& in, rec::As<OpenAIChoiceMessage>) {
  static const auto kFields = rec::Fields<OpenAIChoiceMessage>("OpenAIChoiceMessage")
                                  .optional("reasoning", &OpenAIChoiceMessage::reasoning)
                                  .optional("reasoning_content", &OpenAIChoiceMessage::reasoning_content);
  return kFields.read(in);
}

rec::Result<OpenAIChoice> read_value(const rec::Input& in, rec::As<OpenAIChoice>) {
  static const auto kFields = rec::Fields<OpenAIChoice>("OpenAIChoice")
                                  .defaulted("delta", &OpenAIChoice::delta, OpenAIDelta{})
                                  .optional("message", &OpenAIChoice::message)
                                  .optional("finish_reason", &OpenAIChoice::finish_reason);
  return kFields.read(in);
}

rec::Result<OpenAIUsage> read_value(const rec::Input& in, rec::As<OpenAIUsage>) {
  static const auto kFields = rec::Fields<OpenAIUsage>("OpenAIUsage")
                                  .optional("prompt_tokens", &OpenAIUsage::prompt_tokens)
                                  .optional("completion_tokens", &OpenAIUsage::completion_tokens);
  return kFields.read(in);
}

rec::Result<OpenAIStreamChunk> read_value(const rec::Input& in, rec::As<OpenAIStreamChunk>) {
  static const auto kFields = rec::Fields<OpenAIStreamChunk>("OpenAIStreamChunk")
                                  .defaulted("choices", &OpenAIStreamChunk::choices, {})
                                  .optional("usage", &OpenAIStreamChunk::usage)
                                  .optional("error", &OpenAIStreamChunk::error);
  return kFields.read(in);
}

// Bad JSON and a wrong record shape both come back as a bare message, so the caller cannot tell
// the two steps apart by type.
std::expected<OpenAIStreamChunk, std::string> decode_chunk(std::string_view data) {
  auto parsed = base::parse(data);
  if (!parsed) return std::unexpected(parsed.error().message);
  auto chunk = rec::read<OpenAIStreamChunk>(*parsed);
  if (!chunk) return std::unexpected(std::move(chunk.error().message));
  // *chunk is an lvalue, so without the move the whole chunk would be copied into the result.
  return std::move(*chunk);
}

}  // namespace vantorel::ai::providers::openai
