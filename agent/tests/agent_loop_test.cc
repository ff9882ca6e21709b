/*
 * Runs the agent loop against a scripted model and checks what comes out: the result, the recorded
 * events, the requests the model received and the retry log. A test pushes replies in the order
 * the requests are to take them, adjusts the settings from config() and then runs the loop, on its
 * own thread when the run must be cancelled or its clock moved midway. The provider, the event log
 * and the retry lines belong to the fixture and keep growing over several runs in one test, so
 * later checks clear them or count from a baseline. A few tests call the loop's helpers directly,
 * for tool discovery, the system prompt and the repeat guard.
 */
#include "agent/agent_loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "agent/tests/tool_fixtures.h"
#include "base/json.h"
#include "compaction/utils.h"
#include "testing/manual_clock.h"
#include "testing/scripted_provider.h"

namespace vantorel::agent {
namespace {

using namespace vantorel::agent::fixtures;
using ai::error::LlmError;
using ai::types::AssistantMessage;
using ai::types::ContentBlock;
using ai::types::Message;
using ai::types::StopReason;
using ai::types::StreamEvent;
using ai::types::TokenUsage;
using base::Json;
using vantorel::testing::ScriptedProvider;

// A reply that ends the run: text only, stop reason EndTurn. Without `usage` no "usage" event is
// expected, which the exact event lists below depend on.
AssistantMessage text_reply(std::string text, std::optional<TokenUsage> usage = std::nullopt) {
  return {{ContentBlock::text(std::move(text))}, usage, StopReason::EndTurn};
}
// A reply that asks for one tool call and so leads to a tool turn. The threshold compaction tests
// pass `usage`, since the tokens reported there are what crosses the limit.
AssistantMessage tool_reply(std::string id, std::string name, Json input,
                            std::optional<TokenUsage> usage = std::nullopt) {
  return {{ContentBlock::tool_use(std::move(id), std::move(name), std::move(input))}, usage, StopReason::ToolUse};
}

// A request without a tool list and one with an empty list both give an empty vector. Tests that
// care about the difference compare `request.tools` with nullopt instead.
std::vector<std::string> tool_names(const ScriptedProvider::Request& request) {
  std::vector<std::string> out;
  if (request.tools) {
    for (const auto& tool : *request.tools) out.push_back(tool.name);
  }
  return out;
}

// The config made here points back into the fixture: the event sink, the provider handle and the
// retry log all use its members. A run started on another thread must therefore be finished before
// the test ends. `lines_mutex` guards `retry_lines` while a run is going on; the tests read the
// lines without it after the run has returned.
struct LoopTest : ::testing::Test {
  ScriptedProvider provider;
  EventLog log;
  std::mutex lines_mutex;
  std::condition_variable lines_changed;
  std::vector<std::string> retry_lines;

  // Waits (in real time, bounded) until `count` retry lines were written.
  bool wait_for_retry_lines(std::size_t count) {
    std::unique_lock lock(lines_mutex);
    // The predicate counts lines already written, so a line logged before the wait began is not
    // missed. The result is false only when the time runs out with too few lines.
    return lines_changed.wait_for(lock, std::chrono::seconds(20), [&] { return retry_lines.size() >= count; });
  }

  // The smallest config that runs: one user message, no tools, no compaction, the real clock. Each
  // call makes a fresh one, but all of them share this fixture's provider and logs. A test that
  // needs the cancel token must copy it before moving the config into the loop.
  AgentLoopConfig config() {
    AgentLoopConfig c;
    c.clock = &base::system_clock();
    c.env = &base::Environment::empty();
    c.provider = provider.handle();
    c.model = "m";
    c.system_prompt = "base";
    c.messages = {Message::user("hi")};
    c.on_event = log.sink();
    // The back-off values of 1 and 2 ms keep retries short on the real clock. The third value is
    // how long a stream may stay silent, in milliseconds, and the last is the number of retries: 3
    // retries after the first call make the 4 attempts seen in the log lines.
    c.retry_policy = ai::retry::RetryPolicy{1, 2, 20000, 3};
    // The line arrives as a view, so it is copied into the vector. Notifying after each one lets a
    // test wait for a given point in the run instead of sleeping.
    c.retry_log = [this](std::string_view line) {
      std::lock_guard lock(lines_mutex);
      retry_lines.emplace_back(line);
      lines_changed.notify_all();
    };
    return c;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& event : log.events()) out.emplace_back(event.name());
    return out;
  }
  // Picks the events of one kind in the order they were logged; `get` gives null for the other
  // kinds. The events are copied, so the result stays valid after log.clear().
  template <typename T>
  std::vector<T> events_of() const {
    std::vector<T> out;
    for (const auto& event : log.events()) {
      if (const T* e = event.get<T>()) out.push_back(*e);
    }
    return out;
  }
};

// Answers with its own parameters as JSON text, so different inputs give different results. `runs`
// counts executions and may be null; when given, the counter must outlive the tool. A `deferred`
// tool is held back from requests until a search finds it.
std::shared_ptr<FakeTool> echo_tool(std::atomic<int>* runs = nullptr, std::string name = "echo",
                                    bool deferred = false) {
  return std::make_shared<FakeTool>(
      std::move(name),
      [runs](Json params, auto, auto) {
        if (runs) ++*runs;
        return ToolResult::text(base::dump(params));
      },
      deferred);
}

TEST_F(LoopTest, ReplyWithoutToolCallsCompletes) {
  provider.push(ScriptedProvider::reply(text_reply("Hello")));
  AgentRunResult result = agent_loop(config());
  EXPECT_EQ(result.reason, AgentEndReason::completed);
  EXPECT_EQ(result.error, std::nullopt);
  // The whole list is compared, so an extra event fails the test just as a missing or misplaced
  // one does.
  EXPECT_EQ(names(),
            (std::vector<std::string>{"agent_start", "turn_start", "message_complete", "turn_end", "agent_end"}));
  EXPECT_EQ(events_of<AgentEvent::TurnStart>().at(0).turn, 1u);
  ASSERT_EQ(result.messages.size(), 2u);
  // `messages` is the whole conversation, here "hi" and the reply, while `appended()` is only what
  // the run added to it.
  EXPECT_EQ(result.appended(), std::vector<Message>{result.messages[1]});
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].system, "base");
  EXPECT_EQ(requests[0].model, "m");
  // With no tools configured the request carries no tool list at all, rather than an empty one.
  EXPECT_EQ(requests[0].tools, std::nullopt);
}

// The limit is looked at between turns, not inside one: with a limit of 1 the tool still runs and
// its result is stored before the run ends. With a limit of 0 no turn starts.
TEST_F(LoopTest, TurnLimitEndsAfterTheToolTurn) {
  std::atomic<int> runs{0};
  auto c = config();
  c.tools = {echo_tool(&runs)};
  c.max_turns = 1;
  provider.push(ScriptedProvider::reply(tool_reply("t1", "echo", Json{{"a", 1}})));
  AgentRunResult result = agent_loop(std::move(c));
  EXPECT_EQ(result.reason, AgentEndReason::max_turns);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"agent_start", "turn_start", "message_complete", "tool_start",
                                               "tool_end", "turn_end", "agent_end"}));
  // The three messages are "hi", the assistant's tool call and a user message that carries the
  // tool's result. The last two are the ones appended.
  ASSERT_EQ(result.messages.size(), 3u);
  EXPECT_TRUE(result.messages[2].is_user());
  EXPECT_EQ(result.appended().size(), 2u);
  EXPECT_EQ(provider.request_count(), 1u);

  log.clear();
  auto zero = config();
  zero.max_turns = 0;
  EXPECT_EQ(agent_loop(std::move(zero)).reason, AgentEndReason::max_turns);
  EXPECT_EQ(names(), (std::vector<std::string>{"agent_start", "agent_end"}));
}

TEST_F(LoopTest, CancelDuringModelCallAborts) {
  provider.push(ScriptedProvider::stall());
  auto c = config();
  // The copy shares its state with the token inside the config. It has to be taken here, because
  // the lambda below moves the config away on the other thread.
  base::CancellationToken token = c.cancel_token;
  auto run = std::async(std::launch::async, [&] { return agent_loop(std::move(c)); });
  // Waiting for the request makes sure the cancel lands inside the model call and not before the
  // first turn. The scripted stall never answers, so only the cancel can end the run.
  ASSERT_TRUE(provider.wait_for_requests(1, std::chrono::seconds(20)));
  token.cancel();
  AgentRunResult result = run.get();
  EXPECT_EQ(result.reason, AgentEndReason::aborted);
  // A cancelled run is not a failed one: the reason says aborted and the error stays empty.
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_EQ(events_of<AgentEvent::AgentEnd>().at(0).reason, AgentEndReason::aborted);
}

// A reply with thinking but no visible text gets one more turn, asked with an extra user message
// and without tools. What the empty reply did contain is held back and joined to the front of the
// next reply, so the conversation gains one assistant message and not two.
TEST_F(LoopTest, EmptyFinalReplyGetsOneRetryWithoutTools) {
  auto c = config();
  c.tools = {echo_tool()};
  c.max_turns = 1;  // the retry turn runs even at the limit
  TokenUsage usage{5, 6, std::nullopt, std::nullopt};
  provider.push(ScriptedProvider::reply({{ContentBlock::thinking("plan")}, usage, StopReason::EndTurn}));
  provider.push(ScriptedProvider::reply(text_reply("Answer")));
  AgentRunResult result = agent_loop(std::move(c));
  EXPECT_EQ(result.reason, AgentEndReason::completed);
  // The first turn has a "usage" event because its reply reports tokens, but no
  // "message_complete", since its message is not finished until the second turn.
  EXPECT_EQ(names(), (std::vector<std::string>{"agent_start", "turn_start", "usage", "turn_end", "turn_start",
                                               "message_complete", "turn_end", "agent_end"}));
  // A run that keeps nothing says nothing of storing.
  EXPECT_EQ(events_of<AgentEvent::TurnEnd>(), (std::vector<AgentEvent::TurnEnd>{{1, true}, {2, true}}));
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(tool_names(requests[0]), std::vector<std::string>{"echo"});
  EXPECT_EQ(requests[1].tools, std::nullopt);
  EXPECT_EQ(requests[1].messages.back(), Message::user(std::string(kFinalReplyRetryText)));
  // The two messages are "hi" and the retry text.
  EXPECT_EQ(requests[1].messages.size(), 2u);  // the empty reply was not kept
  ASSERT_EQ(result.appended().size(), 1u);
  EXPECT_EQ(result.appended()[0],
            Message::assistant({ContentBlock::thinking("plan"), ContentBlock::text("Answer")}, StopReason::EndTurn));
  EXPECT_EQ(result.messages.size(), 2u);  // the retry text never joins the conversation

  // A run that keeps its turns keeps the empty reply's part with the next
  // one: the empty turn's end says it was not stored, the next one's that
  // it was.
  log.clear();
  auto kept = config();
  std::vector<std::vector<Message>> turns;
  // The callback gets a view of the turn's messages, so they are copied before it returns. It is
  // called once for both turns, with the merged message, as the checks on `turns` show.
  kept.keep_turn = [&turns](std::span<const Message> turn) {
    turns.emplace_back(turn.begin(), turn.end());
    return TurnKept{};
  };
  provider.push(ScriptedProvider::reply({{ContentBlock::thinking("plan")}, std::nullopt, StopReason::EndTurn}));
  provider.push(ScriptedProvider::reply(text_reply("Answer")));
  EXPECT_EQ(agent_loop(std::move(kept)).reason, AgentEndReason::completed);
  EXPECT_EQ(events_of<AgentEvent::TurnEnd>(), (std::vector<AgentEvent::TurnEnd>{{1, false}, {2, true}}));
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0], std::vector<Message>{Message::assistant(
                          {ContentBlock::thinking("plan"), ContentBlock::text("Answer")}, StopReason::EndTurn)});

  // A second empty reply is kept as it is and ends the run.
  log.clear();
  auto again = config();
  provider.push(ScriptedProvider::reply({{ContentBlock::thinking("a")}, std::nullopt, StopReason::EndTurn}));
  // Text made only of spaces counts as empty too. The one retry is already used up, so this reply
  // ends the run as completed, and both parts are stored in one message, the spaces unchanged.
  provider.push(ScriptedProvider::reply({{ContentBlock::text("  ")}, std::nullopt, StopReason::EndTurn}));
  AgentRunResult second = agent_loop(std::move(again));
  EXPECT_EQ(second.reason, AgentEndReason::completed);
  ASSERT_EQ(second.appended().size(), 1u);
  EXPECT_EQ(second.appended()[0],
            Message::assistant({ContentBlock::thinking("a"), ContentBlock::text("  ")}, StopReason::EndTurn));
}

// A 503 that arrives before any output can be retried without the caller seeing anything twice.
// The log line is matched as a whole, with only the back-off and the elapsed time left open, as
// both vary between runs.
TEST_F(LoopTest, RetryableErrorBeforeAnyItemIsRetriedWithALogLine) {
  provider.push(ScriptedProvider::failure(LlmError::request_failed("HTTP 503: busy")));
  provider.push(ScriptedProvider::reply(text_reply("ok")));
  AgentRunResult result = agent_loop(config());
  EXPECT_EQ(result.reason, AgentEndReason::completed);
  EXPECT_EQ(provider.request_count(), 2u);
  ASSERT_EQ(retry_lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      retry_lines[0],
      std::regex(R"(^\[vantorel-ai:llm-retry\] mode=openai attempt=1 max_attempts=4 backoff_ms=[0-9]+ )"
                 R"(reason=retryable-error semantic_started=false last_progress_ms=[0-9]+ outcome=retrying\n$)")))
      << retry_lines[0];
}

// The same 503 as in the retry test, but after a piece of text has reached the listener. A second
// attempt would send that text again, so the run fails at once, with attempt=1 and a back-off of
// 0.
TEST_F(LoopTest, ErrorAfterAFragmentIsNotRetried) {
  provider.push({StreamEvent::text_delta("par"), StreamEvent::failure(LlmError::request_failed("HTTP 503: busy"))});
  // Scripted only to show that it is not used: a retry would take this reply and complete the run.
  provider.push(ScriptedProvider::reply(text_reply("never")));
  AgentRunResult result = agent_loop(config());
  EXPECT_EQ(result.reason, AgentEndReason::error);
  EXPECT_EQ(result.error, "HTTP request failed: HTTP 503: busy");
  // The conversation it began with: no turn was finished, none is kept.
  EXPECT_EQ(result.messages.size(), 1u);
  EXPECT_TRUE(result.appended().empty());
  EXPECT_EQ(provider.request_count(), 1u);
  EXPECT_EQ(events_of<AgentEvent::TextDelta>(), std::vector<AgentEvent::TextDelta>{{"par"}});
  EXPECT_EQ(events_of<AgentEvent::AgentEnd>().at(0).error, "HTTP request failed: HTTP 503: busy");
  // A failed model call gets "turn_start" but no "turn_end".
  EXPECT_EQ(events_of<AgentEvent::TurnEnd>().size(), 0u);
  ASSERT_EQ(retry_lines.size(), 1u);
  EXPECT_NE(retry_lines[0].find("attempt=1 max_attempts=4 backoff_ms=0"), std::string::npos);
  EXPECT_NE(retry_lines[0].find("semantic_started=true"), std::string::npos);
  EXPECT_NE(retry_lines[0].find("outcome=failed"), std::string::npos);
}

TEST_F(LoopTest, SilentStreamIsCancelledAndRetriedUntilTheAttemptsRunOut) {
  // Minutes of silence pass on the manual clock: the watch and the back-off
  // both wait on it, so nothing here waits for real time to pass.
  vantorel::testing::ManualClock clock;
  auto c = config();
  c.clock = &clock;
  // The silence limit is 90000 ms and the back-off at most 2000 ms. Three retries allow four
  // requests, so the five stalls pushed below leave one unused and the run cannot end for lack of
  // a script.
  c.retry_policy = ai::retry::RetryPolicy{1000, 2000, 90000, 3};
  for (int i = 0; i < 5; ++i) provider.push(ScriptedProvider::stall());
  auto run = std::async(std::launch::async, [&] { return agent_loop(std::move(c)); });
  ASSERT_TRUE(provider.wait_for_requests(1, std::chrono::seconds(20)));
  // Short of the deadline the attempt goes on.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  // One millisecond short of the limit of 90000. The watch must still be waiting and no second
  // request may have been made.
  clock.advance(std::chrono::milliseconds(89999));
  EXPECT_EQ(clock.waiters(), 1u);
  EXPECT_EQ(provider.request_count(), 1u);
  while (run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    // Whoever waits next (a watch or a back-off) is carried past its end.
    if (clock.wait_for_waiters(1, std::chrono::milliseconds(50))) clock.advance(std::chrono::seconds(90));
  }
  AgentRunResult result = run.get();
  EXPECT_EQ(result.reason, AgentEndReason::error);
  EXPECT_EQ(result.error, "Stream error: LLM stream made no semantic progress within 90000ms");
  EXPECT_EQ(provider.request_count(), 4u);
  // One line for each of the four attempts; the last, at index 3, reports the failure.
  ASSERT_EQ(retry_lines.size(), 4u);
  EXPECT_NE(retry_lines[3].find("reason=no-progress-timeout"), std::string::npos);
  EXPECT_NE(retry_lines[3].find("outcome=failed"), std::string::npos);
}

// The clock is never moved here, so the back-off of 60000 ms cannot end by itself and only the
// cancel can wake the run.
TEST_F(LoopTest, CancelDuringBackOffAbortsWithoutAnotherRequest) {
  vantorel::testing::ManualClock clock;
  auto c = config();
  c.retry_policy = ai::retry::RetryPolicy{60000, 60000, 20000, 3};
  c.clock = &clock;
  base::CancellationToken token = c.cancel_token;
  provider.push(ScriptedProvider::failure(LlmError::request_failed("HTTP 503: busy")));
  provider.push(ScriptedProvider::reply(text_reply("never")));
  auto run = std::async(std::launch::async, [&] { return agent_loop(std::move(c)); });
  // The line is written once the attempt (and its watch) is over, just
  // before the back-off starts.
  ASSERT_TRUE(wait_for_retry_lines(1));
  ASSERT_TRUE(clock.wait_for_waiters(1));
  token.cancel();
  AgentRunResult result = run.get();
  EXPECT_EQ(result.reason, AgentEndReason::aborted);
  EXPECT_EQ(provider.request_count(), 1u);
}

// Five messages, four of them with 400 characters of filler. With a budget of one recent token
// there is plenty to cut, and the words "first" to "third" show which messages ended up in a
// prompt.
std::vector<Message> long_conversation() {
  std::string filler(400, 'x');
  return {Message::user("first " + filler), Message::assistant({ContentBlock::text("one " + filler)}),
          Message::user("second " + filler), Message::assistant({ContentBlock::text("two " + filler)}),
          Message::user("third")};
}

// A window of 100000 with 1000 held in reserve is far above what these conversations use, so the
// threshold is not reached unless a test lowers it. Keeping only 1 recent token makes a compaction
// cut as much as it can.
AgentCompactionConfig compaction_settings(compaction::Summarizer summarizer) {
  AgentCompactionConfig settings;
  settings.settings.summarizer = std::move(summarizer);
  settings.settings.context_window = 100000;
  settings.settings.reserve_tokens = 1000;
  settings.settings.keep_recent_tokens = 1;
  return settings;
}

// When the model refuses the prompt as too long, the loop compacts and sends the request again
// within the same turn, so there is one "turn_start" for two requests. The part that was cut
// leaves the message list and comes back as a summary in the system prompt.
TEST_F(LoopTest, ContextOverflowCompactsOnceAndCallsAgain) {
  const LlmError overflow = LlmError::request_failed("HTTP 400: prompt is too long");
  auto c = config();
  c.messages = long_conversation();
  c.compaction = compaction_settings([](const std::string&, const auto&) { return std::string("SUMMARY"); });
  c.compaction->settings.enabled = false;  // the overflow still compacts
  provider.push(ScriptedProvider::failure(overflow));
  provider.push(ScriptedProvider::reply(text_reply("fits now")));
  AgentRunResult result = agent_loop(std::move(c));
  EXPECT_EQ(result.reason, AgentEndReason::completed);
  ASSERT_EQ(retry_lines.size(), 1u);  // a 400 is not retried
  EXPECT_NE(retry_lines[0].find("outcome=failed"), std::string::npos);
  EXPECT_EQ(names(), (std::vector<std::string>{"agent_start", "turn_start", "compaction", "message_complete",
                                               "turn_end", "agent_end"}));
  auto compaction = events_of<AgentEvent::Compaction>().at(0);
  EXPECT_EQ(compaction.reason, CompactionReason::Overflow);
  EXPECT_GT(compaction.compacted, 0u);
  // Each of the five messages is either summarized or kept, none lost or counted twice. The second
  // request then carries exactly the kept ones.
  EXPECT_EQ(compaction.compacted + compaction.recent, 5u);
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].messages.size(), compaction.recent);
  ASSERT_TRUE(requests[1].system);
  EXPECT_NE(requests[1].system->find("<history_summary>"), std::string::npos);
  EXPECT_NE(requests[1].system->find("SUMMARY"), std::string::npos);
  EXPECT_EQ(result.summary, "SUMMARY");
  // Tells the caller how many messages, from the start of the conversation, the summary stands
  // for.
  EXPECT_EQ(result.covered_count, compaction.compacted);

  // A failing compaction ends the run with its text.
  auto failing = config();
  failing.messages = long_conversation();
  failing.compaction = compaction_settings(
      [](const std::string&, const auto&) { return std::expected<std::string, std::string>(std::unexpected("down")); });
  provider.push(ScriptedProvider::failure(overflow));
  AgentRunResult failed = agent_loop(std::move(failing));
  EXPECT_EQ(failed.reason, AgentEndReason::error);
  EXPECT_EQ(failed.error, "Context overflow and compaction failed: down");

  // Without compaction settings the error comes back as it was.
  provider.push(ScriptedProvider::failure(overflow));
  AgentRunResult plain = agent_loop(config());
  EXPECT_EQ(plain.error, "HTTP request failed: HTTP 400: prompt is too long");
}

// An overflow compacts to the smaller of the window the run was given and
// the one the answer names (llama.cpp's "n_ctx"), with budgets that fit it,
// and the request is sent again only when something was cut; a compaction
// that cuts nothing ends the run with the overflow, the request sent once
// (neither answer is retried).
TEST_F(LoopTest, LlamaOverflowCompactsToTheSmallerWindow) {
  const LlmError refused = LlmError::request_failed(
      R"(HTTP 400: {"error":{"code":400,"message":"the request exceeds the available context size, try increasing )"
      R"(it","type":"exceed_context_size_error","n_prompt_tokens":14429,"n_ctx":8192}})");
  // This answer names no window, so only the one the run was given can size the cut.
  const LlmError older = LlmError::request_failed(
      R"(HTTP 500: {"error":{"code":500,"message":"the request exceeds the available context size. try increasing )"
      R"(the context size or enable context shift","type":"server_error"}})");
  const std::string filler(8000, 'x');  // 2000 tokens each
  // Five messages of about 2000 tokens make more than 10000, above both 8192 and 6000, so each
  // case that uses this history has to cut something. The last message is short and is the
  // question itself.
  const std::vector<Message> history = {
      Message::user("a " + filler), Message::assistant({ContentBlock::text("b " + filler)}),
      Message::user("c " + filler), Message::assistant({ContentBlock::text("d " + filler)}),
      Message::user("e " + filler), Message::assistant({ContentBlock::text("f")}),
      Message::user("now")};
  const auto summarizer = [](const std::string&, const auto&) { return std::string("SUMMARY"); };
  struct Case {
    const char* what;
    LlmError error;
    std::optional<std::uint32_t> given;
    std::vector<Message> messages;
    std::uint32_t fits;  // 0: nothing is cut
  };
  const std::vector<Case> cases = {
      {"400 naming n_ctx, no window given", refused, std::nullopt, history, 8192},
      {"a larger given window yields to the named one", refused, 32000, history, 8192},
      {"a smaller given window stands", refused, 6000, history, 6000},
      {"a given window of 8192, the answer naming none", older, 8192, history, 8192},
      {"500 and nothing to cut", older, std::nullopt, {Message::user("now " + filler)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    retry_lines.clear();
    // Requests and events pile up over the cases, so each case counts from what was there before
    // it.
    const std::size_t before = provider.requests().size();
    const std::size_t compactions = events_of<AgentEvent::Compaction>().size();
    auto run = config();
    run.messages = c.messages;
    run.compaction.emplace();
    run.compaction->settings.summarizer = summarizer;
    // Without a given window the settings keep their default, which is how the first and last
    // cases differ from the rest.
    if (c.given) run.compaction->settings.context_window = *c.given;
    provider.push(ScriptedProvider::failure(c.error));
    // A case that cuts nothing gets no second reply, since the request must not be sent again.
    if (c.fits > 0) provider.push(ScriptedProvider::reply(text_reply("fits now")));
    AgentRunResult result = agent_loop(std::move(run));
    ASSERT_EQ(retry_lines.size(), 1u);
    EXPECT_NE(retry_lines[0].find("outcome=failed"), std::string::npos) << retry_lines[0];
    const auto requests = provider.requests();
    if (c.fits == 0) {
      EXPECT_EQ(result.reason, AgentEndReason::error);
      // The model's own error comes back unchanged, with nothing about compaction added to it.
      EXPECT_EQ(result.error, c.error.to_string());
      EXPECT_EQ(requests.size(), before + 1);
      EXPECT_EQ(events_of<AgentEvent::Compaction>().size(), compactions);
      continue;
    }
    EXPECT_EQ(result.reason, AgentEndReason::completed);
    ASSERT_EQ(requests.size(), before + 2);
    const auto compaction = events_of<AgentEvent::Compaction>().at(compactions);
    EXPECT_GT(compaction.compacted, 0u);
    std::uint64_t kept = 0;
    for (const auto& message : requests.back().messages) kept += compaction::estimate_message_tokens(message);
    // The kept messages must fit the smaller window by the same estimate the compaction uses. For
    // 6000 that leaves room for at most two of the 2000-token messages, for 8192 at most four.
    EXPECT_LT(kept, c.fits);
  }
}

// After a tool turn the tokens the model reported are held against the window less the reserve.
// Here the limit is 10000 - 10000 = 0 and the reply reports 50 and 5, so the list is compacted
// before turn 2 starts.
TEST_F(LoopTest, ThresholdCompactionBeforeTheNextTurn) {
  auto c = config();
  c.messages = long_conversation();
  c.tools = {echo_tool()};
  c.compaction = compaction_settings([](const std::string&, const auto&) { return std::string("S1"); });
  c.compaction->settings.context_window = 10000;
  c.compaction->settings.reserve_tokens = 10000;  // limit 0: any use crosses it
  provider.push(ScriptedProvider::reply(tool_reply("t1", "echo", Json::object(), TokenUsage{50, 5, {}, {}})));
  provider.push(ScriptedProvider::reply(text_reply("done")));
  AgentRunResult result = agent_loop(std::move(c));
  EXPECT_EQ(result.reason, AgentEndReason::completed);
  auto all = names();
  auto compaction_at = std::find(all.begin(), all.end(), "compaction");
  ASSERT_NE(compaction_at, all.end());
  EXPECT_EQ(*std::next(compaction_at), "turn_start");
  EXPECT_EQ(events_of<AgentEvent::Compaction>().at(0).reason, CompactionReason::Threshold);
  EXPECT_EQ(events_of<AgentEvent::TurnStart>().at(1).turn, 2u);
}

TEST_F(LoopTest, CancelWhileTheSummarizerWaitsAborts) {
  auto c = config();
  c.messages = long_conversation();
  c.tools = {echo_tool()};
  // Set once the summarizer has been entered, so that the cancel below comes while it is waiting.
  // A promise can be set only once, so a second summarizer call would throw.
  std::promise<void> summarizing;
  c.compaction = compaction_settings([&](const std::string&, const std::optional<base::CancellationToken>& cancel) {
    summarizing.set_value();
    // Holds the summarizer until the token fires, which also shows that the run's own token is
    // handed down to it. The error it then returns must not turn the run into a failed one: the
    // reason stays aborted.
    if (cancel) cancel->wait();
    return std::expected<std::string, std::string>(std::unexpected("cancelled"));
  });
  c.compaction->settings.context_window = 10000;
  c.compaction->settings.reserve_tokens = 10000;
  base::CancellationToken token = c.cancel_token;
  provider.push(ScriptedProvider::reply(tool_reply("t1", "echo", Json::object(), TokenUsage{50, 5, {}, {}})));
  provider.push(ScriptedProvider::reply(text_reply("never")));
  auto run = std::async(std::launch::async, [&] { return agent_loop(std::move(c)); });
  summarizing.get_future().wait();
  token.cancel();
  AgentRunResult result = run.get();
  EXPECT_EQ(result.reason, AgentEndReason::aborted);
  EXPECT_EQ(provider.request_count(), 1u);
}

TEST_F(LoopTest, SearchDiscoversDeferredToolsForLaterRequests) {
  auto search = std::make_shared<FakeTool>("tool_search", [](Json, auto, auto) {
    // Only "hidden" names a deferred tool of this run. The empty name, the entry without a name
    // and the unknown "nope" must be passed over without failing the turn.
    return ToolResult::text(R"({"matches":[{"name":"hidden"},{"name":""},{"score":1},{"name":"nope"}]})");
  });
  auto c = config();
  c.tools = {echo_tool(), search, echo_tool(nullptr, "hidden", true)};
  provider.push(ScriptedProvider::reply(tool_reply("t1", "tool_search", Json{{"q", "a"}})));
  provider.push(ScriptedProvider::reply(tool_reply("t2", "tool_search", Json{{"q", "b"}})));
  provider.push(ScriptedProvider::reply(text_reply("done")));
  EXPECT_EQ(agent_loop(std::move(c)).reason, AgentEndReason::completed);
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(tool_names(requests[0]), (std::vector<std::string>{"echo", "tool_search"}));
  EXPECT_EQ(tool_names(requests[1]), (std::vector<std::string>{"echo", "tool_search", "hidden"}));
  // The second search finds "hidden" again, and it is still listed once. A tool that was found
  // stays available for the later requests of the run.
  EXPECT_EQ(tool_names(requests[2]), (std::vector<std::string>{"echo", "tool_search", "hidden"}));
  EXPECT_EQ(requests[0].system, "base");
}

// A result counts as a discovery only if it came from "tool_search", is not an error and holds
// readable JSON. The first result has the right tool but is an error, the second is a success of
// another tool, and the third is not JSON.
TEST(VisibleTools, ErrorResultsDiscoverNothing) {
  ToolMap deferred{{"hidden", echo_tool(nullptr, "hidden", true)}};
  std::vector<ContentBlock> calls = {ContentBlock::tool_use("t1", "tool_search", Json::object()),
                                     ContentBlock::tool_use("t2", "other", Json::object())};
  const std::string matches = R"({"matches":[{"name":"hidden"}]})";
  std::vector<std::string> discovered;
  record_discovered_deferred_tools(calls,
                                   {ai::types::UserContentBlock::tool_result("t1", {matches}, true),
                                    ai::types::UserContentBlock::tool_result("t2", {matches})},
                                   deferred, discovered);
  EXPECT_TRUE(discovered.empty());
  record_discovered_deferred_tools(calls, {ai::types::UserContentBlock::tool_result("t1", {"  not json"})}, deferred,
                                   discovered);
  EXPECT_TRUE(discovered.empty());
}

// A tool that exists only for its prompt texts. Building the system prompt reads the name, the
// snippet and the guidelines, so `run` returns an empty result.
class PromptTool final : public tools::types::Tool {
 public:
  PromptTool(std::string name, std::optional<std::string> snippet, std::optional<std::vector<std::string>> lines)
      : name_(std::move(name)), snippet_(std::move(snippet)), lines_(std::move(lines)) {}
  std::string_view name() const override { return name_; }
  std::string_view description() const override { return ""; }
  Json parameters() const override { return Json::object(); }
  std::optional<std::string_view> prompt_snippet() const override {
    // The view points into this object and is valid only as long as the tool is. Both branches
    // need the same type, which is why the optional is spelled out.
    return snippet_ ? std::optional<std::string_view>(*snippet_) : std::nullopt;
  }
  std::optional<std::vector<std::string>> prompt_guidelines() const override { return lines_; }

 protected:
  ToolResult run(Json, std::optional<base::CancellationToken>, Progress) const override { return {}; }

 private:
  std::string name_;
  std::optional<std::string> snippet_;
  std::optional<std::vector<std::string>> lines_;
};

// A snippet becomes a line with the tool's name, guidelines become indented lines below it, and a
// tool with neither adds nothing. The heading appears only when some tool has a text: for "ls"
// alone the prompt stays "base".
TEST(SystemPrompt, ToolGuidelinesSection) {
  std::vector<std::shared_ptr<const tools::types::Tool>> tools = {
      std::make_shared<PromptTool>("read", "Reads files.", std::nullopt),
      std::make_shared<PromptTool>("grep", std::nullopt, std::vector<std::string>{"Prefer narrow patterns."}),
      std::make_shared<PromptTool>("ls", std::nullopt, std::nullopt)};
  EXPECT_EQ(build_system_prompt("base", tools),
            "base\n\n# Tool guidelines\n- read: Reads files.\n  - Prefer narrow patterns.");
  EXPECT_EQ(build_system_prompt("base", {tools[2]}), "base");
}

// Three calls with different ids but the same name and input count as repeats. The third turn is
// closed with its events but its tool is not run, hence 2 runs and 3 turn ends, and the run stops
// with the reason max_turns.
TEST_F(LoopTest, ThirdIdenticalToolTurnEndsTheRun) {
  std::atomic<int> runs{0};
  auto c = config();
  c.tools = {echo_tool(&runs)};
  for (const char* id : {"a", "b", "c"}) provider.push(ScriptedProvider::reply(tool_reply(id, "echo", Json{{"x", 1}})));
  AgentRunResult result = agent_loop(std::move(c));
  EXPECT_EQ(result.reason, AgentEndReason::max_turns);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(events_of<AgentEvent::TurnEnd>().size(), 3u);
}

// A run that keeps doing new work gets more turns than its limit of 4, but not without end: it
// stops after 20 requests. The 25 scripted replies leave five over, so it is the limit that ends
// the run.
TEST_F(LoopTest, TurnLimitGrowsTwiceWhileToolTurnsMakeProgress) {
  auto c = config();
  c.tools = {echo_tool()};
  c.max_turns = 4;
  c.enable_auto_extend_max_turns = true;
  for (int i = 0; i < 25; ++i) {
    // The input changes with `i`, so the turns are not taken for repeats, which would end the run
    // at the third one.
    provider.push(ScriptedProvider::reply(tool_reply("t" + std::to_string(i), "echo", Json{{"i", i}})));
  }
  AgentRunResult result = agent_loop(std::move(c));
  EXPECT_EQ(result.reason, AgentEndReason::max_turns);
  EXPECT_EQ(provider.request_count(), 20u);
}

// The ids and the order of the keys inside an input make no difference, since a model may vary
// both for the same call. The order of the calls does: {a, b} and {b, a} are different turns.
TEST(RepeatGuard, SignatureIgnoresIdsButNotOrder) {
  auto a = ContentBlock::tool_use("1", "read", Json{{"b", 1}, {"a", 2}});
  auto b = ContentBlock::tool_use("2", "grep", Json::object());
  auto a2 = ContentBlock::tool_use("9", "read", Json{{"a", 2}, {"b", 1}});
  EXPECT_EQ(build_tool_call_signature({a, b}), build_tool_call_signature({a2, b}));
  EXPECT_NE(build_tool_call_signature({a, b}), build_tool_call_signature({b, a}));
  // The results are the same in both checks and only the flag differs, so a successful result
  // alone does not count as progress.
  EXPECT_FALSE(did_turn_make_progress(true, {ai::types::UserContentBlock::tool_result("1", {"ok"})}));
  EXPECT_TRUE(did_turn_make_progress(false, {ai::types::UserContentBlock::tool_result("1", {"ok"})}));
  EXPECT_FALSE(should_auto_extend_turn_budget({true, false, false}));
  EXPECT_TRUE(should_auto_extend_turn_budget({false, true, true}));
}

}  // namespace
}  // namespace vantorel::agent

namespace vantorel::agent {
namespace {

// Two threshold compactions in one run, and one that cuts nothing.
struct CompactionRuns : LoopTest {
  // Guards `prompts` while the summarizer adds to it; the tests read it after the run has
  // returned.
  std::mutex prompts_mutex;
  std::vector<std::string> prompts;

  // As in the threshold test the limit is 0, so any reported use leads to a compaction before the
  // next turn. `keep_recent_tokens` then decides how much is cut: 1 cuts nearly all, 20000 nothing
  // of a short list.
  AgentLoopConfig compacting_config(std::vector<Message> messages, std::uint32_t keep_recent_tokens) {
    auto c = config();
    c.messages = std::move(messages);
    c.tools = {echo_tool()};
    c.compaction = compaction_settings([this](const std::string& prompt, const auto&) {
      std::lock_guard lock(prompts_mutex);
      prompts.push_back(prompt);
      // The number comes after the push, so the first summary is "S1" and the second "S2", and a
      // check can tell which one a request carries.
      return std::string("S") + std::to_string(prompts.size());
    });
    c.compaction->settings.context_window = 10000;
    c.compaction->settings.reserve_tokens = 10000;
    c.compaction->settings.keep_recent_tokens = keep_recent_tokens;
    return c;
  }
};

// Two tool turns lead to two compactions, and the final text reply ends the run before a third.
// The second summary is built from the first one and the messages cut since then, not from the
// whole conversation again.
TEST_F(CompactionRuns, SecondCompactionUpdatesTheSummaryOverTheCurrentList) {
  std::string filler(400, 'y');
  provider.push(
      ScriptedProvider::reply(tool_reply("t1", "echo", Json{{"step", "ONE-" + filler}}, TokenUsage{9, 1, {}, {}})));
  provider.push(
      ScriptedProvider::reply(tool_reply("t2", "echo", Json{{"step", "TWO-" + filler}}, TokenUsage{9, 1, {}, {}})));
  provider.push(ScriptedProvider::reply(text_reply("done")));
  AgentRunResult result = agent_loop(compacting_config(long_conversation(), 1));
  EXPECT_EQ(result.reason, AgentEndReason::completed);
  auto compactions = events_of<AgentEvent::Compaction>();
  ASSERT_EQ(compactions.size(), 2u);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_GT(compactions[0].compacted, 0u);
  EXPECT_GT(compactions[1].compacted, 0u);
  // The second prompt extends S1 with what the first compaction kept and
  // the second one cut: the run's list from its first message.
  EXPECT_NE(prompts[1].find("S1"), std::string::npos);
  EXPECT_NE(prompts[1].find("ONE-"), std::string::npos);
  // This message was cut the first time and is already part of S1, so its text must not be sent to
  // the summarizer again.
  EXPECT_EQ(prompts[1].find("first xxx"), std::string::npos);
  EXPECT_EQ(result.summary, "S2");
  // The second compaction counts from the start of the list the first one left, so the two counts
  // add up to the messages covered in the whole conversation.
  EXPECT_EQ(result.covered_count, compactions[0].compacted + compactions[1].compacted);
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[2].system->find("S2"), std::string::npos);
  // The new summary takes the place of the old one in the system prompt; they do not pile up.
  EXPECT_EQ(requests[2].system->find("S1"), std::string::npos);
}

// Crossing the limit is reported as a compaction even when the recent budget of 20000 tokens
// covers the whole list. There is then no summary, no message counts as covered, and the next
// request keeps the plain system prompt.
TEST_F(CompactionRuns, CompactionThatCutsNothingStillReplacesTheList) {
  provider.push(ScriptedProvider::reply(tool_reply("t1", "echo", Json::object(), TokenUsage{9, 1, {}, {}})));
  provider.push(ScriptedProvider::reply(text_reply("done")));
  AgentRunResult result = agent_loop(compacting_config({Message::user("hi")}, 20000));
  EXPECT_EQ(result.reason, AgentEndReason::completed);
  auto compactions = events_of<AgentEvent::Compaction>();
  ASSERT_EQ(compactions.size(), 1u);
  EXPECT_EQ(compactions[0].compacted, 0u);
  // The three messages are "hi", the tool call and its result.
  EXPECT_EQ(compactions[0].recent, 3u);
  EXPECT_EQ(compactions[0].reason, CompactionReason::Threshold);
  EXPECT_EQ(result.summary, std::nullopt);
  EXPECT_EQ(result.covered_count, 0u);
  EXPECT_EQ(provider.requests()[1].system, "base");
}

}  // namespace
}  // namespace vantorel::agent
