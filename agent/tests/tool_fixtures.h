#pragma once
// Fake tools, an event log and one turn's shared inputs for the tests of a
// turn's tool calls and their checks.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/tool_execution.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/task_set.h"

namespace vantorel::agent::fixtures {

using tools::types::Tool;
using tools::types::ToolCall;
using tools::types::ToolResult;
using namespace std::chrono_literals;

// Waits that only guard against a hang; nothing here waits for time to pass.
constexpr auto kHang = 20s;

// A tool whose behaviour the test writes.
class FakeTool final : public Tool {
 public:
  using Body = std::function<ToolResult(base::Json, std::optional<base::CancellationToken>, Progress)>;
  FakeTool(std::string name, Body body, bool deferred = false)
      : name_(std::move(name)), body_(std::move(body)), deferred_(deferred) {}

  std::string_view name() const override { return name_; }
  std::string_view description() const override { return "fake"; }
  base::Json parameters() const override { return base::Json{{"type", "object"}}; }
  bool deferred() const override { return deferred_; }

 protected:
  ToolResult run(base::Json params, std::optional<base::CancellationToken> cancel, Progress progress) const override {
    return body_(std::move(params), std::move(cancel), std::move(progress));
  }

 private:
  std::string name_;
  Body body_;
  bool deferred_;
};

// A tool that runs elsewhere: each call is kept, unanswered, until the test
// answers it (on the test's thread, as the host's answers come on the
// reader's).
class RemoteTool final : public Tool {
 public:
  struct Call {
    base::Json params;
    Progress progress;
    Done done;
  };
  explicit RemoteTool(std::string name) : name_(std::move(name)) {}

  std::string_view name() const override { return name_; }
  std::string_view description() const override { return "remote"; }
  base::Json parameters() const override { return base::Json{{"type", "object"}}; }
  bool runs_elsewhere() const override { return true; }

  // Waits until `n` calls have started.
  bool wait_started(std::size_t n) const {
    base::MutexLock lock(mutex_);
    return cv_.wait_for(lock, kHang, [&]() VANTOREL_REQUIRES(mutex_) { return calls_.size() >= n; });
  }
  std::size_t started() const {
    base::MutexLock lock(mutex_);
    return calls_.size();
  }
  // The call started with the params {"n": n}; none when there is none.
  std::optional<Call> call(int n) const {
    base::MutexLock lock(mutex_);
    for (const auto& c : calls_) {
      if (c.params.value("n", -1) == n) return c;
    }
    return std::nullopt;
  }

 protected:
  ToolResult run(base::Json, std::optional<base::CancellationToken>, Progress) const override {
    return ToolResult::error("a remote tool is started, never run");
  }
  void begin(base::Json params, std::optional<base::CancellationToken>, Progress progress, Done done) const override {
    {
      base::MutexLock lock(mutex_);
      calls_.push_back({std::move(params), std::move(progress), std::move(done)});
    }
    cv_.notify_all();
  }

 private:
  std::string name_;
  mutable base::Mutex mutex_;
  mutable base::CondVar cv_;
  mutable std::vector<Call> calls_ VANTOREL_GUARDED_BY(mutex_);
};

// Records every event; lets a test wait for one.
class EventLog {
 public:
  EventSink sink() {
    return [this](AgentEvent event) {
      std::function<void(const AgentEvent&)> hook;
      {
        base::MutexLock lock(mutex_);
        events_.push_back(event);
        hook = on_event_;
      }
      cv_.notify_all();
      if (hook) hook(event);
    };
  }
  // Called on the emitting thread after each event is recorded.
  void on_event(std::function<void(const AgentEvent&)> hook) {
    base::MutexLock lock(mutex_);
    on_event_ = std::move(hook);
  }

  void clear() {
    base::MutexLock lock(mutex_);
    events_.clear();
  }
  std::vector<AgentEvent> events() const {
    base::MutexLock lock(mutex_);
    return events_;
  }
  std::vector<std::string> summary() const {
    std::vector<std::string> out;
    for (const auto& event : events()) {
      std::string id;
      std::visit(
          [&](const auto& data) {
            if constexpr (requires { data.id; }) id = data.id;
          },
          event.value);
      out.push_back(std::string(event.name()) + ":" + id);
    }
    return out;
  }
  bool wait_for(const std::function<bool(const AgentEvent&)>& match) {
    base::MutexLock lock(mutex_);
    return cv_.wait_for(lock, kHang, [&]() VANTOREL_REQUIRES(mutex_) {
      for (const auto& event : events_) {
        if (match(event)) return true;
      }
      return false;
    });
  }

 private:
  mutable base::Mutex mutex_;
  base::CondVar cv_;
  std::vector<AgentEvent> events_ VANTOREL_GUARDED_BY(mutex_);
  std::function<void(const AgentEvent&)> on_event_ VANTOREL_GUARDED_BY(mutex_);
};

inline std::string text_of(const ai::types::UserContentBlock& block) {
  return std::get<ai::types::UserContentBlock::ToolResult>(block.value).content.as_text();
}
inline bool error_of(const ai::types::UserContentBlock& block) {
  return std::get<ai::types::UserContentBlock::ToolResult>(block.value).is_error;
}

// One turn's shared inputs, with the parts a test changes.
struct Turn {
  ToolMap tools;
  base::CancellationToken cancel;
  std::vector<BeforeToolCheck> before;
  std::vector<AfterToolCheck> after;
  EventLog log;
  EventSink sink = log.sink();
  ToolThreads threads;

  void add(std::shared_ptr<const Tool> tool) { tools[std::string(tool->name())] = std::move(tool); }
  ToolRunContext context() const { return ToolRunContext{tools, cancel, before, after, sink}; }
  std::vector<ToolCallOutcome> run(std::vector<ToolCall> calls) {
    return execute_tools_concurrently(std::move(calls), context(), threads);
  }
};

inline ToolResult echo(base::Json params) { return ToolResult::text(base::dump(params)); }

// Opened once; waiters pass from then on.
class Gate {
 public:
  void open() {
    {
      base::MutexLock lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool wait() {
    base::MutexLock lock(mutex_);
    return cv_.wait_for(lock, kHang, [&]() VANTOREL_REQUIRES(mutex_) { return open_; });
  }

 private:
  base::Mutex mutex_;
  base::CondVar cv_;
  bool open_ VANTOREL_GUARDED_BY(mutex_) = false;
};

}  // namespace vantorel::agent::fixtures
