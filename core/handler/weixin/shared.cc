#include "core/handler/weixin/shared.h"

#include "weixin/config.h"

namespace vantorel::core::handler::weixin {

vantorel::weixin::WeixinConfig config_param(const Request& request) {
  const Json* config = param_member(request, "config");
  return vantorel::weixin::normalize_config_value(config != nullptr ? *config : Json(nullptr));
}

Read<vantorel::weixin::WeixinRuntimeState> state_param(const Request& request) {
  auto state = record_member<vantorel::weixin::WeixinRuntimeState>(request, "state");
  if (!state) return std::unexpected(std::move(state.error()));
  return state->value_or(vantorel::weixin::WeixinRuntimeState{});
}

}  // namespace vantorel::core::handler::weixin
