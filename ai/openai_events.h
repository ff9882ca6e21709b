#pragma once
// The chunk records of a chat-completions stream: each server-sent event's
// data is one JSON object. Members not listed are ignored; a JSON null counts
// as absent for an optional member, while a null "choices" or "delta"
// (absent is fine) makes the chunk undecodable.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/record.h"

namespace vantorel::ai::providers::openai {

struct OpenAIFunctionDelta {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};

// One piece of a tool call. Some services leave "index" out (Mistral sends
// each call whole, Gemini's compatible endpoint numbers none): the call is
// then found by its id.
struct OpenAIToolCallDelta {
  std::optional<std::uint32_t> index;
  std::optional<std::string> id;
  std::optional<OpenAIFunctionDelta> function;
  // Gemini's {"google": {"thought_signature": ...}}, wanted back on the call.
  std::optional<base::Json> extra_content;
};

// A delta's "content": a text, or a list of typed parts (Mistral's reasoning
// models): "text" parts are text, "thinking" parts (a text or a list of text
// parts) are reasoning; parts of other types are skipped. In order; a plain
// text is one text piece.
struct OpenAIContentPiece {
  bool thinking = false;
  std::string text;
  friend bool operator==(const OpenAIContentPiece&, const OpenAIContentPiece&) = default;
};
struct OpenAIContent {
  std::vector<OpenAIContentPiece> pieces;
};

struct OpenAIDelta {
  std::optional<OpenAIContent> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::string> reasoning;
  std::optional<std::vector<OpenAIToolCallDelta>> tool_calls;
  // OpenRouter's structured reasoning: an array of entries, each a piece of
  // one entry of the reply's reasoning ("index" and "type" name it).
  std::optional<base::Json> reasoning_details;
};

// The whole-message form some servers send beside the delta; only its
// reasoning, a snapshot of all reasoning so far, is read.
struct OpenAIChoiceMessage {
  std::optional<std::string> reasoning;
  std::optional<std::string> reasoning_content;
};

struct OpenAIChoice {
  OpenAIDelta delta;  // absent: all members absent
  std::optional<OpenAIChoiceMessage> message;
  std::optional<std::string> finish_reason;
};

struct OpenAIUsage {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
};

struct OpenAIStreamChunk {
  std::vector<OpenAIChoice> choices;  // absent: empty
  std::optional<OpenAIUsage> usage;
  // An error the service reports inside the stream, e.g.
  // {"message": "...", "type": "server_error"} or {"code": 400, "message": "..."}.
  std::optional<base::Json> error;
};

namespace rec = base::record;
rec::Result<OpenAIFunctionDelta> read_value(const rec::Input& in, rec::As<OpenAIFunctionDelta>);
rec::Result<OpenAIContent> read_value(const rec::Input& in, rec::As<OpenAIContent>);
rec::Result<OpenAIToolCallDelta> read_value(const rec::Input& in, rec::As<OpenAIToolCallDelta>);
rec::Result<OpenAIDelta> read_value(const rec::Input& in, rec::As<OpenAIDelta>);
rec::Result<OpenAIChoiceMessage> read_value(const rec::Input& in, rec::As<OpenAIChoiceMessage>);
rec::Result<OpenAIChoice> read_value(const rec::Input& in, rec::As<OpenAIChoice>);
rec::Result<OpenAIUsage> read_value(const rec::Input& in, rec::As<OpenAIUsage>);
rec::Result<OpenAIStreamChunk> read_value(const rec::Input& in, rec::As<OpenAIStreamChunk>);

// Parses and reads one payload's data text; the error is the reader's
// message, e.g. "missing field `index`".
std::expected<OpenAIStreamChunk, std::string> decode_chunk(std::string_view data);

}  // namespace vantorel::ai::providers::openai
