#include "ai/error.h"

#include <array>

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include "base/json.h"
#include "base/quote.h"
#include "base/unicode_case.h"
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

LlmError of_status(int status, std::string message) {
  switch (status) {
    case 401:
    case 403: return LlmError::unauthorized(std::move(message));
    case 429: return LlmError::rate_limited(std::move(message));
    default: return LlmError::request_failed(std::move(message));
  }
}

// Bodies past this size are not looked into for a retry delay.
constexpr std::size_t kMaxDelayBody = std::size_t{1} << 20;
constexpr std::string_view kRetryInfoType = "type.googleapis.com/google.rpc.RetryInfo";

// A protobuf Duration in its JSON form ("2s", "0.250s", "1.5s") in
// milliseconds, rounded up; nullopt when it is not one.
std::optional<std::uint64_t> duration_ms(std::string_view text) {
  if (text.size() < 2 || text.back() != 's') return std::nullopt;
  text.remove_suffix(1);
  std::uint64_t seconds = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (seconds > 1'000'000'000) return std::nullopt;
    seconds = seconds * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (i == 0) return std::nullopt;
  std::uint64_t nanos = 0;
  if (i < text.size()) {
    if (text[i] != '.' || i + 1 == text.size() || text.size() - i - 1 > 9) return std::nullopt;
    std::uint64_t scale = 100'000'000;
    for (++i; i < text.size(); ++i, scale /= 10) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      nanos += static_cast<std::uint64_t>(text[i] - '0') * scale;
    }
  }
  return seconds * 1000 + (nanos + 999'999) / 1'000'000;
}

// The retryDelay of the first RetryInfo detail of a JSON error body
// ({"error": {"details": [...]}}, or a list holding such an object).
std::optional<std::uint64_t> body_retry_delay_ms(std::string_view body) {
  if (body.size() > kMaxDelayBody || body.find("RetryInfo") == std::string_view::npos) return std::nullopt;
  auto parsed = base::parse(body);
  if (!parsed) return std::nullopt;
  const base::Json* root = &*parsed;
  if (root->is_array() && !root->empty()) root = &(*root)[0];
  if (!root->is_object()) return std::nullopt;
  auto error = root->find("error");
  if (error == root->end() || !error->is_object()) return std::nullopt;
  auto details = error->find("details");
  if (details == error->end() || !details->is_array()) return std::nullopt;
  for (const auto& detail : *details) {
    if (!detail.is_object()) continue;
    auto type = detail.find("@type");
    auto delay = detail.find("retryDelay");
    if (type == detail.end() || delay == detail.end() || !type->is_string() || !delay->is_string()) continue;
    if (type->get_ref<const std::string&>() != kRetryInfoType) continue;
    return duration_ms(delay->get_ref<const std::string&>());
  }
  return std::nullopt;
}

}  // namespace

namespace {

// What the services answer when a request holds more than the model's
// context, lower-cased; tested in this order. Only these: a refusal that
// merely names tokens or a token parameter ("Unsupported parameter:
// 'max_tokens'", OpenRouter's "Token limit reached", Bedrock's throttling
// "Too many tokens") is no overflow, and compacting would not mend it.
constexpr std::array<std::string_view, 16> kOverflowPhrases = {
    "context_length_exceeded",  // OpenAI, Azure, Groq: the error code
    "maximum context length",   // "This model's maximum context length is N tokens" (OpenAI-style, OpenRouter)
    "context length",
    "context window",      // "Your input exceeds the context window of this model"
    "prompt is too long",  // Anthropic: "prompt is too long: N tokens > M maximum"
    // Anthropic, when the input and the output limit together pass the
    // window: "input length and `max_tokens` exceed context limit: N + M > W".
    "exceed context limit",
    "input token count",  // Gemini: "The input token count (N) exceeds the maximum ..."
    "reduce the length of the input prompt",
    "exceeds the model context",
    "exceeds the model's maximum context",
    "request too large",  // a request past the size the service reads (413)
    "content too large",
    "payload too large",
    // llama.cpp's server: "the request exceeds the available context size,
    // try increasing it" (type "exceed_context_size_error"); older ones
    // "... or enable context shift", with status 500.
    "exceed_context_size_error",
    "exceeds the available context size",
    "context shift",
};

}  // namespace

bool is_context_overflow_text(std::string_view error_text) {
  const std::string lower = base::unicode_lower(error_text);
  for (std::string_view phrase : kOverflowPhrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

LlmError http_status_error(int status, std::string_view text) {
  std::string message = fmt::format("HTTP {}: ", status);
  message.append(text);
  return of_status(status, std::move(message));
}

LlmError stream_error_object(const base::Json& error) {
  int status = 0;
  std::vector<std::string> labels;
  if (error.is_object()) {
    for (const char* key : {"code", "type", "status"}) {
      auto it = error.find(key);
      if (it == error.end()) continue;
      if (it->is_number_integer() && it->get<std::int64_t>() >= 400 && it->get<std::int64_t>() <= 599) {
        if (status == 0) status = static_cast<int>(it->get<std::int64_t>());
      } else if (it->is_string()) {
        labels.push_back(it->get<std::string>());
      }
    }
  }
  const auto named = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(labels.begin(), labels.end(), [&](const std::string& label) {
      return std::find(names.begin(), names.end(), label) != names.end();
    });
  };
  const bool rate_limit = std::any_of(labels.begin(), labels.end(), [](const std::string& label) {
    return label.find("rate_limit") != std::string::npos;
  });
  if (status == 0) {
    if (rate_limit || named({"insufficient_quota", "RESOURCE_EXHAUSTED"})) {
      status = 429;
    } else if (named({"invalid_request_error", "context_length_exceeded", "INVALID_ARGUMENT"})) {
      status = 400;
    } else if (named({"authentication_error", "invalid_api_key", "UNAUTHENTICATED"})) {
      status = 401;
    } else if (named({"PERMISSION_DENIED"})) {
      status = 403;
    } else {
      status = 500;
    }
  }
  std::string body;
  try {
    body = base::dump(error);
  } catch (...) {
  }
  return http_status_error(status, body);
}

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
  auto delay = net::extract_retry_after_ms(response.headers, clock.system_now());
  const std::string body = net::decode_body(response.body, response.headers.get("content-type"));
  if (!delay) delay = body_retry_delay_ms(body);

  std::string message =
      delay ? fmt::format("HTTP {} retry-after-ms={}: ", status, *delay) : fmt::format("HTTP {}: ", status);
  message += body;
  return of_status(status, std::move(message));
}

}  // namespace vantorel::ai::error
