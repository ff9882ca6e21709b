#include "core/handler/weixin/pure.h"

#include "core/handler/weixin/shared.h"
#include "weixin/batch.h"
#include "weixin/config.h"
#include "weixin/inbound.h"
#include "weixin/runtime.h"

namespace vantorel::core::handler::weixin {

namespace wx = vantorel::weixin;

namespace {

// A failure of the Weixin operations is the host's to fix: -2 with its text.
Response operation_error(Request& request, const std::string& message) {
  return Response::err(std::move(request.id), kInvalidRequest, message);
}

}  // namespace

Response cmd_normalize_config(Request request, const RouterContext&) {
  return Response::ok(std::move(request.id), wx::to_json(config_param(request)));
}

Response cmd_build_updates_request(Request request, const RouterContext&) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto config = config_param(request);
  auto state = state_param(request);
  if (!state) return std::move(state.error());
  return Response::ok(std::move(request.id), wx::to_json(wx::build_updates_request(*state, config)));
}

Response cmd_parse_updates_response(Request request, const RouterContext&) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto response = required_value(request, "response");
  if (!response) return std::move(response.error());
  auto config = config_param(request);
  auto result = wx::parse_updates_response(response->get(), config);
  if (!result) return operation_error(request, result.error());
  return Response::ok(std::move(request.id), wx::to_json(*result));
}

Response cmd_parse_poll_result(Request request, const RouterContext&) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto response = required_value(request, "response");
  if (!response) return std::move(response.error());
  // Taken as given when it is a string, not cleaned.
  std::string base_url = request.param_string("base_url").value_or(std::string(wx::kDefaultBaseUrl));
  auto result = wx::parse_poll_result(response->get(), base_url);
  if (!result) return operation_error(request, result.error());
  return Response::ok(std::move(request.id), wx::to_json(*result));
}

Response cmd_poll_once(Request request, const RouterContext&) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto config = config_param(request);
  auto response = required_value(request, "response");
  if (!response) return std::move(response.error());
  auto state = state_param(request);
  if (!state) return std::move(state.error());
  auto result = wx::poll_once(*state, response->get(), config);
  if (!result) return operation_error(request, result.error());
  return Response::ok(std::move(request.id), wx::to_json(*result));
}

Response cmd_normalize_inbound(Request request, const RouterContext&) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto message = required_value(request, "message");
  if (!message) return std::move(message.error());
  auto config = config_param(request);
  return Response::ok(std::move(request.id), wx::to_json(wx::normalize_inbound(message->get(), config)));
}

Response cmd_plan_batch(Request request, const RouterContext&) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto current = record_member<wx::WeixinBatchState>(request, "current");
  if (!current) return std::move(current.error());
  if (param_member(request, "entry") == nullptr) return invalid_params(request, "missing params.entry");
  auto entry = record_member<wx::WeixinBatchEntry>(request, "entry");
  if (!entry) return std::move(entry.error());
  auto policy = record_member<wx::WeixinBatchPolicy>(request, "policy");
  if (!policy) return std::move(policy.error());
  auto plan = wx::plan_batch(current->value_or(wx::WeixinBatchState{}), **entry,
                             policy->value_or(wx::WeixinBatchPolicy{}));
  return Response::ok(std::move(request.id), wx::to_json(plan));
}

Response cmd_simulate_runtime(Request request, const RouterContext&) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto config = config_param(request);
  const Json* responses = param_member(request, "responses");
  if (responses == nullptr || !responses->is_array()) return invalid_params(request, "missing params.responses");
  auto result = wx::simulate_runtime(responses->get_ref<const Json::array_t&>(), config);
  if (!result) return operation_error(request, result.error());
  return Response::ok(std::move(request.id), wx::to_json(*result));
}

}  // namespace vantorel::core::handler::weixin
