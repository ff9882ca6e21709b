#include <gtest/gtest.h>

#include "weixin/config.h"
#include "weixin/send.h"

namespace vantorel::weixin {
namespace {

TEST(WeixinSend, TextMessageWithAndWithoutContextToken) {
  WeixinConfig config;
  config.token = "tok";
  auto plain = build_text_message_request(config, "u1", "hi", std::nullopt, "weixin-1");
  EXPECT_EQ(to_json(plain), Json::parse(R"({"endpoint":"ilink/bot/sendmessage","timeout_ms":15000,"token":"tok",
      "payload":{"msg":{"client_id":"weixin-1","from_user_id":"","item_list":[{"text_item":{"text":"hi"},"type":1}],
      "message_state":2,"message_type":2,"to_user_id":"u1"}}})"));
  auto threaded = build_text_message_request(config, "u1", " hi ", std::string(" c "), "id");
  EXPECT_EQ(threaded.payload["msg"]["context_token"], " c ");
  EXPECT_EQ(threaded.payload["msg"]["item_list"][0]["text_item"]["text"], " hi ");
}

TEST(WeixinSend, MediaMessageCarriesTheItemUnchanged) {
  Json item = Json::parse(R"({"type":2,"image_item":{"media":{"x":[1,null]}},"odd":true})");
  auto request = build_media_message_request(WeixinConfig{}, "u1", item, std::string("ctx"), "id");
  EXPECT_EQ(request.endpoint, "ilink/bot/sendmessage");
  EXPECT_EQ(request.payload["msg"]["item_list"], Json::array({item}));
  EXPECT_EQ(request.payload["msg"]["context_token"], "ctx");
  EXPECT_EQ(build_media_message_request(WeixinConfig{}, "u1", Json(), std::nullopt, "id").payload["msg"]["item_list"],
            Json::parse("[null]"));
}

TEST(WeixinSend, UploadUrlTakesTheEightKnownKeys) {
  auto defaults = build_upload_url_request(WeixinConfig{}, Json::object());
  EXPECT_EQ(to_json(defaults), Json::parse(R"({"endpoint":"ilink/bot/getuploadurl","timeout_ms":15000,"token":"",
      "payload":{"aeskey":"","filekey":"","filesize":0,"media_type":3,"no_need_thumb":true,"rawfilemd5":"",
      "rawsize":0,"to_user_id":""}})"));
  auto given = build_upload_url_request(
      WeixinConfig{}, Json::parse(R"({"filekey":" k ","media_type":-2,"rawsize":10,"filesize":16,"no_need_thumb":false,
          "aeskey":"a","rawfilemd5":" m ","to_user_id":" u ","extra":1})"));
  EXPECT_EQ(given.payload,
            Json::parse(R"({"aeskey":"a","filekey":"k","filesize":16,"media_type":-2,"no_need_thumb":false,
      "rawfilemd5":"m","rawsize":10,"to_user_id":"u"})"));
  auto wrong = build_upload_url_request(
      WeixinConfig{}, Json::parse(R"({"media_type":2.0,"rawsize":-1,"filesize":"16","no_need_thumb":0,"filekey":7})"));
  EXPECT_EQ(wrong.payload, defaults.payload);
}

}  // namespace
}  // namespace vantorel::weixin
