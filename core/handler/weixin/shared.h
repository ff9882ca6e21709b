#pragma once
// The parameters several "weixin." methods share.

#include "core/handler/params.h"
#include "weixin/types.h"

namespace vantorel::core::handler::weixin {

// params.config normalised; absent (or no params) gives the defaults.
vantorel::weixin::WeixinConfig config_param(const Request& request);

// params.state read as the runtime state; absent gives the initial state, a
// present value that does not read (null included) is -2
// "invalid params.state: {reader's message}".
Read<vantorel::weixin::WeixinRuntimeState> state_param(const Request& request);

}  // namespace vantorel::core::handler::weixin
