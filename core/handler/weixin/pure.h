#pragma once
// The "weixin." methods that work from their parameters alone: they build,
// parse, normalise, plan or simulate, and reach no gateway.

#include "core/handler/context.h"

namespace vantorel::core::handler {

Response weixin_normalize_config(Request request, const RouterContext& context);
Response weixin_build_updates_request(Request request, const RouterContext& context);
Response weixin_parse_updates_response(Request request, const RouterContext& context);
Response weixin_parse_poll_result(Request request, const RouterContext& context);
Response weixin_poll_once(Request request, const RouterContext& context);
Response weixin_normalize_inbound(Request request, const RouterContext& context);
Response weixin_plan_batch(Request request, const RouterContext& context);
Response weixin_simulate_runtime(Request request, const RouterContext& context);

}  // namespace vantorel::core::handler
