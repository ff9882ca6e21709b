#include "weixin/runtime.h"

#include <limits>

#include "base/json_member.h"
#include "weixin/config.h"
#include "weixin/inbound.h"
#include "weixin/transport.h"

namespace vantorel::weixin {

namespace {

// The host is told to back off from the third failure in a row on.
constexpr std::uint32_t kBackoffAfter = 3;

std::uint32_t one_more_failure(std::uint32_t count) {
  return count == std::numeric_limits<std::uint32_t>::max() ? count : count + 1;
}

std::string retry_action(std::uint32_t failures) { return failures >= kBackoffAfter ? "backoff_retry" : "retry"; }

WeixinRuntimeEvent event(RuntimeEventKind kind, std::string action, const WeixinRuntimeState& state,
                         std::optional<WeixinInboundEnvelope> message = std::nullopt) {
  return WeixinRuntimeEvent{kind,        state.status,     std::move(action),         std::move(message),
                            state.cursor, state.timeout_ms, state.consecutive_failures};
}

}  // namespace

std::expected<WeixinUpdatesResult, std::string> parse_updates_response(const Json& response,
                                                                       const WeixinConfig& config) {
  if (!response.is_object()) return std::unexpected(std::string(kResponseNotObject));
  std::int64_t ret = base::signed_member(response, "ret").value_or(0);
  std::int64_t errcode = base::signed_member(response, "errcode").value_or(0);

  WeixinUpdatesResult result;
  result.next_cursor = string_field(response, "get_updates_buf");
  result.timeout_ms = base::unsigned_member(response, "longpolling_timeout_ms");
  if (errcode == kSessionExpiredCode) {
    result.status = UpdatesStatus::SessionExpired;
    result.error_code = errcode;
  } else if (ret == kSessionExpiredCode) {
    result.status = UpdatesStatus::SessionExpired;
    result.error_code = errcode != 0 ? errcode : ret;
  } else if (ret != 0 || errcode != 0) {
    result.status = UpdatesStatus::RetryableError;
    result.error_code = errcode != 0 ? errcode : ret;
  } else {
    result.status = UpdatesStatus::Ok;
    if (const Json* msgs = base::any_member(response, "msgs"); msgs != nullptr && msgs->is_array()) {
      result.messages.reserve(msgs->size());
      for (const Json& message : *msgs) result.messages.push_back(normalize_inbound(message, config));
    }
  }
  return result;
}

std::expected<WeixinPollResult, std::string> parse_poll_result(const Json& response,
                                                               std::string_view fallback_base_url) {
  if (!response.is_object()) return std::unexpected(std::string(kResponseNotObject));
  WeixinPollResult result;
  result.status = string_field(response, "status");
  if (result.status == "confirmed") {
    std::string bot_id = string_field(response, "ilink_bot_id");
    std::string bot_token = string_field(response, "bot_token");
    if (bot_id.empty() || bot_token.empty()) {
      return std::unexpected(std::string("confirmed poll result missing ilink_bot_id or bot_token"));
    }
    result.account_id = std::move(bot_id);
    result.token = std::move(bot_token);
    result.base_url = trimmed_url_field(response, "baseurl", fallback_base_url);
    result.user_id = optional_string_field(response, "ilink_user_id");
  } else if (result.status == "scaned_but_redirect") {
    result.redirect_host = optional_string_field(response, "redirect_host");
  } else {
    for (std::string_view key : {"errmsg", "error_msg", "message", "desc"}) {
      if (auto message = optional_string_field(response, key)) {
        result.message = std::move(message);
        break;
      }
    }
  }
  return result;
}

WeixinTransportRequest build_updates_request(const WeixinRuntimeState& state, const WeixinConfig& config) {
  return WeixinTransportRequest{std::string(kUpdatesEndpoint), state.timeout_ms, config.token,
                                Json{{"get_updates_buf", state.cursor}}};
}

std::expected<WeixinPollOnceResult, std::string> poll_once(const WeixinRuntimeState& state, const Json& response,
                                                           const WeixinConfig& config) {
  auto parsed = parse_updates_response(response, config);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  RuntimeStatus before = state.status;

  WeixinPollOnceResult out;
  WeixinRuntimeState& next = out.state;
  next = state;
  if (!parsed->next_cursor.empty()) next.cursor = parsed->next_cursor;
  // Only a usable time-out is taken: 0 would fail every later poll at once
  // and the bot would never recover; past 10 minutes a dead connection
  // would go unnoticed as long.
  if (parsed->timeout_ms && *parsed->timeout_ms > 0 && *parsed->timeout_ms <= kMaxLongPollTimeoutMs) {
    next.timeout_ms = *parsed->timeout_ms;
  }

  switch (parsed->status) {
    case UpdatesStatus::RetryableError:
      next.status = RuntimeStatus::Reconnecting;
      next.consecutive_failures = one_more_failure(next.consecutive_failures);
      out.events.push_back(
          event(RuntimeEventKind::RetryScheduled, retry_action(next.consecutive_failures), next));
      break;
    case UpdatesStatus::SessionExpired:
      next.status = RuntimeStatus::Degraded;
      next.consecutive_failures = 0;
      out.events.push_back(event(RuntimeEventKind::SessionExpired, "wait_for_reauth", next));
      break;
    case UpdatesStatus::Ok: {
      next.status = RuntimeStatus::Connected;
      next.consecutive_failures = 0;
      if (before != RuntimeStatus::Connected) {
        out.events.push_back(event(RuntimeEventKind::StatusChanged, "connected", next));
      }
      bool any = false;
      for (auto& message : parsed->messages) {
        if (!message.allow) continue;  // refused messages are dropped without an event
        any = true;
        out.events.push_back(event(RuntimeEventKind::MessageReceived, "emit_message", next, std::move(message)));
      }
      if (!any) out.events.push_back(event(RuntimeEventKind::StatusChanged, "idle", next));
      break;
    }
  }
  return out;
}

WeixinPollOnceResult apply_transport_error(const WeixinRuntimeState& state, std::string_view failure) {
  WeixinPollOnceResult out;
  out.state = state;
  out.state.status = RuntimeStatus::Reconnecting;
  out.state.consecutive_failures = one_more_failure(state.consecutive_failures);
  std::string action = retry_action(out.state.consecutive_failures) + ":" + std::string(failure);
  out.events.push_back(event(RuntimeEventKind::RetryScheduled, std::move(action), out.state));
  return out;
}

std::expected<WeixinRuntimeSimulation, std::string> simulate_runtime(const std::vector<Json>& responses,
                                                                     const WeixinConfig& config) {
  WeixinRuntimeSimulation simulation;
  WeixinRuntimeState current = simulation.initial;
  for (std::size_t i = 0; i < responses.size(); ++i) {
    auto step = poll_once(current, responses[i], config);
    if (!step) return std::unexpected(std::move(step.error()));
    current = step->state;
    std::uint64_t emitted = 0;
    for (const auto& e : step->events) emitted += e.kind == RuntimeEventKind::MessageReceived ? 1 : 0;
    // Every step has at least one event.
    simulation.steps.push_back(WeixinRuntimeStep{i, current, emitted, step->events.back().action});
  }
  simulation.final_state = current;
  return simulation;
}

WeixinRuntime::WeixinRuntime(WeixinRuntimeState state, WeixinConfig config)
    : state_(std::move(state)), config_(std::move(config)) {}

WeixinTransportRequest WeixinRuntime::build_request() const { return build_updates_request(state_, config_); }

WeixinPollOnceResult WeixinRuntime::poll_once_with_transport_for_request(WeixinTransport& transport,
                                                                         const WeixinTransportRequest& request) {
  auto reply = transport.post(request);
  std::expected<WeixinPollOnceResult, std::string> step = std::unexpected(std::string());
  if (reply) {
    step = poll_once(state_, *reply, config_);
  } else {
    step = std::unexpected(std::move(reply.error()));
  }
  // An unusable reply counts as a failed call.
  if (!step) {
    WeixinPollOnceResult failed = apply_transport_error(state_, step.error());
    state_ = failed.state;
    return failed;
  }
  state_ = step->state;
  WeixinPollOnceResult out;
  out.state = step->state;
  out.events.reserve(step->events.size() + 1);
  out.events.push_back(event(RuntimeEventKind::TransportRequested, "fetch_updates", state_));
  for (auto& e : step->events) out.events.push_back(std::move(e));
  return out;
}

WeixinRuntimeRunResult WeixinRuntime::run_sequence(SequenceTransport& transport) {
  WeixinRuntimeRunResult run;
  run.initial = state_;
  const std::size_t steps = transport.remaining();
  for (std::size_t i = 0; i < steps; ++i) {
    auto step = poll_once_with_transport_for_request(transport, build_request());
    for (auto& e : step.events) run.events.push_back(std::move(e));
  }
  run.requests = transport.requests();
  run.final_state = state_;
  return run;
}

}  // namespace vantorel::weixin
