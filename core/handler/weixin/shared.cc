#include "core/handler/weixin/shared.h"

#include "weixin/config.h"

namespace vantorel::core::handler {

weixin::WeixinConfig weixin_config_param(const Request& request) {
  const Json* config = param_member(request, "config");
  return weixin::normalize_config_value(config != nullptr ? *config : Json(nullptr));
}

Read<weixin::WeixinRuntimeState> weixin_state_param(const Request& request) {
  auto state = record_member<weixin::WeixinRuntimeState>(request, "state");
  if (!state) return std::unexpected(std::move(state.error()));
  return state->value_or(weixin::WeixinRuntimeState{});
}

}  // namespace vantorel::core::handler
