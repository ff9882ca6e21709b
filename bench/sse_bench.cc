// Throughput of the streaming path of the model clients:
//  1. event-stream parsing plus Anthropic event translation, from a body
//     held in memory and fed in 16 KiB pieces (payloads per second);
//  2. end to end: a 10,000-event reply from the fake provider on 127.0.0.1
//     through the libcurl client, the worker thread and the event channel to
//     the finished reply (wall time per reply).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ai/anthropic.h"
#include "net/http_client.h"
#include "ai/sse.h"
#include "testing/scripted_http_server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace anthropic = vantorel::ai::providers::anthropic;
namespace sse = vantorel::ai::sse;
namespace types = vantorel::ai::types;
using vantorel::testing::SseEvent;

std::vector<SseEvent> reply_events(int deltas) {
  std::vector<SseEvent> events;
  events.push_back({"message_start",
                    R"({"type":"message_start","message":{"id":"msg_1","usage":{"input_tokens":25,"output_tokens":1}}})"});
  events.push_back(
      {"content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"});
  for (int i = 0; i < deltas; ++i) {
    events.push_back({"content_block_delta",
                      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"token )" +
                          std::to_string(i) + R"( of the reply"}})"});
  }
  events.push_back({"content_block_stop", R"({"type":"content_block_stop","index":0})"});
  events.push_back({"message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":)" +
                                         std::to_string(deltas) + "}}"});
  events.push_back({"message_stop", R"({"type":"message_stop"})"});
  return events;
}

void bench_in_memory() {
  constexpr int kDeltas = 200000;
  std::string body;
  for (const auto& e : reply_events(kDeltas)) body += vantorel::testing::sse_event_text(e);
  double best = 1e9;
  std::size_t payload_count = 0;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    sse::PayloadReader reader;
    anthropic::StreamState state;
    std::vector<sse::SsePayload> payloads;
    std::vector<types::StreamEvent> events;
    payload_count = 0;
    constexpr std::size_t kPiece = 16384;
    for (std::size_t pos = 0; pos < body.size(); pos += kPiece) {
      payloads.clear();
      reader.feed(std::string_view(body).substr(pos, kPiece), payloads);
      for (const auto& p : payloads) {
        auto event = anthropic::decode_event(p.data);
        if (!event) {
          std::fprintf(stderr, "undecodable: %s\n", event.error().c_str());
          return;
        }
        events.clear();
        state.process_event(*event, events);
        ++payload_count;
      }
    }
    auto reply = std::move(state).into_message();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::min(best, seconds);
    if (reply.content.empty()) std::fprintf(stderr, "empty reply\n");
  }
  std::printf("parse+translate (in memory): %zu payloads, %.1f MiB, best of 5 %.3f s: %.0f payloads/s, %.1f MiB/s\n",
              payload_count, body.size() / 1048576.0, best, payload_count / best, body.size() / 1048576.0 / best);
}

void bench_end_to_end() {
  constexpr int kEvents = 10000;
  const auto events = reply_events(kEvents - 5);
  auto http = vantorel::net::make_http_client();
  std::vector<double> times;
  for (int run = 0; run < 5; ++run) {
    vantorel::testing::ScriptedHttpServer server;
    server.enqueue(vantorel::testing::sse_response(events));
    vantorel::ai::provider::ProviderConfig settings;
    settings.api_key = "bench-key";
    settings.base_url = server.base_url();
    anthropic::AnthropicProvider provider(settings, http, vantorel::base::system_clock());
    types::StreamOptions options;
    options.model = "m";
    options.messages = {types::Message::user("hi")};
    const auto start = Clock::now();
    auto stream = provider.stream(std::move(options));
    std::size_t count = 0;
    bool done = false;
    while (auto e = stream.next()) {
      ++count;
      if (e->get<types::StreamEvent::Done>()) done = true;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!done) std::fprintf(stderr, "run %d: no reply (%zu events)\n", run, count);
    times.push_back(seconds);
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("end to end (fake provider, %d-event reply): median of 5 %.1f ms, %.0f events/s\n", kEvents,
              median * 1000, kEvents / median);
}

}  // namespace

int main() {
  bench_in_memory();
  bench_end_to_end();
  return 0;
}
