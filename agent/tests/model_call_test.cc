// One model call against a real provider client and the scripted server on
// loopback, with the back-off on a manual clock.

#include "agent/model_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "ai/provider.h"
#include "net/http_client.h"
#include "testing/manual_clock.h"
#include "testing/scripted_http_server.h"

namespace vantorel::agent {
namespace {

using namespace std::chrono_literals;

// Gemini's quota refusal names its delay in the body (google.rpc.RetryInfo):
// the retry waits that long on the run's clock, like a Retry-After header.
TEST(ModelCall, GeminiRetryDelayInTheErrorBodyIsTheBackOff) {
  testing::ScriptedHttpServer server;
  server.enqueue(testing::plain_response(
      429,
      R"({"error":{"code":429,"message":"You exceeded your current quota, please check your plan and billing details.",)"
      R"("status":"RESOURCE_EXHAUSTED","details":[{"@type":"type.googleapis.com/google.rpc.RetryInfo",)"
      R"("retryDelay":"2s"}]}})",
      {{"Content-Type", "application/json; charset=UTF-8"}}));
  testing::ProviderTurn turn;
  turn.text = {"ok"};
  server.enqueue(testing::turn_response(turn));

  testing::ManualClock clock;
  ai::provider::ProviderConfig settings;
  settings.api_key = "k";
  settings.base_url = server.base_url();
  settings.provider_type = ai::provider::ProviderKind::Google;
  auto provider = ai::provider::create_provider(settings, net::make_http_client(), clock);

  std::mutex mutex;
  std::vector<std::string> lines;
  const ai::retry::RetryLogSink retry_log = [&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  };
  const std::string model = "gemini-2.5-flash";
  const std::string system = "sys";
  const std::vector<ai::types::Message> messages = {ai::types::Message::user("hi")};
  const std::vector<base::Json> tools;
  base::CancellationToken cancel;
  const EventSink on_event = [](const AgentEvent&) {};
  const std::optional<ai::retry::RetryPolicy> policy = ai::retry::RetryPolicy{500, 8000, 90000, 3};
  const ModelCall call{*provider, model,    system, messages, tools,    std::nullopt,
                       cancel,    on_event, policy, clock,    retry_log};
  auto reply = std::async(std::launch::async, [&] { return stream_llm_response(call); });

  // The refusal is logged with its delay before the back-off starts.
  ASSERT_TRUE(server.wait_for_requests(1, 10s));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (!lines.empty()) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no retry line";
    std::this_thread::sleep_for(1ms);
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_NE(lines[0].find("attempt=1 max_attempts=4 backoff_ms=2000 "), std::string::npos) << lines[0];
  }
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(1999ms);
  EXPECT_EQ(clock.waiters(), 1u);
  EXPECT_EQ(server.requests().size(), 1u);
  clock.advance(1ms);
  ASSERT_TRUE(server.wait_for_requests(2, 10s));
  auto result = reply.get();
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->content.size(), 1u);
  EXPECT_EQ(std::get<ai::types::ContentBlock::Text>(result->content[0].value).text, "ok");
}

}  // namespace
}  // namespace vantorel::agent
