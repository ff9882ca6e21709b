// Building the next request of a session whose last reply made many tool
// calls: the chat-completions body for a history with N calls and their
// results (answered last to first, the order that cost most when a result
// looked for its call by scanning). Time per N should grow about linearly:
// 10x the calls, about 10x the time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ai/openai.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace openai = vantorel::ai::providers::openai;
namespace types = vantorel::ai::types;

types::StreamOptions history(int calls) {
  std::vector<types::ContentBlock> uses;
  std::vector<types::UserContentBlock> results;
  for (int i = 0; i < calls; ++i) {
    uses.push_back(types::ContentBlock::tool_use("call_" + std::to_string(i), "read", {{"file_path", "f"}}));
  }
  for (int i = calls - 1; i >= 0; --i) {
    results.push_back(types::UserContentBlock::tool_result("call_" + std::to_string(i), {std::string("ok")}));
  }
  types::StreamOptions options;
  options.model = "m";
  options.messages.push_back(types::Message::user("go"));
  options.messages.push_back(types::Message::assistant(std::move(uses)));
  options.messages.push_back(types::Message::user(std::move(results)));
  return options;
}

double best_seconds(int calls) {
  const types::StreamOptions options = history(calls);
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    auto body = openai::build_request_body(vantorel::ai::provider::ProviderKind::OpenAI, options);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (body["messages"].size() != static_cast<std::size_t>(calls) + 2) std::printf("unexpected body\n");
    best = std::min(best, seconds);
  }
  return best;
}

}  // namespace

int main() {
  double previous = 0;
  for (int calls : {5000, 50000, 500000}) {
    const double seconds = best_seconds(calls);
    std::printf("request with %7d tool calls: %8.1f ms", calls, seconds * 1000);
    if (previous > 0) std::printf("  (x%.1f the time for x10 the calls)", seconds / previous);
    std::printf("\n");
    previous = seconds;
  }
  return 0;
}
