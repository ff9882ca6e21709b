#pragma once
// The streaming frame every model client runs a call through:
//
//   client builds URL + headers + body and a per-stream Translator
//   -> frame::start(http, clock, call) returns the EventStream at once
//   -> first next(): the POST is sent on a worker thread
//   -> status outside 200..299: one Error from error::map_http_error, end
//   -> body read as server-sent events ("[DONE]" or the end of the body
//      ends it normally); each payload goes to Translator::on_payload,
//      whose events are handed on in order; an undecodable payload gives a
//      ParseError "Failed to parse SSE payload: ..." and reading goes on
//   -> Done with Translator::finish()
//
// Send failures give RequestFailed with the HTTP client's text, body read
// errors StreamError with theirs; cancellation (the call's token) gives
// StreamError "Request aborted" and no Done. The frame never retries.
//
// Threads: pulled with next(), the transfer, the event parsing and the
// translation run on the stream's own worker thread; events reach the
// consumer through a bounded channel, so a slow consumer makes the worker
// (and the transfer) wait instead of piling up a backlog. Drained
// (EventStream::drain), they run on the consumer's thread and each event
// goes to it as it is parsed; a slow consumer holds the transfer the same
// way. Either way a Translator is used by one thread only, which needs the
// stack of a request task (it parses tool arguments as deep as the model
// wrote them).

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider.h"
#include "ai/sse.h"
#include "base/cancellation.h"
#include "base/clock.h"
#include "base/input_limits.h"
#include "base/json.h"
#include "net/http_client.h"

namespace vantorel::ai::frame {

// A client's per-stream state: decodes and translates payloads, and builds
// the finished reply.
class Translator {
 public:
  virtual ~Translator() = default;
  // Appends the events of one payload to `out`, in order. When the payload's
  // data is not a decodable event record, returns the JSON reader's message
  // instead (the frame reports it and goes on).
  virtual std::expected<void, std::string> on_payload(const sse::SsePayload& payload,
                                                      std::vector<types::StreamEvent>& out) = 0;
  // The reply gathered so far; called once, when the payloads ended normally.
  virtual types::AssistantMessage finish() = 0;
  // True once a payload ended the call with an Error event of its own (an
  // error the service sent inside its stream): the frame reads no further
  // and yields no Done.
  virtual bool failed() const { return false; }
  // The error that ends a call whose payloads ended normally instead of its
  // reply (a reply the service blocked or left empty); asked before finish().
  virtual std::optional<error::LlmError> final_error() const { return std::nullopt; }
  // The bytes of the reply kept so far that no text, reasoning or
  // tool-input event carries (signatures, reasoning details, a call's input
  // or an opaque block sent whole): the frame bounds them with the rest.
  virtual std::size_t opaque_bytes() const { return 0; }
};

// The usual Translator: `Decode(data)` turns a payload into the client's
// event record (or the reader's message), `Process(state, record, out)`
// translates it, and `std::move(state).into_message()` ends the reply.
// The state's `failed`, `final_error()` and `opaque_bytes` answer the
// Translator's.
template <typename State, auto Decode, auto Process>
class DecodingTranslator final : public Translator {
 public:
  std::expected<void, std::string> on_payload(const sse::SsePayload& payload,
                                              std::vector<types::StreamEvent>& out) override {
    auto record = Decode(payload.data);
    if (!record) return std::unexpected(std::move(record.error()));
    Process(state_, *record, out);
    return {};
  }
  DecodingTranslator() = default;
  explicit DecodingTranslator(State state) : state_(std::move(state)) {}

  types::AssistantMessage finish() override { return std::move(state_).into_message(); }
  bool failed() const override { return state_.failed; }
  std::optional<error::LlmError> final_error() const override { return state_.final_error(); }
  std::size_t opaque_bytes() const override { return state_.opaque_bytes; }

 private:
  State state_;
};

// A refused call's body is read whole for its error text.
inline constexpr std::size_t kDefaultMaxErrorBody = base::kMaxModelReplyBytes;
// The most body bytes one reply may stream (the wire's bytes, most of them
// framing that is not kept); past it the stream ends with StreamError
// "model reply exceeded the limit of {N} bytes".
inline constexpr std::size_t kDefaultMaxReplyBytes = std::size_t{256} << 20;
// The most one reply may make its run keep (see base::kMaxModelReplyBytes):
// the text, reasoning and tool input its events carry with the translator's
// opaque bytes, and each event of its stream. Past it the stream ends with
// StreamError "model reply exceeded the limit of {N} bytes" (a single event
// past it: "event stream line or event longer than {N} bytes"), and the
// event that would have passed it is not handed on.
inline constexpr std::size_t kDefaultMaxKeptBytes = base::kMaxModelReplyBytes;
// Events the worker may have queued for the consumer before it waits.
inline constexpr std::size_t kEventQueueCapacity = 256;

// One call, as a client prepares it.
struct Call {
  std::string url;
  net::HeaderList headers;
  std::string body;
  // When set, the body made as it is sent (ai/request_body.h); `body` is
  // then not used.
  std::shared_ptr<net::BodySource> body_source;
  std::unique_ptr<Translator> translator;
  std::optional<base::CancellationToken> cancel;
  // Texts (the API key) hidden in every error text the stream yields (a
  // refused response's body, an error the service sends inside its stream,
  // a payload quoted by a parse error, the HTTP client's text) and its log
  // line, by `redact`, so no part of a key echoed by a server or the HTTP
  // client reaches the host, a log or a file. Texts shorter than 8 bytes
  // are left alone.
  std::vector<std::string> secrets;
  // Most bytes of a refused response's body held for its error text; a
  // longer body is not read (the error names the bound instead of quoting
  // it), so a broken or hostile server cannot make the error grow without
  // bound.
  std::size_t max_error_body = kDefaultMaxErrorBody;
  // Bounds how long one reply can stream: its whole body.
  std::size_t max_reply_bytes = kDefaultMaxReplyBytes;
  // Bounds what one reply can make us hold (see kDefaultMaxKeptBytes).
  std::size_t max_kept_bytes = kDefaultMaxKeptBytes;
};

// Returns at once; nothing is sent before the stream is first polled.
// `clock` reads the wall time of a refusal's HTTP-date delay
// (error::map_http_error); it must outlive the stream.
provider::EventStream start(std::shared_ptr<net::HttpClient> client, const base::Clock& clock, Call call);

// ---- Helpers for the clients ----

// The endpoint base used when the settings carry none ("" for the kinds
// that have no public endpoint).
std::string_view default_base_url(provider::ProviderKind kind);
// `base` with every trailing "/" removed.
std::string trim_base(std::string_view base);
// The settings' base_url, else the default of `kind`, trailing "/" removed.
std::string resolve_base(const provider::ProviderConfig& settings, provider::ProviderKind kind);
// The service a call of `kind` reaches: the scheme, host and port of the
// resolved base URL (no path, credentials or query); "" when it is no URL.
std::string service_endpoint(const provider::ProviderConfig& settings, provider::ProviderKind kind);
// Sets each extra header of the settings whose name and value are valid,
// replacing a value already there; other pairs are skipped silently.
void apply_extra_headers(const provider::ProviderConfig& settings, net::HeaderList& headers);
// The compact JSON text of a request body ("" when it cannot be written).
std::string body_text(const base::Json& body);
// A sampling temperature as a body value: null when it is not finite (JSON
// has no such number).
base::Json temperature_value(float temperature);
// StreamError "empty reply" (with " (finish reason: {reason})" when the
// service named one) when `blocks` hold nothing: no call, no reasoning and
// no text at all; nullopt otherwise.
std::optional<error::LlmError> empty_reply_error(const std::vector<types::ContentBlock>& blocks,
                                                 std::string_view finish_reason);
// The input of a tool call from its streamed arguments text: the JSON
// object it holds (an empty text is no arguments: an empty object). A text
// that is no JSON object, or one the output limit cut (`cut`: the call was
// the last of a reply that limit ended, and is not whole), gives an empty
// object and the reason the call is not run, which becomes its error result.
void set_tool_input(types::ContentBlock::ToolUse& call, std::string_view arguments, bool cut);
// "Failed to parse SSE payload: {message} — event: {event} id: {id} raw: {data}",
// each field quoted as an excerpt of at most base::kExcerptBytes bytes ("…"
// and its full length when cut), with `secrets` redacted.
std::string parse_error_text(std::string_view reader_message, const sse::SsePayload& payload,
                             const std::vector<std::string>& secrets = {});
// `text` with every run of 8 or more bytes of each secret of at least 8
// bytes replaced by "[REDACTED]", in every spelling a writer may have given
// it (base::replace_secret_spellings), whatever follows the run.
std::string redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace vantorel::ai::frame
