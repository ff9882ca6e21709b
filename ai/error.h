#pragma once
// The one error type of every model call, and the mapping of a refused HTTP
// response onto it.
//
// The display text of an LlmError is a contract: the retry policy
// (ai/retry.h) reads the status ("HTTP 429") and the server's requested
// delay ("retry-after-ms=2000") back out of it, and the agent loop passes it
// on to the host unchanged. Do not reword it.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/json.h"
#include "net/headers.h"

namespace vantorel::ai::error {

// One failure of a model call: a kind and the message text it carries.
class LlmError {
 public:
  // In declaration order; the numbers are stable.
  enum class Kind : std::uint8_t {
    RequestFailed = 0,    // "HTTP request failed: {}"
    ParseError = 1,       // "Failed to parse response: {}"
    StreamError = 2,      // "Stream error: {}"
    Unauthorized = 3,     // "Unauthorized: {}"
    RateLimited = 4,      // "Rate limited: {}"
    ContextOverflow = 5,  // "Context window overflow: {}"
  };

  LlmError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static LlmError request_failed(std::string message) { return {Kind::RequestFailed, std::move(message)}; }
  static LlmError parse_error(std::string message) { return {Kind::ParseError, std::move(message)}; }
  static LlmError stream_error(std::string message) { return {Kind::StreamError, std::move(message)}; }
  static LlmError unauthorized(std::string message) { return {Kind::Unauthorized, std::move(message)}; }
  static LlmError rate_limited(std::string message) { return {Kind::RateLimited, std::move(message)}; }
  static LlmError context_overflow(std::string message) { return {Kind::ContextOverflow, std::move(message)}; }

  Kind kind() const { return kind_; }
  // The variant's own message, without the kind's prefix.
  const std::string& message() const { return message_; }

  // The display text: the kind's prefix followed by the message, e.g.
  // "Rate limited: HTTP 429 retry-after-ms=2000: slow".
  std::string to_string() const;
  // The debug form: the kind's name and the message as a quoted, escaped
  // string, e.g. `StreamError("Request aborted")`.
  std::string debug_string() const;

  friend bool operator==(const LlmError&, const LlmError&) = default;

 private:
  Kind kind_;
  std::string message_;
};

// "RequestFailed", "ParseError", ... (the debug name of a kind).
std::string_view kind_name(LlmError::Kind kind);

// Whether an error's text is a service's answer to a request holding more
// than the model's context (phrases of every supported service, any case).
// Such a request fails the same way however often it is sent.
bool is_context_overflow_text(std::string_view error_text);

// A refused HTTP response as the HTTP client hands it over: the status, the
// header fields and the raw body bytes. A client that could not read the
// body passes an empty body.
struct HttpResponse {
  int status = 0;
  net::HttpHeaders headers;
  std::string body;
};

// The LlmError of HTTP status `status` with `text` after it, as a refused
// response of that status reads (without a delay): "HTTP {status}: {text}",
// of kind Unauthorized for 401/403, RateLimited for 429, else
// RequestFailed. For errors a service reports inside a stream it had begun.
LlmError http_status_error(int status, std::string_view text);

// The error a service reports inside a stream it had begun, given as its
// JSON error object: OpenAI-style {"message", "type", "code"} (OpenRouter
// puts the status in "code") or Gemini's {"code", "message", "status"}. It
// is the HTTP error of the status the object names (a "code" from 400 to
// 599), else of the one its labels ("code", "type", "status") stand for:
// rate limits and exhausted quota 429, invalid requests 400,
// authentication 401, permission 403, anything else a server error 500.
// The object's JSON text is the body.
LlmError stream_error_object(const base::Json& error);

// Turns a response whose status is outside 200..299 into an LlmError:
// 401/403 -> Unauthorized, 429 -> RateLimited, any other -> RequestFailed;
// the message is "HTTP {status} retry-after-ms={ms}: {body}" when the server
// asked for a delay (net::extract_retry_after_ms, an HTTP-date measured from
// the clock's wall time; without such a header, the "retryDelay" of a
// google.rpc.RetryInfo detail in a JSON error body, e.g. "2s"), else
// "HTTP {status}: {body}". The body is decoded
// by its charset (net::decode_body) and used whole. Never fails.
LlmError map_http_error(const HttpResponse& response, const base::Clock& clock);

}  // namespace vantorel::ai::error
