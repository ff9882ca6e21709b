// One session's changes in the order they arrived, a run among them: a run
// lets the session's later requests go only once its prompt is stored (a
// compaction once it has answered), and its reply is stored when it ends.
// The writes are the router's own rows.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/router.h"
#include "core/tests/agent_chat_host.h"
#include "core/tests/held_locks.h"

namespace vantorel::core::agent_chat_test {
namespace {

// A stored session of `count` user messages "m0".."m{count-1}", written as
// another process would: reading it delays whatever loads it.
void put_long_session(const fs::path& file, int count) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file);
  for (int i = 0; i < count; ++i) {
    out << R"({"ts":"2024-01-02T03:04:05Z","message":{"role":"user","content":"m)" << i << R"("}})" << '\n';
  }
}

// The texts of the stored user messages of `session`, in file order; none
// for a session being deleted.
std::vector<std::string> stored_texts(const session::SessionStore& store, const std::string& session) {
  std::vector<std::string> texts;
  auto messages = store.load(session);
  if (!messages) return texts;
  for (const auto& message : *messages) {
    Json json = message;
    if (json["role"] == "user" && json["content"].is_string()) texts.push_back(json["content"]);
  }
  return texts;
}

// The text every write carries: a run that read the session after the write
// would send it to its model.
constexpr const char* kW = "zq-write-marker";

// How a write of one session meets a run sent just before it: its params
// (the write's own marker text in it) and what the store shows when it came
// after the run's first store (the prompt of a chat; the whole compaction).
struct Pair {
  std::function<Json(const std::string& session, std::size_t stored)> params;
  // Given the write's answer, the texts stored at the end and whether the
  // run was a chat (its prompt "prompt" stored) or a compaction.
  std::function<void(const std::string& answer, const std::vector<std::string>& texts, bool chat)> check;
};

Json user_message(const std::string& text) { return {{"role", "user"}, {"content", text}}; }

bool ok(const std::string& answer) { return answer.find(R"("result")") != std::string::npos; }

// Where `text` is among `texts`; -1 when it is not.
long position(const std::vector<std::string>& texts, const std::string& text) {
  auto it = std::find(texts.begin(), texts.end(), text);
  return it == texts.end() ? -1 : it - texts.begin();
}

const std::map<std::string, Pair, std::less<>>& pairs() {
  static const std::map<std::string, Pair, std::less<>> kPairs = {
      {"session.append",
       {[](const std::string& s, std::size_t) -> Json {
          return {{"session_id", s}, {"message", user_message(kW)}};
        },
        [](const std::string& answer, const std::vector<std::string>& texts, bool chat) {
          EXPECT_TRUE(ok(answer)) << answer;
          if (chat) {
            EXPECT_LT(position(texts, "prompt"), position(texts, kW));
          }
        }}},
      {"session.append-all",
       {[](const std::string& s, std::size_t) -> Json {
          return {{"session_id", s},
                  {"messages", Json::array({user_message(kW), user_message(std::string(kW) + "2")})}};
        },
        [](const std::string& answer, const std::vector<std::string>& texts, bool chat) {
          EXPECT_TRUE(ok(answer)) << answer;
          if (chat) {
            EXPECT_LT(position(texts, "prompt"), position(texts, kW));
          }
        }}},
      // At the index the prompt takes: a write after it changes the prompt,
      // one before it finds no such message.
      {"session.edit-message",
       {[](const std::string& s, std::size_t stored) -> Json {
          return {{"session_id", s}, {"index", stored}, {"message", user_message(kW)}};
        },
        [](const std::string& answer, const std::vector<std::string>& texts, bool chat) {
          if (!chat) return;
          EXPECT_TRUE(ok(answer)) << answer;
          EXPECT_EQ(position(texts, "prompt"), -1);
          EXPECT_NE(position(texts, kW), -1);
        }}},
      {"session.delete-message",
       {[](const std::string& s, std::size_t stored) -> Json {
          return {{"session_id", s}, {"index", stored}};
        },
        [](const std::string& answer, const std::vector<std::string>& texts, bool chat) {
          if (!chat) return;
          EXPECT_TRUE(ok(answer)) << answer;
          EXPECT_EQ(position(texts, "prompt"), -1);
        }}},
      {"session.save-compaction",
       {[](const std::string& s, std::size_t) -> Json {
          return {{"session_id", s}, {"summary", kW}, {"covered_message_count", 1}};
        },
        [](const std::string& answer, const std::vector<std::string>&, bool) { EXPECT_TRUE(ok(answer)) << answer; }}},
      {"session.backfill-record-ids",
       {[](const std::string& s, std::size_t) -> Json {
          return {{"session_ids", Json::array({s})}};
        },
        [](const std::string& answer, const std::vector<std::string>& texts, bool chat) {
          EXPECT_TRUE(ok(answer)) << answer;
          if (chat) {
            EXPECT_NE(position(texts, "prompt"), -1);
          }
        }}},
      // A deletion after the prompt: the run was not refused, and the session
      // is gone.
      {"session.delete",
       {[](const std::string& s, std::size_t) -> Json {
          return {{"session_id", s}};
        },
        [](const std::string& answer, const std::vector<std::string>& texts, bool) {
          EXPECT_TRUE(ok(answer)) << answer;
          EXPECT_TRUE(texts.empty());
        }}},
      {"session.delete-intent",
       {[](const std::string& s, std::size_t) -> Json {
          return {{"session_ids", Json::array({s})}};
        },
        [](const std::string& answer, const std::vector<std::string>& texts, bool) {
          EXPECT_TRUE(ok(answer)) << answer;
          EXPECT_TRUE(texts.empty());
        }}},
  };
  return kPairs;
}

// The writes of a named session, by name, from the router's rows.
std::vector<std::string> session_write_rows() {
  std::vector<std::string> rows;
  for (const handler::MethodRow& row : handler::method_rows()) {
    if (row.handle == nullptr) continue;
    if (row.locks == handler::Locks::kSessionFile || row.locks == handler::Locks::kSessionFiles ||
        row.locks == handler::Locks::kTombstones) {
      rows.emplace_back(row.name);
    }
  }
  return rows;
}

// The "agent." rows that take their session's lock: the runs and the
// compaction.
std::vector<std::string> session_run_rows() {
  std::vector<std::string> rows;
  for (const handler::MethodRow& row : handler::method_rows()) {
    if (row.handle == nullptr && row.locks != handler::Locks::kNone) rows.emplace_back(row.name);
  }
  return rows;
}

class RunThenWrite : public AgentChat, public ::testing::WithParamInterface<std::string> {};

// Each write of the session sent right behind a run of a long session: the
// run's first store comes first (its prompt; a compaction's summary), the
// write after it, and the run read the session before the write changed it.
TEST_P(RunThenWrite, TheWriteIsStoredAfterTheRunsFirstStore) {
  constexpr int kStored = 4000;
  const std::string method = GetParam();
  const bool chat = method != "agent.compact";
  for (const std::string& write : session_write_rows()) {
    SCOPED_TRACE(write);
    auto pair = pairs().find(write);
    ASSERT_NE(pair, pairs().end()) << write << " changes a session: say here how it meets a run";
    std::string session = "s-" + write;
    std::replace(session.begin(), session.end(), '.', '-');
    put_long_session(sessions() / (session + ".jsonl"), kStored);
    const std::size_t requests_before = server_.requests().size();
    if (chat) {
      server_.enqueue(testing::turn_response(text_turn({"reply"})));
    } else {
      for (int i = 0; i < 4; ++i) server_.enqueue(testing::turn_response(text_turn({"summary"})));
    }
    Json run = params();
    run["session_id"] = session;
    run["message"] = "prompt";
    if (!chat) run.erase("message");
    Json write_params = pair->second.params(session, kStored);
    write_params["sessions_dir"] = sessions().string();
    send(line("r", method, run) + "\n" + line("w", write, write_params));

    std::optional<std::string> answer;
    bool run_ended = false;
    while (!(answer && run_ended)) {
      auto next_line = next(60s);
      ASSERT_TRUE(next_line) << "answer " << answer.has_value() << " run ended " << run_ended;
      Json j = Json::parse(*next_line);
      if (j.value("id", Json()) == "w") answer = *next_line;
      if (j.value("id", Json()) != "r") continue;
      if (chat) {
        EXPECT_FALSE(j.contains("error") && !j.contains("event")) << "the run was refused: " << *next_line;
        run_ended = run_ended || j.value("event", "") == "done" || (j.contains("error") && !j.contains("event"));
      } else {
        EXPECT_TRUE(j.contains("result")) << *next_line;
        run_ended = true;
      }
    }
    // The run read the session before the write changed it: its model
    // requests hold nothing of the write.
    auto requests = server_.requests();
    for (std::size_t i = requests_before; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].body.find(kW), std::string::npos) << "the run saw the write";
    }
    pair->second.check(*answer, stored_texts(store(), session), chat);
    if (!chat && write == "session.save-compaction") {
      auto record = store().load_compaction(session);
      ASSERT_TRUE(record && *record);
      EXPECT_EQ((*record)->summary, kW);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RunThenWrite, ::testing::ValuesIn(session_run_rows()), held_locks::row_test_name);

// 32 runs of one session parked behind another holder's lock and released
// together store their prompts in the order they arrived.
TEST_F(AgentChat, RunsOfOneSessionReleasedTogetherStoreTheirPromptsInArrivalOrder) {
  constexpr int kRuns = 32;
  for (int i = 0; i < kRuns; ++i) server_.enqueue(testing::turn_response(text_turn({"reply"})));
  held_locks::HeldLock held(sessions() / "s1.jsonl");
  ASSERT_TRUE(held.held());
  std::string lines;
  for (int i = 0; i < kRuns; ++i) {
    Json run = params();
    run["message"] = "p" + std::to_string(i);
    if (!lines.empty()) lines += "\n";
    lines += line("r" + std::to_string(i), "agent.chat", run);
  }
  send(lines);
  EXPECT_EQ(host_->request(R"({"id":"ping","method":"ping"})"), R"({"id":"ping","result":"pong"})");
  held.release();
  int done = 0;
  while (done < kRuns) {
    auto next_line = next(60s);
    ASSERT_TRUE(next_line) << done;
    Json j = Json::parse(*next_line);
    if (j.value("event", "") == "done") {
      EXPECT_EQ(j["data"]["end_reason"], "completed") << *next_line;
      ++done;
    }
  }
  std::vector<std::string> prompts;
  for (const std::string& text : stored_texts(store(), "s1")) {
    if (text.starts_with("p")) prompts.push_back(text);
  }
  std::vector<std::string> expected;
  for (int i = 0; i < kRuns; ++i) expected.push_back("p" + std::to_string(i));
  EXPECT_EQ(prompts, expected);
}

}  // namespace
}  // namespace vantorel::core::agent_chat_test
