/*
 * Checks how an incoming entry is merged into a pending batch, and which errors are given when the
 * batch records are read from JSON. The planning test hands a state, an entry and a policy to
 * plan_batch and compares the new state, the action, the delay and the media flag. The reading
 * test goes through base::record::read and pins the message texts word for word. Both are driven
 * by tables, and nothing is carried from one case to the next.
 */
#include <gtest/gtest.h>

#include "weixin/batch.h"

namespace vantorel::weixin {
namespace {

WeixinBatchEntry entry(std::string text, bool media, std::string id, bool new_conv = false) {
  return {std::move(text), media, std::move(id), new_conv};
}

// The new text is trimmed and joined to the old one with a newline, while the old text stays
// untouched: "a " and "  b  " give "a \nb". A batch with media but no text waits for expiry, 60000
// ms by default. With the third policy value set it is flushed instead, but still after the long
// hold and not after 600 ms.
TEST(WeixinBatch, PlansFlushOrExpiry) {
  struct Case {
    const char* name;
    WeixinBatchState current;
    WeixinBatchEntry entry;
    WeixinBatchPolicy policy;
    WeixinBatchState state;
    WeixinBatchAction action;
    std::uint64_t delay;
    // True in the media-only row that waits for expiry, and false in the other rows, also where
    // media is already pending.
    bool emit_media;
  } cases[] = {
      {"text on empty", {}, entry("hi", false, "m1"), {}, {"hi", false, {"m1"}, false},
       WeixinBatchAction::ScheduleFlush, 600, false},
      {"media only", {}, entry("   ", true, "m1"), {}, {"", true, {"m1"}, false},
       WeixinBatchAction::ScheduleExpire, 60000, true},
      {"media only flushed", {}, entry("", true, ""), {600, 60000, true}, {"", true, {}, false},
       WeixinBatchAction::ScheduleFlush, 60000, false},
      {"text after media", {"", true, {"m0"}, true}, entry(" later ", false, "m1"), {5, 6, false},
       {"later", true, {"m0", "m1"}, true}, WeixinBatchAction::ScheduleFlush, 5, false},
      {"old text kept as is", {"a ", false, {}, false}, entry("  b  ", false, ""), {},
       {"a \nb", false, {}, false}, WeixinBatchAction::ScheduleFlush, 600, false},
      {"nothing at all", {}, entry("", false, ""), {}, {}, WeixinBatchAction::ScheduleFlush, 600, false},
      {"ids untrimmed, blank skipped, repeats kept", {"", false, {" m"}, false}, entry("", false, " m"), {},
       {"", false, {" m", " m"}, false}, WeixinBatchAction::ScheduleFlush, 600, false},
      {"blank id", {}, entry("x", false, " \t"), {}, {"x", false, {}, false}, WeixinBatchAction::ScheduleFlush,
       600, false},
      {"new conversation sticks", {"x", false, {}, true}, entry("y", false, "", false), {},
       {"x\ny", false, {}, true}, WeixinBatchAction::ScheduleFlush, 600, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = plan_batch(c.current, c.entry, c.policy);
    EXPECT_EQ(plan.state, c.state);
    EXPECT_EQ(plan.action, c.action);
    EXPECT_EQ(plan.delay_ms, c.delay);
    EXPECT_EQ(plan.emit_pending_media, c.emit_media);
  }
}

TEST(WeixinBatch, RecordsAreReadStrictly) {
  struct Case {
    const char* value;
    std::string error;
  };
  // The first missing field is the one named, so {} reports delay_ms, and a record with only
  // delay_ms reports media_only_hold_ms. Numbers are not converted: 1.5 and -1 both fail as u64,
  // each with its own wording.
  const Case policies[] = {
      {"{}", "missing field `delay_ms`"},
      {R"({"delay_ms":1})", "missing field `media_only_hold_ms`"},
      {R"({"delay_ms":1.5,"media_only_hold_ms":1,"flush_media_only":false})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"delay_ms":-1,"media_only_hold_ms":1,"flush_media_only":false})",
       "invalid value: integer `-1`, expected u64"},
      {"5", "invalid type: integer `5`, expected struct WeixinBatchPolicy"},
  };
  for (const auto& c : policies) {
    auto read = base::record::read<WeixinBatchPolicy>(Json::parse(c.value));
    ASSERT_FALSE(read) << c.value;
    EXPECT_EQ(read.error().message, c.error) << c.value;
  }
  const Case entries[] = {
      {R"({"text":"hi","has_media":false,"is_new_conv":false})", "missing field `message_id`"},
      {R"({"text":"hi","has_media":false,"message_id":5,"is_new_conv":false})",
       "invalid type: integer `5`, expected a string"},
      {"null", "invalid type: unit value, expected struct WeixinBatchEntry"},
  };
  for (const auto& c : entries) {
    auto read = base::record::read<WeixinBatchEntry>(Json::parse(c.value));
    ASSERT_FALSE(read) << c.value;
    EXPECT_EQ(read.error().message, c.error) << c.value;
  }
  auto state = base::record::read<WeixinBatchState>(Json::parse(R"({"text":"x"})"));
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message, "missing field `has_media`");
  // An unknown member is ignored; only missing fields and wrong types make a read fail.
  auto extra = base::record::read<WeixinBatchState>(
      Json::parse(R"({"text":"x","has_media":true,"message_ids":["a"],"is_new_conv":false,"other":1})"));
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, (WeixinBatchState{"x", true, {"a"}, false}));
}

}  // namespace
}  // namespace vantorel::weixin
