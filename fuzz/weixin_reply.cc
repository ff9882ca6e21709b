// Gateway replies: any text the gateway sends is read as JSON and taken
// through the long-poll reply reader and one long-poll step without a crash,
// and what they give holds together: only an object is a reply, messages
// come only with "ok", every step has an event carrying the new state, and
// the results are written and read back as the same JSON.

#include "base/json.h"
#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "weixin/runtime.h"

namespace vantorel::fuzz {

namespace wx = vantorel::weixin;

namespace {

void round_trips(const base::Json& value) {
  auto again = base::parse(base::dump(value));
  VANTOREL_FUZZ_CHECK(again.has_value());
  VANTOREL_FUZZ_CHECK(*again == value);
}

}  // namespace

void weixin_reply(std::string_view input) {
  auto reply = base::parse(input);
  if (!reply) return;
  wx::WeixinConfig config;
  config.account_id = "bot";
  config.group_policy = wx::GroupPolicy::Open;

  auto parsed = wx::parse_updates_response(*reply, config);
  VANTOREL_FUZZ_CHECK(parsed.has_value() == reply->is_object());
  if (parsed) {
    VANTOREL_FUZZ_CHECK(parsed->status == wx::UpdatesStatus::Ok || parsed->messages.empty());
    VANTOREL_FUZZ_CHECK((parsed->status == wx::UpdatesStatus::Ok) == !parsed->error_code.has_value());
    for (const auto& message : parsed->messages) {
      VANTOREL_FUZZ_CHECK(message.allow == !message.skip_reason.has_value());
    }
    round_trips(wx::to_json(*parsed));
  }

  for (auto status : {wx::RuntimeStatus::Connecting, wx::RuntimeStatus::Connected}) {
    wx::WeixinRuntimeState state{status, "c", 35000, 4294967295u};
    auto step = wx::poll_once(state, *reply, config);
    VANTOREL_FUZZ_CHECK(step.has_value() == reply->is_object());
    if (!step) continue;
    VANTOREL_FUZZ_CHECK(!step->events.empty());
    for (const auto& event : step->events) {
      VANTOREL_FUZZ_CHECK(event.status == step->state.status);
      VANTOREL_FUZZ_CHECK(event.cursor == step->state.cursor);
      VANTOREL_FUZZ_CHECK(event.message.has_value() == (event.kind == wx::RuntimeEventKind::MessageReceived));
    }
    VANTOREL_FUZZ_CHECK(step->state.status != wx::RuntimeStatus::Connecting);
    round_trips(wx::to_json(*step));
  }
}

}  // namespace vantorel::fuzz
