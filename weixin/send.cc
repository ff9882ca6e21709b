#include "weixin/send.h"

#include "base/json_member.h"
#include "weixin/config.h"

namespace vantorel::weixin {

namespace {

// Bot-sent, finished message.
constexpr int kMessageTypeBot = 2;
constexpr int kMessageStateFinish = 2;
constexpr int kSendTextItem = 1;
constexpr std::int64_t kDefaultMediaType = 3;

WeixinTransportRequest message_request(const WeixinConfig& config, const std::string& to, Json item,
                                       const std::optional<std::string>& context_token,
                                       const std::string& client_id) {
  Json msg = {{"from_user_id", ""},
              {"to_user_id", to},
              {"client_id", client_id},
              {"message_type", kMessageTypeBot},
              {"message_state", kMessageStateFinish},
              {"item_list", Json::array({std::move(item)})}};
  if (context_token) msg["context_token"] = *context_token;
  return WeixinTransportRequest{std::string(kSendMessageEndpoint), kSendTimeoutMs, config.token,
                                Json{{"msg", std::move(msg)}}};
}

}  // namespace

WeixinTransportRequest build_text_message_request(const WeixinConfig& config, const std::string& to,
                                                  const std::string& text,
                                                  const std::optional<std::string>& context_token,
                                                  const std::string& client_id) {
  Json item = {{"type", kSendTextItem}, {"text_item", {{"text", text}}}};
  return message_request(config, to, std::move(item), context_token, client_id);
}

WeixinTransportRequest build_media_message_request(const WeixinConfig& config, const std::string& to,
                                                   const Json& item,
                                                   const std::optional<std::string>& context_token,
                                                   const std::string& client_id) {
  return message_request(config, to, item, context_token, client_id);
}

WeixinTransportRequest build_upload_url_request(const WeixinConfig& config, const Json& upload) {
  const Json* no_need_thumb = base::any_member(upload, "no_need_thumb");
  Json payload = {
      {"filekey", string_field(upload, "filekey")},
      {"media_type", base::signed_member(upload, "media_type").value_or(kDefaultMediaType)},
      {"to_user_id", string_field(upload, "to_user_id")},
      {"rawsize", base::unsigned_member(upload, "rawsize").value_or(0)},
      {"rawfilemd5", string_field(upload, "rawfilemd5")},
      {"filesize", base::unsigned_member(upload, "filesize").value_or(0)},
      {"no_need_thumb", no_need_thumb != nullptr && no_need_thumb->is_boolean() ? no_need_thumb->get<bool>() : true},
      {"aeskey", string_field(upload, "aeskey")},
  };
  return WeixinTransportRequest{std::string(kUploadUrlEndpoint), kSendTimeoutMs, config.token, std::move(payload)};
}

}  // namespace vantorel::weixin
