// The "config." methods: called directly, and through the real binary.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/paths.h"
#include "core/handler/config.h"
#include "testing/requests.h"
#include "testing/sandbox.h"

namespace vantorel::core::handler {
namespace {

namespace fs = std::filesystem;

const char* const kDefaultLoad =
    R"({"id":"1","result":{"compaction":{"enabled":true,"keep_recent_tokens":null,"model":null,"provider":null,)"
    R"("reserve_tokens":null},"defaults":{"model":"","provider":""},"providers":[]}})";

const char* const kExampleFile =
    "[[providers]]\nid = \"my-provider\"\ntype = \"openai-compatible\"\napi_key = \"\"\nbase_url = \"\"\n\n"
    "[[providers.models]]\nname = \"model-name\"\nenabled = true\ncontext_window = 128000\n"
    "capabilities = [\n    \"text\",\n    \"tool_use\",\n]\n\n"
    "[defaults]\nprovider = \"my-provider\"\nmodel = \"model-name\"\n\n[compaction]\nenabled = true\n";

const char* const kAddProvider =
    R"({"provider":{"id":"my-provider","type":"openai-compatible","models":[{"name":"model-name",)"
    R"("context_window":128000,"capabilities":["text","tool_use"]}]}})";

std::string slurp(const fs::path& path) {
  auto text = base::read_file(path);
  return text ? *text : "<unreadable>";
}

class ConfigMethods : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "cfg" / "config.toml"; }

  // Calls the handler with params (a JSON text, or empty for none); the file
  // of this test is added as "config_path" when params is an object.
  Response call(const std::string& method, const std::string& params = "{}") {
    std::optional<base::Json> p;
    if (!params.empty()) {
      p = base::Json::parse(params);
      if (p->is_object() && !p->contains("config_path")) (*p)["config_path"] = file().string();
    }
    return handle_config(testing::request(method, std::move(p)), RouterContext::one_shot());
  }
  std::string line(const std::string& method, const std::string& params = "{}") {
    return call(method, params).to_line();
  }
  void expect_error(const Response& r, int code, const std::string& message) {
    ASSERT_TRUE(r.error) << r.to_line();
    EXPECT_EQ(r.error->code, code);
    EXPECT_EQ(r.error->message, message);
  }

  testing::TempDir dir_;
};

TEST_F(ConfigMethods, LoadCreatesThePrivateTemplate) {
  EXPECT_EQ(line("config.load"), kDefaultLoad);
  EXPECT_EQ(slurp(file()).size(), 977u);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(line("config.get-default"), R"({"id":"1","result":{"model":"","provider":""}})");
  EXPECT_EQ(line("config.get-language"), R"({"id":"1","result":null})");
}

TEST_F(ConfigMethods, SaveReplacesTheWholeFile) {
  EXPECT_EQ(line("config.save", R"({"config":{}})"), R"({"id":"1","result":"ok"})");
  EXPECT_EQ(slurp(file()),
            "providers = []\n\n[defaults]\nprovider = \"\"\nmodel = \"\"\n\n[compaction]\nenabled = true\n");
  expect_error(call("config.save", ""), kInvalidRequest, "missing params");
  expect_error(call("config.save", "{}"), kInvalidRequest, "missing params.config");
  expect_error(call("config.save", R"({"config":{"providers":3}})"), kInvalidRequest,
               "invalid config: invalid type: integer `3`, expected a sequence");
}

TEST_F(ConfigMethods, AddProviderThenSetDefaultWritesTheExample) {
  EXPECT_EQ(line("config.add-provider", kAddProvider), R"({"id":"1","result":"ok"})");
  EXPECT_EQ(line("config.set-default", R"({"provider":"my-provider","model":"model-name"})"),
            R"({"id":"1","result":{"model":"model-name","provider":"my-provider"}})");
  EXPECT_EQ(slurp(file()), kExampleFile);
  // Non-string values change nothing but the file is still rewritten.
  EXPECT_EQ(line("config.set-default", R"({"provider":5})"),
            R"({"id":"1","result":{"model":"model-name","provider":"my-provider"}})");
  EXPECT_EQ(line("config.get-provider", R"({"id":"my-provider"})"),
            R"({"id":"1","result":{"api_key":"","base_url":"","id":"my-provider","models":[{"capabilities":)"
            R"(["text","tool_use"],"context_window":128000,"enabled":true,"max_output_tokens":null,)"
            R"("name":"model-name"}],"type":"openai-compatible"}})");
}

TEST_F(ConfigMethods, ParameterAndLookupErrors) {
  expect_error(call("config.add-provider", R"({"provider":{"id":"p"}})"), kInvalidRequest,
               "invalid provider: missing field `type`");
  expect_error(call("config.add-provider", R"({"provider":{"id":"p","type":"OpenAI"}})"), kInvalidRequest,
               "invalid provider: unknown variant `OpenAI`, expected one of `anthropic`, `openai`, `google`, "
               "`openai-compatible`");
  expect_error(call("config.add-provider", ""), kInvalidRequest, "missing params");
  expect_error(call("config.add-provider", "{}"), kInvalidRequest, "missing params.provider");
  ASSERT_FALSE(call("config.add-provider", R"({"provider":{"id":"p","type":"openai"}})").error);
  expect_error(call("config.add-provider", R"({"provider":{"id":"p","type":"anthropic"}})"), kInvalidRequest,
               "provider with this id already exists");
  EXPECT_EQ(slurp(file()).find("anthropic"), std::string::npos);

  expect_error(call("config.get-provider", R"({"id":7})"), kInvalidRequest, "missing params.id");
  expect_error(call("config.get-provider", ""), kInvalidRequest, "missing params.id");
  expect_error(call("config.get-provider", R"({"id":"zz"})"), kInvalidRequest, "provider not found: zz");
  expect_error(call("config.edit-provider", R"({"id":"zz"})"), kInvalidRequest, "provider not found: zz");
  expect_error(call("config.remove-provider", R"({"id":"zz"})"), kInvalidRequest, "provider not found: zz");
  expect_error(call("config.set-language", "{}"), kInvalidRequest, "missing params.language");
  expect_error(call("config.set-skills-root", R"({"path":1})"), kInvalidRequest, "missing params.path");
  expect_error(call("config.set-system-prompt", ""), kInvalidRequest, "missing params.prompt");
  expect_error(call("config.get-channel", R"({"name":"irc"})"), kInvalidRequest, "unknown channel: irc");
  expect_error(call("config.set-channel", R"({"name":"wecom"})"), kInvalidRequest, "missing params.config");
  expect_error(call("config.nope"), kUnknownMethod, "unknown config method: config.nope");
}

TEST_F(ConfigMethods, EditAndRemoveProviders) {
  ASSERT_FALSE(call("config.add-provider", R"({"provider":{"id":"p","type":"openai","api_key":"k"}})").error);
  EXPECT_EQ(line("config.edit-provider", R"({"id":"p","models":"x"})"),
            R"({"id":"1","result":{"api_key":"k","base_url":"","id":"p","models":[],"type":"openai"}})");
  EXPECT_EQ(line("config.edit-provider", R"({"id":"p","api_key":"","base_url":"u","models":[{"name":"m"}]})"),
            R"({"id":"1","result":{"api_key":"","base_url":"u","id":"p","models":[{"capabilities":[],)"
            R"("context_window":null,"enabled":true,"max_output_tokens":null,"name":"m"}],"type":"openai"}})");

  // Two entries with one id (a hand-edited file): both go.
  std::ofstream(file(), std::ios::app) << "\n[[providers]]\nid = \"p\"\ntype = \"google\"\n";
  EXPECT_EQ(line("config.remove-provider", R"({"id":"p"})"), R"({"id":"1","result":"ok"})");
  EXPECT_EQ(slurp(file()).rfind("providers = []\n", 0), 0u);
}

TEST_F(ConfigMethods, TextMembersAndPaths) {
  EXPECT_EQ(line("config.set-language", R"({"language":""})"), R"({"id":"1","result":""})");
  EXPECT_EQ(line("config.get-language"), R"({"id":"1","result":""})");
  EXPECT_EQ(line("config.set-system-prompt", R"({"prompt":"a\nb"})"), R"({"id":"1","result":"a\nb"})");
  EXPECT_EQ(line("config.get-system-prompt"), R"({"id":"1","result":"a\nb"})");
  EXPECT_EQ(line("config.set-skills-root", R"({"path":" /s "})"), R"({"id":"1","result":" /s "})");
  EXPECT_EQ(line("config.get-skills-root"), R"({"id":"1","result":" /s "})");

  EXPECT_EQ(line("config.path", R"({"config_path":"rel/c.toml"})"), R"({"id":"1","result":"rel/c.toml"})");
  EXPECT_FALSE(fs::exists("rel"));

  auto prompt = call("config.get-default-system-prompt", "");
  ASSERT_TRUE(prompt.result);
  const auto& text = prompt.result->get_ref<const std::string&>();
  EXPECT_EQ(text.size(), 2202u);
  EXPECT_EQ(text.substr(0, text.find('\n')), "You are Vantorel, an AI assistant developed by Quennard engineering.");
}

TEST_F(ConfigMethods, Channels) {
  EXPECT_EQ(line("config.get-channel", R"({"name":"weixin"})"), R"({"id":"1","result":null})");
  std::string before = slurp(file());
  expect_error(call("config.set-channel", R"({"name":"wecom","config":{"token":null}})"), kFailed,
               "Serialize error: unsupported unit type");
  EXPECT_EQ(slurp(file()), before);

  EXPECT_EQ(line("config.set-channel", R"({"name":"wecom","config":{"token":"abc"}})"), R"({"id":"1","result":"ok"})");
  std::string text = slurp(file());
  EXPECT_NE(text.find("\n\n[channels.wecom]\ntoken = \"abc\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("[channels]"), std::string::npos) << text;
  EXPECT_EQ(line("config.get-channel", R"({"name":"wecom"})"), R"({"id":"1","result":{"token":"abc"}})");
  expect_error(call("config.set-channel", R"({"name":"irc","config":1})"), kInvalidRequest, "unknown channel: irc");
}

TEST_F(ConfigMethods, UnreadableFileWinsOverParameterChecksThatNeedIt) {
  fs::create_directories(file().parent_path());
  std::ofstream(file()) << "a = ";
  auto r = call("config.load");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, kFailed);
  EXPECT_TRUE(r.error->message.starts_with("Parse error: TOML parse error at line 1, column ")) << r.error->message;
  r = call("config.get-channel", R"({"name":"irc"})");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, kFailed);
  // The provider is checked before the file is read.
  expect_error(call("config.add-provider", R"({"provider":{"id":"p"}})"), kInvalidRequest,
               "invalid provider: missing field `type`");
  EXPECT_EQ(slurp(file()), "a = ");
}

TEST_F(ConfigMethods, ConcurrentAddsAreAllKept) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([this, i] {
      auto r = call("config.add-provider", R"({"provider":{"id":"p)" + std::to_string(i) + R"(","type":"openai"}})");
      EXPECT_FALSE(r.error) << r.to_line();
    });
  }
  for (auto& t : threads) t.join();
  auto loaded = call("config.load");
  ASSERT_TRUE(loaded.result);
  EXPECT_EQ((*loaded.result)["providers"].size(), 20u);
}

TEST_F(ConfigMethods, DefaultPathFollowsHome) {
  const base::Environment home = base::process_environment().with("HOME", dir_.path().string());
  RouterContext context;
  context.services = Services::minimal(Services::Options{.env = &home});
  const std::string path_line = handle_config(testing::request("config.path"), context).to_line();
  const std::string load_line = handle_config(testing::request("config.load"), context).to_line();
  EXPECT_EQ(path_line, R"({"id":"1","result":")" + (dir_.path() / ".vantorel" / "config.toml").string() + "\"}");
  EXPECT_EQ(load_line, kDefaultLoad);
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() / ".vantorel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// ---- Through the real binary (needs the router to route "config.") --------

class ConfigBinary : public ::testing::Test {
 protected:
  testing::RunResult rq(const std::vector<std::string>& lines) { return box_.run(lines); }
  fs::path file() const { return box_.user_dir() / "config.toml"; }

  testing::Sandbox box_;
};

TEST_F(ConfigBinary, LoadAddAndSetDefaultAcrossProcesses) {
  auto r = rq({R"({"id":"1","method":"config.load"})"});
  EXPECT_EQ(r.stdout_lines, std::vector<std::string>{kDefaultLoad});
  EXPECT_EQ(slurp(file()).size(), 977u);

  r = rq({std::string(R"({"id":"2","method":"config.add-provider","params":)") + kAddProvider + "}"});
  EXPECT_EQ(r.stdout_lines, std::vector<std::string>{R"({"id":"2","result":"ok"})"});
  r = rq({R"({"id":"3","method":"config.set-default","params":{"provider":"my-provider","model":"model-name"}})"});
  EXPECT_EQ(r.stdout_lines.size(), 1u);
  EXPECT_EQ(slurp(file()), kExampleFile);
  // No configuration value reaches the log.
  EXPECT_EQ(r.stderr_text.find("my-provider"), std::string::npos);
}

TEST_F(ConfigBinary, TwentyConcurrentAddsAreAllKept) {
  std::vector<std::string> lines;
  for (int i = 0; i < 20; ++i) {
    lines.push_back(R"({"id":")" + std::to_string(i) + R"(","method":"config.add-provider","params":{"provider":)"
                    R"({"id":"p)" + std::to_string(i) + R"(","type":"openai","api_key":"sk-secret"}}})");
  }
  auto r = rq(lines);
  ASSERT_EQ(r.stdout_lines.size(), 20u);
  for (const auto& out : r.stdout_lines) EXPECT_NE(out.find(R"("result":"ok")"), std::string::npos) << out;
  r = rq({R"({"id":"x","method":"config.load"})"});
  ASSERT_EQ(r.stdout_lines.size(), 1u);
  auto loaded = base::Json::parse(r.stdout_lines[0]);
  EXPECT_EQ(loaded["result"]["providers"].size(), 20u);
  EXPECT_EQ(r.stderr_text.find("sk-secret"), std::string::npos);
}

// Writers in two processes (each with its own single-instance lock) share
// the file's own lock, so no update is lost between them.
TEST_F(ConfigBinary, TwoProcessesAddingFiftyEachKeepAllHundred) {
  std::vector<std::unique_ptr<testing::Child>> children;
  for (int p = 0; p < 2; ++p) {
    auto child = testing::Child::start(
        box_.spec({"stdio"}, {{"VANTOREL_LOCK_FILE", (box_.home() / ("lock" + std::to_string(p))).string()}}));
    ASSERT_TRUE(child.has_value()) << child.error();
    children.push_back(std::move(*child));
  }
  for (int i = 0; i < 50; ++i) {
    for (int p = 0; p < 2; ++p) {
      std::string id = "p" + std::to_string(p) + "-" + std::to_string(i);
      ASSERT_TRUE(children[p]->write_line(R"({"id":")" + id + R"(","method":"config.add-provider","params":{"provider":)"
                                          R"({"id":")" + id + R"(","type":"openai"}}})"));
    }
  }
  for (auto& child : children) {
    for (int i = 0; i < 50; ++i) {
      auto answer = child->read_line();
      ASSERT_TRUE(answer.has_value());
      EXPECT_NE(answer->find(R"("result":"ok")"), std::string::npos) << *answer;
    }
    child->close_stdin();
    EXPECT_EQ(child->wait(), 0);
  }
  auto r = rq({R"({"id":"x","method":"config.load"})"});
  ASSERT_EQ(r.stdout_lines.size(), 1u);
  EXPECT_EQ(base::Json::parse(r.stdout_lines[0])["result"]["providers"].size(), 100u);
}

// On a fresh home, a getter racing a change, in two processes and in one:
// the change answered "ok" is in the file and the getter never fails. The
// template is written only where no file is, under the changes' lock, and
// a change never removes another writer's temporary file.
TEST_F(ConfigBinary, AGetterRacingAChangeOnAFreshHomeNeverLosesIt) {
  const std::string get = R"({"id":"g","method":"config.get-language"})";
  auto add = [](const std::string& id) {
    return R"({"id":")" + id + R"(","method":"config.add-provider","params":{"provider":{"id":")" + id +
           R"(","type":"openai"}}})";
  };
  // The providers the file holds, by id.
  auto providers = [](testing::Sandbox& box) {
    std::set<std::string> out;
    const std::string text = slurp(box.user_dir() / "config.toml");
    for (const char* id : {"p", "q"}) {
      if (text.find(std::string("id = \"") + id + "\"") != std::string::npos) out.insert(id);
    }
    return out;
  };
  for (int round = 0; round < 40; ++round) {
    {
      testing::Sandbox box;
      std::vector<std::unique_ptr<testing::Child>> children;
      for (const char* name : {"getter", "changer"}) {
        auto child = testing::Child::start(box.spec({"stdio"}, {{"VANTOREL_LOCK_FILE", (box.home() / name).string()}}));
        ASSERT_TRUE(child.has_value()) << child.error();
        children.push_back(std::move(*child));
      }
      ASSERT_TRUE(children[0]->write_line(get));
      ASSERT_TRUE(children[1]->write_line(add("p")));
      EXPECT_EQ(children[0]->read_line(), R"({"id":"g","result":null})") << "round " << round;
      EXPECT_EQ(children[1]->read_line(), R"({"id":"p","result":"ok"})") << "round " << round;
      for (auto& child : children) {
        child->close_stdin();
        EXPECT_EQ(child->wait(), 0);
      }
      EXPECT_EQ(providers(box), std::set<std::string>{"p"}) << "round " << round;
    }
    {
      testing::Sandbox box;
      auto r = box.run({get, add("q")});
      std::set<std::string> answers(r.stdout_lines.begin(), r.stdout_lines.end());
      EXPECT_EQ(answers, (std::set<std::string>{R"({"id":"g","result":null})", R"({"id":"q","result":"ok"})"}))
          << "round " << round;
      EXPECT_EQ(providers(box), std::set<std::string>{"q"}) << "round " << round;
    }
  }
}

// A FIFO or a device named as the configuration file is refused at once,
// not read until it blocks or fills memory; other files keep working.
TEST_F(ConfigBinary, SpecialFilesAsConfigAreRefusedAtOnce) {
  auto fifo = box_.home() / "fifo.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> lines;
  int n = 0;
  for (const std::string& path : {fifo.string(), std::string("/dev/zero")}) {
    for (const char* method : {"config.load", "config.set-language"}) {
      lines.push_back(R"({"id":")" + std::to_string(n++) + R"(","method":")" + method +
                      R"(","params":{"config_path":")" + path + R"(","language":"en"}})");
    }
  }
  lines.push_back(R"({"id":"ok","method":"config.set-language","params":{"language":"en"}})");
  auto started = std::chrono::steady_clock::now();
  auto r = rq(lines);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_EQ(r.stdout_lines.size(), lines.size());
  for (const auto& out : r.stdout_lines) {
    if (out.find(R"("id":"ok")") != std::string::npos) {
      EXPECT_NE(out.find(R"("result")"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("IO error: "), std::string::npos) << out;
    }
  }
  EXPECT_FALSE(fs::exists("/dev/zero.lock"));
}

// A host's getters answer from the configuration kept in memory until the
// file changes: a change made by another process, or a rewrite in place of
// the same size, is seen at the next request.
TEST_F(ConfigBinary, GettersSeeAnotherProcessesChangeAtTheNextRequest) {
  const fs::path path = box_.home() / "cfg.toml";
  const std::string at = R"("config_path":")" + path.string() + R"(")";
  auto get = [&](const std::string& id, const std::string& method = "config.get-language") {
    return R"({"id":")" + id + R"(","method":")" + method + R"(","params":{)" + at + "}}";
  };
  {
    std::ofstream out(path, std::ios::binary);
    out << "language = \"en\"\n";
  }
  auto hour_old = [&] { fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1)); };
  hour_old();
  auto host = box_.start();
  ASSERT_TRUE(host);
  EXPECT_EQ(host->request(get("a")), R"({"id":"a","result":"en"})");
  EXPECT_EQ(host->request(get("b")), R"({"id":"b","result":"en"})");

  auto other = box_.run({R"({"id":"s","method":"config.set-language","params":{"language":"fr",)" + at + "}}"},
                        {{"VANTOREL_LOCK_FILE", (box_.home() / "other-lock").string()}});
  EXPECT_EQ(other.stdout_lines, std::vector<std::string>{R"({"id":"s","result":"fr"})"});
  EXPECT_EQ(host->request(get("c")), R"({"id":"c","result":"fr"})");
  hour_old();
  EXPECT_EQ(host->request(get("d")), R"({"id":"d","result":"fr"})");
  EXPECT_EQ(host->request(get("e")), R"({"id":"e","result":"fr"})");

  // An editor writing over the same file, same size.
  std::string text = slurp(path);
  auto where = text.find("\"fr\"");
  ASSERT_NE(where, std::string::npos) << text;
  text.replace(where, 4, "\"de\"");
  {
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out << text;
  }
  EXPECT_EQ(host->request(get("f")), R"({"id":"f","result":"de"})");
  auto loaded = host->request(get("g", "config.load"));
  ASSERT_TRUE(loaded);
  EXPECT_NE(loaded->find(R"("language":"de")"), std::string::npos) << *loaded;
  EXPECT_EQ(host->finish(), 0);
}

// A burst of getters sent at once to a fresh process, which finds nothing
// cached: the first ones load the file, those that come while a load runs
// join it and are answered by its thread. Every request is answered once,
// with what the file holds, whichever way it went; a file that cannot be
// read gives each its error, and a file changed between two bursts the new
// value.
TEST_F(ConfigBinary, ABurstOfGettersOnAFreshProcessIsAnsweredOnceEach) {
  const fs::path path = box_.home() / "burst.toml";
  const std::string at = R"("config_path":")" + path.string() + R"(")";
  auto write = [&](const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  };
  struct Getter {
    std::string method;
    std::string params;  // after the path
  };
  const std::vector<Getter> getters = {{"config.get-language", ""},
                                       {"config.get-default", ""},
                                       {"config.get-provider", R"(,"id":"p1")"},
                                       {"config.get-provider", R"(,"id":"none")"},
                                       {"config.get-skills-root", ""}};
  constexpr int kBurst = 3000;
  auto burst = [&] {
    std::vector<std::string> lines;
    for (int i = 0; i < kBurst; ++i) {
      const Getter& g = getters[static_cast<std::size_t>(i) % getters.size()];
      lines.push_back(R"({"id":")" + std::to_string(i) + R"(","method":")" + g.method + R"(","params":{)" + at +
                      g.params + "}}");
    }
    return box_.run(lines).stdout_lines;
  };
  // The answer of request i when the file holds `language`.
  auto expected = [&](int i, const std::string& language) {
    const std::string id = R"({"id":")" + std::to_string(i) + R"(",)";
    switch (i % 5) {
      case 0: return id + R"("result":")" + language + R"("})";
      case 1: return id + R"("result":{"model":"m","provider":"p1"}})";
      case 2: return id + R"("result":{"api_key":"","base_url":"","id":"p1","models":[],"type":"openai"}})";
      case 3: return id + R"("error":{"code":-2,"message":"provider not found: none"}})";
      default: return id + R"("result":"/skills"})";
    }
  };
  const std::string rest =
      "skills_root = \"/skills\"\n[defaults]\nprovider = \"p1\"\nmodel = \"m\"\n\n"
      "[[providers]]\nid = \"p1\"\ntype = \"openai\"\n";
  for (const std::string language : {"en", "de"}) {
    write("language = \"" + language + "\"\n" + rest);
    std::vector<std::string> answers = burst();
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kBurst)) << language;
    std::set<std::string> got(answers.begin(), answers.end());
    std::set<std::string> want;
    for (int i = 0; i < kBurst; ++i) want.insert(expected(i, language));
    EXPECT_EQ(got, want) << language;
  }
  write("language = [");
  std::vector<std::string> answers = burst();
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kBurst));
  std::set<std::string> ids;
  for (const std::string& answer : answers) {
    EXPECT_NE(answer.find(R"("error":{"code":-3,"message":"Parse error: )"), std::string::npos) << answer;
    ids.insert(answer.substr(0, answer.find(',')));
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kBurst));
}

}  // namespace
}  // namespace vantorel::core::handler
