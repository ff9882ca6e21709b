#pragma once
// The Anthropic Messages client: one call is one streaming POST to
// "{base}/v1/messages"; the conversation goes out in the members the service
// accepts (messages_json), and the response events are translated into
// stream events. A reasoning block's signature (signature_delta) is kept on
// the block and sent back with it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/anthropic_events.h"
#include "ai/provider.h"
#include "base/json.h"
#include "net/http_client.h"

namespace vantorel::ai::providers::anthropic {

// What one stream gathers: the blocks at the server's content-block
// indices, one tool-input buffer per index, the usage and the stop reason.
struct StreamState {
  // The endpoint (frame::service_endpoint) and model the reply comes from:
  // its reasoning blocks are marked as theirs. A state made without an
  // endpoint marks nothing.
  std::string origin_endpoint;
  std::string origin_model;
  std::vector<types::ContentBlock> blocks;
  std::vector<std::string> tool_input_buffers;
  types::TokenUsage usage;
  std::optional<types::StopReason> stop_reason;
  std::string stop_reason_text;  // as the service wrote it
  // The service's error events are yielded and reading goes on.
  bool failed = false;
  // The bytes kept that no text, reasoning or tool-input event carries
  // (signatures, opaque reasoning, an input sent whole;
  // frame::Translator::opaque_bytes).
  std::size_t opaque_bytes = 0;

  // Applies one event; appends the stream events it produces to `out`.
  void process_event(const AnthropicEvent& event, std::vector<types::StreamEvent>& out);
  std::vector<types::StreamEvent> process_event(const AnthropicEvent& event) {
    std::vector<types::StreamEvent> out;
    process_event(event, out);
    return out;
  }
  // The reply as it stands; the tool-input buffers are dropped.
  types::AssistantMessage into_message() &&;
  // A reply the service refused (stop reason "refusal") or left empty ends
  // the call as a StreamError naming the reason.
  std::optional<error::LlmError> final_error() const;
};

// Puts `block` at `index`, filling the gap below it with empty text blocks.
void ensure_index(StreamState& state, std::size_t index, types::ContentBlock block);

// "x-api-key" (left out when the key is not a valid header value),
// "anthropic-version: 2023-06-01", "content-type: application/json", then
// the settings' valid extra headers, each replacing a field of its name.
net::HeaderList build_headers(const provider::ProviderConfig& settings);
// The messages as the service takes them: a message is its role and its
// content only; image sources without the store's ref; no empty text
// blocks; an assistant message left with nothing is dropped.
//
// Reasoning goes back only where it is valid (the block's maker:
// types::maker_of): a signature, and redacted reasoning, only to the
// endpoint and model that made it; unsigned reasoning to the endpoint that
// sent it with "signature": "" (the compatible endpoints that sign nothing,
// DeepSeek's and Kimi's, want it back so), never to Anthropic's own API,
// which refuses it. Of reasoning kept before origins were (no block of its
// message names a maker), none goes to Anthropic's own API, redacted
// reasoning goes nowhere, and other endpoints get it as it was (unsigned
// with "signature": ""). `dropped_last` is set when the last assistant
// message lost reasoning.
base::Json messages_json(const std::vector<types::Message>& messages, std::string_view endpoint = {},
                         std::string_view model = {}, bool* dropped_last = nullptr);
// The text of a server "error" event: its message ("Unknown error" without
// one), for an overload or an internal error with the status the service
// gives them otherwise in front ("HTTP 529 overloaded_error: ...",
// "HTTP 500 api_error: ..."), which makes them retryable.
std::string stream_error_text(const AnthropicError& error);
// The request body (keys in byte order when written).
// Thinking is asked for only while the conversation's last assistant message
// still opens with reasoning where it lost some of another endpoint (the
// service requires reasoning first in the tool loop's last message, and
// that reasoning cannot go to it): such a request goes with thinking off.
base::Json build_request_body(const types::StreamOptions& options, std::string_view endpoint = {});
// "{base}/v1/messages", the base without trailing "/".
std::string messages_url(const provider::ProviderConfig& settings);

class AnthropicProvider final : public provider::Provider {
 public:
  // `clock` (whose wall time reads a refusal's HTTP-date delay) must
  // outlive every stream of the client.
  AnthropicProvider(provider::ProviderConfig settings, std::shared_ptr<net::HttpClient> http, const base::Clock& clock)
      : settings_(std::move(settings)), http_(std::move(http)), clock_(&clock) {}

  provider::ProviderKind provider_type() const override { return provider::ProviderKind::Anthropic; }
  provider::EventStream stream(types::StreamOptions options) const override;

 private:
  provider::ProviderConfig settings_;
  std::shared_ptr<net::HttpClient> http_;
  const base::Clock* clock_;
};

}  // namespace vantorel::ai::providers::anthropic
