#include "ai/error.h"

#include <fmt/format.h>

#include "base/debug_text.h"
#include "net/charset.h"
#include "net/http_date.h"

namespace vantorel::ai::error {

namespace {

std::string_view prefix_of(LlmError::Kind kind) {
  switch (kind) {
    case LlmError::Kind::RequestFailed: return "HTTP request failed: ";
    case LlmError::Kind::ParseError: return "Failed to parse response: ";
    case LlmError::Kind::StreamError: return "Stream error: ";
    case LlmError::Kind::Unauthorized: return "Unauthorized: ";
    case LlmError::Kind::RateLimited: return "Rate limited: ";
    case LlmError::Kind::ContextOverflow: return "Context window overflow: ";
  }
  return "";
}

}  // namespace

std::string_view kind_name(LlmError::Kind kind) {
  switch (kind) {
    case LlmError::Kind::RequestFailed: return "RequestFailed";
    case LlmError::Kind::ParseError: return "ParseError";
    case LlmError::Kind::StreamError: return "StreamError";
    case LlmError::Kind::Unauthorized: return "Unauthorized";
    case LlmError::Kind::RateLimited: return "RateLimited";
    case LlmError::Kind::ContextOverflow: return "ContextOverflow";
  }
  return "";
}

std::string LlmError::to_string() const {
  std::string out(prefix_of(kind_));
  out += message_;
  return out;
}

std::string LlmError::debug_string() const {
  std::string out(kind_name(kind_));
  out += '(';
  out += base::debug_quoted(message_);
  out += ')';
  return out;
}

LlmError map_http_error(const HttpResponse& response, const base::Clock& clock) {
  // Status and delay are taken before the body is looked at.
  const int status = response.status;
  const auto delay = net::extract_retry_after_ms(response.headers, clock.system_now());
  const std::string body = net::decode_body(response.body, response.headers.get("content-type"));

  std::string message = delay ? fmt::format("HTTP {} retry-after-ms={}: ", status, *delay)
                              : fmt::format("HTTP {}: ", status);
  message += body;

  switch (status) {
    case 401:
    case 403: return LlmError::unauthorized(std::move(message));
    case 429: return LlmError::rate_limited(std::move(message));
    default: return LlmError::request_failed(std::move(message));
  }
}

}  // namespace vantorel::ai::error
