#pragma once
// The one interface every model call goes through: the input of a call
// (StreamOptions), its incremental output (StreamEvent), the finished reply
// (AssistantMessage), the provider settings and kinds, and the factory that
// picks a client for a kind.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/error.h"
#include "ai/types.h"
#include "base/cancellation.h"
#include "base/clock.h"
#include "net/http_client.h"

namespace vantorel::ai::types {

// The finished reply of one model call; its conversation form is
// Message::Assistant with the same three fields.
struct AssistantMessage {
  std::vector<ContentBlock> content;
  std::optional<TokenUsage> usage;
  std::optional<StopReason> stop_reason;

  Message into_message() && { return Message::assistant(std::move(content), stop_reason, usage); }
  friend bool operator==(const AssistantMessage&, const AssistantMessage&) = default;
};
// {"content", "stop_reason" (null when none), "usage" (left out when none)}.
void to_json(Json& out, const AssistantMessage& value);

// The output limit of a call that names none.
inline constexpr std::uint32_t kDefaultMaxTokens = 8192;

// The input of one call, moved into the stream.
struct StreamOptions {
  std::string model;
  // The conversation sent: `messages`, or the list `lent_messages` points
  // to when set. A caller that keeps its conversation lends it instead of
  // copying it: a client makes its request's body from the list as the
  // body is sent (ai/request_body.h), so the list must live, unchanged,
  // until the stream is dropped.
  std::vector<Message> messages;
  const std::vector<Message>* lent_messages = nullptr;
  std::optional<std::string> system;
  std::optional<std::vector<ToolSchema>> tools;
  std::optional<std::uint32_t> max_tokens;  // kDefaultMaxTokens when absent
  std::optional<float> temperature;
  std::optional<std::uint32_t> thinking_budget;  // read by the Anthropic client only
  std::optional<base::CancellationToken> cancel_token;

  const std::vector<Message>& conversation() const { return lent_messages ? *lent_messages : messages; }
};

// One item of a provider stream.
struct StreamEvent {
  struct TextDelta {
    std::string text;
    friend bool operator==(const TextDelta&, const TextDelta&) = default;
  };
  struct ThinkingDelta {
    std::string text;
    friend bool operator==(const ThinkingDelta&, const ThinkingDelta&) = default;
  };
  struct ToolCallStart {
    std::string id;
    friend bool operator==(const ToolCallStart&, const ToolCallStart&) = default;
  };
  struct ToolUseStart {
    std::string id;
    std::string name;
    friend bool operator==(const ToolUseStart&, const ToolUseStart&) = default;
  };
  struct ToolInputDelta {
    std::string id;
    std::string text;  // a fragment of the arguments' JSON text
    friend bool operator==(const ToolInputDelta&, const ToolInputDelta&) = default;
  };
  struct Done {
    AssistantMessage message;
    friend bool operator==(const Done&, const Done&) = default;
  };
  struct Error {
    error::LlmError error;
    friend bool operator==(const Error&, const Error&) = default;
  };
  std::variant<TextDelta, ThinkingDelta, ToolCallStart, ToolUseStart, ToolInputDelta, Done, Error> value;

  static StreamEvent text_delta(std::string text) { return {TextDelta{std::move(text)}}; }
  static StreamEvent thinking_delta(std::string text) { return {ThinkingDelta{std::move(text)}}; }
  static StreamEvent tool_call_start(std::string id) { return {ToolCallStart{std::move(id)}}; }
  static StreamEvent tool_use_start(std::string id, std::string name) {
    return {ToolUseStart{std::move(id), std::move(name)}};
  }
  static StreamEvent tool_input_delta(std::string id, std::string text) {
    return {ToolInputDelta{std::move(id), std::move(text)}};
  }
  static StreamEvent done(AssistantMessage message) { return {Done{std::move(message)}}; }
  static StreamEvent failure(error::LlmError error) { return {Error{std::move(error)}}; }

  template <typename T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

}  // namespace vantorel::ai::types

namespace vantorel::ai::provider {

// Numbers are stable (they cross the configuration and the host protocol).
enum class ProviderKind : std::uint8_t {
  Anthropic = 0,
  OpenAI = 1,
  Google = 2,
  OpenRouter = 3,
  OpenAICompatible = 4,
  Quennard = 5,
};
// "anthropic", "openai", "google", "openrouter", "openai-compatible", "quennard".
std::string_view key(ProviderKind kind);
std::optional<ProviderKind> provider_kind_from_key(std::string_view key);

// The settings of a provider client; a plain value.
struct ProviderConfig {
  std::string api_key;
  std::string model;  // the configured model; a call's model comes from StreamOptions
  std::optional<std::string> base_url;
  std::optional<std::map<std::string, std::string>> extra_headers;
  ProviderKind provider_type = ProviderKind::Anthropic;
};

// Takes the events of a stream one at a time, in order; false stops the
// stream (nothing more is handed over).
using EventTaker = std::function<bool(types::StreamEvent)>;

// The source behind an EventStream. Implementations are driven by one
// consumer thread at a time.
class EventSource {
 public:
  virtual ~EventSource() = default;
  // The next event; nullopt at the end, or when `timeout` (if given) passed
  // first, which ended() tells apart.
  virtual std::optional<types::StreamEvent> next(std::optional<std::chrono::milliseconds> timeout) = 0;
  virtual bool ended() const = 0;
  // Hands `take` what next() would yield, in the same order, until the
  // stream ends or `take` answers false. This one pulls with next(); a
  // source that runs a transfer may run it on the calling thread instead,
  // with no worker and no hand-over between the two.
  virtual void drain(const EventTaker& take);
};

// A pull-style stream of the events of one call. Nothing is sent before the
// first next(). It ends either with exactly one Done (its last item) or with
// an Error after which nothing follows; an Error that does not end it may
// also come in the middle. Cancelling the call's token makes the pending or
// next wait yield StreamError "Request aborted" within milliseconds.
// Destroying the stream abandons the call (the request is stopped and its
// worker joined). drain() is the push form of the same stream.
//
// Thread-safety: one consumer thread at a time; movable, not copyable.
class EventStream {
 public:
  EventStream() = default;  // an ended stream
  explicit EventStream(std::unique_ptr<EventSource> source) : source_(std::move(source)) {}

  // Blocks for the next event; nullopt at the end.
  std::optional<types::StreamEvent> next();
  // Hands every event to `take` on this thread, in order, until the end or
  // until `take` answers false (EventSource::drain). An exception `take`
  // throws stops the call and leaves this function.
  void drain(const EventTaker& take);
  bool ended() const;

 private:
  std::unique_ptr<EventSource> source_;
};

// A stream that yields `events` and ends (tests, stand-ins).
EventStream stream_of(std::vector<types::StreamEvent> events);

// A model client. Immutable once made; may be shared between threads and run
// any number of streams one after another or side by side. A stream holds
// what it needs (options, settings, a reference to the HTTP client), so the
// provider object may be dropped while its streams run.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual ProviderKind provider_type() const = 0;
  virtual EventStream stream(types::StreamOptions options) const = 0;

  // Runs stream(options) to its end: the last Done's message; the first
  // Error at once; StreamError "No message received" when no Done came.
  std::expected<types::AssistantMessage, error::LlmError> complete(types::StreamOptions options) const;
};

// Picks the client for settings.provider_type, sending through `http`
// (never null) and reading a refusal's HTTP-date delay from `clock`; both
// are the caller's and must outlive every stream of the client. No
// validation: an empty key or an unusable URL shows only when a call is
// made.
std::unique_ptr<Provider> create_provider(ProviderConfig settings, std::shared_ptr<net::HttpClient> http,
                                          const base::Clock& clock);

}  // namespace vantorel::ai::provider
