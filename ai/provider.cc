/*
 * Holds the parts of the provider interface that do not depend on a service: the mapping between
 * kinds and their keys, the pull and push forms of an event stream, a source that replays a list,
 * and the choice of client for a kind. EventStream forwards to its source and treats having none
 * as ended. Provider::complete pulls a client's stream to its outcome.
 */
#include "ai/provider.h"

#include <array>
#include <utility>

#include "ai/anthropic.h"
#include "ai/gemini.h"
#include "ai/openai.h"
#include "net/http_client.h"

namespace vantorel::ai::types {

void to_json(Json& out, const AssistantMessage& value) {
  out = assistant_reply_json(value.content, value.stop_reason, value.usage);
}

}  // namespace vantorel::ai::types

namespace vantorel::ai::provider {

namespace {

// Indexed by the number of ProviderKind: "google" sits at 2 because Google is 2. Both lookups
// below rely on this order, so a new kind needs its key at its own number.
constexpr std::array<std::string_view, 6> kKeys = {"anthropic",         "openai",  "google", "openrouter",
                                                   "openai-compatible", "quennard"};

// Never waits, so the timeout is ignored and nullopt always means the end. Events are moved out,
// which makes it good for one pass.
class ListSource final : public EventSource {
 public:
  explicit ListSource(std::vector<types::StreamEvent> events) : events_(std::move(events)) {}
  std::optional<types::StreamEvent> next(std::optional<std::chrono::milliseconds>) override {
    if (pos_ >= events_.size()) return std::nullopt;
    return std::move(events_[pos_++]);
  }
  // True as soon as the last event is taken, before next() has returned nullopt.
  bool ended() const override { return pos_ >= events_.size(); }

 private:
  std::vector<types::StreamEvent> events_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string_view key(ProviderKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // An enum can hold a number outside its list; 9 would give "unknown", which
  // provider_kind_from_key does not map back.
  return index < kKeys.size() ? kKeys[index] : std::string_view("unknown");
}

std::optional<ProviderKind> provider_kind_from_key(std::string_view text) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == text) return static_cast<ProviderKind>(i);
  }
  return std::nullopt;
}

std::optional<types::StreamEvent> EventStream::next() {
  if (!source_) return std::nullopt;
  return source_->next(std::nullopt);
}

void EventSource::drain(const EventTaker& take) {
  // With no timeout given, nullopt can only mean the end. An event that take refuses has already
  // left the source and is lost to a later next().
  while (auto item = next(std::nullopt)) {
    if (!take(std::move(*item))) return;
  }
}

void EventStream::drain(const EventTaker& take) {
  if (source_) source_->drain(take);
}

bool EventStream::ended() const { return !source_ || source_->ended(); }

EventStream stream_of(std::vector<types::StreamEvent> events) {
  return EventStream(std::make_unique<ListSource>(std::move(events)));
}

std::expected<types::AssistantMessage, error::LlmError> Provider::complete(types::StreamOptions options) const {
  EventStream events = stream(std::move(options));
  std::optional<types::AssistantMessage> kept;
  while (auto event = events.next()) {
    // get() gives a const pointer; std::get_if on the value itself lets the message be moved out.
    if (auto* done = std::get_if<types::StreamEvent::Done>(&event->value)) {
      kept = std::move(done->message);
    } else if (auto* failure = event->get<types::StreamEvent::Error>()) {
      // Returning destroys the stream, which abandons the call. An Error coming after a Done also
      // lands here and discards the kept message.
      return std::unexpected(failure->error);
    }
  }
  if (kept) return std::move(*kept);
  return std::unexpected(error::LlmError::stream_error("No message received"));
}

std::unique_ptr<Provider> create_provider(ProviderConfig settings, std::shared_ptr<net::HttpClient> http,
                                          const base::Clock& clock) {
  switch (settings.provider_type) {
    case ProviderKind::Anthropic:
      return std::make_unique<providers::anthropic::AnthropicProvider>(std::move(settings), std::move(http), clock);
    case ProviderKind::Google:
      return std::make_unique<providers::google::GoogleProvider>(std::move(settings), std::move(http), clock);
    // A kind without a case of its own lands here too, so a new one gets the OpenAI client unless
    // a case is added.
    default:  // openai, openrouter, openai-compatible, quennard
      return std::make_unique<providers::openai::OpenAIProvider>(std::move(settings), std::move(http), clock);
  }
}

}  // namespace vantorel::ai::provider
