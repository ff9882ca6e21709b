#include "core/handler/weixin/live.h"

#include <expected>

#include "base/json_member.h"
#include "base/text.h"
#include "core/handler/cancelable.h"
#include "core/handler/weixin/shared.h"
#include "weixin/runtime.h"
#include "weixin/send.h"
#include "weixin/transport.h"

namespace vantorel::core::handler {

namespace {

// A string member trimmed; "" when absent or of another type.
std::string trimmed_param(const Request& request, std::string_view key) {
  auto value = request.param_string(key);
  return value ? std::string(base::trim(*value)) : std::string();
}

// The context token to echo, when one is given and not blank.
std::optional<std::string> context_token_param(const Request& request) {
  std::string token = trimmed_param(request, "context_token");
  if (token.empty()) return std::nullopt;
  return token;
}

// "weixin-" and a fresh version-4 UUID.
std::string client_message_id() { return "weixin-" + base::uuid_v4(); }

weixin::HttpWeixinTransport gateway(const weixin::WeixinConfig& config, const RouterContext& context,
                                    std::shared_ptr<net::AbortSignal> abort = nullptr) {
  return weixin::HttpWeixinTransport(config.base_url, context.services->http, std::move(abort));
}

// Posts `built` once. A Stop does not reach a post (a message may be on its
// way); the end of the server does, which answers it as every request it
// ends: -3 "request cancelled", whatever the gateway did with it by then.
std::expected<Json, Response> post_once(Request& request, const weixin::WeixinConfig& config,
                                        const RouterContext& context, const weixin::WeixinTransportRequest& built) {
  auto abort = std::make_shared<net::AbortSignal>();
  base::CancellationToken::Registration registration;
  if (context.server_end) registration = context.server_end->on_cancel([abort] { abort->abort(); });
  auto transport = gateway(config, context, abort);
  auto reply = transport.post(built);
  registration.reset();
  if (context.server_end && context.server_end->is_cancelled()) {
    return std::unexpected(Response::err(std::move(request.id), kFailed, kRequestCancelled));
  }
  if (!reply) return std::unexpected(Response::err(std::move(request.id), kInvalidRequest, reply.error()));
  return std::move(*reply);
}

// Posts a send request once; a failure is the host's to see: -2 with the
// transport's text.
Response send_message(Request& request, const weixin::WeixinConfig& config, const RouterContext& context,
                      const weixin::WeixinTransportRequest& built, const std::string& message_id) {
  auto reply = post_once(request, config, context, built);
  if (!reply) return std::move(reply.error());
  return Response::ok(
      std::move(request.id),
      Json{{"message_id", message_id}, {"request", weixin::to_masked_json(built)}, {"response", *reply}});
}

}  // namespace

Response weixin_poll_live_once(Request request, const RouterContext& context) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto config = weixin_config_param(request);
  auto state = weixin_state_param(request);
  if (!state) return std::move(state.error());

  weixin::WeixinRuntime runtime(*state, config);
  weixin::WeixinTransportRequest built = runtime.build_request();
  auto abort = std::make_shared<net::AbortSignal>();
  base::CancellationToken::Registration registration;
  if (context.cancel) registration = context.cancel->on_cancel([abort] { abort->abort(); });
  auto transport = gateway(config, context, abort);
  weixin::WeixinPollOnceResult step = runtime.poll_once_with_transport_for_request(transport, built);
  registration.reset();
  if (context.cancel && context.cancel->is_cancelled()) {
    return Response::err(std::move(request.id), kFailed, kRequestCancelled);
  }
  Json events = Json::array();
  for (const auto& event : step.events) events.push_back(weixin::to_json(event));
  return Response::ok(std::move(request.id), Json{{"request", weixin::to_masked_json(built)},
                                                  {"state", weixin::to_json(runtime.state())},
                                                  {"events", std::move(events)}});
}

Response weixin_send_text_live(Request request, const RouterContext& context) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto config = weixin_config_param(request);
  std::string to = trimmed_param(request, "to");
  std::string text = trimmed_param(request, "text");
  if (to.empty()) return invalid_params(request, "missing params.to");
  if (text.empty()) return invalid_params(request, "missing params.text");
  auto context_token = context_token_param(request);
  std::string message_id = client_message_id();
  auto built = weixin::build_text_message_request(config, to, text, context_token, message_id);
  return send_message(request, config, context, built, message_id);
}

Response weixin_send_media_live(Request request, const RouterContext& context) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto config = weixin_config_param(request);
  std::string to = trimmed_param(request, "to");
  const Json* item = param_member(request, "item");
  if (item == nullptr) return invalid_params(request, "missing params.item");
  if (to.empty()) return invalid_params(request, "missing params.to");
  auto context_token = context_token_param(request);
  std::string message_id = client_message_id();
  auto built = weixin::build_media_message_request(config, to, *item, context_token, message_id);
  return send_message(request, config, context, built, message_id);
}

Response weixin_get_upload_url_live(Request request, const RouterContext& context) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto config = weixin_config_param(request);
  const Json* upload = param_member(request, "upload");
  if (upload == nullptr || !upload->is_object()) return invalid_params(request, "missing params.upload");
  auto built = weixin::build_upload_url_request(config, *upload);
  auto reply = post_once(request, config, context, built);
  if (!reply) return std::move(reply.error());
  return Response::ok(std::move(request.id), Json{{"request", weixin::to_masked_json(built)}, {"response", *reply}});
}

Response weixin_run_transport_sequence(Request request, const RouterContext&) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto config = weixin_config_param(request);
  auto state = weixin_state_param(request);
  if (!state) return std::move(state.error());
  const Json* sequence = param_member(request, "sequence");
  if (sequence == nullptr || !sequence->is_array()) return invalid_params(request, "missing params.sequence");
  auto steps = weixin::parse_transport_sequence(sequence->get_ref<const Json::array_t&>());
  if (!steps) return invalid_params(request, steps.error());

  weixin::WeixinRuntime runtime(*state, config);
  weixin::SequenceTransport transport(std::move(*steps));
  return Response::ok(std::move(request.id), weixin::to_json(runtime.run_sequence(transport)));
}

}  // namespace vantorel::core::handler
