#include "core/handler/agent/compact.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "agent/model_settings.h"
#include "compaction/prompts.h"
#include "compaction/trim.h"
#include "config/system_prompt.h"
#include "session/store.h"
#include "testing/faulty_fs.h"
#include "testing/requests.h"
#include "testing/scripted_http_server.h"
#include "testing/temp_dir.h"

namespace vantorel::core::handler {
namespace {

using ai::types::ContentBlock;
using ai::types::Message;
using base::Json;
using vantorel::agent::read_context_window;
using vantorel::agent::resolve_provider_config;
using vantorel::agent::resolve_system_prompt;
using vantorel::session::CompactionData;
using vantorel::session::SessionStore;
using vantorel::testing::ScriptedHttpServer;
using vantorel::testing::SseEvent;

// A model reply whose text is `text`.
vantorel::testing::ScriptedResponse summary_reply(std::string text) {
  vantorel::testing::ProviderTurn turn;
  turn.text = {std::move(text)};
  return vantorel::testing::turn_response(std::move(turn));
}

// The handler on the real session store in a temporary directory, over a
// file system that fails on command, summarising with a scripted provider.
class CompactTest : public ::testing::Test {
 protected:
  void SetUp() override { services_ = Services::minimal({.fs = &fs_}); }

  // The lines agent_compact writes for one request line.
  std::vector<std::string> run(const std::string& line) {
    auto [tx, rx] = protocol::LineChannel::make();
    RouterContext context;
    context.services = services_;
    context.output = tx;
    agent_compact(testing::parse_request(line), context);
    tx = protocol::LineSender();
    context.output = protocol::LineSender();
    std::vector<std::string> lines;
    while (auto out = rx.receive()) lines.push_back(std::move(*out));
    return lines;
  }
  std::string run_one(const std::string& line) {
    auto lines = run(line);
    EXPECT_EQ(lines.size(), 1u) << line;
    return lines.empty() ? std::string() : lines.front();
  }
  // A request line with these params (a JSON object text).
  static std::string compact_line(const std::string& params) {
    return R"({"id":"c","method":"agent.compact","params":)" + params + "}";
  }
  static std::string error_line(int code, const std::string& message) {
    return base::dump(Json{{"error", {{"code", code}, {"message", message}}}, {"id", "c"}});
  }
  static std::string result_line(std::size_t compacted, std::size_t recent, std::size_t summary_length) {
    return base::dump(Json{{"id", "c"},
                           {"result",
                            {{"compacted_message_count", compacted},
                             {"recent_message_count", recent},
                             {"session_id", "s"},
                             {"summary_length", summary_length}}}});
  }
  // Inline provider params for session "s" that resolve without any
  // configuration file, on the scripted provider and the test's store.
  std::string inline_params(const std::string& more = "") const {
    return R"({"session_id":"s","api_key":"k","provider_type":"anthropic","model":"m","base_url":)" +
           Json(server_.base_url()).dump() + R"(,"sessions_dir":)" + Json(sessions_.string()).dump() +
           R"(,"images_dir":)" + Json(images_.string()).dump() + more + "}";
  }

  // The test's store on the services' seams and registry.
  SessionStore store() const { return SessionStore(sessions_, images_, services_->session_options()); }
  std::filesystem::path session_file() const { return store().file_path("s"); }
  std::filesystem::path record_file() const { return store().compaction_path("s"); }

  // Session "s" of `n` messages, user and assistant by turns, each of
  // 20000 bytes (5000 estimated tokens) starting with "m<i>:". With the
  // default budget of 20000 recent tokens, six are cut after the second.
  std::vector<Message> put_session(std::size_t n) {
    std::vector<Message> messages;
    for (std::size_t i = 0; i < n; ++i) {
      std::string text = "m" + std::to_string(i) + ":";
      text.resize(20000, static_cast<char>('a' + i));
      messages.push_back(i % 2 == 0 ? Message::user(text) : Message::assistant({ContentBlock::text(text)}));
    }
    EXPECT_TRUE(store().append_all("s", messages));
    return messages;
  }
  std::optional<CompactionData> stored_record() const {
    auto record = store().load_compaction("s");
    EXPECT_TRUE(record) << record.error().message;
    return record ? *record : std::nullopt;
  }
  // The prompt of the n-th model request.
  std::string prompt_of(std::size_t n) const {
    auto requests = server_.requests();
    if (n >= requests.size()) return {};
    return Json::parse(requests[n].body)["messages"][0]["content"].get<std::string>();
  }

  testing::TempDir dir_;
  const std::filesystem::path sessions_ = dir_.path() / "sessions";
  const std::filesystem::path images_ = dir_.path() / "images";
  testing::FaultyFileSystem fs_;
  ScriptedHttpServer server_;
  // Last: its background work ends before the file system goes.
  std::shared_ptr<Services> services_;
};

TEST_F(CompactTest, RefusalsBeforeTheSessionIsLookedAt) {
  put_session(6);
  const int reads_before = fs_.reads();
  const std::string fresh = Json((dir_.path() / "fresh" / "config.toml").string()).dump();
  const std::string where = R"("sessions_dir":)" + Json(sessions_.string()).dump();
  EXPECT_EQ(run_one(R"({"id":"c","method":"agent.compact"})"),
            R"({"error":{"code":-2,"message":"missing params"},"id":"c"})");
  struct Case {
    std::string params;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"{" + where + "}", "missing params.session_id"},
      {R"({"session_id":5,)" + where + "}", "missing params.session_id"},
      {R"({"session_id":"s","api_key":"k",)" + where + "}", "inline mode requires params.provider_type"},
      {R"({"session_id":"s","api_key":"k","provider_type":"nope","model":"m",)" + where + "}",
       "unknown provider_type: nope"},
      {R"({"session_id":"s","api_key":"k","provider_type":"Anthropic","model":"m",)" + where + "}",
       "unknown provider_type: Anthropic"},
      // The model is asked for before the kind is looked up.
      {R"({"session_id":"s","api_key":"k","provider_type":"nope",)" + where + "}", "inline mode requires params.model"},
      {R"({"session_id":"s","api_key":"k","provider_type":"quennard",)" + where + "}",
       "inline mode requires params.model"},
      {R"({"session_id":"s","provider_id":"zz","config_path":)" + fresh + "," + where + "}",
       "provider not found in config: zz"},
      {R"({"session_id":"s","config_path":)" + fresh + "," + where + "}",
       "no provider specified and no default provider configured"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_one(compact_line(c.params)), error_line(-2, c.message)) << c.params;
  // The session file was never read through the services' file system:
  // their one read is of the configuration file, made by the first case
  // that names it and read by the second. No model was asked.
  EXPECT_EQ(fs_.reads(), reads_before + 1);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(record_file()));

  // Without an id the error line carries null.
  EXPECT_EQ(run_one(R"({"method":"agent.compact"})"), R"({"error":{"code":-2,"message":"missing params"},"id":null})");
}

TEST_F(CompactTest, UnreadableConfigurationIsReported) {
  put_session(6);
  const int reads_before = fs_.reads();
  const auto path = dir_.path() / "config.toml";
  std::ofstream(path) << "this is = = not toml\n";
  auto answer = Json::parse(run_one(compact_line(R"({"session_id":"s","config_path":)" + Json(path.string()).dump() +
                                                 R"(,"sessions_dir":)" + Json(sessions_.string()).dump() + "}")));
  EXPECT_EQ(answer["error"]["code"], -2);
  EXPECT_TRUE(answer["error"]["message"].get<std::string>().starts_with("failed to load config: Parse error: "))
      << answer.dump();
  // The configuration file is read through the services' file system; the
  // session file never is.
  EXPECT_EQ(fs_.reads(), reads_before + 1);
  EXPECT_TRUE(server_.requests().empty());
}

// The stored summary is passed on: it covers the first message, so the model
// is asked to extend it with the second, the last one before the cut.
TEST_F(CompactTest, SuccessSavesTheRecordAndAnswersWithCounts) {
  put_session(6);
  ASSERT_TRUE(store().save_compaction("s", CompactionData{"older summary", 1, std::nullopt}));
  server_.enqueue(summary_reply("\xC3\xA9\xC3\xA9"));  // two two-byte characters
  const std::string line =
      run_one(compact_line(inline_params(R"(,"system_prompt":"custom","context_window":64000.0)")));
  // The default budget of 20000 recent tokens keeps the last four.
  EXPECT_EQ(line, result_line(2, 4, 4));

  ASSERT_EQ(server_.requests().size(), 1u);
  const std::string prompt = prompt_of(0);
  EXPECT_NE(prompt.find("older summary"), std::string::npos);
  EXPECT_NE(prompt.find("m1:"), std::string::npos);
  EXPECT_EQ(prompt.find("m0:"), std::string::npos);  // covered by the stored summary
  EXPECT_EQ(prompt.find("m2:"), std::string::npos);  // kept as it is

  auto record = stored_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->summary, "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(record->covered_message_count, 2u);
  EXPECT_TRUE(record->updated_at);  // stamped by the store
  // The session's messages are left as they are.
  auto messages = store().load("s");
  ASSERT_TRUE(messages);
  EXPECT_EQ(messages->size(), 6u);
}

// The answer line, byte for byte: the request's id as the host sent it
// (escapes, a control character and UTF-8 written back as dump writes them),
// then the counts in key order.
TEST_F(CompactTest, TheAnswerLineCarriesTheIdAsSentAndTheCountsInKeyOrder) {
  put_session(6);
  server_.enqueue(summary_reply("sum"));
  const std::string line = R"({"id":"q\"\\/\u0001\u00e9","method":"agent.compact","params":)" + inline_params() + "}";
  EXPECT_EQ(run_one(line), R"({"id":"q\"\\/\u0001)"
                           "\xC3\xA9"
                           R"(","result":{"compacted_message_count":2,"recent_message_count":4,"session_id":"s",)"
                           R"("summary_length":3}})");
}

TEST_F(CompactTest, ContextWindowParameter) {
  struct Case {
    std::string value;
    std::uint32_t window;
  };
  for (const auto& c : std::vector<Case>{{"64000", 64000},
                                         {"64000.0", 128000},
                                         {"-1", 128000},
                                         {"\"64000\"", 128000},
                                         {"null", 128000},
                                         {"0", 0},
                                         {"4294967297", 1}}) {
    EXPECT_EQ(read_context_window(Json::parse(R"({"context_window":)" + c.value + "}")), c.window) << c.value;
  }
  EXPECT_EQ(read_context_window(Json::object()), 128000u);
}

TEST_F(CompactTest, StoreAndRoutineFailures) {
  // A session that does not exist loads as empty.
  EXPECT_EQ(run_one(compact_line(inline_params())), error_line(-2, "session is empty, nothing to compact"));

  put_session(6);
  fs_.fail_reads_of(session_file());
  EXPECT_EQ(run_one(compact_line(inline_params())),
            error_line(-3, "failed to load session: IO error: cannot read " + session_file().string() +
                               ": Input/output error"));
  fs_.fail_reads_of({});
  EXPECT_TRUE(server_.requests().empty());

  // The routine fails with the model call: nothing is stored.
  server_.enqueue(vantorel::testing::plain_response(500, "overloaded"));
  auto failed = Json::parse(run_one(compact_line(inline_params())));
  EXPECT_EQ(failed["error"]["code"], -3);
  EXPECT_TRUE(failed["error"]["message"].get<std::string>().starts_with("compaction failed: ")) << failed.dump();
  EXPECT_NE(failed["error"]["message"].get<std::string>().find("overloaded"), std::string::npos) << failed.dump();
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(record_file()));

  // A summary that could not be stored is not reported as done, whether the
  // record's write or its rename fails.
  server_.enqueue(summary_reply("S1"));
  fs_.fail_nth_write(1);
  EXPECT_EQ(run_one(compact_line(inline_params())),
            error_line(-3, "failed to save compaction: IO error: cannot write " + record_file().string() +
                               ": Input/output error"));
  EXPECT_FALSE(std::filesystem::exists(record_file()));
  server_.enqueue(summary_reply("S2"));
  fs_.fail_nth_rename(1);
  EXPECT_EQ(run_one(compact_line(inline_params())),
            error_line(-3, "failed to save compaction: IO error: cannot write " + record_file().string() +
                               ": Input/output error"));
  EXPECT_FALSE(std::filesystem::exists(record_file()));
  EXPECT_EQ(server_.requests().size(), 3u);

  // An unreadable earlier record counts as none: the first messages are
  // summarised from scratch and the record is replaced.
  { std::ofstream(record_file()) << "{not a record"; }
  server_.enqueue(summary_reply("SUMMARY"));
  EXPECT_EQ(run_one(compact_line(inline_params())), result_line(2, 4, 7));
  ASSERT_EQ(server_.requests().size(), 4u);
  const std::string prompt = prompt_of(3);
  EXPECT_TRUE(prompt.starts_with(vantorel::compaction::kInitialSummaryPrompt));
  EXPECT_NE(prompt.find("m0:"), std::string::npos);
  EXPECT_EQ(prompt.find("not a record"), std::string::npos);
  auto record = stored_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->summary, "SUMMARY");
  EXPECT_EQ(record->covered_message_count, 2u);
}

// A stored session long enough to be cut gets its record; a second run finds
// the cut covered already and makes no second model call.
TEST_F(CompactTest, AStoredSessionIsCompactedOnce) {
  put_session(6);
  server_.enqueue(summary_reply("SUM"));
  const std::string line = compact_line(inline_params());
  const std::string answer = run_one(line);
  EXPECT_EQ(answer, result_line(2, 4, 3));
  auto record = stored_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->summary, "SUM");
  EXPECT_EQ(record->covered_message_count, 2u);
  EXPECT_TRUE(record->updated_at);

  EXPECT_EQ(run_one(line), answer);
  EXPECT_EQ(server_.requests().size(), 1u);
}

// The summarizer makes one model call with the resolved settings; its text
// blocks make the summary.
TEST_F(CompactTest, SummarizerCallsTheResolvedProvider) {
  const auto messages = put_session(6);
  // Two text blocks make one summary.
  auto text_block = [](int index, const std::string& text) {
    return std::vector<SseEvent>{
        {"content_block_start",
         R"({"type":"content_block_start","index":)" + std::to_string(index) + R"(,"content_block":{"type":"text"}})"},
        {"content_block_delta", R"({"type":"content_block_delta","index":)" + std::to_string(index) +
                                    R"(,"delta":{"type":"text_delta","text":")" + text + "\"}}"}};
  };
  auto two_blocks = text_block(0, "ab");
  for (auto& e : text_block(1, "c")) two_blocks.push_back(e);
  server_.enqueue(vantorel::testing::sse_response(two_blocks));
  server_.enqueue(vantorel::testing::sse_response(
      {{"content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking"}})"}}));
  server_.enqueue(vantorel::testing::plain_response(500, "overloaded"));

  const std::string line = compact_line(inline_params());
  EXPECT_EQ(run_one(line), result_line(2, 4, 3));
  auto record = stored_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->summary, "abc");

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/messages");
  EXPECT_EQ(requests[0].header("x-api-key"), "k");
  const std::vector<Message> cut(messages.begin(), messages.begin() + 2);
  const std::string prompt = std::string(vantorel::compaction::kInitialSummaryPrompt) +
                             vantorel::compaction::render_messages_for_summary(cut, 2000);
  EXPECT_EQ(requests[0].body, base::dump(Json{{"max_tokens", 4096},
                                              {"messages", {{{"content", prompt}, {"role", "user"}}}},
                                              {"model", "m"},
                                              {"stream", true},
                                              {"system", "You are a summarization assistant."}}));

  // A stored record that covers less than the cut is extended; a reply
  // without text and a failing provider store nothing.
  ASSERT_TRUE(store().save_compaction("s", CompactionData{"abc", 1, std::nullopt}));
  EXPECT_EQ(run_one(line), error_line(-3, "compaction failed: summarizer returned empty result"));
  auto failed = Json::parse(run_one(line));
  EXPECT_EQ(failed["error"]["code"], -3);
  EXPECT_TRUE(failed["error"]["message"].get<std::string>().starts_with("compaction failed: "));
  EXPECT_NE(failed["error"]["message"].get<std::string>().find("overloaded"), std::string::npos) << failed.dump();
  EXPECT_EQ(server_.requests().size(), 3u);
  record = stored_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->summary, "abc");
  EXPECT_EQ(record->covered_message_count, 1u);
}

TEST(ResolveProvider, FromTheConfigurationFile) {
  base::FileSystem& files = base::default_file_system();
  testing::TempDir dir;
  const auto path = dir.path() / "config.toml";
  std::ofstream(path) << R"(system_prompt_extra = "EXTRA"

[[providers]]
id = "p1"
type = "openai-compatible"
api_key = "k1"
base_url = ""

[[providers.models]]
name = "off"
enabled = false

[[providers.models]]
name = "m1"

[[providers]]
id = "p2"
type = "google"
api_key = "k2"
base_url = "https://g.example"

[[providers.models]]
name = "only-off"
enabled = false

[defaults]
provider = "p2"
model = "only-off"
)";
  const Json config_path = path.string();
  auto resolve = [&](Json params) {
    params["config_path"] = config_path;
    return resolve_provider_config(params, files, base::Environment::empty());
  };

  auto p1 = resolve(Json{{"provider_id", "p1"}});
  ASSERT_TRUE(p1) << p1.error();
  EXPECT_EQ(p1->api_key, "k1");
  EXPECT_EQ(p1->model, "m1");
  EXPECT_EQ(p1->base_url, std::nullopt);
  EXPECT_EQ(p1->extra_headers, std::nullopt);
  EXPECT_EQ(p1->provider_type, ai::provider::ProviderKind::OpenAICompatible);

  auto p2 = resolve(Json{{"provider_id", "p2"}});
  EXPECT_EQ(p2.error(), "no model specified and provider p2 has no enabled models");
  p2 = resolve(Json{{"provider_id", "p2"}, {"model", "chosen"}});
  ASSERT_TRUE(p2) << p2.error();
  EXPECT_EQ(p2->model, "chosen");
  EXPECT_EQ(p2->base_url, "https://g.example");
  EXPECT_EQ(p2->provider_type, ai::provider::ProviderKind::Google);

  // The default pair names a disabled model by name, which still counts.
  auto chosen = resolve(Json::object());
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->api_key, "k2");
  EXPECT_EQ(chosen->model, "only-off");
  chosen = resolve(Json{{"model", "override"}});
  EXPECT_EQ(chosen->model, "override");

  // Inline mode never reads the file.
  auto inline_settings = resolve_provider_config(Json{{"api_key", "ik"},
                                                      {"provider_type", "openrouter"},
                                                      {"model", "im"},
                                                      {"base_url", "https://b"},
                                                      {"config_path", "/nonexistent/dir/config.toml"}},
                                                 files, base::Environment::empty());
  ASSERT_TRUE(inline_settings) << inline_settings.error();
  EXPECT_EQ(inline_settings->provider_type, ai::provider::ProviderKind::OpenRouter);
  EXPECT_EQ(inline_settings->base_url, "https://b");
  EXPECT_EQ(inline_settings->model, "im");
  // An empty key still selects inline mode; an empty base URL is passed on
  // as given, where an empty configured one means none.
  inline_settings = resolve_provider_config(
      Json{{"api_key", ""}, {"provider_type", "openrouter"}, {"model", "im"}, {"config_path", config_path}}, files,
      base::Environment::empty());
  ASSERT_TRUE(inline_settings) << inline_settings.error();
  EXPECT_EQ(inline_settings->api_key, "");
  EXPECT_EQ(inline_settings->base_url, std::nullopt);
  inline_settings =
      resolve_provider_config(Json{{"api_key", "ik"}, {"provider_type", "openai"}, {"model", "im"}, {"base_url", ""}},
                              files, base::Environment::empty());
  ASSERT_TRUE(inline_settings) << inline_settings.error();
  EXPECT_EQ(inline_settings->base_url, "");
  // Without "api_key" the inline kind is ignored: the configured default
  // provider runs with the given model.
  chosen = resolve(Json{{"provider_type", "openai"}, {"model", "given"}});
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->api_key, "k2");
  EXPECT_EQ(chosen->model, "given");
  EXPECT_EQ(chosen->provider_type, ai::provider::ProviderKind::Google);

  // The system prompt: a non-empty parameter, else the configured effective
  // prompt, else the built-in prompt alone.
  EXPECT_EQ(resolve_system_prompt(Json{{"system_prompt", "mine"}, {"config_path", config_path}}, files,
                                  base::Environment::empty()),
            "mine");
  EXPECT_EQ(resolve_system_prompt(Json{{"system_prompt", ""}, {"config_path", config_path}}, files,
                                  base::Environment::empty()),
            std::string(config::types::kDefaultSystemPrompt) + "\n\nEXTRA");
  const auto broken = dir.path() / "broken.toml";
  std::ofstream(broken) << "= nope\n";
  EXPECT_EQ(resolve_system_prompt(Json{{"config_path", broken.string()}}, files, base::Environment::empty()),
            std::string(config::types::kDefaultSystemPrompt));
}

}  // namespace
}  // namespace vantorel::core::handler
