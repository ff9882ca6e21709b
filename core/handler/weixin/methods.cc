#include "core/handler/weixin/methods.h"

#include "core/handler/method_table.h"
#include "core/handler/weixin/live.h"
#include "core/handler/weixin/pure.h"

namespace vantorel::core::handler::weixin {

Response handle(Request request, const RouterContext& context) {
  static const MethodTable kMethods("unknown weixin method: ",
                                    {
                                        {"weixin.normalize-config", cmd_normalize_config},
                                        {"weixin.build-updates-request", cmd_build_updates_request},
                                        {"weixin.parse-updates-response", cmd_parse_updates_response},
                                        {"weixin.parse-poll-result", cmd_parse_poll_result},
                                        {"weixin.poll-once", cmd_poll_once},
                                        {"weixin.normalize-inbound", cmd_normalize_inbound},
                                        {"weixin.plan-batch", cmd_plan_batch},
                                        {"weixin.simulate-runtime", cmd_simulate_runtime},
                                        {"weixin.poll-live-once", cmd_poll_live_once},
                                        {"weixin.send-text-live", cmd_send_text_live},
                                        {"weixin.send-media-live", cmd_send_media_live},
                                        {"weixin.get-upload-url-live", cmd_get_upload_url_live},
                                        {"weixin.run-transport-sequence", cmd_run_transport_sequence},
                                    });
  return kMethods.dispatch(std::move(request), context);
}

}  // namespace vantorel::core::handler::weixin
