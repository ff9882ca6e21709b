#pragma once
// The "weixin." methods that work from their parameters alone: they build,
// parse, normalise, plan or simulate, and reach no gateway.

#include "core/router.h"

namespace vantorel::core::handler::weixin {

Response cmd_normalize_config(Request request, const RouterContext& context);
Response cmd_build_updates_request(Request request, const RouterContext& context);
Response cmd_parse_updates_response(Request request, const RouterContext& context);
Response cmd_parse_poll_result(Request request, const RouterContext& context);
Response cmd_poll_once(Request request, const RouterContext& context);
Response cmd_normalize_inbound(Request request, const RouterContext& context);
Response cmd_plan_batch(Request request, const RouterContext& context);
Response cmd_simulate_runtime(Request request, const RouterContext& context);

}  // namespace vantorel::core::handler::weixin
