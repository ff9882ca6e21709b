#include "ai/frame.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "base/channel.h"
#include "base/json.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/thread.h"
#include "net/url.h"

namespace vantorel::ai::frame {

namespace {

using types::StreamEvent;
using Channel = base::Channel<StreamEvent>;
// Hands one event on from the transfer; false when the consumer wants no
// more (the transfer then stops and nothing else is handed on).
using Emit = std::function<bool(StreamEvent)>;

constexpr std::string_view kAborted = "Request aborted";
constexpr std::size_t kMinSecretLength = 8;

// Receives the response on the transfer's thread and turns it into events.
class FrameHandler final : public net::ResponseHandler {
 public:
  FrameHandler(const Emit& emit, Translator& translator, const Call& call)
      : emit_(emit),
        translator_(translator),
        secrets_(call.secrets),
        max_error_body_(call.max_error_body),
        max_reply_bytes_(call.max_reply_bytes),
        max_kept_bytes_(call.max_kept_bytes),
        reader_(call.max_kept_bytes) {}

  bool on_head(int status, const net::HttpHeaders& headers) override {
    status_ = status;
    if (!accepted()) {
      refused_.status = status;
      refused_.headers = headers;
    }
    return true;
  }

  bool on_body(std::string_view bytes) override {
    if (!accepted()) {
      if (bytes.size() > max_error_body_ - refused_.body.size()) {
        refused_.body.clear();  // too long to be read: the error names the bound
        refused_.body.shrink_to_fit();
        error_body_over_ = true;
        return false;
      }
      refused_.body.append(bytes);
      return true;
    }
    if (bytes.size() > max_reply_bytes_ - received_) {
      over_limit_ = true;
      return false;
    }
    received_ += bytes.size();
    payloads_.clear();
    const auto status = reader_.feed(bytes, payloads_);
    for (const auto& payload : payloads_) {
      events_.clear();
      auto translated = translator_.on_payload(payload, events_);
      if (!translated) {
        if (!emit_(StreamEvent::failure(
                error::LlmError::parse_error(parse_error_text(translated.error(), payload, secrets_))))) {
          return stop();
        }
        continue;
      }
      // What the run would keep of the reply with this payload's events:
      // past the bound none of them is handed on.
      std::size_t added = 0;
      for (const auto& event : events_) added += kept_bytes(event);
      const std::size_t opaque = translator_.opaque_bytes();
      if (opaque > max_kept_bytes_ || added > max_kept_bytes_ - opaque ||
          kept_ > max_kept_bytes_ - opaque - added) {
        kept_over_ = true;
        return false;
      }
      kept_ += added;
      for (auto& event : events_) {
        // An error the service reported inside its stream may quote the key
        // as much as a refused response's body does.
        if (auto* failure = std::get_if<StreamEvent::Error>(&event.value)) {
          failure->error = error::LlmError(failure->error.kind(), redact(failure->error.message(), secrets_));
        }
        if (!emit_(std::move(event))) return stop();
      }
      if (translator_.failed()) return false;
    }
    return status == sse::PayloadReader::Status::kMore;
  }

  bool accepted() const { return status_ >= 200 && status_ <= 299; }
  bool over_limit() const { return over_limit_; }
  bool kept_over() const { return kept_over_; }
  bool error_body_over() const { return error_body_over_; }
  bool stopped() const { return stopped_; }
  error::HttpResponse& refused() { return refused_; }
  sse::PayloadReader& reader() { return reader_; }

 private:
  bool stop() {
    stopped_ = true;
    return false;
  }

  // The bytes of the reply an event makes the translator keep: a call
  // begun costs its id, its name and the room of its block.
  static std::size_t kept_bytes(const StreamEvent& event) {
    if (const auto* start = event.get<StreamEvent::ToolCallStart>()) return start->id.size() + sizeof(types::ContentBlock);
    if (const auto* named = event.get<StreamEvent::ToolUseStart>()) return named->name.size();
    if (const auto* text = event.get<StreamEvent::TextDelta>()) return text->text.size();
    if (const auto* thinking = event.get<StreamEvent::ThinkingDelta>()) return thinking->text.size();
    if (const auto* input = event.get<StreamEvent::ToolInputDelta>()) return input->text.size();
    return 0;
  }

  const Emit& emit_;
  Translator& translator_;
  const std::vector<std::string>& secrets_;
  std::size_t max_error_body_;
  std::size_t max_reply_bytes_;
  std::size_t max_kept_bytes_;
  std::size_t received_ = 0;
  std::size_t kept_ = 0;  // the bytes of the text, reasoning and input events handed on
  bool over_limit_ = false;
  bool kept_over_ = false;
  bool error_body_over_ = false;
  bool stopped_ = false;  // the consumer took no more
  int status_ = 0;
  error::HttpResponse refused_;
  sse::PayloadReader reader_;
  std::vector<sse::SsePayload> payloads_;
  std::vector<StreamEvent> events_;
};

// Runs the transfer of one call and reports how it ended. A cancelled
// transfer reports nothing: the consumer side yields the abort error itself;
// nor does one whose consumer stopped taking events.
void run_call(net::HttpClient& client, const base::Clock& clock, Call& call,
              const std::shared_ptr<net::AbortSignal>& abort, const Emit& emit) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = call.url;
  request.headers = call.headers;
  request.body = std::move(call.body);
  request.body_source = std::move(call.body_source);
  FrameHandler handler(emit, *call.translator, call);
  base::CancellationToken::Registration registration;
  if (call.cancel) registration = call.cancel->on_cancel([abort] { abort->abort(); });
  const auto result = client.send(request, handler, abort);
  registration.reset();
  if (handler.stopped()) return;

  auto fail = [&](error::LlmError e) {
    emit(StreamEvent::failure(error::LlmError(e.kind(), redact(e.message(), call.secrets))));
  };
  if (result.outcome != net::Outcome::kAborted && (handler.over_limit() || handler.kept_over())) {
    const std::size_t limit = handler.kept_over() ? call.max_kept_bytes : call.max_reply_bytes;
    fail(error::LlmError::stream_error(fmt::format("model reply exceeded the limit of {} bytes", limit)));
    return;
  }
  // A refused response whose body is past its bound: the error keeps the
  // status (and the delay it asks for) and names the bound.
  auto refused_error = [&] {
    error::LlmError refused = error::map_http_error(handler.refused(), clock);
    if (!handler.error_body_over()) return refused;
    return error::LlmError(refused.kind(), refused.message() + fmt::format("response body longer than {} bytes",
                                                                           call.max_error_body));
  };
  // The service's own error ended the stream; its Error event is out.
  if (call.translator->failed()) return;
  switch (result.outcome) {
    case net::Outcome::kAborted: return;
    case net::Outcome::kFailed:
    case net::Outcome::kTimedOut:
    case net::Outcome::kBlocked:
    case net::Outcome::kBodyLimit:
      // Model requests set no time-out, address check or body cap; should
      // one ever be set, it fails the call like a broken connection.
      if (!result.head_received) {
        base::log::debug("ai::http", "model request failed", {{"error", redact(result.error, call.secrets)}});
        fail(error::LlmError::request_failed(result.error));
      } else if (!handler.accepted()) {
        // The refused body could not be read whole: its text counts as empty.
        handler.refused().body.clear();
        fail(refused_error());
      } else {
        fail(error::LlmError::stream_error(result.error));
      }
      return;
    case net::Outcome::kStopped:
    case net::Outcome::kCompleted: break;
  }
  if (!handler.accepted()) {
    base::log::debug("ai::http", "model request refused", {{"status", handler.refused().status}});
    fail(refused_error());
    return;
  }
  if (handler.reader().status() == sse::PayloadReader::Status::kFailed) {
    fail(error::LlmError::stream_error(handler.reader().error()));
    return;
  }
  handler.reader().finish();
  if (auto ending = call.translator->final_error()) {
    fail(std::move(*ending));
    return;
  }
  emit(StreamEvent::done(call.translator->finish()));
}

// What leaves a transfer by exception becomes the stream's error: nothing
// may leave the thread that runs it that way.
void run_call_guarded(net::HttpClient& client, const base::Clock& clock, Call& call,
                      const std::shared_ptr<net::AbortSignal>& abort, const Emit& emit) {
  try {
    run_call(client, clock, call, abort, emit);
  } catch (const std::exception& e) {
    emit(StreamEvent::failure(error::LlmError::stream_error(redact(base::exception_text(e), call.secrets))));
  } catch (...) {
    emit(StreamEvent::failure(error::LlmError::stream_error("unknown error in the model stream")));
  }
}

class FrameSource final : public provider::EventSource {
 public:
  FrameSource(std::shared_ptr<net::HttpClient> client, const base::Clock& clock, Call call)
      : client_(std::move(client)),
        clock_(&clock),
        call_(std::move(call)),
        abort_(std::make_shared<net::AbortSignal>()) {}

  ~FrameSource() override { stop(); }

  std::optional<StreamEvent> next(std::optional<std::chrono::milliseconds> timeout) override {
    if (ended_) return std::nullopt;
    if (!started_) {
      started_ = true;
      if (cancelled()) return aborted();
      auto [tx, rx] = Channel::make_bounded(frame::kEventQueueCapacity);
      rx_ = std::move(rx);
      // The translator parses tool arguments as deep as the model wrote them:
      // the worker gets the stack of a request task, not the platform default.
      worker_ = base::SizedThread([this, tx = std::move(tx)]() mutable {
        const Emit emit = [&tx](StreamEvent event) {
          tx.send(std::move(event));
          return true;
        };
        run_call_guarded(*client_, *clock_, call_, abort_, emit);
      });
    }
    if (cancelled()) return aborted();
    auto item = timeout ? rx_.receive_for(*timeout) : rx_.receive();
    if (cancelled()) return aborted();
    if (!item) {
      if (rx_.closed()) {
        ended_ = true;
        stop();
      }
      return std::nullopt;
    }
    return item;
  }

  bool ended() const override { return ended_; }

  // The transfer runs here, on the consumer's thread, and each event goes
  // from the parse straight to `take`: no worker, no queue, no wake-up. What
  // `take` sees is what next() would yield: after a cancel, "Request
  // aborted" and nothing more.
  void drain(const provider::EventTaker& take) override {
    if (started_) return EventSource::drain(take);  // a stream already pulled goes on as it began
    started_ = true;
    ended_ = true;
    if (cancelled()) {
      take(aborted_event());
      return;
    }
    bool stopped = false;
    std::exception_ptr thrown;  // from `take`: it leaves only once the transfer has
    const Emit emit = [&](StreamEvent event) {
      if (stopped) return false;
      try {
        if (cancelled()) {
          stopped = true;
          take(aborted_event());
        } else if (!take(std::move(event))) {
          stopped = true;
        }
      } catch (...) {
        thrown = std::current_exception();
        stopped = true;
      }
      return !stopped;
    };
    run_call_guarded(*client_, *clock_, call_, abort_, emit);
    if (thrown) std::rethrow_exception(thrown);
    if (!stopped && cancelled()) take(aborted_event());
  }

 private:
  bool cancelled() const { return call_.cancel && call_.cancel->is_cancelled(); }

  static StreamEvent aborted_event() {
    return StreamEvent::failure(error::LlmError::stream_error(std::string(kAborted)));
  }

  StreamEvent aborted() {
    ended_ = true;
    stop();
    return aborted_event();
  }

  void stop() {
    abort_->abort();
    // A worker waiting for room in the channel is let go: its sends fail.
    rx_.close();
    if (worker_.joinable()) worker_.join();
  }

  std::shared_ptr<net::HttpClient> client_;
  const base::Clock* clock_;
  Call call_;
  std::shared_ptr<net::AbortSignal> abort_;
  Channel::Receiver rx_;
  base::SizedThread worker_;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace

provider::EventStream start(std::shared_ptr<net::HttpClient> client, const base::Clock& clock, Call call) {
  return provider::EventStream(std::make_unique<FrameSource>(std::move(client), clock, std::move(call)));
}

std::string_view default_base_url(provider::ProviderKind kind) {
  using provider::ProviderKind;
  switch (kind) {
    case ProviderKind::Anthropic: return "https://api.anthropic.com";
    case ProviderKind::OpenAI: return "https://api.openai.com";
    case ProviderKind::Google: return "https://generativelanguage.googleapis.com";
    case ProviderKind::OpenRouter: return "https://openrouter.ai/api";
    case ProviderKind::OpenAICompatible:
    case ProviderKind::Quennard: return "";
  }
  return "";
}

std::string trim_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

std::string resolve_base(const provider::ProviderConfig& settings, provider::ProviderKind kind) {
  return trim_base(settings.base_url ? std::string_view(*settings.base_url) : default_base_url(kind));
}

std::string service_endpoint(const provider::ProviderConfig& settings, provider::ProviderKind kind) {
  auto url = net::Url::parse(resolve_base(settings, kind));
  if (!url || !url->host()) return std::string();
  std::string endpoint = url->scheme() + "://" + std::string(*url->host());
  if (url->port()) endpoint += ":" + std::to_string(*url->port());
  return endpoint;
}

void apply_extra_headers(const provider::ProviderConfig& settings, net::HeaderList& headers) {
  if (!settings.extra_headers) return;
  for (const auto& [name, value] : *settings.extra_headers) {
    if (net::is_valid_header_name(name) && net::is_valid_header_value(value)) {
      net::set_header(headers, name, value);
    }
  }
}

std::string body_text(const base::Json& body) {
  try {
    return base::dump(body);
  } catch (...) {
    return std::string();
  }
}

base::Json temperature_value(float temperature) {
  return std::isfinite(temperature) ? base::Json(static_cast<double>(temperature)) : base::Json(nullptr);
}

void set_tool_input(types::ContentBlock::ToolUse& call, std::string_view arguments, bool cut) {
  call.input = base::Json::object();
  call.input_error.reset();
  if (arguments.empty() && !cut) return;
  auto parsed = base::parse(arguments);
  if (parsed && parsed->is_object()) {
    call.input = std::move(*parsed);
    return;
  }
  // Never run with an input the model did not write: the model is told and
  // can send the call again.
  if (cut) {
    call.input_error = "the arguments of this call were cut off by the output limit; the call was not run";
  } else if (!parsed) {
    call.input_error =
        "the arguments of this call are not valid JSON: " + parsed.error().message + "; the call was not run";
  } else {
    call.input_error = "the arguments of this call are not a JSON object; the call was not run";
  }
}

std::optional<error::LlmError> empty_reply_error(const std::vector<types::ContentBlock>& blocks,
                                                 std::string_view finish_reason) {
  for (const auto& block : blocks) {
    const auto* text = std::get_if<types::ContentBlock::Text>(&block.value);
    if (text == nullptr || !text->text.empty()) return std::nullopt;
  }
  std::string message = "empty reply";
  if (!finish_reason.empty()) {
    message += " (finish reason: ";
    message.append(finish_reason);
    message += ")";
  }
  return error::LlmError::stream_error(std::move(message));
}

std::string parse_error_text(std::string_view reader_message, const sse::SsePayload& payload,
                             const std::vector<std::string>& secrets) {
  // Each field is quoted as an excerpt: an event of any size gives a short
  // message. A secret is replaced before the cut, so none is cut in two.
  auto quoted = [&](const std::string& field) {
    if (field.size() <= base::kExcerptBytes) return field;
    std::string shown = redact(field, secrets);
    return base::excerpt(shown) + base::excerpt_length(field);
  };
  std::string out = "Failed to parse SSE payload: ";
  out.append(reader_message);
  out += " \xE2\x80\x94 event: ";
  out += quoted(payload.event);
  out += " id: ";
  out += quoted(payload.id);
  out += " raw: ";
  out += quoted(payload.data);
  return redact(std::move(out), secrets);
}

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (secret.size() < kMinSecretLength) continue;
    // A server quoting the key may have escaped any of its characters, or
    // shown only a part of it.
    text = base::replace_secret_spellings(text, secret, "[REDACTED]");
  }
  return text;
}

}  // namespace vantorel::ai::frame
