// A store of a run or of a compaction that fails on its own (no descriptor
// left to open the file, a full disk at the write or part way through it, a
// failed sync or rename) is told in the request's closing lines, never
// logged alone: a run ends as an error carrying the store's text, its final
// response listing only what the session holds; a prompt or a compaction's
// summary that cannot be stored is the request's error. For every "agent."
// row of the router that stores into its session, every store it makes, and
// every way a store can fail, on a file system that fails on command.

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "base/environment.h"
#include "base/json.h"
#include "core/handler/agent/methods.h"
#include "core/tests/agent_chat_host.h"
#include "core/router.h"
#include "core/services.h"
#include "session/records.h"
#include "session/registry.h"
#include "session/store.h"
#include "testing/faulty_fs.h"
#include "testing/requests.h"
#include "testing/scripted_http_server.h"
#include "testing/temp_dir.h"

namespace vantorel::core {
namespace {

namespace fs = std::filesystem;
using ai::types::Message;
using base::Json;
using Step = testing::FaultyFileSystem::Step;

// The "agent." rows that store into their session.
std::vector<std::string> agent_rows_that_store() {
  std::vector<std::string> rows;
  for (const handler::MethodRow& row : handler::method_rows()) {
    if (row.handle == nullptr && row.locks != handler::Locks::kNone) rows.emplace_back(row.name);
  }
  return rows;
}

// How a store fails.
struct Fault {
  const char* name;
  Step step;
  int error;
};
const Fault kFaults[] = {
    {"no descriptor to open the file", Step::kOpen, EMFILE},
    {"a full disk at the write", Step::kWrite, ENOSPC},
    {"a disk that fills part way", Step::kHalfWrite, ENOSPC},
    {"a failed sync", Step::kSync, EIO},
    // Only the summary is put in place by a rename.
    {"a failed rename", Step::kRename, EIO},
};

// What a row stores: a run its prompt, then its reply (the session file's
// appends) and the summary of its compaction (the summary record, written
// whole); a compaction its summary.
enum class Stored { kPrompt, kReply, kSummary };
struct Store {
  const char* name;
  Stored what;
};

// A model turn with its usage, as the services report it.
testing::ScriptedResponse reply(testing::ProviderTurn turn) {
  turn.usage = testing::TurnUsage{7, 3};
  return testing::turn_response(std::move(turn));
}
testing::ScriptedResponse text_reply(std::string text) {
  testing::ProviderTurn turn;
  turn.text = {std::move(text)};
  return reply(std::move(turn));
}

// One request of a row on a fresh home, its store failing as `fault` says
// (none: every store succeeds).
class Case {
 public:
  Case(const std::string& method, const Store* store, const Fault* fault) : method_(method) {
    fs::create_directories(ws());
    EXPECT_TRUE(this->store().append_all("s", agent_chat_test::compactable_history()));
    const bool chat = method != "agent.compact";
    if (chat) {
      testing::ProviderTurn call;
      call.tool_calls.push_back(testing::TurnToolCall{"c1", "ls", {"{}"}});
      server_.enqueue(reply(std::move(call)));
    }
    server_.enqueue(text_reply("SUMMARY"));
    if (chat) server_.enqueue(text_reply("final"));
    if (store != nullptr && fault != nullptr) {
      const bool summary = store->what == Stored::kSummary;
      const fs::path file = summary ? this->store().compaction_path("s") : this->store().file_path("s");
      // The reply is the session file's second append, after the prompt.
      files_.fail_step_of(file, fault->step, fault->error, store->what == Stored::kReply ? 1 : 0);
    }
  }
  ~Case() { EXPECT_TRUE(services_->sessions->wait_idle(std::chrono::seconds(30))); }

  // Every line the request writes.
  std::vector<Json> run() {
    Json params = {{"session_id", "s"},
                   {"api_key", "k"},
                   {"provider_type", "openai"},
                   {"model", "m"},
                   {"base_url", server_.base_url() + "/v1"},
                   {"sessions_dir", sessions().string()},
                   {"cwd", ws().string()},
                   {"context_window", 10000}};
    if (method_ != "agent.compact") params["message"] = "hi";
    auto [output, lines] = protocol::LineChannel::make();
    handler::RouterContext context;
    context.services = services_;
    context.output = output;
    handler::handle_agent(testing::parse_request(base::dump(Json{{"id", "r"}, {"method", method_}, {"params", params}})),
                          context);
    context.output = protocol::LineSender();
    output = protocol::LineSender();
    std::vector<Json> written;
    while (auto line = lines.try_receive()) written.push_back(Json::parse(*line));
    return written;
  }

  session::SessionStore store() const { return session::SessionStore(sessions(), std::nullopt, services_->session_options()); }
  fs::path sessions() const { return dir_.path() / "sessions"; }
  fs::path ws() const { return dir_.path() / "ws"; }
  std::size_t model_requests() const { return server_.requests().size(); }

 private:
  std::string method_;
  testing::TempDir dir_;
  testing::FaultyFileSystem files_;
  const base::Environment env_{{"HOME", (dir_.path() / "home").string()}, {"PATH", "/usr/bin:/bin"}};
  testing::ScriptedHttpServer server_;
  // Last: its background work ends before the file system goes.
  std::shared_ptr<Services> services_ = Services::minimal({.fs = &files_, .env = &env_});
};

const Json* event(const std::vector<Json>& lines, const std::string& name) {
  for (const Json& line : lines) {
    if (line.value("event", "") == name) return &line;
  }
  return nullptr;
}

// The session's files are whole: every line of the session file ends with
// its line feed and reads, and no temporary is left beside them.
void expect_whole_files(const Case& c, const std::string& what) {
  for (const auto& entry : fs::directory_iterator(c.sessions())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << what << ": " << entry.path();
  }
  std::ifstream in(c.store().file_path("s"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const session::ParsedSession parsed = session::parse_session_text(text, session::ReadOptions{.messages = true});
  EXPECT_TRUE(text.ends_with("\n")) << what;
  EXPECT_FALSE(parsed.torn_tail_bytes) << what;
  EXPECT_TRUE(parsed.skipped.empty()) << what;
  EXPECT_EQ(parsed.uncommitted_records, 0u) << what;
}

TEST(AgentStoreFailure, EveryStoreOfEveryRowThatFailsIsTheRequestsError) {
  const std::vector<Message> history = agent_chat_test::compactable_history();
  for (const std::string& method : agent_rows_that_store()) {
    const bool chat = method != "agent.compact";
    const bool start = method == "agent.start";

    // Nothing fails: a run stores its prompt, its reply and its summary, a
    // compaction its summary, and both say so.
    {
      Case c(method, nullptr, nullptr);
      const std::vector<Json> lines = c.run();
      ASSERT_FALSE(lines.empty()) << method;
      auto record = c.store().load_compaction("s");
      ASSERT_TRUE(record && *record) << method << "\n" << Json(lines).dump().substr(0, 3000);
      EXPECT_EQ((*record)->summary, "SUMMARY") << method;
      if (chat) {
        ASSERT_TRUE(event(lines, "done")) << method;
        EXPECT_EQ((*event(lines, "done"))["data"]["end_reason"], "completed") << method;
        EXPECT_EQ(c.store().load("s")->size(), history.size() + 4) << method;
      } else {
        EXPECT_TRUE(lines.back().contains("result")) << lines.back();
      }
    }

    std::vector<Store> stores = {{"summary", Stored::kSummary}};
    if (chat) stores.insert(stores.begin(), {{"prompt", Stored::kPrompt}, {"reply", Stored::kReply}});
    for (const Store& store : stores) {
      for (const Fault& fault : kFaults) {
        const bool summary = store.what == Stored::kSummary;
        if (fault.step == Step::kRename && !summary) continue;
        const std::string what = method + ", " + store.name + ", " + fault.name;
        Case c(method, &store, &fault);
        const std::vector<Json> lines = c.run();
        ASSERT_FALSE(lines.empty()) << what;
        const fs::path file = summary ? c.store().compaction_path("s") : c.store().file_path("s");
        const std::string reason =
            "IO error: cannot " + std::string(summary ? "write " : "append to ") + file.string() + ": " +
            std::system_category().message(fault.error);

        // The summary record is never there after a failure.
        auto record = c.store().load_compaction("s");
        ASSERT_TRUE(record) << what;
        EXPECT_FALSE(*record) << what;
        expect_whole_files(c, what);
        auto held = c.store().load("s");
        ASSERT_TRUE(held) << what;

        if (!chat || store.what == Stored::kPrompt) {
          // The request's own error, the only line; nothing more stored.
          const std::string message = !chat ? "failed to save compaction: " + reason
                                            : "failed to persist user message: " + reason;
          ASSERT_EQ(lines.size(), 1u) << what << "\n" << lines.back();
          EXPECT_EQ(lines[0], (Json{{"error", {{"code", -3}, {"message", message}}}, {"id", "r"}})) << what;
          EXPECT_EQ(*held, history) << what;
          EXPECT_EQ(c.model_requests(), chat ? 0u : 1u) << what;
          continue;
        }

        // A run past its model's replies: "agent_end" carries the store's
        // text, "error" takes the place of "done", and the final response
        // lists what the session holds: without the run's messages when
        // they failed, all of them (not the compacted list) when only the
        // summary did.
        const std::string message =
            (summary ? "failed to store the run's compaction record: " : "failed to store the run's messages: ") +
            reason;
        EXPECT_EQ(held->size(), history.size() + (summary ? 4 : 1)) << what;
        EXPECT_EQ(held->at(history.size()), Message::user("hi")) << what;
        EXPECT_EQ(event(lines, "done"), nullptr) << what;
        const Json* agent_end = event(lines, "agent_end");
        ASSERT_TRUE(agent_end) << what;
        EXPECT_EQ((*agent_end)["data"], (Json{{"error", message}, {"reason", "error"}})) << what;
        const Json* error = event(lines, "error");
        ASSERT_TRUE(error) << what;
        EXPECT_EQ((*error)["data"], (Json{{"message", message}, {"session_id", "s"}})) << what;
        const Json& last = lines.back();
        if (start) {
          EXPECT_EQ(last["result"],
                    (Json{{"end_reason", "error"}, {"error", message}, {"messages", *held}, {"session_id", "s"}}))
              << what;
        } else {
          EXPECT_EQ(&last, error) << what;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vantorel::core
