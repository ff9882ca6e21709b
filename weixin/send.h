#pragma once
// The gateway requests for sending a message and for asking where to upload
// a media file. Pure; the strings are used as given (the request layer trims
// what the host sends), the token is the settings'.

#include <optional>
#include <string>

#include "base/json.h"
#include "weixin/types.h"

namespace vantorel::weixin {

// Time-out of a send or upload-URL call.
inline constexpr std::uint64_t kSendTimeoutMs = 15000;

// A text message to `to`, sent under the client id `client_id`; the context
// token, when given, is echoed so the gateway threads the reply.
WeixinTransportRequest build_text_message_request(const WeixinConfig& config, const std::string& to,
                                                  const std::string& text,
                                                  const std::optional<std::string>& context_token,
                                                  const std::string& client_id);

// The same message carrying `item` as its only item, copied unchecked.
WeixinTransportRequest build_media_message_request(const WeixinConfig& config, const std::string& to,
                                                   const Json& item,
                                                   const std::optional<std::string>& context_token,
                                                   const std::string& client_id);

// The upload-URL request: the eight known keys of `upload`, each with its
// default when missing or of another type; other keys are not passed on.
WeixinTransportRequest build_upload_url_request(const WeixinConfig& config, const Json& upload);

}  // namespace vantorel::weixin
