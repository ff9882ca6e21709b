// A run keeps each turn the moment it finishes. The runtime is killed with
// SIGKILL at random moments of runs of one to six turns (while a reply
// streams, while a tool runs, between turns): a new runtime's
// "session.load" shows every turn whose "turn_end" the host read, each
// whole (a tool call never without its result), and the next append leaves
// no torn line. A run told not to persist writes nothing. A run of large
// replies under an address-space cap is bounded by what it could store: it
// ends with the error naming the session file's bound, its finished turns
// stored, and the runtime goes on.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/input_limits.h"
#include "base/json.h"
#include "core/tests/agent_chat_host.h"
#include "core/tests/process_limits.h"
#include "testing/proc.h"

namespace vantorel::core::agent_chat_test {
namespace {

class TurnStore : public AgentChat {
 protected:
  // The messages "session.load" of a new runtime shows.
  Json load(const std::string& session) {
    auto host = box_.start(host_env());
    EXPECT_TRUE(host);
    if (!host) return Json();
    auto loaded =
        host->request(line("l", "session.load", Json{{"session_id", session}, {"sessions_dir", sessions().string()}}));
    EXPECT_TRUE(loaded);
    EXPECT_EQ(host->finish(), 0);
    if (!loaded) return Json();
    return Json::parse(*loaded)["result"];
  }

  // The lines of the run of `p` ("r1") to its "done" or "error", waited
  // for up to `timeout`.
  std::vector<std::string> run(const Json& p, std::chrono::milliseconds timeout) {
    send(line("r1", "agent.chat", p));
    return read_until([](const Json& j) { return j.value("event", "") == "done" || j.value("event", "") == "error"; },
                      timeout);
  }

  static std::vector<std::string> file_lines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
};

// Turn k's reply, in pieces with pauses between them so that a kill can
// land while it streams: some text, then a tool call that runs a short
// command; the last turn's reply calls nothing.
ScriptedResponse paced_turn(int k, int turns) {
  testing::ProviderTurn turn = text_turn({"turn ", std::to_string(k), " says ", "hello"});
  if (k < turns) {
    turn.tool_calls.push_back(testing::TurnToolCall{
        "c" + std::to_string(k),
        "run_process",
        {R"({"mode":"terminal","command":"sleep 0.05; echo ran )" + std::to_string(k) + R"("})"}});
  }
  ScriptedResponse response;
  response.render = [turn](const testing::RecordedRequest& request) {
    std::vector<Step> steps = testing::render_turn(turn, *testing::turn_format_for_path(request.path));
    std::vector<Step> paced;
    for (Step& step : steps) {
      paced.push_back(std::move(step));
      paced.push_back(Step::sleep(std::chrono::milliseconds(10)));
    }
    return paced;
  };
  return response;
}

// Where a round kills the runtime: once the host reads `trigger` of turn
// `turn` ("text_delta": while the reply streams; "tool_start": while the
// tool runs; "turn_end": between turns), after `delay`.
struct Kill {
  int turn;
  std::string trigger;
  std::chrono::microseconds delay;
};

TEST_F(TurnStore, AKilledRunKeepsEveryTurnItFinishedWhole) {
  // One runtime at a time: each round starts its own.
  ASSERT_EQ(host_->finish(), 0);
  host_.reset();
  std::random_device device;
  const std::uint32_t seed = device();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::vector<std::string> triggers = {"text_delta", "tool_start", "turn_end"};
  for (int round = 0; round < 30; ++round) {
    const int turns = 1 + static_cast<int>(random() % 6);
    Kill kill{1 + static_cast<int>(random() % turns), triggers[random() % triggers.size()],
              std::chrono::microseconds(random() % 60000)};
    // The last turn calls no tool.
    if (kill.turn == turns && kill.trigger == "tool_start") kill.trigger = "text_delta";
    const std::string session = "k" + std::to_string(round);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(turns) + " turns, killed at " + kill.trigger +
                 " of turn " + std::to_string(kill.turn) + " after " + std::to_string(kill.delay.count()) + " us");
    // A server of the round's own: what a killed run did not ask for is
    // asked by no later round.
    testing::ScriptedHttpServer server;
    for (int k = 1; k <= turns; ++k) server.enqueue(paced_turn(k, turns));

    auto host = box_.start(host_env());
    ASSERT_TRUE(host);
    Json p = params();
    p["base_url"] = server.base_url() + "/v1";
    p["session_id"] = session;
    p["message"] = "go " + std::to_string(round);
    ASSERT_TRUE(host->send(line("r1", "agent.chat", p)));
    int turn = 0;
    int ended = 0;
    bool fired = false;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!fired && std::chrono::steady_clock::now() < give_up) {
      auto text = host->child().read_line(10s);
      ASSERT_TRUE(text) << host->child().stderr_text();
      const Json event = Json::parse(*text);
      const std::string name = event.value("event", "");
      if (name == "turn_start") turn = event["data"]["turn"];
      if (name == "turn_end") ended = event["data"]["turn"];
      if ((turn == kill.turn && name == kill.trigger) || name == "done" || name == "error") {
        std::this_thread::sleep_for(kill.delay);
        ASSERT_EQ(::kill(host->child().pid(), SIGKILL), 0);
        fired = true;
      }
    }
    ASSERT_TRUE(fired);
    EXPECT_EQ(host->child().wait(20s), 128 + SIGKILL);
    host.reset();

    // Every turn the host saw end is stored, each whole; a turn may be
    // stored and its "turn_end" not yet read, never the other way round.
    const Json messages = load(session)["messages"];
    ASSERT_TRUE(messages.is_array());
    ASSERT_GE(messages.size(), 1u);
    EXPECT_EQ(messages[0], (Json{{"role", "user"}, {"content", "go " + std::to_string(round)}}));
    int stored = 0;
    for (std::size_t i = 1; i < messages.size(); ++i) {
      const Json& reply = messages[i];
      ASSERT_EQ(reply["role"], "assistant") << reply;
      ++stored;
      EXPECT_NE(base::dump(reply).find("turn " + std::to_string(stored) + " says hello"), std::string::npos);
      const bool calls = base::dump(reply).find("\"tool_use\"") != std::string::npos;
      EXPECT_EQ(calls, stored < turns);
      if (!calls) continue;
      ASSERT_LT(i + 1, messages.size()) << "a tool call without its result: " << reply;
      const Json& results = messages[++i];
      EXPECT_EQ(results["role"], "user");
      EXPECT_NE(base::dump(results).find("\"tool_use_id\":\"c" + std::to_string(stored) + "\""), std::string::npos)
          << results;
    }
    EXPECT_GE(stored, ended);
    EXPECT_LE(stored, turns);

    // The next append follows whole lines: every line of the file is a
    // record, and a load shows the appended message last.
    auto host2 = box_.start(host_env());
    ASSERT_TRUE(host2);
    auto appended = host2->request(line("a", "session.append",
                                        Json{{"session_id", session},
                                             {"sessions_dir", sessions().string()},
                                             {"message", {{"role", "user"}, {"content", "after"}}}}));
    ASSERT_TRUE(appended && appended->find("\"result\"") != std::string::npos) << appended.value_or("");
    EXPECT_EQ(host2->finish(), 0);
    for (const std::string& text : file_lines(sessions() / (session + ".jsonl"))) {
      EXPECT_TRUE(base::parse(text).has_value()) << text.substr(0, 200);
    }
    const Json after = load(session)["messages"];
    ASSERT_EQ(after.size(), messages.size() + 1);
    EXPECT_EQ(after.back(), (Json{{"role", "user"}, {"content", "after"}}));
  }
}

TEST_F(TurnStore, ARunThatDoesNotPersistWritesNothing) {
  for (int k = 1; k <= 3; ++k) server_.enqueue(paced_turn(k, 3));
  Json p = params();
  p["persist_session"] = false;
  const std::vector<std::string> lines = chat(p);
  EXPECT_EQ(event_names(lines).back(), "done") << join(lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string()), 0);
  EXPECT_FALSE(fs::exists(sessions() / "s1.jsonl"));
  EXPECT_TRUE(!fs::exists(sessions()) || fs::is_empty(sessions()));
}

// A session file at its bound: every turn that got a reply ends with its
// "turn_end", which says whether the turn was stored, and the host reads
// the same in the file. A turn the bound refuses ends with "stored": false
// before the run's error; one that fits, before or after it, says nothing;
// a file-size limit on the runtime refuses a turn the same way; and so for
// each kind of service. (The run is given its history, so the runtime
// never reads the file whole.)
TEST_F(TurnStore, ATurnEndSaysWhetherItsTurnWasStoredAtTheSessionsBound) {
  const fs::path file = sessions() / "s1.jsonl";
  // The file's whole lines up to a little under the bound, written once:
  // each case adds a line of its own to leave the room it wants, and the
  // file is cut back after it.
  constexpr std::uint64_t kBase = base::kMaxStoredFileBytes - 64 * 1024;
  auto record = [](std::size_t length) {
    const std::string head = R"({"record_id":"00000000-0000-4000-8000-000000000000","ts":"2026-01-01T00:00:00.000Z",)"
                             R"("message":{"content":")";
    const std::string tail = R"(","role":"user"}})";
    return head + std::string(length - head.size() - tail.size() - 1, 'f') + tail + "\n";
  };
  {
    fs::create_directories(sessions());
    std::ofstream out(file, std::ios::binary);
    std::uint64_t written = 0;
    while (written < kBase) {
      const std::string line = record(static_cast<std::size_t>(std::min<std::uint64_t>(kBase - written, 32 << 20)));
      out << line;
      written += line.size();
    }
    ASSERT_TRUE(out.good());
  }
  ASSERT_EQ(fs::file_size(file), kBase);

  struct Case {
    std::string name;
    std::uint64_t room;           // bytes the file may still take
    std::optional<rlim_t> fsize;  // a file-size limit on the runtime, past the file's size
    std::vector<testing::ProviderTurn> replies;
    std::vector<Json> turn_ends;  // their data, in order
    int stored_turns;
  };
  testing::ProviderTurn calls = text_turn({std::string(1000, 'a')});
  calls.tool_calls.push_back(testing::TurnToolCall{"c1", "ls", {R"({"path":"./missing"})"}});
  const std::vector<Case> cases = {
      {"a turn past the bound", 200, std::nullopt, {text_turn({"hello"})}, {Json{{"stored", false}, {"turn", 1}}}, 0},
      {"a turn that fits", 4096, std::nullopt, {text_turn({"hello"})}, {Json{{"turn", 1}}}, 1},
      {"the second turn past the bound",
       6000,
       std::nullopt,
       {calls, text_turn({std::string(10000, 'b')})},
       {Json{{"turn", 1}}, Json{{"stored", false}, {"turn", 2}}},
       1},
      {"a file-size limit", 60000, 200, {text_turn({"hello"})}, {Json{{"stored", false}, {"turn", 1}}}, 0},
  };
  // The turn is kept and ended the same way whichever kind of service
  // answered it.
  for (const std::string provider : {"openai", "anthropic", "google"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(provider + ": " + c.name);
      // The room the case wants, by one line that fills the rest.
      {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << record(static_cast<std::size_t>(base::kMaxStoredFileBytes - c.room - kBase));
      }
      const std::uint64_t before = fs::file_size(file);
      ASSERT_EQ(before, base::kMaxStoredFileBytes - c.room);
      for (const auto& reply : c.replies) server_.enqueue(testing::turn_response(reply));
      if (c.fsize) {
        process_limits::lower_soft_limit(::geteuid(), host_->child().pid(), RLIMIT_FSIZE, before + *c.fsize);
      }

      Json p = params(provider);
      p["messages"] = Json::array();
      const std::vector<std::string> lines = run(p, 60s);
      std::vector<Json> turn_ends;
      for (const std::string& text : lines) {
        const Json event = Json::parse(text);
        if (event.value("event", "") == "turn_end") turn_ends.push_back(event["data"]);
      }
      EXPECT_EQ(turn_ends, c.turn_ends) << join(lines);
      const bool refused = c.turn_ends.back().contains("stored");
      const Json closing = Json::parse(lines.back());
      EXPECT_EQ(closing.value("event", ""), refused ? "error" : "done") << lines.back();
      if (refused) {
        const std::string error = closing["data"].value("message", "");
        EXPECT_NE(error.find("failed to store the run's messages"), std::string::npos) << error;
        EXPECT_NE(error.find(c.fsize ? "File too large" : "past its bound"), std::string::npos) << error;
        // "agent_end" says the same, after the turn's end.
        const auto end = find_event(lines, "agent_end");
        ASSERT_TRUE(end);
        EXPECT_EQ((*end)["data"]["error"], error);
      }

      // The file holds the prompt and each turn said stored, whole; nothing
      // of a turn said not to be.
      std::ifstream in(file, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(before));
      std::vector<std::string> added;
      for (std::string line; std::getline(in, line);) added.push_back(line);
      ASSERT_FALSE(added.empty());
      EXPECT_NE(added[0].find(R"("content":"hi")"), std::string::npos) << added[0].substr(0, 200);
      // A reply alone, or a reply and its results in one batch.
      const std::size_t turn_lines = c.replies.size() > 1 ? 2 : 1;
      EXPECT_EQ(added.size(), 1 + turn_lines * static_cast<std::size_t>(c.stored_turns));
      for (const std::string& line : added) EXPECT_TRUE(base::parse(line).has_value()) << line.substr(0, 200);

      // Back to the base for the next case, the limit lifted.
      if (c.fsize) {
        process_limits::lower_soft_limit(::geteuid(), host_->child().pid(), RLIMIT_FSIZE, RLIM_INFINITY);
      }
      fs::resize_file(file, kBase);
    }
  }
}

// A run on a stored session holds its history once: read from the file a
// line at a time into the run's messages, and sent to the model as its
// body is made, it peaks at no more than twice the session file over what
// the runtime held before (the history held three times, as the file's
// text, the messages and the request, is what this guards against).
TEST_F(TurnStore, ARunOnAStoredSessionHoldsItsHistoryOnce) {
  constexpr std::size_t kReply = 16 * 1024 * 1024;
  {
    std::vector<Message> history{Message::user("hi")};
    for (int k = 0; k < 4; ++k) {
      history.push_back(Message::assistant({ai::types::ContentBlock::text(std::string(kReply, 'h'))}));
      history.push_back(Message::user("more " + std::to_string(k)));
    }
    ASSERT_TRUE(store().append_all("s1", history));
  }
  const std::uintmax_t stored = fs::file_size(sessions() / "s1.jsonl");
  server_.enqueue(testing::turn_response(text_turn({"done"})));
  // The request is the whole history: not checked against the service's
  // schema, nor kept (the other tests do both).
  server_.set_validation(false);
  server_.set_keep_bodies(false);
  ASSERT_EQ(host_->request(R"({"id":"p0","method":"ping"})"), R"({"id":"p0","result":"pong"})");
  const std::size_t idle_kib = testing::peak_resident_kib(host_->child().pid());

  Json p = params();
  p["compaction_enabled"] = false;
  p["message"] = "and now?";
  // Tens of megabytes read and sent: slow in the sanitizer builds.
  const std::vector<std::string> lines = run(p, 300s);
  ASSERT_EQ(event_names(lines).back(), "done") << testing::last_line(join(lines));
  const std::size_t peak_kib = testing::peak_resident_kib(host_->child().pid());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  if (testing::kMemoryIsNative) {
    EXPECT_LE((peak_kib - std::min(peak_kib, idle_kib)) * 1024, 2 * stored)
        << "peak " << peak_kib << " KiB, idle " << idle_kib << " KiB, session " << stored << " bytes";
  }
}

// What the runtime may take beyond what it holds once started, for a run
// whose conversation reaches the session file's bound: the conversation
// held once, the request sent and a reply on the way fit; the run held
// four or five times over does not.
constexpr std::size_t kHeadroomMib = 1000;

TEST_F(TurnStore, ARunOfLargeRepliesEndsAtTheSessionBoundUnderAnAddressSpaceCap) {
  if (!testing::kMemoryIsNative) {
    GTEST_SKIP() << "the sanitizers' shadow memory takes the address space a cap would leave the runtime";
  }
  ASSERT_EQ(host_->request(R"({"id":"p0","method":"ping"})"), R"({"id":"p0","result":"pong"})");
  const int pid = host_->child().pid();
  const std::size_t vm_kib = process_limits::address_space_kib(pid);
  ASSERT_GT(vm_kib, 0u);
  process_limits::lower_soft_limit(::geteuid(), pid, RLIMIT_AS, (vm_kib + kHeadroomMib * 1024) * 1024);

  // A session that holds nine replies of 24 MiB of text, then a run whose
  // replies are as long, each with a call of a tool that answers at once:
  // one more fits the bound of a session file, the second would pass it.
  // (The bytes are what the test is about: hundreds of megabytes go to the
  // model and the session; it is the slowest of its suite.)
  constexpr std::size_t kReply = 24 * 1024 * 1024;
  constexpr int kStored = 9;
  constexpr int kTurns = 3;
  {
    std::vector<Message> history;
    for (int k = 0; k < kStored; ++k) {
      history.push_back(Message::user("question " + std::to_string(k)));
      history.push_back(Message::assistant({ai::types::ContentBlock::text(std::string(kReply, 'h'))}));
    }
    ASSERT_TRUE(store().append_all("s1", history));
  }
  const std::string piece(1024 * 1024, 'x');
  for (int k = 1; k <= kTurns; ++k) {
    testing::ProviderTurn turn = text_turn(std::vector<std::string>(kReply / piece.size(), piece));
    turn.tool_calls.push_back(
        testing::TurnToolCall{"c" + std::to_string(k), "ls", {R"({"path":"./d)" + std::to_string(k) + R"("})"}});
    server_.enqueue(testing::turn_response(std::move(turn)));
  }
  // The requests are hundreds of megabytes: they are not checked against
  // the service's schema here (the other tests do).
  server_.set_validation(false);
  server_.set_keep_bodies(false);

  // No compaction: every call carries the whole conversation, as a model
  // with a window this large would take it.
  Json p = params();
  p["compaction_enabled"] = false;
  send(line("r1", "agent.chat", p));
  std::optional<Json> closing;
  int ended = 0;
  const auto give_up = std::chrono::steady_clock::now() + 300s;
  while (!closing && std::chrono::steady_clock::now() < give_up) {
    auto text = next(120s);
    ASSERT_TRUE(text) << host_->child().stderr_text();
    // The text pieces and the replies are long: they are not read.
    if (text->starts_with(R"({"data":")") || text->ends_with(R"("event":"message_complete","id":"r1"})")) continue;
    Json event = Json::parse(*text);
    const std::string name = event.value("event", "");
    if (name == "turn_end") ended = event["data"]["turn"];
    if (name == "done" || name == "error") closing = std::move(event);
  }
  ASSERT_TRUE(closing) << "turns ended: " << ended << "\n" << host_->child().stderr_text();
  ASSERT_EQ(closing->value("event", ""), "error") << *closing;
  const std::string error = closing->at("data").at("message");
  EXPECT_NE(error.find("failed to store the run's messages"), std::string::npos) << error;
  EXPECT_NE(error.find("past its bound of " + std::to_string(base::kMaxStoredFileBytes) + " bytes"), std::string::npos)
      << error;
  EXPECT_EQ(ended, 2);

  // The runtime goes on, and ends well.
  EXPECT_EQ(host_->request(R"({"id":"p1","method":"ping"})"), R"({"id":"p1","result":"pong"})");
  EXPECT_EQ(host_->finish(60s), 0) << host_->child().stderr_text();
  host_.reset();

  // The turn that fits is stored whole after the prompt, the next is not.
  const fs::path file = sessions() / "s1.jsonl";
  EXPECT_LE(fs::file_size(file), base::kMaxStoredFileBytes);
  const std::vector<std::string> stored = file_lines(file);
  ASSERT_EQ(stored.size(), 2u * kStored + 1 + 2);
  EXPECT_NE(stored[2 * kStored].find(R"("content":"hi")"), std::string::npos);
  for (std::size_t i = 2 * kStored + 1; i < stored.size(); i += 2) {
    EXPECT_GT(stored[i].size(), kReply);
    EXPECT_NE(stored[i].find("\"tool_use\""), std::string::npos);
    EXPECT_NE(stored[i + 1].find("\"tool_result\""), std::string::npos);
  }
}

}  // namespace
}  // namespace vantorel::core::agent_chat_test
