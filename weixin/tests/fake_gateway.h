#pragma once
// The fake bot gateway of the tests: a scripted server on 127.0.0.1 whose
// replies refuse a body the real gateway would refuse (not an object,
// members it does not know, a missing or wrong version block): such a
// request is answered 599 naming the failed check, which the test sees as
// the method's failure and through failed_expectations().

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "testing/scripted_http_server.h"

namespace vantorel::weixin::test {

// The members each endpoint takes.
inline std::set<std::string> known_members(std::string_view endpoint) {
  if (endpoint == "ilink/bot/getupdates") return {"base_info", "get_updates_buf"};
  if (endpoint == "ilink/bot/sendmessage") return {"base_info", "msg"};
  if (endpoint == "ilink/bot/getuploadurl") {
    return {"aeskey",      "base_info",  "filekey",   "filesize", "media_type",
            "no_need_thumb", "rawfilemd5", "rawsize", "to_user_id"};
  }
  return {};
}

inline std::vector<testing::BodyExpectation> gateway_checks(std::string endpoint) {
  auto object = [](const std::string& body) {
    auto json = base::parse(body);
    return json && json->is_object();
  };
  auto version = [](const std::string& body) {
    auto json = base::parse(body);
    return json && json->is_object() && json->contains("base_info") &&
           (*json)["base_info"] == base::Json{{"channel_version", "2.2.0"}};
  };
  auto known = [endpoint](const std::string& body) {
    auto json = base::parse(body);
    if (!json || !json->is_object()) return false;
    auto members = known_members(endpoint);
    for (const auto& [key, value] : json->items()) {
      if (!members.contains(key)) return false;
    }
    if (json->contains("msg")) {
      static const std::set<std::string> kMsg = {"client_id",     "context_token", "from_user_id", "item_list",
                                                 "message_state", "message_type",  "to_user_id"};
      const auto& msg = (*json)["msg"];
      if (!msg.is_object()) return false;
      for (const auto& [key, value] : msg.items()) {
        if (!kMsg.contains(key)) return false;
      }
    }
    return true;
  };
  return {{"body is a JSON object", object},
          {"base_info carries channel_version 2.2.0", version},
          {"only members " + endpoint + " knows", known}};
}

// The gateway's JSON reply for `endpoint` (path "/" + endpoint), after the
// checks.
inline testing::ScriptedResponse gateway_reply(const std::string& endpoint, std::string_view json, int status = 200) {
  auto response = testing::plain_response(status, json, {{"Content-Type", "application/json"}});
  response.expect = gateway_checks(endpoint);
  return response;
}

}  // namespace vantorel::weixin::test
