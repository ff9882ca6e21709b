#include "agent/agent_loop.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "agent/canonical_json.h"
#include "agent/text_tool_calls.h"
#include "agent/tool_results.h"
#include "ai/error.h"
#include "base/task_set.h"
#include "base/text.h"
#include "compaction/compact.h"
#include "compaction/utils.h"

namespace vantorel::agent {

using ai::error::LlmError;
using ai::types::AssistantMessage;
using ai::types::ContentBlock;
using ai::types::Message;
using ai::types::StreamEvent;
using ai::types::UserContentBlock;
using base::Json;
using ToolPtr = std::shared_ptr<const tools::types::Tool>;

std::string build_system_prompt(std::string_view base, const std::vector<ToolPtr>& tools) {
  std::vector<std::string> lines;
  for (const auto& tool : tools) {
    if (!tool) continue;
    if (auto snippet = tool->prompt_snippet()) {
      lines.push_back("- " + std::string(tool->name()) + ": " + std::string(*snippet));
    }
    if (auto guidelines = tool->prompt_guidelines()) {
      for (const auto& guideline : *guidelines) lines.push_back("  - " + guideline);
    }
  }
  if (lines.empty()) return std::string(base);
  std::string out(base);
  out += "\n\n# Tool guidelines\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::vector<ToolPtr> build_turn_visible_tools(const std::vector<ToolPtr>& visible, const ToolMap& deferred,
                                              const std::vector<std::string>& discovered) {
  std::vector<ToolPtr> out = visible;
  for (const auto& name : discovered) {
    if (auto it = deferred.find(name); it != deferred.end()) out.push_back(it->second);
  }
  return out;
}

std::vector<Json> build_tool_schemas(const std::vector<ToolPtr>& tools) {
  std::vector<Json> out;
  out.reserve(tools.size());
  for (const auto& tool : tools) out.push_back(tools::types::tool_to_schema(*tool));
  return out;
}

void record_discovered_deferred_tools(const std::vector<ContentBlock>& calls,
                                      const std::vector<UserContentBlock>& results, const ToolMap& deferred,
                                      std::vector<std::string>& discovered) {
  const std::size_t n = std::min(calls.size(), results.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto* call = std::get_if<ContentBlock::ToolUse>(&calls[i].value);
    const auto* result = std::get_if<UserContentBlock::ToolResult>(&results[i].value);
    if (call == nullptr || call->name != "tool_search" || result == nullptr || result->is_error) continue;
    const std::string whole = result->content.as_text();
    const std::string_view text = base::trim(whole);
    if (text.empty()) continue;
    Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) continue;
    auto matches = parsed.find("matches");
    if (matches == parsed.end() || !matches->is_array()) continue;
    for (const auto& match : *matches) {
      if (!match.is_object()) continue;
      auto name = match.find("name");
      if (name == match.end() || !name->is_string()) continue;
      const auto& text_name = name->get_ref<const std::string&>();
      if (text_name.empty() || !deferred.contains(text_name)) continue;
      if (std::find(discovered.begin(), discovered.end(), text_name) == discovered.end()) {
        discovered.push_back(text_name);
      }
    }
  }
}

std::string build_tool_call_signature(const std::vector<ContentBlock>& calls) {
  Json list = Json::array();
  for (const auto& block : calls) {
    if (const auto* call = std::get_if<ContentBlock::ToolUse>(&block.value)) {
      list.push_back(Json{{"input", normalize_json_value(call->input)}, {"name", call->name}});
    }
  }
  return base::dump(list);
}

bool did_turn_make_progress(bool repeated, const std::vector<UserContentBlock>& results) {
  if (repeated) return false;
  return std::any_of(results.begin(), results.end(), [](const UserContentBlock& block) {
    const auto* result = std::get_if<UserContentBlock::ToolResult>(&block.value);
    return result != nullptr && !result->is_error;
  });
}

bool should_auto_extend_turn_budget(const std::deque<bool>& window) {
  return std::count(window.begin(), window.end(), true) > 1;
}

namespace {

std::uint64_t ms_between(base::Clock::SteadyTime from, base::Clock::SteadyTime to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// The no-progress watch of one attempt. A thread of its own sleeps on the
// clock until the deadline and then cancels the attempt, which ends the
// pending read of the stream at once; the first item settles the watch
// first. Settling and firing exclude each other, so an item that raced the
// deadline either counts as progress or is dropped with the cancelled
// attempt, never both.
class NoProgressWatch {
 public:
  NoProgressWatch(const base::Clock& clock, std::chrono::milliseconds timeout, base::CancellationToken attempt)
      : thread_([this, &clock, timeout, attempt = std::move(attempt)] {
          if (!clock.sleep_for(timeout, &stop_)) return;
          std::lock_guard lock(mutex_);
          if (settled_) return;
          fired_ = true;
          attempt.cancel();
        }) {}
  NoProgressWatch(const NoProgressWatch&) = delete;
  NoProgressWatch& operator=(const NoProgressWatch&) = delete;
  ~NoProgressWatch() {
    stop_.cancel();
    thread_.join();
  }

  // Progress came: false when the deadline was reached first.
  bool settle() {
    std::lock_guard lock(mutex_);
    if (fired_) return false;
    settled_ = true;
    stop_.cancel();
    return true;
  }
  bool fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  base::CancellationToken stop_;
  mutable std::mutex mutex_;
  bool settled_ = false;
  bool fired_ = false;
  // Last: started once the members it uses exist.
  std::thread thread_;
};

void forward(const StreamEvent& item, const EventSink& on_event) {
  if (const auto* e = item.get<StreamEvent::TextDelta>()) {
    on_event(AgentEvent{AgentEvent::TextDelta{e->text}});
  } else if (const auto* e = item.get<StreamEvent::ThinkingDelta>()) {
    on_event(AgentEvent{AgentEvent::ThinkingDelta{e->text}});
  } else if (const auto* e = item.get<StreamEvent::ToolCallStart>()) {
    on_event(AgentEvent{AgentEvent::ToolCallStart{e->id}});
  } else if (const auto* e = item.get<StreamEvent::ToolUseStart>()) {
    on_event(AgentEvent{AgentEvent::ToolUseStart{e->id, e->name}});
  } else if (const auto* e = item.get<StreamEvent::ToolInputDelta>()) {
    on_event(AgentEvent{AgentEvent::ToolInputDelta{e->id, e->text}});
  }
}

}  // namespace

std::expected<AssistantMessage, std::string> stream_llm_response(const ModelCall& call) {
  constexpr std::string_view kAborted = "Request aborted";
  std::vector<ai::types::ToolSchema> schemas;
  schemas.reserve(call.tools.size());
  for (const auto& declaration : call.tools) {
    auto schema = ai::types::tool_schema_from_json(declaration);
    if (!schema) return std::unexpected("tool schema should be valid ToolSchema: " + schema.error());
    schemas.push_back(std::move(*schema));
  }

  const ai::retry::RetryPolicy policy =
      call.policy_override ? *call.policy_override
                           : ai::retry::resolve_retry_policy(call.system_prompt, call.messages, schemas);
  const std::string mode(ai::provider::key(call.provider.provider_type()));
  std::uint32_t retries = 0;

  for (;;) {
    // Nothing is asked of the provider for a run already cancelled (a
    // cancel during the back-off lands here).
    if (call.cancel.is_cancelled()) return std::unexpected(std::string(kAborted));

    // The attempt's own token: its no-progress deadline cancels this one
    // request, never the run.
    base::CancellationToken attempt_token = call.cancel.child_token();
    ai::types::StreamOptions options;
    options.model = call.model;
    options.messages = call.messages;
    options.system = call.system_prompt;
    if (!schemas.empty()) options.tools = schemas;
    options.thinking_budget = call.thinking_budget;
    options.cancel_token = attempt_token;
    ai::provider::EventStream stream = call.provider.stream(std::move(options));

    const base::Clock& clock = call.env.clock ? *call.env.clock : base::system_clock();
    base::Clock::SteadyTime last_item = clock.steady_now();
    bool progress = false;
    std::optional<AssistantMessage> kept;
    std::optional<LlmError> failure;
    {
      NoProgressWatch watch(clock, std::chrono::milliseconds(policy.no_progress_timeout_ms), attempt_token);
      while (!failure) {
        if (call.cancel.is_cancelled()) return std::unexpected(std::string(kAborted));
        std::optional<StreamEvent> item = stream.next();
        if (!progress && watch.fired()) {
          failure = ai::retry::no_progress_error(policy.no_progress_timeout_ms);
          break;
        }
        if (!item) {
          if (kept) return normalize_assistant_tool_calls(std::move(*kept));
          failure = LlmError::stream_error("No response received from LLM");
          break;
        }
        if (const auto* error = item->get<StreamEvent::Error>()) {
          failure = error->error;
          break;
        }
        if (!progress && !watch.settle()) {
          failure = ai::retry::no_progress_error(policy.no_progress_timeout_ms);
          break;
        }
        progress = true;
        last_item = clock.steady_now();
        if (auto* done = std::get_if<StreamEvent::Done>(&item->value)) {
          kept = std::move(done->message);
        } else {
          forward(*item, call.on_event);
        }
      }
    }

    ai::retry::RetryLifecycle record;
    record.mode = mode;
    record.max_attempts = policy.max_attempts + 1;
    record.reason = ai::retry::get_retry_reason(*failure);
    record.semantic_started = progress;
    record.last_progress_ms = ms_between(last_item, clock.steady_now());
    if (progress || retries >= policy.max_attempts || !ai::retry::is_retryable_llm_error(*failure) ||
        call.cancel.is_cancelled()) {
      record.attempt = retries + 1;
      record.backoff_ms = 0;
      record.outcome = "failed";
      ai::retry::emit_retry_lifecycle(record, call.env);
      return std::unexpected(failure->to_string());
    }
    ++retries;
    const std::uint64_t delay = ai::retry::compute_retry_delay_ms(retries, *failure, policy, call.env);
    record.attempt = retries;
    record.backoff_ms = delay;
    record.outcome = "retrying";
    ai::retry::emit_retry_lifecycle(record, call.env);
    // The old stream is dropped (its request stopped) before the wait.
    stream = ai::provider::EventStream();
    ai::retry::sleep_with_cancel(delay, call.cancel, call.env);
  }
}

namespace {

// The run's state between turns.
class Run {
 public:
  explicit Run(AgentLoopConfig config) : config_(std::move(config)) {
    if (config_.clock == nullptr) config_.clock = &base::system_clock();
    config_.retry_env.clock = config_.clock;
  }

  AgentRunResult go() {
    split_tools();
    system_prompt_ = build_system_prompt(config_.system_prompt, visible_);
    if (config_.compaction) {
      record_ = config_.compaction->existing;
      covered_ = config_.compaction->covered_base;
      if (record_ && !base::trim(record_->summary).empty()) {
        system_prompt_ = compaction::inject_summary_into_prompt(system_prompt_, record_->summary);
      }
    }
    emit(AgentEvent::AgentStart{});
    return finish(turns());
  }

 private:
  struct Ending {
    AgentEndReason reason;
    std::optional<std::string> error;
  };

  void emit(auto event) { config_.on_event(AgentEvent{std::move(event)}); }

  void split_tools() {
    for (const auto& tool : config_.tools) {
      if (!tool) continue;
      all_[std::string(tool->name())] = tool;
      if (tool->deferred()) {
        deferred_[std::string(tool->name())] = tool;
      } else {
        visible_.push_back(tool);
      }
    }
  }

  AgentRunResult finish(Ending ending) {
    emit(AgentEvent::AgentEnd{ending.reason, ending.error});
    AgentRunResult result;
    result.reason = ending.reason;
    result.error = std::move(ending.error);
    if (ending.reason != AgentEndReason::error) result.messages = std::move(messages_);
    result.appended = std::move(appended_);
    if (record_) result.summary = record_->summary;
    result.covered_count = covered_;
    return result;
  }

  void append(Message message) {
    appended_.push_back(message);
    messages_.push_back(std::move(message));
  }

  // The summary and covered count handed to a compaction. Until one of the
  // run's compactions has cut something, the stored count still indexes
  // the run's list. After that the list starts right after what the summary
  // covers, so the summary goes with 0: handing the run's counter instead
  // would make compact() reuse the old summary and drop the newly cut
  // messages from every summary.
  std::optional<compaction::PreviousSummary> previous_summary() const {
    if (!record_) return std::nullopt;
    if (!compaction_applied_) return record_;
    return compaction::PreviousSummary{record_->summary, 0};
  }

  std::expected<compaction::CompactionResult, std::string> run_compaction(compaction::CompactionReason reason) {
    // The summarizer gets a child of the run's token, so cancelling the run
    // also stops a compaction waiting on its model call.
    return compaction::compact(messages_, config_.system_prompt, previous_summary(),
                               config_.compaction->to_compaction_config(), reason,
                               config_.cancel_token.child_token());
  }

  void apply_compaction(compaction::CompactionResult result) {
    if (result.compacted_count > 0) {
      covered_ += result.compacted_count;
      record_ = compaction::PreviousSummary{result.summary, covered_};
      compaction_applied_ = true;
    }
    system_prompt_ = build_system_prompt(config_.system_prompt, visible_);
    if (!result.summary.empty()) {
      system_prompt_ = compaction::inject_summary_into_prompt(system_prompt_, result.summary);
    }
    messages_ = std::move(result.messages);
    emit(AgentEvent::Compaction{result.reason, result.compacted_count, messages_.size()});
  }

  std::expected<AssistantMessage, std::string> call_model(const std::vector<Json>& tools, bool final_retry) {
    auto once = [&]() {
      std::vector<Message> retry_messages;
      if (final_retry) {
        retry_messages = messages_;
        retry_messages.push_back(Message::user(std::string(kFinalReplyRetryText)));
      }
      ModelCall call{*config_.provider,   config_.model,     system_prompt_,
                     final_retry ? retry_messages : messages_,
                     tools,               config_.thinking_budget, config_.cancel_token,
                     config_.on_event,    config_.retry_policy,    config_.retry_env};
      return stream_llm_response(call);
    };
    auto reply = once();
    if (reply || !config_.compaction || !compaction::is_context_overflow(reply.error())) return reply;
    auto compacted = run_compaction(compaction::CompactionReason::Overflow);
    if (!compacted) return std::unexpected("Context overflow and compaction failed: " + compacted.error());
    apply_compaction(std::move(*compacted));
    return once();
  }

  Ending turns() {
    std::uint32_t limit = config_.max_turns;
    for (;;) {
      if (config_.cancel_token.is_cancelled()) return {AgentEndReason::aborted, std::nullopt};
      if (turn_ >= limit && !retry_pending_) return {AgentEndReason::max_turns, std::nullopt};
      if (compaction_due_) {
        compaction_due_ = false;
        if (config_.compaction) {
          // A failed (or cancelled) threshold compaction leaves the
          // conversation as it is.
          if (auto compacted = run_compaction(compaction::CompactionReason::Threshold)) {
            apply_compaction(std::move(*compacted));
          }
        }
      }
      ++turn_;
      emit(AgentEvent::TurnStart{turn_});

      const bool final_retry = retry_pending_;
      retry_pending_ = false;
      std::vector<Json> tools;
      if (!final_retry) tools = build_tool_schemas(build_turn_visible_tools(visible_, deferred_, discovered_));
      auto reply = call_model(tools, final_retry);
      if (!reply) {
        if (config_.cancel_token.is_cancelled()) return {AgentEndReason::aborted, std::nullopt};
        return {AgentEndReason::error, reply.error()};
      }

      if (!held_.empty()) {
        std::vector<ContentBlock> merged = std::move(held_);
        held_.clear();
        merged.insert(merged.end(), std::make_move_iterator(reply->content.begin()),
                      std::make_move_iterator(reply->content.end()));
        reply->content = std::move(merged);
      }

      if (empty_retries_ == 0 && is_empty_final_reply(*reply)) {
        if (reply->usage) emit(AgentEvent::Usage{*reply->usage});
        ++empty_retries_;
        retry_pending_ = true;
        held_ = reply->content;
        emit(AgentEvent::TurnEnd{turn_});
        continue;
      }

      append(Message::assistant(reply->content, reply->stop_reason, reply->usage));
      emit(AgentEvent::MessageComplete{*reply});
      if (reply->usage) emit(AgentEvent::Usage{*reply->usage});

      if (config_.compaction && config_.compaction->enabled) {
        compaction_due_ =
            compaction::check_threshold(messages_, config_.compaction->to_compaction_config(), reply->usage);
      }

      std::vector<ContentBlock> calls;
      for (const auto& block : reply->content) {
        if (std::holds_alternative<ContentBlock::ToolUse>(block.value)) calls.push_back(block);
      }
      if (calls.empty()) {
        emit(AgentEvent::TurnEnd{turn_});
        return {AgentEndReason::completed, std::nullopt};
      }

      std::string signature = build_tool_call_signature(calls);
      bool repeated = false;
      if (last_signature_ && *last_signature_ == signature) {
        repeated = true;
        if (++repeat_count_ >= 3) {
          emit(AgentEvent::TurnEnd{turn_});
          return {AgentEndReason::max_turns, std::nullopt};
        }
      } else {
        last_signature_ = std::move(signature);
        repeat_count_ = 1;
      }

      std::vector<tools::types::ToolCall> tool_calls;
      for (const auto& block : calls) {
        tool_calls.push_back(tool_call_from_block(std::get<ContentBlock::ToolUse>(block.value)));
      }
      ToolRunContext context{all_, config_.cancel_token, config_.before_tool_hooks, config_.after_tool_hooks,
                             config_.on_event};
      std::vector<ToolCallOutcome> outcomes = execute_tools_concurrently(std::move(tool_calls), context, tasks_);
      std::vector<UserContentBlock> results;
      bool go_on = true;
      for (auto& outcome : outcomes) {
        go_on = go_on && outcome.go_on;
        results.push_back(std::move(outcome.result));
      }

      record_discovered_deferred_tools(calls, results, deferred_, discovered_);
      window_.push_back(did_turn_make_progress(repeated, results));
      if (window_.size() > 3) window_.pop_front();

      append(Message::user(prepare_tool_results_for_history(calls, std::move(results))));

      if (!go_on) {
        emit(AgentEvent::TurnEnd{turn_});
        return {AgentEndReason::completed, std::nullopt};
      }
      if (config_.enable_auto_extend_max_turns && turn_ >= limit && extra_turns_ < 16 &&
          should_auto_extend_turn_budget(window_)) {
        limit += 8;
        extra_turns_ += 8;
      }
      emit(AgentEvent::TurnEnd{turn_});
    }
  }

  static bool is_empty_final_reply(const AssistantMessage& reply) {
    std::string text;
    for (const auto& block : reply.content) {
      if (std::holds_alternative<ContentBlock::ToolUse>(block.value)) return false;
      if (const auto* t = std::get_if<ContentBlock::Text>(&block.value)) text += t->text;
    }
    return base::trim(text).empty();
  }

  AgentLoopConfig config_;
  std::vector<Message> messages_ = std::move(config_.messages);
  std::vector<Message> appended_;
  std::vector<ToolPtr> visible_;
  ToolMap deferred_;
  ToolMap all_;
  std::vector<std::string> discovered_;
  std::string system_prompt_;
  std::optional<compaction::PreviousSummary> record_;
  std::uint64_t covered_ = 0;
  bool compaction_applied_ = false;
  bool compaction_due_ = false;
  std::uint32_t turn_ = 0;
  std::uint32_t extra_turns_ = 0;
  std::optional<std::string> last_signature_;
  std::uint32_t repeat_count_ = 0;
  std::deque<bool> window_;
  bool retry_pending_ = false;
  std::vector<ContentBlock> held_;
  std::uint32_t empty_retries_ = 0;
  // Declared last: destroyed first, joining any tool thread still running
  // before the state the threads refer to goes.
  base::TaskSet tasks_;
};

}  // namespace

AgentRunResult agent_loop(AgentLoopConfig config) {
  if (!config.on_event) config.on_event = [](AgentEvent) {};
  EventSink sink = config.on_event;
  try {
    return Run(std::move(config)).go();
  } catch (const std::exception& e) {
    // Only running out of memory gets here; the run still ends with its
    // closing event.
    std::string text = std::string("Error: ") + e.what();
    if (sink) sink(AgentEvent{AgentEvent::AgentEnd{AgentEndReason::error, text}});
    return AgentRunResult{AgentEndReason::error, text, {}, {}, std::nullopt, 0};
  }
}

}  // namespace vantorel::agent
