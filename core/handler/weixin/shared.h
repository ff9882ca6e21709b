#pragma once
// The parameters several "weixin." methods share.

#include "core/handler/params.h"
#include "weixin/types.h"

namespace vantorel::core::handler {

// params.config normalised; absent (or no params) gives the defaults.
weixin::WeixinConfig weixin_config_param(const Request& request);

// params.state read as the runtime state; absent gives the initial state, a
// present value that does not read (null included) is -2
// "invalid params.state: {reader's message}".
Read<weixin::WeixinRuntimeState> weixin_state_param(const Request& request);

}  // namespace vantorel::core::handler
