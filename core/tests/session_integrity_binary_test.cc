// What a model reply, a racing process or a crash can do to stored sessions,
// through the real binary: stdio processes in a sandbox, the scripted model
// provider on loopback, sessions and images in real directories. The proxy
// variables point at a closed port with loopback exempted, so nothing can
// leave the machine.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "testing/sandbox.h"
#include "testing/scripted_http_server.h"
#include "testing/temp_dir.h"

namespace vantorel::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;

// Talks to the program as a client does, one JSON request per line, and checks what the session
// files hold afterwards. The fixture starts one host process for each test. Its call() and chat()
// send one request and read until that request ends, while tests that send many requests at once
// gather the replies with answers(). A second process gets a sandbox of its own but the same
// sessions directory through dirs(), so the files on disk are what the processes share. Model
// turns have to be queued on the scripted server before the chat that uses them.
const testing::EnvChanges kOffline = {
    {"HTTP_PROXY", "http://127.0.0.1:9"}, {"http_proxy", "http://127.0.0.1:9"}, {"HTTPS_PROXY", "http://127.0.0.1:9"},
    {"https_proxy", "http://127.0.0.1:9"}, {"ALL_PROXY", "http://127.0.0.1:9"},  {"NO_PROXY", "127.0.0.1"},
    {"no_proxy", "127.0.0.1"},             {"SHELL", "/bin/sh"}};

// Binary mode keeps line ends as they are stored, which the byte for byte comparison needs. A file
// that cannot be opened reads as empty text.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Readers running at the same time see the old file or the new one.
void put_atomically(const fs::path& path, const std::string& text) {
  // The part file lies beside its target, so the rename stays within one file system and can
  // replace the target in one step.
  fs::path part = path;
  part += ".part";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the rename shows it to readers.
  std::ofstream(part, std::ios::binary | std::ios::trunc) << text;
  fs::rename(part, path);
}

std::string line(const std::string& id, const std::string& method, const Json& params) {
  return base::dump(Json{{"id", id}, {"method", method}, {"params", params}});
}

Json user(const std::string& text) { return Json{{"role", "user"}, {"content", text}}; }

testing::ProviderTurn text_turn(std::string text) {
  testing::ProviderTurn turn;
  turn.text = {std::move(text)};
  turn.usage = testing::TurnUsage{7, 3};
  return turn;
}
// The arguments go in as raw text and not as parsed JSON, so a test decides exactly what the model
// appears to have written. The call id is fixed, which is enough for a turn with one call.
testing::ProviderTurn calling(std::string name, std::string arguments) {
  testing::ProviderTurn turn;
  turn.tool_calls.push_back(testing::TurnToolCall{"c1", std::move(name), {std::move(arguments)}});
  turn.usage = testing::TurnUsage{7, 3};
  return turn;
}

// Gives each test its own workspace, sessions and images directories, a scripted model server and
// a running host. Tests reach the stored files directly under sessions() as well as through
// requests.
class SessionIntegrity : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(ws());
    host_ = box_.start(kOffline);
    // A fatal failure here keeps the test body from running, so tests may use host_ unchecked.
    // TearDown runs even then, which is why it tests the pointer.
    ASSERT_TRUE(host_);
  }
  void TearDown() override {
    if (host_) host_->finish();
  }

  fs::path ws() const { return tmp_.path() / "ws"; }
  fs::path sessions() const { return tmp_.path() / "s"; }
  fs::path images() const { return tmp_.path() / "i"; }
  // Takes the parameters by value and returns the completed copy. call() and chat_params() apply
  // it themselves; a request sent directly with send() has to be wrapped in it, or it would not
  // name the directories of this test.
  Json dirs(Json params) const {
    params["sessions_dir"] = sessions().string();
    params["images_dir"] = images().string();
    return params;
  }
  Json chat_params(const std::string& session, const std::string& message) const {
    return dirs({{"message", message},
                 {"api_key", "k"},
                 {"provider_type", "openai"},
                 {"model", "m"},
                 {"base_url", server_.base_url() + "/v1"},
                 {"session_id", session},
                 {"cwd", ws().string()}});
  }

  // Every line up to the end of request `id` (its answer, or for a chat its
  // "done" / "error" event). Lines are parsed without a depth limit: answers
  // carry stored tool inputs as deep as the model wrote them.
  std::vector<Json> until_end(testing::StdioHost& host, const std::string& id, bool chat) {
    std::vector<Json> lines;
    for (;;) {
      // The limit is for each line, not for the whole request, so a long chat may take longer than
      // this as long as lines keep coming.
      auto text = host.child().read_line(60s);
      if (!text) {
        ADD_FAILURE() << "no end of request " << id << "\n" << host.child().stderr_until_end().substr(0, 4000);
        return lines;
      }
      lines.push_back(Json::parse(*text));
      const Json& j = lines.back();
      // Lines of other requests, or without an id, stay in the returned list but do not end the
      // wait. The null default lets a line without an id be compared like the others.
      if (j.value("id", Json()) != id) continue;
      if (!j.contains("event")) {
        // A plain result ends a call but not a chat, which goes on to its closing event. An answer
        // with an error ends both.
        if (!chat || j.contains("error")) return lines;
        continue;
      }
      if (j["event"] == "done" || j["event"] == "error") return lines;
    }
  }
  // Reads and drops whatever comes before its own answer, so no other reply may still be awaited
  // on this host: a later answers() would wait for it in vain.
  Json call(const std::string& id, const std::string& method, const Json& params) {
    EXPECT_TRUE(host_->send(line(id, method, dirs(params))));
    auto lines = until_end(*host_, id, false);
    // With no line read the result is null, for which contains("result") is false, so the caller's
    // own check fails too.
    return lines.empty() ? Json() : lines.back();
  }
  std::vector<Json> chat(const std::string& id, const std::string& session, const std::string& message) {
    EXPECT_TRUE(host_->send(line(id, "agent.chat", chat_params(session, message))));
    return until_end(*host_, id, true);
  }
  static std::string dump_all(const std::vector<Json>& lines) {
    std::string out;
    for (const auto& l : lines) out += l.dump() + "\n";
    return out;
  }

  // Members are destroyed in reverse order: the host goes first, then the server, the directories
  // and the sandbox it was started from.
  testing::Sandbox box_;
  testing::TempDir tmp_;
  testing::ScriptedHttpServer server_;
  std::unique_ptr<testing::StdioHost> host_;
};

TEST_F(SessionIntegrity, AChatWithToolArgumentsNested510DeepLoadsContinuesAndForks) {
  // The outer object is one level and the 509 arrays are the rest: 1 + 509 = 510.
  const std::string deep = "{\"a\":" + std::string(509, '[') + std::string(509, ']') + "}";
  // One chat takes two turns here: the first asks for a tool that does not exist, and the second
  // is the model's reply once the outcome of that call has been sent back.
  server_.enqueue(testing::turn_response(calling("no_such_tool", deep)));
  server_.enqueue(testing::turn_response(text_turn("first done")));
  auto first = chat("r1", "deep", "go");
  ASSERT_EQ(first.back()["event"], "done") << dump_all(first).substr(0, 2000);

  Json loaded = call("l1", "session.load", {{"session_id", "deep"}});
  ASSERT_TRUE(loaded.contains("result")) << loaded.dump().substr(0, 2000);
  // The four are the user's message, the assistant's tool call, the tool's result and the closing
  // text; index 1 below is therefore the tool call.
  EXPECT_EQ(loaded["result"]["messages"].size(), 4u);
  EXPECT_EQ(loaded["result"]["messages"][1]["content"][0]["input"], Json::parse(deep));

  // A line no reader can take costs that line only, with a warning.
  { std::ofstream(sessions() / "deep.jsonl", std::ios::app) << "{\"ts\":\"t\",\"mess!\n"; }
  server_.enqueue(testing::turn_response(text_turn("second done")));
  auto second = chat("r2", "deep", "again");
  ASSERT_EQ(second.back()["event"], "done") << dump_all(second).substr(0, 2000);
  // The continued conversation went to the model whole.
  Json body = Json::parse(server_.requests().back().body);
  // Finding the first chat's reply in the last request shows that the damaged line did not cut off
  // the history before it.
  EXPECT_NE(body.dump().find("first done"), std::string::npos);

  // The index lies far past the end of the conversation, so the fork takes all of it: 4 messages
  // of the first chat and 2 of the second make the 6 expected below.
  Json forked = call("f1", "session.fork", {{"session_id", "deep"}, {"from_index", 100}});
  ASSERT_TRUE(forked.contains("result")) << forked.dump().substr(0, 2000);
  Json fork_loaded = call("l2", "session.load", {{"session_id", forked["result"]["new_session_id"]}});
  ASSERT_TRUE(fork_loaded.contains("result")) << fork_loaded.dump().substr(0, 2000);
  EXPECT_EQ(fork_loaded["result"]["messages"].size(), 6u);
  EXPECT_EQ(fork_loaded["result"]["messages"][1]["content"][0]["input"], Json::parse(deep));
  EXPECT_NE(host_->child().stderr_text().find("skipping a line of a session file that is not a record"),
            std::string::npos);
}

// The secret file is named twice by path: once inside tool arguments, which are plain data however
// much they look like an image, and once in a real image block. Its content must not turn up
// anywhere, plain or in base64.
TEST_F(SessionIntegrity, AnImageReferenceInAToolCallIsNeverReadAndALostImageIsAPlaceholder) {
  const std::string secret = "the secret bytes of a private file";
  const fs::path secret_path = tmp_.path() / "secret.txt";
  std::ofstream(secret_path) << secret;
  const std::string encoded = base::base64_encode(secret);
  Json image_args = {{"type", "image"},
                     {"source", {{"type", "file_ref"}, {"media_type", "image/png"}, {"ref", secret_path.string()}}}};
  server_.enqueue(testing::turn_response(calling("show", base::dump(image_args))));
  server_.enqueue(testing::turn_response(text_turn("seen")));
  std::vector<Json> lines = chat("r1", "s", "look");
  ASSERT_EQ(lines.back()["event"], "done") << dump_all(lines);
  // A dangling managed reference and a plain path where an image may stand.
  Json lost = {{"role", "user"},
               {"content",
                {{{"type", "image"},
                  {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "aGVsbG8="},
                              {"ref", "vantorel-image://s/missing.png"}}}},
                 {{"type", "image"},
                  {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "aGVsbG8="},
                              {"ref", secret_path.string()}}}}}}};
  // The append itself succeeds with both bad references; what becomes of them shows when the
  // session is loaded and when the next chat sends it to the model.
  ASSERT_TRUE(call("a1", "session.append", {{"session_id", "s"}, {"message", lost}}).contains("result"));
  Json assistant = {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "ok"}}}}};
  ASSERT_TRUE(call("a2", "session.append", {{"session_id", "s"}, {"message", assistant}}).contains("result"));

  server_.enqueue(testing::turn_response(text_turn("again")));
  auto more = chat("r2", "s", "and now");
  ASSERT_EQ(more.back()["event"], "done") << dump_all(more);
  Json loaded = call("l1", "session.load-records", {{"session_id", "s"}});
  ASSERT_TRUE(loaded.contains("result")) << loaded.dump();
  const Json placeholder = {{"type", "text"}, {"text", "[image unavailable]"}};
  const Json& records = loaded["result"]["records"];
  // Four records come from the first chat, two from the appends and two from the second chat, so
  // the message with the lost images is at index 4 and the tool call at index 1.
  ASSERT_EQ(records.size(), 8u) << loaded.dump();
  // Both images became placeholders although each block also carried inline data: that data does
  // not stand in for a reference that cannot be used.
  EXPECT_EQ(records[4]["message"]["content"], (Json{placeholder, placeholder}));
  EXPECT_EQ(records[1]["message"]["content"][0]["input"], image_args);

  std::string seen = dump_all(lines) + dump_all(more) + loaded.dump();
  // The bodies sent to the model are searched as well, since a leak there would not show in the
  // output or in the stored records.
  for (const auto& request : server_.requests()) seen += request.body;
  EXPECT_NE(seen.find("[image unavailable]"), std::string::npos);
  EXPECT_EQ(seen.find(secret), std::string::npos);
  EXPECT_EQ(seen.find(encoded), std::string::npos);
}

// The answers to the requests sent on `host` with the given ids, by id.
std::map<std::string, Json> answers(testing::StdioHost& host, std::set<std::string> ids) {
  std::map<std::string, Json> out;
  // Replies may come in any order. The set shrinks with each one found, so the loop ends when the
  // last awaited id has been seen.
  while (!ids.empty()) {
    auto text = host.child().read_line(120s);
    if (!text) {
      ADD_FAILURE() << ids.size() << " answers missing";
      // Returns what has arrived, so a caller looping over the map checks only those; the failure
      // added above still fails the test.
      return out;
    }
    Json j = Json::parse(*text);
    if (j.contains("event") || !j.contains("id") || !j["id"].is_string()) continue;
    std::string id = j["id"];
    // erase() gives 0 for an id that was not asked for or was already answered, and such a line is
    // dropped.
    if (ids.erase(id) > 0) out[id] = std::move(j);
  }
  return out;
}

TEST_F(SessionIntegrity, DeletesRacingAppendsNeverBringASessionBack) {
  constexpr int kSessions = 100;
  auto id_of = [](int i) { return "s" + std::to_string(i); };
  std::set<std::string> ids;
  for (int i = 0; i < kSessions; ++i) {
    // Requests are sent without waiting for their replies, so the program has many in hand at
    // once; answers() collects them afterwards.
    ASSERT_TRUE(host_->send(line("p" + std::to_string(i), "session.append-all",
                                 dirs({{"session_id", id_of(i)}, {"messages", {user("a"), user("b")}}}))));
    ids.insert("p" + std::to_string(i));
  }
  for (const auto& [id, answer] : answers(*host_, ids)) ASSERT_TRUE(answer.contains("result")) << answer;

  // A second process deletes while this one appends.
  testing::Sandbox other_box;
  auto deleter = other_box.start(kOffline);
  ASSERT_TRUE(deleter);
  std::set<std::string> appends, deletes;
  // Each session gets three appends from one process and one delete from the other. Nothing orders
  // the two processes, so an append may land before, during or after the deletion.
  for (int i = 0; i < kSessions; ++i) {
    for (int k = 0; k < 3; ++k) {
      std::string id = "a" + std::to_string(i) + "-" + std::to_string(k);
      ASSERT_TRUE(host_->send(line(id, "session.append", dirs({{"session_id", id_of(i)}, {"message", user("late")}}))));
      appends.insert(id);
    }
    std::string id = "d" + std::to_string(i);
    ASSERT_TRUE(deleter->send(line(id, "session.delete-intent", dirs({{"session_ids", {id_of(i)}}}))));
    deletes.insert(id);
  }
  for (const auto& [id, answer] : answers(*deleter, deletes)) ASSERT_TRUE(answer.contains("result")) << answer;
  for (const auto& [id, answer] : answers(*host_, appends)) {
    // Either outcome of the race is accepted, but an append that loses it has to be refused
    // because of the deletion and for no other reason.
    if (answer.contains("error")) {
      EXPECT_NE(answer["error"]["message"].get<std::string>().find("is pending deletion"), std::string::npos) << answer;
    }
  }

  // Every clean-up ends; then the tombstones are made collectable (as a
  // minute later) and a pass collects them.
  const fs::path tombstones = sessions() / ".delete-tombstones";
  // Asks again until all 100 are purged. The pauses alone allow 1200 times 50 ms, or 60 seconds,
  // before the test gives up; the round number gives each request an id of its own.
  for (int round = 0;; ++round) {
    Json states = call("st" + std::to_string(round), "session.list-delete-states", Json::object());
    ASSERT_TRUE(states.contains("result")) << states;
    std::size_t purged = 0;
    for (const auto& item : states["result"]["items"]) purged += item["state"] == "purged" ? 1 : 0;
    if (purged == kSessions) break;
    ASSERT_LT(round, 1200) << states;
    std::this_thread::sleep_for(50ms);  // the binary's own background tasks; no clock to step there
  }
  // The directory also keeps the lock file every tombstone rewrite holds.
  auto tombstone_files = [&] {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(tombstones)) {
      if (entry.path().filename() != ".rewrite.lock") out.push_back(entry.path());
    }
    return out;
  };
  // The list is complete before any file is rewritten: put_atomically() adds and renames entries
  // in this directory, and a directory iterator does not promise to cope with that while it runs.
  std::vector<fs::path> files = tombstone_files();
  // Every delete request named one session, so there is one tombstone for each.
  ASSERT_EQ(files.size(), static_cast<std::size_t>(kSessions));
  for (const auto& path : files) {
    Json t = Json::parse(read_text(path));
    // Such an early time puts the purge far in the past, so the age that collection waits for has
    // been reached without waiting.
    t["purged_at"] = 1;
    put_atomically(path, t.dump());
  }
  // A read asks for a pass and never waits for it: the files go in the
  // background.
  ASSERT_TRUE(call("collect", "session.list-delete-states", Json::object()).contains("result"));
  for (int round = 0; !tombstone_files().empty() && round < 600; ++round) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(tombstone_files().empty());
  int back = 0;
  // A late append that created its file anew would leave it here after its tombstone had gone.
  for (int i = 0; i < kSessions; ++i) back += fs::exists(sessions() / (id_of(i) + ".jsonl")) ? 1 : 0;
  EXPECT_EQ(back, 0);
  deleter->finish();
}

TEST_F(SessionIntegrity, AppendsWhileTombstonesAreCollectedNeverFail) {
  // Collectable tombstones of other sessions: every gate's pass removes some
  // while other requests list and read them.
  const fs::path tombstones = sessions() / ".delete-tombstones";
  fs::create_directories(tombstones);
  for (int i = 0; i < 400; ++i) {
    std::string id = "t" + std::to_string(i);
    Json t = {{"schema_version", 1}, {"tombstone_id", id},     {"session_ids", {"gone" + std::to_string(i)}},
              {"state", "purged"},   {"requested_at", 1},     {"retry_count", 0},
              {"abandon_scratch", false}, {"purged_at", 1}};
    // The processes started here may list and read the directory at any moment, so a tombstone has
    // to appear complete. Its session ids differ from "live", so none of them may block the
    // appends.
    put_atomically(tombstones / (id + ".json"), t.dump());
  }
  testing::Sandbox other_box;
  auto second = other_box.start(kOffline);
  ASSERT_TRUE(second);
  std::set<std::string> first_ids, second_ids;
  for (int i = 0; i < 800; ++i) {
    std::string a = "x" + std::to_string(i), b = "y" + std::to_string(i);
    ASSERT_TRUE(host_->send(line(a, "session.append", dirs({{"session_id", "live"}, {"message", user(a)}}))));
    ASSERT_TRUE(second->send(line(b, "session.append", dirs({{"session_id", "live"}, {"message", user(b)}}))));
    first_ids.insert(a);
    second_ids.insert(b);
    // Fresh collectable tombstones keep coming while the appends run.
    if (i % 4 == 0) {
      // Every fourth round adds one, which makes 200 more over the 800 rounds.
      std::string id = "n" + std::to_string(i);
      Json t = {{"schema_version", 1}, {"tombstone_id", id},     {"session_ids", {"other" + std::to_string(i)}},
                {"state", "purged"},   {"requested_at", 1},     {"retry_count", 0},
                {"abandon_scratch", false}, {"purged_at", 1}};
      put_atomically(tombstones / (id + ".json"), t.dump());
    }
  }
  int failures = 0;
  std::string first_failure;
  for (auto* pair : {&first_ids, &second_ids}) {
    // Each process answers only the requests sent to it, so the set being walked decides which
    // host is read.
    auto& host = pair == &first_ids ? *host_ : *second;
    for (const auto& [id, answer] : answers(host, *pair)) {
      if (answer.contains("result")) continue;
      // Only the first failure is kept for the message; the rest are just counted.
      if (failures++ == 0) first_failure = answer.dump();
    }
  }
  EXPECT_EQ(failures, 0) << first_failure;
  Json loaded = call("l", "session.load", {{"session_id", "live"}});
  ASSERT_TRUE(loaded.contains("result")) << loaded;
  // 800 appends from each process make 1600: none was lost, and none was stored twice.
  EXPECT_EQ(loaded["result"]["total"], 1600);
  second->finish();
}

TEST_F(SessionIntegrity, AKilledAppendAllNeverLeavesAPartialBatch) {
  constexpr int kRounds = 40;
  constexpr std::size_t kBatch = 400;
  int whole = 0;
  Json messages = Json::array();
  // 400 messages of more than 1500 characters make a batch of over 600,000 bytes, large enough
  // that a kill can arrive while it is being written.
  for (std::size_t i = 0; i < kBatch; ++i) messages.push_back(user("message " + std::to_string(i) + " " + std::string(1500, 'x')));
  for (int round = 0; round < kRounds; ++round) {
    const std::string session = "big" + std::to_string(round);
    const std::string r = std::to_string(round);
    // The seed gives the file a known size, so that any growth beyond it marks the start of the
    // batch. It also is the one record that must survive when the batch does not.
    ASSERT_TRUE(call("seed" + r, "session.append", {{"session_id", session}, {"message", user("seed")}}).contains("result"));
    const fs::path file = sessions() / (session + ".jsonl");
    const auto before = fs::file_size(file);
    // A process of its own (one stdio process per lock file), on the same sessions directory.
    testing::Sandbox writer_box;
    auto writer = writer_box.start(kOffline);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->send(line("w", "session.append-all", dirs({{"session_id", session}, {"messages", messages}}))));
    // The kill lands once the batch has begun to reach the file (or it is
    // done): a reader must see all of it or none.
    for (int spin = 0; spin < 1000000; ++spin) {
      std::error_code ec;
      // An error also ends the wait. The loop is bounded, and a kill that comes before the batch
      // has begun is still a valid round, with only the seed in the file.
      if (fs::file_size(file, ec) > before || ec) break;
      std::this_thread::yield();
    }
    writer->child().kill();
    // The writer has to be gone before the file is read, or the count could still change.
    writer->child().wait(30s);

    Json loaded = call("l" + r, "session.load-records", {{"session_id", session}});
    ASSERT_TRUE(loaded.contains("result")) << loaded.dump().substr(0, 500);
    const std::size_t count = loaded["result"]["records"].size();
    // The seed alone gives 1 and the seed with the whole batch 401; any number between them is a
    // torn batch.
    ASSERT_TRUE(count == 1 || count == 1 + kBatch) << "round " << round << ": " << count << " records";
    whole += count == 1 + kBatch ? 1 : 0;
    // The next append starts on a clean end, whatever the kill left.
    ASSERT_TRUE(call("after" + r, "session.append", {{"session_id", session}, {"message", user("after")}}).contains("result"));
    Json again = call("m" + r, "session.load", {{"session_id", session}});
    ASSERT_TRUE(again.contains("result"));
    // The new record adds one to either outcome, 1 to 2 or 401 to 402. A torn end that swallowed
    // it, or a batch that came to light only now, would change the number.
    EXPECT_EQ(again["result"]["messages"].size(), count + 1);
    EXPECT_EQ(again["result"]["messages"].back()["content"], "after");
    std::error_code ec;
    fs::remove(file, ec);  // keeps the sandbox small
  }
  // Printed and not checked, because timing decides how many batches were finished.
  std::cerr << whole << " of " << kRounds << " batches were complete when killed\n";
}

// End of input while a batch is being written: the process waits for the
// write and for the store's background work within its shut-down wait,
// leaves nothing running behind (nothing was abandoned) and exits; the batch
// is in the file whole or not at all.
TEST_F(SessionIntegrity, EndOfInputWithABatchInFlightDrainsItAndExits) {
  constexpr int kRounds = 3;
  constexpr std::size_t kBatch = 400;
  Json messages = Json::array();
  for (std::size_t i = 0; i < kBatch; ++i) messages.push_back(user("message " + std::to_string(i) + " " + std::string(1500, 'x')));
  for (int round = 0; round < kRounds; ++round) {
    const std::string r = std::to_string(round);
    const std::string session = "eof" + r;
    const fs::path file = sessions() / (session + ".jsonl");
    testing::Sandbox writer_box;
    auto writer = writer_box.start(kOffline);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->send(line("w", "session.append-all", dirs({{"session_id", session}, {"messages", messages}}))));
    // The end of input lands once the batch has begun to reach the file (or
    // it is done).
    for (int spin = 0; spin < 1000000; ++spin) {
      std::error_code ec;
      // This session has no seed, so the file is missing at first. file_size() then reports an
      // error and returns the largest value, which is above 0, so the error has to be ruled out as
      // well.
      if (fs::file_size(file, ec) > 0 && !ec) break;
      std::this_thread::yield();
    }
    writer->child().close_stdin();
    // Output is read to its end before the exit is waited for, so the process cannot be stuck on a
    // full pipe.
    const std::vector<std::string> out = writer->child().read_all_lines(30s);
    const auto status = writer->child().wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    const std::string err = writer->child().stderr_until_end();
    EXPECT_EQ(err.find("abandoned"), std::string::npos) << err;
    // The answer to the batch is the only line: it must not be lost because the input ended first.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(Json::parse(out[0]).contains("result")) << out[0];

    Json loaded = call("l" + r, "session.load-records", {{"session_id", session}});
    ASSERT_TRUE(loaded.contains("result")) << loaded.dump().substr(0, 500);
    // The request was answered with a result, so here all 400 records have to be in the file.
    EXPECT_EQ(loaded["result"]["records"].size(), kBatch) << "round " << round;
  }
}

TEST_F(SessionIntegrity, AFileWrittenBeforeBatchesExistedReadsTheSame) {
  // An output stream does not create directories, and no request has made this one yet.
  fs::create_directories(sessions());
  std::ofstream(sessions() / "old.jsonl", std::ios::binary)
      << "{\"record_id\":\"r0\",\"ts\":\"2025-03-01T09:04:05.007Z\",\"message\":{\"content\":\"hi\",\"role\":\"user\"}}\n"
         "{\"ts\":\"2025-03-01T09:04:06.000Z\",\"message\":{\"content\":[{\"text\":\"hello\",\"type\":\"text\"}],"
         "\"role\":\"assistant\",\"stop_reason\":\"end_turn\"}}\r\n"
         "   \n"
         "{\"record_id\":\"r2\",\"ts\":\"2025-03-01T09:04:07.000Z\",\"message\":{\"content\":\"more\",\"role\":\"user\"}}\n";
  Json loaded = call("l", "session.load-records", {{"session_id", "old"}});
  ASSERT_TRUE(loaded.contains("result")) << loaded;
  // The blank line gives no record, the "\r\n" end does no harm, and the record stored without a
  // record_id is returned without one.
  EXPECT_EQ(loaded["result"]["records"],
            Json::parse(R"([{"message":{"content":"hi","role":"user"},"record_id":"r0","ts":"2025-03-01T09:04:05.007Z"},
              {"message":{"content":[{"text":"hello","type":"text"}],"role":"assistant","stop_reason":"end_turn"},"ts":"2025-03-01T09:04:06.000Z"},
              {"message":{"content":"more","role":"user"},"record_id":"r2","ts":"2025-03-01T09:04:07.000Z"}])"));
  // Appending to it keeps its lines byte for byte.
  const std::string before = read_text(sessions() / "old.jsonl");
  ASSERT_TRUE(call("a", "session.append-all", {{"session_id", "old"}, {"messages", {user("x"), user("y")}}}).contains("result"));
  EXPECT_TRUE(read_text(sessions() / "old.jsonl").starts_with(before));
  // The three old records and the two new ones make 5.
  EXPECT_EQ(call("l2", "session.load", {{"session_id", "old"}})["result"]["messages"].size(), 5u);
}

}  // namespace
}  // namespace vantorel::core
