#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "weixin/batch.h"
#include "weixin/config.h"
#include "weixin/runtime.h"
#include "weixin/types.h"

namespace vantorel::weixin {
namespace {

// Texts a writer must escape as dump does: quotes, controls, non-ASCII, and
// bytes that are no UTF-8 (which dump replaces).
const std::vector<std::string> kTexts = {
    "",
    "plain",
    "say \"hi\"\\ now",
    std::string("nul\0byte", 8),
    "\x01\x1f\x7f tab\t line\n",
    "\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80",
    "bad \xC3 byte",
    "\xFF\xFE",
    "</script>",
};

std::string written(const auto& value) {
  std::string out = "prefix:";
  append_json(out, value);
  return out;
}

TEST(WeixinWrittenAnswers, PollOnceResultsAreWhatDumpWritesForTheTree) {
  std::vector<WeixinPollOnceResult> results;
  // Results of real steps: from the initial state, with messages, expiry.
  const char* replies[] = {
      "{}",
      (R"({"msgs":[{"from_user_id":"u1","item_list":[{"type":1,"text_item":{"text":"hi \"there\""}}],)"
       R"("context_token":"t","message_id":7}],"get_updates_buf":"c2","longpolling_timeout_ms":5000})"),
      R"({"msgs":[{"from_user_id":"u2","group_id":"g1","item_list":[{"type":2}]},5],"get_updates_buf":""})",
      R"({"errcode":-14,"get_updates_buf":"c9","longpolling_timeout_ms":40000})",
      R"({"ret":1})",
  };
  WeixinConfig open_groups;
  open_groups.group_policy = GroupPolicy::Open;
  for (const WeixinRuntimeState& state :
       {WeixinRuntimeState{}, WeixinRuntimeState{RuntimeStatus::Reconnecting, "c1", 1000, 4}}) {
    for (const char* reply : replies) {
      for (const WeixinConfig& config : {WeixinConfig{}, open_groups}) {
        auto result = poll_once(state, Json::parse(reply), config);
        ASSERT_TRUE(result) << reply;
        results.push_back(*result);
      }
    }
  }
  // Every text, limit and kind written by hand.
  for (const std::string& text : kTexts) {
    WeixinInboundEnvelope envelope;
    envelope.sender_id = text;
    envelope.message_id = text;
    envelope.chat_type = ChatType::Group;
    envelope.effective_chat_id = text;
    envelope.conversation_key = text;
    envelope.channel_ref = text;
    envelope.context_token = text;
    envelope.text = text;
    envelope.has_media_items = true;
    envelope.skip_reason = text;
    envelope.raw_message = Json{{"z", text}, {"a", {1, -2, 2.5, nullptr, true}}, {"m", Json::object()}};
    WeixinPollOnceResult result;
    result.state = WeixinRuntimeState{RuntimeStatus::Degraded, text, std::numeric_limits<std::uint64_t>::max(),
                                      std::numeric_limits<std::uint32_t>::max()};
    for (auto kind :
         {RuntimeEventKind::StatusChanged, RuntimeEventKind::MessageReceived, RuntimeEventKind::SessionExpired,
          RuntimeEventKind::RetryScheduled, RuntimeEventKind::TransportRequested}) {
      WeixinRuntimeEvent event;
      event.kind = kind;
      event.status = RuntimeStatus::Connecting;
      event.action = text;
      event.cursor = text;
      event.timeout_ms = 0;
      event.consecutive_failures = 1;
      if (kind == RuntimeEventKind::MessageReceived) event.message = envelope;
      result.events.push_back(event);
    }
    results.push_back(result);
  }
  results.push_back(WeixinPollOnceResult{});
  for (const auto& result : results) {
    EXPECT_EQ(written(result), "prefix:" + base::dump(to_json(result)));
  }
}

TEST(WeixinWrittenAnswers, BatchPlansAreWhatDumpWritesForTheTree) {
  std::vector<WeixinBatchPlan> plans;
  for (const std::string& text : kTexts) {
    for (bool media : {false, true}) {
      WeixinBatchState current{text, false, {"m0"}, false};
      WeixinBatchEntry entry{text, media, text, !media};
      plans.push_back(plan_batch(current, entry, WeixinBatchPolicy{}));
      plans.push_back(plan_batch(WeixinBatchState{}, WeixinBatchEntry{"", true, "m", false},
                                 WeixinBatchPolicy{0, std::numeric_limits<std::uint64_t>::max(), media}));
    }
  }
  plans.push_back(WeixinBatchPlan{WeixinBatchState{"t", true, {}, true}, WeixinBatchAction::ScheduleExpire, 1, true});
  plans.push_back(WeixinBatchPlan{});
  for (const auto& plan : plans) {
    EXPECT_EQ(written(plan), "prefix:" + base::dump(to_json(plan)));
  }
}

}  // namespace
}  // namespace vantorel::weixin
