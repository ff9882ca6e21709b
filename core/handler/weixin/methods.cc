#include "core/handler/weixin/methods.h"

#include "core/handler/method_table.h"
#include "core/handler/weixin/live.h"
#include "core/handler/weixin/pure.h"

namespace vantorel::core::handler {

// The family's methods, each of which must have a row in the router's
// table (core/router.cc).
const MethodTable& weixin_methods() {
  static const MethodTable kMethods("unknown weixin method: ",
                                    {
                                        {"weixin.normalize-config", weixin_normalize_config},
                                        {"weixin.build-updates-request", weixin_build_updates_request},
                                        {"weixin.parse-updates-response", weixin_parse_updates_response},
                                        {"weixin.parse-poll-result", weixin_parse_poll_result},
                                        {"weixin.poll-once", weixin_poll_once},
                                        {"weixin.normalize-inbound", weixin_normalize_inbound},
                                        {"weixin.plan-batch", weixin_plan_batch},
                                        {"weixin.simulate-runtime", weixin_simulate_runtime},
                                        {"weixin.poll-live-once", weixin_poll_live_once},
                                        {"weixin.send-text-live", weixin_send_text_live},
                                        {"weixin.send-media-live", weixin_send_media_live},
                                        {"weixin.get-upload-url-live", weixin_get_upload_url_live},
                                        {"weixin.run-transport-sequence", weixin_run_transport_sequence},
                                    });
  return kMethods;
}

Response handle_weixin(Request request, const RouterContext& context) {
  return weixin_methods().dispatch(std::move(request), context);
}

}  // namespace vantorel::core::handler
