#include "core/handler/agent/compact.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "config/system_prompt.h"
#include "agent/model_settings.h"
#include "session/background.h"
#include "session/store.h"
#include "testing/requests.h"
#include "testing/scripted_http_server.h"
#include "testing/temp_dir.h"

namespace vantorel::core::handler::agent {
namespace {

using ai::types::ContentBlock;
using ai::types::Message;
using base::Json;
using vantorel::agent::make_summarizer;
using vantorel::agent::read_context_window;
using vantorel::agent::resolve_provider_config;
using vantorel::agent::resolve_system_prompt;

// A session store in memory; records what was asked of it.
struct FakeStoreState {
  std::mutex mutex;
  std::map<std::string, std::vector<Message>> sessions;
  std::map<std::string, CompactionData> records;
  std::optional<std::string> load_error;
  std::optional<std::string> load_compaction_error;
  std::optional<std::string> save_error;
  std::vector<SessionStoreLocation> opened;
  int loads = 0;
  int saves = 0;
};

class FakeStore final : public SessionStoreApi {
 public:
  explicit FakeStore(std::shared_ptr<FakeStoreState> state) : state_(std::move(state)) {}
  std::expected<std::vector<Message>, std::string> load(const std::string& id) override {
    std::lock_guard lock(state_->mutex);
    ++state_->loads;
    if (state_->load_error) return std::unexpected(*state_->load_error);
    auto it = state_->sessions.find(id);
    return it == state_->sessions.end() ? std::vector<Message>{} : it->second;
  }
  std::expected<std::optional<CompactionData>, std::string> load_compaction(const std::string& id) override {
    std::lock_guard lock(state_->mutex);
    if (state_->load_compaction_error) return std::unexpected(*state_->load_compaction_error);
    auto it = state_->records.find(id);
    if (it == state_->records.end()) return std::optional<CompactionData>();
    return std::optional<CompactionData>(it->second);
  }
  std::expected<void, std::string> save_compaction(const std::string& id, const CompactionData& data) override {
    std::lock_guard lock(state_->mutex);
    ++state_->saves;
    if (state_->save_error) return std::unexpected(*state_->save_error);
    state_->records[id] = data;
    return {};
  }

 private:
  std::shared_ptr<FakeStoreState> state_;
};

// A compaction routine that keeps the last `keep` messages; with
// `use_summarizer` it asks the summarizer for the summary.
struct FakeCompactorState {
  std::size_t keep = 1;
  std::string summary = "SUMMARY";
  bool use_summarizer = false;
  std::optional<std::string> error;
  // What the last call received.
  std::vector<Message> messages;
  std::string system_prompt;
  std::optional<PreviousSummary> previous;
  std::optional<CompactionConfig> config;
  int calls = 0;
};

class FakeCompactor final : public Compactor {
 public:
  explicit FakeCompactor(std::shared_ptr<FakeCompactorState> state) : state_(std::move(state)) {}
  std::expected<CompactionResult, std::string> compact(const std::vector<Message>& messages,
                                                       const std::string& system_prompt,
                                                       const std::optional<PreviousSummary>& previous,
                                                       const CompactionConfig& config,
                                                       CompactionReason reason) override {
    ++state_->calls;
    state_->messages = messages;
    state_->system_prompt = system_prompt;
    state_->previous = previous;
    state_->config = config;
    if (state_->error) return std::unexpected(*state_->error);
    CompactionResult result;
    result.summary = state_->summary;
    if (state_->use_summarizer) {
      auto summary = config.summarizer("PROMPT", std::nullopt);
      if (!summary) return std::unexpected(summary.error());
      result.summary = *summary;
    }
    const std::size_t keep = std::min(state_->keep, messages.size());
    result.compacted_count = messages.size() - keep;
    result.messages.assign(messages.end() - static_cast<std::ptrdiff_t>(keep), messages.end());
    result.system_prompt = system_prompt + "\n" + result.summary;
    result.reason = reason;
    return result;
  }

 private:
  std::shared_ptr<FakeCompactorState> state_;
};

class CompactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_ = Services::minimal();
    services_->compaction.open_store = [store = store_](const SessionStoreLocation& where)
        -> std::unique_ptr<SessionStoreApi> {
      {
        std::lock_guard lock(store->mutex);
        store->opened.push_back(where);
      }
      return std::make_unique<FakeStore>(store);
    };
    services_->compaction.make_compactor = [compactor = compactor_]() -> std::unique_ptr<Compactor> {
      return std::make_unique<FakeCompactor>(compactor);
    };
  }

  // The lines handle_compact writes for one request line.
  std::vector<std::string> run(const std::string& line) {
    auto [tx, rx] = protocol::LineChannel::make();
    RouterContext context;
    context.services = services_;
    context.output = tx;
    handle_compact(testing::parse_request(line), context);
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
  // Inline provider params that resolve without any configuration file.
  static std::string inline_params(const std::string& more = "") {
    return R"({"session_id":"s","api_key":"k","provider_type":"anthropic","model":"m")" + more + "}";
  }

  void put_session(std::size_t n) {
    std::vector<Message> messages;
    for (std::size_t i = 0; i < n; ++i) {
      messages.push_back(i % 2 == 0 ? Message::user("u" + std::to_string(i))
                                    : Message::assistant({ContentBlock::text("a" + std::to_string(i))}));
    }
    store_->sessions["s"] = std::move(messages);
  }

  testing::TempDir dir_;
  std::shared_ptr<Services> services_;
  std::shared_ptr<FakeStoreState> store_ = std::make_shared<FakeStoreState>();
  std::shared_ptr<FakeCompactorState> compactor_ = std::make_shared<FakeCompactorState>();
};

TEST_F(CompactTest, RefusalsBeforeTheSessionIsLookedAt) {
  const std::string fresh = Json((dir_.path() / "fresh" / "config.toml").string()).dump();
  EXPECT_EQ(run_one(R"({"id":"c","method":"agent.compact"})"),
            R"({"error":{"code":-2,"message":"missing params"},"id":"c"})");
  struct Case {
    std::string params;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({})", "missing params.session_id"},
      {R"({"session_id":5})", "missing params.session_id"},
      {R"({"session_id":"s","api_key":"k"})", "inline mode requires params.provider_type"},
      {R"({"session_id":"s","api_key":"k","provider_type":"nope","model":"m"})", "unknown provider_type: nope"},
      {R"({"session_id":"s","api_key":"k","provider_type":"Anthropic","model":"m"})",
       "unknown provider_type: Anthropic"},
      // The model is asked for before the kind is looked up.
      {R"({"session_id":"s","api_key":"k","provider_type":"nope"})", "inline mode requires params.model"},
      {R"({"session_id":"s","api_key":"k","provider_type":"quennard"})", "inline mode requires params.model"},
      {R"({"session_id":"s","provider_id":"zz","config_path":)" + fresh + "}", "provider not found in config: zz"},
      {R"({"session_id":"s","config_path":)" + fresh + "}",
       "no provider specified and no default provider configured"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_one(compact_line(c.params)), error_line(-2, c.message)) << c.params;
  EXPECT_EQ(store_->loads, 0);
  EXPECT_EQ(compactor_->calls, 0);

  // Without an id the error line carries null.
  EXPECT_EQ(run_one(R"({"method":"agent.compact"})"), R"({"error":{"code":-2,"message":"missing params"},"id":null})");
}

TEST_F(CompactTest, UnreadableConfigurationIsReported) {
  const auto path = dir_.path() / "config.toml";
  std::ofstream(path) << "this is = = not toml\n";
  auto answer = Json::parse(run_one(compact_line(R"({"session_id":"s","config_path":)" + Json(path.string()).dump() + "}")));
  EXPECT_EQ(answer["error"]["code"], -2);
  EXPECT_TRUE(answer["error"]["message"].get<std::string>().starts_with("failed to load config: Parse error: "))
      << answer.dump();
}

TEST_F(CompactTest, SuccessSavesTheRecordAndAnswersWithCounts) {
  put_session(5);
  store_->records["s"] = CompactionData{"older summary", 2, "2024-01-01T00:00:00.000Z"};
  compactor_->keep = 2;
  compactor_->summary = "\xC3\xA9\xC3\xA9";  // two two-byte characters
  const std::string line =
      run_one(compact_line(inline_params(R"(,"system_prompt":"custom","sessions_dir":"/sd","context_window":64000.0)")));
  EXPECT_EQ(line,
            R"({"id":"c","result":{"compacted_message_count":3,"recent_message_count":2,"session_id":"s","summary_length":4}})");

  ASSERT_EQ(store_->opened.size(), 1u);
  EXPECT_EQ(store_->opened[0].sessions_dir, "/sd");
  EXPECT_EQ(store_->opened[0].images_dir, std::nullopt);
  EXPECT_EQ(store_->records["s"].summary, "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(store_->records["s"].covered_message_count, 3u);
  EXPECT_EQ(store_->records["s"].updated_at, std::nullopt);

  EXPECT_EQ(compactor_->messages, store_->sessions["s"]);
  EXPECT_EQ(compactor_->system_prompt, "custom");
  ASSERT_TRUE(compactor_->previous);
  EXPECT_EQ(compactor_->previous->summary, "older summary");
  EXPECT_EQ(compactor_->previous->covered_message_count, 2u);
  ASSERT_TRUE(compactor_->config);
  const CompactionConfig& config = *compactor_->config;
  EXPECT_EQ(config.context_window, 128000u);
  EXPECT_EQ(config.reserve_tokens, 16384u);
  EXPECT_EQ(config.keep_recent_tokens, 20000u);
  EXPECT_EQ(config.trim_keep_recent_turns, 2u);
  EXPECT_EQ(config.trim_max_chars, 4000u);
  EXPECT_EQ(config.trim_preview_chars, 200u);
  EXPECT_TRUE(config.enabled);
  EXPECT_TRUE(config.summarizer);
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

  store_->load_error = "disk gone";
  EXPECT_EQ(run_one(compact_line(inline_params())), error_line(-3, "failed to load session: disk gone"));
  store_->load_error.reset();

  put_session(3);
  compactor_->error = "boom";
  EXPECT_EQ(run_one(compact_line(inline_params())), error_line(-3, "compaction failed: boom"));
  EXPECT_EQ(store_->saves, 0);
  compactor_->error.reset();

  // A summary that could not be stored is not reported as done.
  store_->save_error = "read-only";
  EXPECT_EQ(run_one(compact_line(inline_params())), error_line(-3, "failed to save compaction: read-only"));
  store_->save_error.reset();

  // An unreadable earlier record counts as none.
  store_->load_compaction_error = "corrupt";
  EXPECT_EQ(run_one(compact_line(inline_params())),
            R"({"id":"c","result":{"compacted_message_count":2,"recent_message_count":1,"session_id":"s","summary_length":7}})");
  EXPECT_EQ(compactor_->previous, std::nullopt);
}

// The default services run on the real session store and the real
// compaction: a stored session long enough to be cut gets its record.
TEST_F(CompactTest, DefaultServicesCompactAStoredSession) {
  services_->compaction = default_compaction_services(services_->fs, services_->clock, services_->sessions.get());
  const auto sessions = dir_.path() / "sessions";
  vantorel::session::SessionStore store(sessions, dir_.path() / "images");
  std::vector<Message> messages;
  for (int i = 0; i < 6; ++i) {
    const std::string body(20000, static_cast<char>('a' + i));
    messages.push_back(i % 2 == 0 ? Message::user(body) : Message::assistant({ContentBlock::text(body)}));
  }
  ASSERT_TRUE(store.append_all("s1", messages));

  vantorel::testing::ScriptedHttpServer server;
  server.enqueue(vantorel::testing::sse_response(
      {{"content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})"},
       {"content_block_delta",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"SUM"}})"}}));
  const std::string params = R"({"session_id":"s1","api_key":"k","provider_type":"anthropic","model":"m","base_url":)" +
                             Json(server.base_url()).dump() + R"(,"sessions_dir":)" + Json(sessions.string()).dump() +
                             "}";
  auto answer = Json::parse(run_one(compact_line(params)));
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  const auto compacted = answer["result"]["compacted_message_count"].get<std::uint64_t>();
  EXPECT_GT(compacted, 0u);
  EXPECT_EQ(compacted + answer["result"]["recent_message_count"].get<std::uint64_t>(), 6u);
  EXPECT_EQ(answer["result"]["summary_length"], 3);
  auto record = store.load_compaction("s1");
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->summary, "SUM");
  EXPECT_EQ((*record)->covered_message_count, compacted);
  EXPECT_TRUE((*record)->updated_at);

  // The summary covers the cut already: no second model call.
  EXPECT_EQ(Json::parse(run_one(compact_line(params))), answer);
  EXPECT_EQ(server.requests().size(), 1u);
  ASSERT_TRUE(vantorel::session::wait_for_background_idle());
}

// The summarizer makes one model call with the resolved settings.
TEST_F(CompactTest, SummarizerCallsTheResolvedProvider) {
  vantorel::testing::ScriptedHttpServer server;
  auto text_block = [](int index, const std::string& text) {
    return std::vector<vantorel::testing::SseEvent>{
        {"content_block_start", R"({"type":"content_block_start","index":)" + std::to_string(index) +
                                    R"(,"content_block":{"type":"text"}})"},
        {"content_block_delta", R"({"type":"content_block_delta","index":)" + std::to_string(index) +
                                    R"(,"delta":{"type":"text_delta","text":")" + text + "\"}}"}};
  };
  auto two_blocks = text_block(0, "ab");
  for (auto& e : text_block(1, "c")) two_blocks.push_back(e);
  server.enqueue(vantorel::testing::sse_response(two_blocks));
  server.enqueue(vantorel::testing::sse_response(
      {{"content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking"}})"}}));
  server.enqueue(vantorel::testing::plain_response(500, "overloaded"));

  put_session(3);
  compactor_->use_summarizer = true;
  const std::string line = compact_line(inline_params(R"(,"base_url":)" + Json(server.base_url()).dump()));
  EXPECT_EQ(run_one(line),
            R"({"id":"c","result":{"compacted_message_count":2,"recent_message_count":1,"session_id":"s","summary_length":3}})");
  EXPECT_EQ(store_->records["s"].summary, "abc");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/messages");
  EXPECT_EQ(requests[0].header("x-api-key"), "k");
  EXPECT_EQ(requests[0].body,
            R"({"max_tokens":4096,"messages":[{"content":"PROMPT","role":"user"}],"model":"m","stream":true,)"
            R"("system":"You are a summarization assistant."})");

  EXPECT_EQ(run_one(line), error_line(-3, "compaction failed: summarizer returned empty result"));
  auto failed = Json::parse(run_one(line));
  EXPECT_EQ(failed["error"]["code"], -3);
  EXPECT_TRUE(failed["error"]["message"].get<std::string>().starts_with("compaction failed: "));
  EXPECT_NE(failed["error"]["message"].get<std::string>().find("overloaded"), std::string::npos) << failed.dump();
  EXPECT_EQ(store_->records["s"].summary, "abc");  // failed runs stored nothing
}

TEST(ResolveProvider, FromTheConfigurationFile) {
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
    return resolve_provider_config(params);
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
                                                      {"config_path", "/nonexistent/dir/config.toml"}});
  ASSERT_TRUE(inline_settings) << inline_settings.error();
  EXPECT_EQ(inline_settings->provider_type, ai::provider::ProviderKind::OpenRouter);
  EXPECT_EQ(inline_settings->base_url, "https://b");
  EXPECT_EQ(inline_settings->model, "im");
  // An empty key still selects inline mode; an empty base URL is passed on
  // as given, where an empty configured one means none.
  inline_settings = resolve_provider_config(
      Json{{"api_key", ""}, {"provider_type", "openrouter"}, {"model", "im"}, {"config_path", config_path}});
  ASSERT_TRUE(inline_settings) << inline_settings.error();
  EXPECT_EQ(inline_settings->api_key, "");
  EXPECT_EQ(inline_settings->base_url, std::nullopt);
  inline_settings = resolve_provider_config(
      Json{{"api_key", "ik"}, {"provider_type", "openai"}, {"model", "im"}, {"base_url", ""}});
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
  EXPECT_EQ(resolve_system_prompt(Json{{"system_prompt", "mine"}, {"config_path", config_path}}), "mine");
  EXPECT_EQ(resolve_system_prompt(Json{{"system_prompt", ""}, {"config_path", config_path}}),
            std::string(config::types::kDefaultSystemPrompt) + "\n\nEXTRA");
  const auto broken = dir.path() / "broken.toml";
  std::ofstream(broken) << "= nope\n";
  EXPECT_EQ(resolve_system_prompt(Json{{"config_path", broken.string()}}),
            std::string(config::types::kDefaultSystemPrompt));
}

}  // namespace
}  // namespace vantorel::core::handler::agent
