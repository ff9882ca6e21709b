#include "core/handler/weixin/pure.h"

#include "core/handler/weixin/shared.h"
#include "weixin/batch.h"
#include "weixin/config.h"
#include "weixin/inbound.h"
#include "weixin/runtime.h"

namespace vantorel::core::handler {

namespace {

// A failure of the Weixin operations is the host's to fix: -2 with its text.
Response operation_error(Request& request, const std::string& message) {
  return Response::err(std::move(request.id), kInvalidRequest, message);
}

// A result's JSON text, written without a tree: these methods are answered
// on the thread that reads the requests, so their answers are kept cheap.
template <class Result>
std::string written(const Result& result) {
  std::string text;
  // Room for a usual answer (a step's events, a batch plan) at once.
  text.reserve(512);
  weixin::append_json(text, result);
  return text;
}

}  // namespace

Response weixin_normalize_config(Request request, const RouterContext&) {
  return Response::ok(std::move(request.id), weixin::to_json(weixin_config_param(request)));
}

Response weixin_build_updates_request(Request request, const RouterContext&) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto config = weixin_config_param(request);
  auto state = weixin_state_param(request);
  if (!state) return std::move(state.error());
  return Response::ok(std::move(request.id), weixin::to_json(weixin::build_updates_request(*state, config)));
}

Response weixin_parse_updates_response(Request request, const RouterContext&) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto response = required_value(request, "response");
  if (!response) return std::move(response.error());
  auto config = weixin_config_param(request);
  auto result = weixin::parse_updates_response(response->get(), config);
  if (!result) return operation_error(request, result.error());
  return Response::ok(std::move(request.id), weixin::to_json(*result));
}

Response weixin_parse_poll_result(Request request, const RouterContext&) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto response = required_value(request, "response");
  if (!response) return std::move(response.error());
  // Taken as given when it is a string, not cleaned.
  std::string base_url = request.param_string("base_url").value_or(std::string(weixin::kDefaultBaseUrl));
  auto result = weixin::parse_poll_result(response->get(), base_url);
  if (!result) return operation_error(request, result.error());
  return Response::ok(std::move(request.id), weixin::to_json(*result));
}

Response weixin_poll_once(Request request, const RouterContext&) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto config = weixin_config_param(request);
  auto response = required_value(request, "response");
  if (!response) return std::move(response.error());
  auto state = weixin_state_param(request);
  if (!state) return std::move(state.error());
  auto result = weixin::poll_once(*state, response->get(), config);
  if (!result) return operation_error(request, result.error());
  return Response::ok_written(std::move(request.id), written(*result));
}

Response weixin_normalize_inbound(Request request, const RouterContext&) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto message = required_value(request, "message");
  if (!message) return std::move(message.error());
  auto config = weixin_config_param(request);
  return Response::ok(std::move(request.id), weixin::to_json(weixin::normalize_inbound(message->get(), config)));
}

Response weixin_plan_batch(Request request, const RouterContext&) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto current = record_member<weixin::WeixinBatchState>(request, "current");
  if (!current) return std::move(current.error());
  if (param_member(request, "entry") == nullptr) return invalid_params(request, "missing params.entry");
  auto entry = record_member<weixin::WeixinBatchEntry>(request, "entry");
  if (!entry) return std::move(entry.error());
  auto policy = record_member<weixin::WeixinBatchPolicy>(request, "policy");
  if (!policy) return std::move(policy.error());
  auto plan = weixin::plan_batch(current->value_or(weixin::WeixinBatchState{}), **entry,
                                 policy->value_or(weixin::WeixinBatchPolicy{}));
  return Response::ok_written(std::move(request.id), written(plan));
}

Response weixin_simulate_runtime(Request request, const RouterContext&) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto config = weixin_config_param(request);
  const Json* responses = param_member(request, "responses");
  if (responses == nullptr || !responses->is_array()) return invalid_params(request, "missing params.responses");
  auto result = weixin::simulate_runtime(responses->get_ref<const Json::array_t&>(), config);
  if (!result) return operation_error(request, result.error());
  return Response::ok(std::move(request.id), weixin::to_json(*result));
}

}  // namespace vantorel::core::handler
