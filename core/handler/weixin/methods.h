#pragma once
// The "weixin." methods: the bot channel's settings, gateway requests and
// replies, the long-poll step, inbound filtering and reply batching. Nothing
// is kept between requests; each carries the settings and state it needs.

#include <string_view>

#include "core/handler/context.h"
#include "core/handler/method_table.h"

namespace vantorel::core::handler {

// Dispatches by the whole method name; any other name answers -1
// "unknown weixin method: {method}".
Response handle_weixin(Request request, const RouterContext& context);
// The methods `handle_weixin` serves.
const MethodTable& weixin_methods();

}  // namespace vantorel::core::handler
