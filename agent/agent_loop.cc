#include "agent/agent_loop.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <type_traits>
#include <utility>

#include "agent/canonical_json.h"
#include "agent/model_call.h"
#include "agent/text_tool_calls.h"
#include "agent/tool_results.h"
#include "agent/turn_tools.h"
#include "ai/error.h"
#include "base/json.h"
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

// The run's state between turns.
class Run {
 public:
  explicit Run(AgentLoopConfig config) : config_(std::move(config)) {}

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
    // A failed model call ends the run between two turns: every turn before
    // it is whole (each reply with all its tool results), and kept.
    result.messages = std::move(messages_);
    result.run_from = run_from_;
    result.began_with = std::move(began_with_);
    result.cut = std::move(cut_);
    result.compacted = list_replaced_;
    if (record_) result.summary = record_->summary;
    result.covered_count = covered_;
    return result;
  }

  // The run's messages are kept once, in the conversation, until a
  // compaction replaces it; then those it held move to cut_. (A list that
  // grows moves its messages to their new room: it never copies them.)
  static_assert(std::is_nothrow_move_constructible_v<Message>);
  void append(Message message) { messages_.push_back(std::move(message)); }

  // Hands the turn that began at `from` to the keeper and ends the turn
  // with what it did ("turn_end" says whether the turn was stored); a stop
  // of the keeper ends the run there.
  std::optional<Ending> keep_and_end_turn(std::size_t from) {
    TurnKept kept;
    if (config_.keep_turn) {
      const std::span<const Message> turn(messages_.data() + from, messages_.size() - from);
      kept = config_.keep_turn(turn);
    }
    emit(AgentEvent::TurnEnd{turn_, kept.stored});
    if (!kept.stop) return std::nullopt;
    return Ending{kept.stop->reason, std::move(kept.stop->error)};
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
    return compaction::compact(messages_, config_.system_prompt, previous_summary(), config_.compaction->settings,
                               reason, config_.cancel_token.child_token());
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
    // What the compaction replaces is moved aside, never copied: the run's
    // own messages each time, and, for a run whose turns are kept (whose
    // end lists what its store holds), the list it began with once.
    const auto tail = messages_.begin() + static_cast<std::ptrdiff_t>(run_from_);
    if (!list_replaced_ && config_.keep_turn) {
      began_with_.assign(std::make_move_iterator(messages_.begin()), std::make_move_iterator(tail));
    }
    cut_.insert(cut_.end(), std::make_move_iterator(tail), std::make_move_iterator(messages_.end()));
    list_replaced_ = true;
    messages_ = std::move(result.messages);
    run_from_ = messages_.size();
    emit(AgentEvent::Compaction{result.reason, result.compacted_count, messages_.size()});
  }

  std::expected<AssistantMessage, std::string> call_model(const std::vector<Json>& tools, bool final_retry) {
    auto once = [&]() {
      // The retry's request for a final answer joins the conversation for
      // this call alone: the conversation is not copied for it.
      if (final_retry) messages_.push_back(Message::user(std::string(kFinalReplyRetryText)));
      struct TakenBack {
        std::vector<Message>& messages;
        bool taken;
        ~TakenBack() {
          if (taken) messages.pop_back();
        }
      } retry_text{messages_, final_retry};
      ModelCall call{*config_.provider,
                     config_.model,
                     system_prompt_,
                     messages_,
                     tools,
                     config_.thinking_budget,
                     config_.cancel_token,
                     config_.on_event,
                     config_.retry_policy,
                     *config_.clock,
                     config_.retry_log};
      return stream_llm_response(call);
    };
    auto reply = once();
    if (reply || !config_.compaction || !compaction::is_context_overflow(reply.error())) return reply;
    // The smaller of the window the run was given and the one the answer
    // names (llama.cpp's "n_ctx"), for this compaction and the run's later
    // threshold tests, with budgets that fit it: a window of 8192 keeps at
    // most half of it as recent messages.
    auto& settings = config_.compaction->settings;
    if (auto window = compaction::overflow_window(reply.error())) {
      settings.context_window = std::min(settings.context_window, *window);
    }
    compaction::fit_budgets_to_window(settings);
    auto compacted = run_compaction(compaction::CompactionReason::Overflow);
    if (!compacted) return std::unexpected("Context overflow and compaction failed: " + compacted.error());
    // Nothing cut and nothing shortened: the same request would be refused
    // the same way.
    if (compacted->compacted_count == 0 && compacted->messages == messages_) return reply;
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
        // Nothing of this turn is kept on its own: what its reply held
        // joins the next reply and is stored with it.
        emit(AgentEvent::TurnEnd{turn_, !config_.keep_turn});
        continue;
      }

      // The reply is lent to its event, then joins the history: it is not
      // copied for the event.
      AgentEvent complete{AgentEvent::MessageComplete{std::move(*reply)}};
      config_.on_event(complete);
      AssistantMessage& sent = std::get<AgentEvent::MessageComplete>(complete.value).message;
      const std::optional<ai::types::TokenUsage> usage = sent.usage;
      std::vector<ContentBlock> calls;
      for (const auto& block : sent.content) {
        if (std::holds_alternative<ContentBlock::ToolUse>(block.value)) calls.push_back(block);
      }
      const std::size_t turn_from = messages_.size();
      append(Message::assistant(std::move(sent.content), sent.stop_reason, usage));
      if (usage) emit(AgentEvent::Usage{*usage});

      if (config_.compaction && config_.compaction->settings.enabled) {
        compaction_due_ = compaction::check_threshold(messages_, config_.compaction->settings, usage);
      }

      if (calls.empty()) {
        if (auto stop = keep_and_end_turn(turn_from)) return std::move(*stop);
        return {AgentEndReason::completed, std::nullopt};
      }

      std::string signature = build_tool_call_signature(calls);
      bool repeated = false;
      if (last_signature_ && *last_signature_ == signature) {
        repeated = true;
        if (++repeat_count_ >= 3) {
          if (auto stop = keep_and_end_turn(turn_from)) return std::move(*stop);
          return {AgentEndReason::max_turns, std::nullopt};
        }
      } else {
        last_signature_ = std::move(signature);
        repeat_count_ = 1;
      }

      // A call whose arguments were cut or do not parse is never run with
      // an input the model did not write: its result tells the model why,
      // and the host sees it like any call's end.
      std::vector<tools::types::ToolCall> tool_calls;
      std::vector<std::optional<ToolCallOutcome>> not_run(calls.size());
      for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& use = std::get<ContentBlock::ToolUse>(calls[i].value);
        if (!use.input_error) {
          tool_calls.push_back(tool_call_from_block(use));
          continue;
        }
        auto failure = tools::types::ToolResult::error(*use.input_error);
        emit(AgentEvent::ToolStart{use.id, use.name, use.input});
        emit(AgentEvent::ToolEnd{use.id, use.name, use.input, failure});
        not_run[i] = ToolCallOutcome{make_tool_result(use.id, use.name, std::move(failure)), true};
      }
      ToolRunContext context{all_, config_.cancel_token, config_.before_tool_hooks, config_.after_tool_hooks,
                             config_.on_event};
      std::vector<ToolCallOutcome> outcomes;
      if (!tool_calls.empty()) outcomes = execute_tools_concurrently(std::move(tool_calls), context, tool_threads_);
      std::vector<UserContentBlock> results;
      bool go_on = true;
      std::size_t ran = 0;
      for (auto& fixed : not_run) {
        ToolCallOutcome& outcome = fixed ? *fixed : outcomes[ran++];
        go_on = go_on && outcome.go_on;
        results.push_back(std::move(outcome.result));
      }

      record_discovered_deferred_tools(calls, results, deferred_, discovered_);
      window_.push_back(did_turn_make_progress(repeated, results));
      if (window_.size() > 3) window_.pop_front();

      append(Message::user(prepare_tool_results_for_history(calls, std::move(results), *config_.clock, *config_.env)));
      if (auto stop = keep_and_end_turn(turn_from)) return std::move(*stop);

      if (!go_on) return {AgentEndReason::completed, std::nullopt};
      if (config_.enable_auto_extend_max_turns && turn_ >= limit && extra_turns_ < 16 &&
          should_auto_extend_turn_budget(window_)) {
        limit += 8;
        extra_turns_ += 8;
      }
    }
  }

  static bool is_empty_final_reply(const AssistantMessage& reply) {
    std::vector<std::string_view> texts;
    for (const auto& block : reply.content) {
      if (std::holds_alternative<ContentBlock::ToolUse>(block.value)) return false;
      if (const auto* t = std::get_if<ContentBlock::Text>(&block.value)) texts.push_back(t->text);
    }
    return base::is_blank_joined(texts);
  }

  AgentLoopConfig config_;
  std::vector<Message> messages_ = std::move(config_.messages);
  // The run's messages: those a compaction took out of messages_ (cut_),
  // then messages_ from run_from_ on; began_with_ is the list the run began
  // with once a compaction took it out of messages_.
  std::vector<Message> cut_;
  std::vector<Message> began_with_;
  bool list_replaced_ = false;
  std::size_t run_from_ = messages_.size();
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
  ToolThreads tool_threads_;
};

}  // namespace

AgentRunResult agent_loop(AgentLoopConfig config) {
  if (!config.on_event) config.on_event = [](const AgentEvent&) {};
  EventSink sink = config.on_event;
  try {
    return Run(std::move(config)).go();
  } catch (const std::exception& e) {
    // Only running out of memory gets here; the run still ends with its
    // closing event.
    std::string text = std::string("Error: ") + base::exception_text(e);
    if (sink) sink(AgentEvent{AgentEvent::AgentEnd{AgentEndReason::error, text}});
    AgentRunResult result;
    result.reason = AgentEndReason::error;
    result.error = std::move(text);
    return result;
  }
}

std::vector<Message> AgentRunResult::appended() const {
  std::vector<Message> out = cut;
  out.insert(out.end(), messages.begin() + static_cast<std::ptrdiff_t>(run_from), messages.end());
  return out;
}

std::vector<Message> AgentRunResult::take_uncompacted() && {
  std::vector<Message> out;
  if (!compacted) {
    out = std::move(messages);
  } else {
    out = std::move(began_with);
    out.reserve(out.size() + appended_count());
    std::move(cut.begin(), cut.end(), std::back_inserter(out));
    std::move(messages.begin() + static_cast<std::ptrdiff_t>(run_from), messages.end(), std::back_inserter(out));
  }
  *this = AgentRunResult{};
  return out;
}

}  // namespace vantorel::agent
