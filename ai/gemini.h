#pragma once
// The Gemini client (kind google): one call is one streaming POST to
// "{base}/v1beta/models/{model}:streamGenerateContent?alt=sse&key={key}".
// The key travels in the query string, as the API expects; the model and
// the key are percent-encoded there, and the key is kept out of every error
// text the stream yields. The conversation is converted into "contents";
// each chunk's parts become stream events; parts marked "thought" are
// reasoning. Gemini returns every function call whole and names no id, so
// the call ids ("gemini_call_" and a random part, unique across sessions)
// are made up here.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider.h"
#include "base/json.h"
#include "base/record.h"
#include "net/http_client.h"

namespace vantorel::ai::providers::google {

struct GeminiFunctionCall {
  std::string name;                       // required
  base::Json args = base::Json(nullptr);  // null when absent
};

struct GeminiPart {
  std::optional<std::string> text;
  std::optional<GeminiFunctionCall> function_call;  // "functionCall"
  bool thought = false;                             // the text is reasoning, not answer
  std::optional<std::string> thought_signature;     // "thoughtSignature"
};

struct GeminiContent {
  std::optional<std::vector<GeminiPart>> parts;
};

struct GeminiCandidate {
  std::optional<GeminiContent> content;
  std::optional<std::string> finish_reason;  // "finishReason"
};

struct GeminiUsage {
  std::optional<std::uint32_t> prompt_token_count;      // "promptTokenCount"
  std::optional<std::uint32_t> candidates_token_count;  // "candidatesTokenCount"
  std::optional<std::uint32_t> thoughts_token_count;    // "thoughtsTokenCount": output spent on reasoning
};

struct GeminiPromptFeedback {
  std::optional<std::string> block_reason;  // "blockReason": the prompt was refused
};

struct GeminiStreamChunk {
  std::optional<std::vector<GeminiCandidate>> candidates;
  std::optional<GeminiUsage> usage_metadata;            // "usageMetadata"
  std::optional<GeminiPromptFeedback> prompt_feedback;  // "promptFeedback"
  // An error the service reports inside a stream it had begun, e.g.
  // {"code": 503, "message": "...", "status": "UNAVAILABLE"}.
  std::optional<base::Json> error;
};

namespace rec = base::record;
rec::Result<GeminiFunctionCall> read_value(const rec::Input& in, rec::As<GeminiFunctionCall>);
rec::Result<GeminiPart> read_value(const rec::Input& in, rec::As<GeminiPart>);
rec::Result<GeminiContent> read_value(const rec::Input& in, rec::As<GeminiContent>);
rec::Result<GeminiCandidate> read_value(const rec::Input& in, rec::As<GeminiCandidate>);
rec::Result<GeminiUsage> read_value(const rec::Input& in, rec::As<GeminiUsage>);
rec::Result<GeminiPromptFeedback> read_value(const rec::Input& in, rec::As<GeminiPromptFeedback>);
rec::Result<GeminiStreamChunk> read_value(const rec::Input& in, rec::As<GeminiStreamChunk>);

// Parses and reads one payload's data text; the error is the reader's message.
std::expected<GeminiStreamChunk, std::string> decode_chunk(std::string_view data);

// What one stream gathers.
struct StreamState {
  // The endpoint (frame::service_endpoint) and model the reply comes from:
  // its reasoning, and its calls that carry a signature, are marked as
  // theirs. A state made without an endpoint marks nothing.
  std::string origin_endpoint;
  std::string origin_model;
  std::vector<types::ContentBlock> blocks;
  std::optional<std::string> finish_reason;
  types::TokenUsage usage;
  std::uint32_t tool_call_counter = 0;
  std::optional<std::string> block_reason;  // the prompt's, when the service refused it
  // Set once the service reported an error inside the stream: its Error
  // event was yielded and the call ends there.
  bool failed = false;
  // The bytes kept that no text, reasoning or tool-input event carries
  // (signatures; frame::Translator::opaque_bytes).
  std::size_t opaque_bytes = 0;

  std::vector<types::StreamEvent> process_chunk(const GeminiStreamChunk& chunk);
  void process_chunk(const GeminiStreamChunk& chunk, std::vector<types::StreamEvent>& out);
  // Stop reason max_tokens for "MAX_TOKENS", end_turn for any other reason,
  // none without one; never tool_use.
  types::AssistantMessage into_message() &&;
  // A refused prompt (promptFeedback.blockReason), a reply the service cut
  // off for a reason other than "STOP" or "MAX_TOKENS" (SAFETY, RECITATION,
  // MALFORMED_FUNCTION_CALL, ...) or an empty reply ends the call as a
  // StreamError naming the reason.
  std::optional<error::LlmError> final_error() const;
};

// A tool's JSON Schema reduced to what the service takes in function
// parameters: the members it knows, recursively; "const" becomes a
// one-value "enum"; a list of types becomes its first type other than
// "null", with "nullable" when "null" was listed.
base::Json parameters_schema(const base::Json& schema);
// Whether `schema` (a tool's JSON Schema) holds an object without declared
// properties, at its top or nested; such a tool is declared with
// "parametersJsonSchema", which takes any JSON Schema object.
bool has_object_without_properties(const base::Json& schema);
// The request body (keys in byte order when written) for `endpoint`
// (frame::service_endpoint). A function call, and a text part, goes back
// with the thoughtSignature it came with, when that was made by this
// endpoint and the options' model (types::maker_of; a signature kept before
// origins were goes back as it did): the service refuses one another model
// or key made. A function response is named after the call of its id in
// the model turn right before it.
base::Json build_request_body(const types::StreamOptions& options, std::string_view endpoint = {});
// The streaming URL for a call of `model`; the base is the settings' or the
// public endpoint, without trailing "/".
std::string stream_url(const provider::ProviderConfig& settings, std::string_view model);

class GoogleProvider final : public provider::Provider {
 public:
  // `clock` (whose wall time reads a refusal's HTTP-date delay) must
  // outlive every stream of the client.
  GoogleProvider(provider::ProviderConfig settings, std::shared_ptr<net::HttpClient> http, const base::Clock& clock)
      : settings_(std::move(settings)), http_(std::move(http)), clock_(&clock) {}

  provider::ProviderKind provider_type() const override { return provider::ProviderKind::Google; }
  provider::EventStream stream(types::StreamOptions options) const override;

 private:
  provider::ProviderConfig settings_;
  std::shared_ptr<net::HttpClient> http_;
  const base::Clock* clock_;
};

}  // namespace vantorel::ai::providers::google
