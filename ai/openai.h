#pragma once
// The chat-completions client (kinds openai, openrouter, openai-compatible,
// quennard): one call is one streaming POST to ".../chat/completions".
// Outbound, the conversation is reshaped into chat messages (reasoning and
// tool calls as members of the assistant message, tool results as "tool"
// messages, every tool call answered before the next turn); inbound, the
// chunks' fragments, keyed by tool-call index, become stream events and
// content blocks.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ai/openai_events.h"
#include "ai/provider.h"
#include "ai/tool_ids.h"
#include "base/json.h"
#include "net/http_client.h"

namespace vantorel::ai::providers::openai {

// The text a placeholder "tool" message carries for a call that got no result.
inline constexpr std::string_view kMissingToolResult = "Tool execution did not complete before the conversation ended.";

// One tool call being gathered from its fragments.
struct ToolCallAccumulator {
  std::string id;
  std::string name;       // empty until known
  std::string arguments;  // all fragments, concatenated
  bool start_sent = false;
  bool name_sent = false;
  // The index it came under (none when the service numbers no calls) and
  // whether the service named its id.
  std::optional<std::uint32_t> index;
  bool id_named = false;
  std::optional<base::Json> extra_content;  // the first object the service sent
};

// What one stream gathers.
struct StreamState {
  // The service the stream is read from (the provider kind's key and
  // service_endpoint); its reasoning is marked as coming from there. A state
  // made without one marks nothing.
  std::string origin_kind;
  std::string origin_endpoint;
  std::string origin_model;
  // The member the reasoning came in ("reasoning" or "reasoning_content"),
  // once some came; its "reasoning_details" entries, each one's pieces
  // joined (pieces of an entry share its "index" and "type").
  std::string reasoning_member;
  std::vector<base::Json> reasoning_details;
  std::unordered_map<std::string, std::size_t> reasoning_detail_at;  // by "index" and "type"

  std::optional<std::size_t> thinking_block_index;
  std::string reasoning_text;               // all reasoning taken in so far
  std::vector<types::ContentBlock> blocks;  // at most one thinking (first) and one text block
  std::optional<std::string> finish_reason;
  types::TokenUsage usage;
  // The calls in the order they began. A piece finds its call by its index
  // (a new id at an index in use begins another call: some servers send two
  // calls under one index); a piece without one by its id, a piece naming
  // neither belongs to the last call.
  std::vector<ToolCallAccumulator> tool_calls;
  std::unordered_map<std::uint32_t, std::size_t> call_at_index;  // the latest call of each index
  std::unordered_map<std::string, std::size_t> call_with_id;     // by the ids the service named
  // Set once the service reported an error inside the stream: its Error
  // event was yielded and the call ends there.
  bool failed = false;
  // The bytes kept that no text, reasoning or tool-input event carries
  // (reasoning details, extra content of calls; frame::Translator::opaque_bytes).
  std::size_t opaque_bytes = 0;

  // Applies one chunk; the stream events it produces, in yield order.
  std::vector<types::StreamEvent> process_chunk(const OpenAIStreamChunk& chunk);
  void process_chunk(const OpenAIStreamChunk& chunk, std::vector<types::StreamEvent>& out);
  // Appends non-empty text to the thinking block and the reasoning text.
  void append_thinking_delta(const std::string& text);
  // The thinking block's index, inserting an empty one at the front if needed.
  std::size_t ensure_thinking_block_index();
  // Adds the pieces of a delta's "reasoning_details" (an array of objects;
  // anything else is ignored): a piece with the "index" and "type" of an
  // entry already held extends it ("text", "summary" and "data" appended,
  // any other member taken when the entry has none yet), any other piece is
  // a new entry.
  void add_reasoning_details(const base::Json& pieces);
  // The call a tool-call piece belongs to, begun when it is a new one.
  ToolCallAccumulator& call_of(const OpenAIToolCallDelta& entry);
  // The reply: the blocks, then one tool_use block per call by ascending
  // index (calls without one where they began). Its reasoning block carries
  // the stream's origin and reasoning details (an empty block is made to
  // hold details that came alone); a call's extra content carries it too.
  // A call whose arguments are no JSON object, or were cut by the output
  // limit, carries why it cannot be run (frame::set_tool_input).
  types::AssistantMessage into_message() &&;
  // A reply the service filtered ("content_filter") or left empty ends the
  // call as a StreamError naming the reason.
  std::optional<error::LlmError> final_error() const;
};

// "{base}/chat/completions" when the base ends in "/v1", else
// "{base}/v1/chat/completions"; the base is the settings' or the kind's
// default, without trailing "/".
std::string chat_completions_url(const provider::ProviderConfig& settings);
// Content-Type, Authorization "Bearer {key}" (left out when not a valid
// header value), then the settings' valid extra headers, each replacing a
// field of its name.
net::HeaderList build_headers(const provider::ProviderConfig& settings);
// The request body (keys in byte order when written) for the service of
// `kind` at `endpoint` (frame::service_endpoint). The output limit is
// "max_completion_tokens" for the OpenAI service itself and Azure OpenAI
// (their newer models refuse "max_tokens"), "max_tokens" for the other
// compatible services. The usage
// is asked for with "stream_options", except from Mistral's API, which
// refuses the member and sends the usage unasked. Reasoning
// goes back only to the service it came from, on its message, under the
// member it came in, with the "reasoning_details" it came with; services
// refuse members they do not take (Groq refuses both reasoning members),
// and others want theirs back (DeepSeek its "reasoning_content" on a tool
// call, OpenRouter the details holding Gemini's signatures). Tool-call ids
// are sent as tool_ids::kChatCompletionsIds takes them (a details entry
// naming a renamed call names its new id).
base::Json build_request_body(provider::ProviderKind kind, const types::StreamOptions& options,
                              std::string_view endpoint = {});
// The tool calls of the last assistant message that no result has answered
// yet, in call order. A result finds its call by id in constant time, so a
// history with thousands of calls is converted in linear time.
class PendingToolCalls {
 public:
  void add(std::string id);
  // Marks the earliest open call with this id answered; false when none is.
  bool answer(const std::string& id);
  // The ids still open, in call order; the set is empty afterwards.
  std::vector<std::string> take_open();

 private:
  std::vector<std::string> ids_;
  std::vector<bool> answered_;
  std::unordered_map<std::string, std::deque<std::size_t>> open_;
};

// Appends a placeholder "tool" message for each call still open, in call
// order, and empties the set; `ids` gives the id each call is sent under.
void flush_missing_tool_results(PendingToolCalls& pending, std::vector<base::Json>& output,
                                const tool_ids::IdMap& ids = {});

class OpenAIProvider final : public provider::Provider {
 public:
  // `clock` (whose wall time reads a refusal's HTTP-date delay) must
  // outlive every stream of the client.
  OpenAIProvider(provider::ProviderConfig settings, std::shared_ptr<net::HttpClient> http, const base::Clock& clock)
      : settings_(std::move(settings)), http_(std::move(http)), clock_(&clock) {}

  provider::ProviderKind provider_type() const override { return settings_.provider_type; }
  provider::EventStream stream(types::StreamOptions options) const override;

 private:
  provider::ProviderConfig settings_;
  std::shared_ptr<net::HttpClient> http_;
  const base::Clock* clock_;
};

}  // namespace vantorel::ai::providers::openai
