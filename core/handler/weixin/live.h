#pragma once
// The "weixin." methods that reach the bot gateway (one POST each, through
// the services' HTTP client) and the scripted run that rehearses the
// long-poll runtime without a network. Each request makes its own
// transport and runtime; nothing is shared between requests. Requests
// handed back show the token masked.

#include "core/handler/context.h"

namespace vantorel::core::handler {

// One live long-poll step. A transport failure is no error: it becomes the
// step's retry event. "request.cancel" ends a poll in flight (-3 "request
// cancelled").
Response weixin_poll_live_once(Request request, const RouterContext& context);
Response weixin_send_text_live(Request request, const RouterContext& context);
Response weixin_send_media_live(Request request, const RouterContext& context);
Response weixin_get_upload_url_live(Request request, const RouterContext& context);
Response weixin_run_transport_sequence(Request request, const RouterContext& context);

}  // namespace vantorel::core::handler
