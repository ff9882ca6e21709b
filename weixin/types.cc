#include "weixin/types.h"

namespace vantorel::weixin {

namespace record = base::record;

std::string_view policy_name(DmPolicy policy) {
  switch (policy) {
    case DmPolicy::Open: return "open";
    case DmPolicy::Allowlist: return "allowlist";
    case DmPolicy::Disabled: return "disabled";
    case DmPolicy::Pairing: return "pairing";
  }
  return "open";
}

std::string_view policy_name(GroupPolicy policy) {
  switch (policy) {
    case GroupPolicy::Open: return "open";
    case GroupPolicy::Allowlist: return "allowlist";
    case GroupPolicy::Disabled: return "disabled";
  }
  return "disabled";
}

Json to_json(const WeixinConfig& config) {
  return Json{{"account_id", config.account_id},
              {"token", config.token},
              {"base_url", config.base_url},
              {"cdn_base_url", config.cdn_base_url},
              {"dm_policy", policy_name(config.dm_policy)},
              {"group_policy", policy_name(config.group_policy)},
              {"allow_from", config.allow_from},
              {"group_allow_from", config.group_allow_from},
              {"split_multiline_messages", config.split_multiline_messages},
              {"enabled", config.enabled},
              {"default_agent_id", config.default_agent_id}};
}

Json to_json(const WeixinTransportRequest& request) {
  return Json{{"endpoint", request.endpoint},
              {"timeout_ms", request.timeout_ms},
              {"token", request.token},
              {"payload", request.payload}};
}

Json to_masked_json(const WeixinTransportRequest& request) {
  Json out = to_json(request);
  out["token"] = request.token.empty() ? "" : "****";
  return out;
}

std::string_view chat_type_name(ChatType type) { return type == ChatType::Group ? "group" : "dm"; }

Json to_json(const WeixinInboundEnvelope& envelope) {
  return Json{{"sender_id", envelope.sender_id},
              {"message_id", envelope.message_id},
              {"chat_type", chat_type_name(envelope.chat_type)},
              {"effective_chat_id", envelope.effective_chat_id},
              {"conversation_key", envelope.conversation_key},
              {"channel_ref", envelope.channel_ref},
              {"context_token", base::or_null(envelope.context_token)},
              {"text", envelope.text},
              {"has_media_items", envelope.has_media_items},
              {"allow", envelope.allow},
              {"skip_reason", base::or_null(envelope.skip_reason)},
              {"raw_message", envelope.raw_message}};
}

std::string_view updates_status_name(UpdatesStatus status) {
  switch (status) {
    case UpdatesStatus::Ok: return "ok";
    case UpdatesStatus::SessionExpired: return "session_expired";
    case UpdatesStatus::RetryableError: return "retryable_error";
  }
  return "ok";
}

Json to_json(const WeixinUpdatesResult& result) {
  Json messages = Json::array();
  for (const auto& message : result.messages) messages.push_back(to_json(message));
  return Json{{"status", updates_status_name(result.status)},
              {"next_cursor", result.next_cursor},
              {"timeout_ms", base::or_null(result.timeout_ms)},
              {"messages", std::move(messages)},
              {"error_code", base::or_null(result.error_code)}};
}

Json to_json(const WeixinPollResult& result) {
  return Json{{"status", result.status},
              {"account_id", base::or_null(result.account_id)},
              {"token", base::or_null(result.token)},
              {"base_url", base::or_null(result.base_url)},
              {"user_id", base::or_null(result.user_id)},
              {"redirect_host", base::or_null(result.redirect_host)},
              {"message", base::or_null(result.message)}};
}

// ---- Long-poll runtime -----------------------------------------------------

namespace {

const record::Enum<RuntimeStatus>& status_enum() {
  static const record::Enum<RuntimeStatus> kEnum({{"connecting", RuntimeStatus::Connecting},
                                                  {"connected", RuntimeStatus::Connected},
                                                  {"reconnecting", RuntimeStatus::Reconnecting},
                                                  {"degraded", RuntimeStatus::Degraded}});
  return kEnum;
}

const record::WritableFields<WeixinRuntimeState>& state_fields() {
  static const auto kFields = record::WritableFields<WeixinRuntimeState>("WeixinRuntimeState")
                                  .required("status", &WeixinRuntimeState::status)
                                  .required("cursor", &WeixinRuntimeState::cursor)
                                  .required("timeout_ms", &WeixinRuntimeState::timeout_ms)
                                  .required("consecutive_failures", &WeixinRuntimeState::consecutive_failures);
  return kFields;
}

}  // namespace

std::string_view status_name(RuntimeStatus status) { return status_enum().name_of(status); }

std::string_view event_kind_name(RuntimeEventKind kind) {
  switch (kind) {
    case RuntimeEventKind::StatusChanged: return "status_changed";
    case RuntimeEventKind::MessageReceived: return "message_received";
    case RuntimeEventKind::SessionExpired: return "session_expired";
    case RuntimeEventKind::RetryScheduled: return "retry_scheduled";
    case RuntimeEventKind::TransportRequested: return "transport_requested";
  }
  return "status_changed";
}

record::Result<RuntimeStatus> read_value(const record::Input& in, record::As<RuntimeStatus>) {
  return status_enum().read(in);
}

Json write_value(RuntimeStatus status) { return std::string(status_name(status)); }

record::Result<WeixinRuntimeState> read_value(const record::Input& in, record::As<WeixinRuntimeState>) {
  auto state = state_fields().read(in);
  if (state && (state->timeout_ms == 0 || state->timeout_ms > kMaxLongPollTimeoutMs)) {
    state->timeout_ms = kDefaultLongPollTimeoutMs;
  }
  return state;
}

Json to_json(const WeixinRuntimeState& state) { return state_fields().write(state); }

Json to_json(const WeixinRuntimeEvent& event) {
  return Json{{"kind", event_kind_name(event.kind)},
              {"status", status_name(event.status)},
              {"action", event.action},
              {"message", event.message ? to_json(*event.message) : Json(nullptr)},
              {"cursor", event.cursor},
              {"timeout_ms", event.timeout_ms},
              {"consecutive_failures", event.consecutive_failures}};
}

Json to_json(const WeixinPollOnceResult& result) {
  Json events = Json::array();
  for (const auto& event : result.events) events.push_back(to_json(event));
  return Json{{"state", to_json(result.state)}, {"events", std::move(events)}};
}

Json to_json(const WeixinRuntimeSimulation& simulation) {
  Json steps = Json::array();
  for (const auto& step : simulation.steps) {
    steps.push_back(Json{{"index", step.index},
                         {"status", status_name(step.state.status)},
                         {"cursor", step.state.cursor},
                         {"timeout_ms", step.state.timeout_ms},
                         {"consecutive_failures", step.state.consecutive_failures},
                         {"emitted_messages", step.emitted_messages},
                         {"action", step.action}});
  }
  return Json{{"initial", to_json(simulation.initial)},
              {"steps", std::move(steps)},
              {"final_state", to_json(simulation.final_state)}};
}

Json to_json(const WeixinRuntimeRunResult& run) {
  Json requests = Json::array();
  for (const auto& request : run.requests) requests.push_back(to_masked_json(request));
  Json events = Json::array();
  for (const auto& event : run.events) events.push_back(to_json(event));
  return Json{{"initial", to_json(run.initial)},
              {"requests", std::move(requests)},
              {"events", std::move(events)},
              {"final_state", to_json(run.final_state)}};
}

// ---- Reply batching --------------------------------------------------------

namespace {

const record::Fields<WeixinBatchEntry>& entry_fields() {
  static const auto kFields = record::Fields<WeixinBatchEntry>("WeixinBatchEntry")
                                  .required("text", &WeixinBatchEntry::text)
                                  .required("has_media", &WeixinBatchEntry::has_media)
                                  .required("message_id", &WeixinBatchEntry::message_id)
                                  .required("is_new_conv", &WeixinBatchEntry::is_new_conv);
  return kFields;
}

const record::WritableFields<WeixinBatchState>& batch_state_fields() {
  static const auto kFields = record::WritableFields<WeixinBatchState>("WeixinBatchState")
                                  .required("text", &WeixinBatchState::text)
                                  .required("has_media", &WeixinBatchState::has_media)
                                  .required("message_ids", &WeixinBatchState::message_ids)
                                  .required("is_new_conv", &WeixinBatchState::is_new_conv);
  return kFields;
}

const record::Fields<WeixinBatchPolicy>& policy_fields() {
  static const auto kFields = record::Fields<WeixinBatchPolicy>("WeixinBatchPolicy")
                                  .required("delay_ms", &WeixinBatchPolicy::delay_ms)
                                  .required("media_only_hold_ms", &WeixinBatchPolicy::media_only_hold_ms)
                                  .required("flush_media_only", &WeixinBatchPolicy::flush_media_only);
  return kFields;
}

}  // namespace

std::string_view batch_action_name(WeixinBatchAction action) {
  return action == WeixinBatchAction::ScheduleExpire ? "schedule_expire" : "schedule_flush";
}

record::Result<WeixinBatchEntry> read_value(const record::Input& in, record::As<WeixinBatchEntry>) {
  return entry_fields().read(in);
}

record::Result<WeixinBatchState> read_value(const record::Input& in, record::As<WeixinBatchState>) {
  return batch_state_fields().read(in);
}

record::Result<WeixinBatchPolicy> read_value(const record::Input& in, record::As<WeixinBatchPolicy>) {
  return policy_fields().read(in);
}

Json to_json(const WeixinBatchState& state) { return batch_state_fields().write(state); }

Json to_json(const WeixinBatchPlan& plan) {
  return Json{{"state", to_json(plan.state)},
              {"action", batch_action_name(plan.action)},
              {"delay_ms", plan.delay_ms},
              {"emit_pending_media", plan.emit_pending_media}};
}

}  // namespace vantorel::weixin
