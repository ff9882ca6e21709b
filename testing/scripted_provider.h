#pragma once
// A model client for in-process tests of the agent run: each call of
// stream() plays the next scripted response and records the request. A
// script is a list of steps: stream items given as they are, an end without
// any message, or a stall that yields nothing until the call's token is
// cancelled (by a passed deadline or by the run). A call without a script
// left fails with StreamError "no scripted response".
//
// Copies share the scripts and the recorded requests, so a test keeps one
// copy and hands another to the code under test. Thread-safe.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai/provider.h"
#include "ai/types.h"
#include "base/mutex.h"

namespace vantorel::testing {

class ScriptedProvider final : public ai::provider::Provider {
 public:
  struct Stall {};      // nothing until the call is cancelled
  struct EndStream {};  // the stream ends here, with or without a message
  using Step = std::variant<ai::types::StreamEvent, Stall, EndStream>;
  using Script = std::vector<Step>;

  // What one call asked for.
  struct Request {
    std::string model;
    std::vector<ai::types::Message> messages;
    std::optional<std::string> system;
    std::optional<std::vector<ai::types::ToolSchema>> tools;
    std::optional<std::uint32_t> thinking_budget;
  };

  explicit ScriptedProvider(ai::provider::ProviderKind kind = ai::provider::ProviderKind::OpenAI);

  // Adds the script of the next call not yet scripted.
  void push(Script script) const;
  // Scripts of common answers.
  static Script reply(ai::types::AssistantMessage message);  // the message, then the end
  static Script failure(ai::error::LlmError error);
  static Script stall() { return {Stall{}}; }

  std::vector<Request> requests() const;
  std::size_t request_count() const;
  // Waits until at least `count` calls were made; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  std::unique_ptr<Provider> handle() const { return std::make_unique<ScriptedProvider>(*this); }

  ai::provider::ProviderKind provider_type() const override { return kind_; }
  ai::provider::EventStream stream(ai::types::StreamOptions options) const override;

 private:
  struct State {
    base::Mutex mutex;
    base::CondVar changed;
    std::deque<Script> scripts VANTOREL_GUARDED_BY(mutex);
    std::vector<Request> requests VANTOREL_GUARDED_BY(mutex);
  };
  ai::provider::ProviderKind kind_;
  std::shared_ptr<State> state_;
};

}  // namespace vantorel::testing
