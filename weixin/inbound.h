#pragma once
// Judging one message the gateway delivered: who sent it, which chat and
// conversation it belongs to, its text, whether it carries media, and
// whether the direct-message and group policies let it through.
//
// The message is outside input: any JSON value is taken, and every problem
// becomes a skip reason instead of a failure. The policy check is exact: the
// sender and chat ids are compared byte for byte with the settings' lists.

#include "base/json.h"
#include "weixin/types.h"

namespace vantorel::weixin {

// The message id of a message that carries none.
inline constexpr std::string_view kGeneratedMessageId = "generated-message-id";

WeixinInboundEnvelope normalize_inbound(const Json& message, const WeixinConfig& config);

}  // namespace vantorel::weixin
