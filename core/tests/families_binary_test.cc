// The method families behind the router, driven through the real binary over
// pipes: what a host sees once each family is wired in.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/paths.h"
#include "testing/sandbox.h"

namespace vantorel::core {
namespace {

using namespace std::chrono_literals;

// Tests whose checks depend on state kept between requests hold one host from start() and talk to
// it directly. The others go through ask(), one line in and one answer out, and carry what must
// last in files below home().
class FamiliesBinary : public ::testing::Test {
 protected:
  std::filesystem::path home() const { return box_.home(); }
  std::string ask(const std::string& line) { return box_.ask(line); }
  std::unique_ptr<testing::StdioHost> start() { return box_.start(); }

  testing::Sandbox box_;
};

TEST_F(FamiliesBinary, ToolRpcParamsAreReadAsToolResults) {
  // A null is_error makes the result malformed. The answer is the params error and not the
  // unknown-request one, so the shape is checked before the id "r" is looked up.
  EXPECT_EQ(ask(R"({"id":"1","method":"tool.respond","params":{"request_id":"r","result":{"content":[],"is_error":null}}})"),
            R"({"id":"1","error":{"code":-2,"message":"invalid tool.respond params"}})");
  // Positional params are accepted too: "r" is taken as the request id and the object as the
  // result. This result is well formed, so the call gets as far as the lookup and fails there.
  EXPECT_EQ(ask(R"({"id":"2","method":"tool.update","params":["r",{"content":[{"type":"text","text":"x"}]}]})"),
            R"({"id":"2","error":{"code":-2,"message":"unknown tool RPC request: r"}})");
}

TEST_F(FamiliesBinary, YoloModeIsKeptPerSessionForTheLifeOfTheProcess) {
  // All four requests must go to this one host, because the setting under test lives as long as
  // the process does.
  auto host = start();
  // A fatal check, since the next line already dereferences the pointer.
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->request(R"({"id":"1","method":"permission.set_yolo_mode","params":{"session_id":"s1","enabled":true}})"),
            R"({"id":"1","result":{"enabled":true}})");
  EXPECT_EQ(host->request(R"({"id":"2","method":"permission.get_yolo_mode","params":{"session_id":"s1"}})"),
            R"({"id":"2","result":{"enabled":true}})");
  // The positional form, session id first and then the flag, must reach the same entry as the
  // named form. Switching to false also proves that the last read returns the new value and not
  // the one from the first write.
  EXPECT_EQ(host->request(R"({"id":"3","method":"permission.set_yolo_mode","params":["s1",false]})"),
            R"({"id":"3","result":{"enabled":false}})");
  EXPECT_EQ(host->request(R"({"id":"4","method":"permission.get_yolo_mode","params":{"session_id":"s1"}})"),
            R"({"id":"4","result":{"enabled":false}})");
  EXPECT_EQ(host->finish(), 0);
}

TEST_F(FamiliesBinary, PermissionAndResidentMethodErrors) {
  // Answers are compared as exact text, so key order and escaping count. An unknown request id is
  // no error for permission.respond and permission.set_hold: they answer false in "resolved" and
  // "updated". The tool.list answer needs the R"x( delimiter because its text contains a
  // parenthesis followed by a quote, which would end a plain raw string early.
  struct Case {
    const char* request;
    const char* answer;
  } cases[] = {
      {R"({"id":"a","method":"permission.grant_session","params":{"session_id":"s","subject":"write"}})",
       R"({"id":"a","error":{"code":-2,"message":"invalid params: missing field `pattern`"}})"},
      {R"({"id":"b","method":"permission.respond","params":{"request_id":"x"}})",
       R"({"id":"b","error":{"code":-2,"message":"invalid permission response: missing field `decision`"}})"},
      {R"({"id":"c","method":"permission.respond","params":{"request_id":"x","decision":"allow"}})",
       R"({"id":"c","result":{"resolved":false}})"},
      {R"({"id":"d","method":"permission.set_hold","params":{"request_id":"x","held":true}})",
       R"({"id":"d","result":{"updated":false}})"},
      {R"({"id":"e","method":"tool.list","params":{"kind":"Static"}})",
       R"x({"id":"e","error":{"code":-2,"message":"invalid kind: \"Static\" (expected \"static\" | \"deferred\" | \"all\")"}})x"},
      {R"({"id":"f","method":"temporal.x"})",
       R"({"id":"f","error":{"code":-1,"message":"unknown temporal method: temporal.x"}})"},
      {R"({"id":"g","method":"ocr.recognize","params":{}})",
       R"({"id":"g","error":{"code":-2,"message":"missing params.path"}})"},
      {R"({"id":"h","method":"python-runtime.abandon"})", R"({"id":"h","result":{"ok":true}})"},
      {R"({"id":"i","method":"hooks.nope"})",
       R"({"id":"i","error":{"code":-1,"message":"unknown hooks method: hooks.nope"}})"},
      {R"({"id":"j","method":"hooks.trust","params":{"key":5,"current_hash":"x"}})",
       R"({"id":"j","error":{"code":-2,"message":"missing params.key"}})"},
      {R"({"id":"k","method":"config.get-provider","params":{"id":"zz"}})",
       R"({"id":"k","error":{"code":-2,"message":"provider not found: zz"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.request), c.answer);
}

TEST_F(FamiliesBinary, HooksAreListedTrustedAndKeptInTheConfiguration) {
  std::string user_dir = (home() / ".vantorel").string();
  // With no hooks file yet, the path where one would be read is still reported, and its absence
  // counts as neither an error nor a warning.
  EXPECT_EQ(ask(R"({"id":"1","method":"hooks.list"})"),
            R"({"id":"1","result":{"errors":[],"hooks":[],"user_hooks_path":")" + user_dir +
                R"(/hooks.json","warnings":[]}})");
  {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the next request reads the file. It creates the file but not the directory, which must exist
    // by now.
    std::ofstream(home() / ".vantorel" / "hooks.json")
        << R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":"echo hi"}]}]}})";
  }
  // A key is the path of the hooks file, the event in kebab case, the index of the matcher group
  // and the index of the handler in that group. The only handler of the only group is therefore
  // 0:0.
  const std::string key = user_dir + "/hooks.json:pre-tool-use:0:0";
  // The hash covers the event, the matcher and the handler's definition but not the path, so it
  // can be a constant although the home directory varies.
  const std::string hash = "cc577082a7e1f78748c153038902b4e91ee8d6ba751e740affd37ac172191fc2";
  auto listed = base::parse(ask(R"({"id":"2","method":"hooks.list"})"));
  ASSERT_TRUE(listed);
  auto hook = (*listed)["result"]["hooks"][0];
  EXPECT_EQ(hook["key"], key);
  EXPECT_EQ(hook["current_hash"], hash);
  EXPECT_EQ(hook["trust_status"], "untrusted");

  // Trust is given to a key together with the hash that was listed for it, so a definition that
  // changes later no longer matches what was trusted.
  base::Json trust = {{"id", "3"}, {"method", "hooks.trust"}, {"params", {{"key", key}, {"current_hash", hash}}}};
  auto trusted = base::parse(ask(base::dump(trust)));
  ASSERT_TRUE(trusted);
  EXPECT_EQ((*trusted)["result"]["ok"], true) << base::dump(*trusted);

  // Listing again shows that the trust was stored and is read back, not merely acknowledged.
  listed = base::parse(ask(R"({"id":"4","method":"hooks.list"})"));
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["result"]["hooks"][0]["trust_status"], "trusted");
  auto config = base::read_file(home() / ".vantorel" / "config.toml");
  ASSERT_TRUE(config);
  // The key holds slashes, dots and colons, so it has to be a quoted part of the TOML table name;
  // bare, its dots would split it into nested tables.
  EXPECT_NE(config->find("[hooks.state.\"" + key + "\"]"), std::string::npos) << *config;
}

TEST_F(FamiliesBinary, CompactionRequestRefusesBadParameters) {
  // The cases follow the choice of provider. An api_key selects inline mode, which then needs a
  // known provider_type. Without one, provider_id is looked up in the configuration, and with
  // neither the default provider is used, which is not configured here. In these answers "error"
  // comes before "id", and the comparison is by exact text.
  struct Case {
    const char* request;
    const char* answer;
  } cases[] = {
      {R"({"id":"c","method":"agent.compact"})", R"({"error":{"code":-2,"message":"missing params"},"id":"c"})"},
      {R"({"id":"c","method":"agent.compact","params":{"session_id":"s","api_key":"k"}})",
       R"({"error":{"code":-2,"message":"inline mode requires params.provider_type"},"id":"c"})"},
      {R"({"id":"c","method":"agent.compact","params":{"session_id":"s","api_key":"k","provider_type":"nope","model":"m"}})",
       R"({"error":{"code":-2,"message":"unknown provider_type: nope"},"id":"c"})"},
      {R"({"id":"c","method":"agent.compact","params":{"session_id":"s","provider_id":"zz"}})",
       R"({"error":{"code":-2,"message":"provider not found in config: zz"},"id":"c"})"},
      {R"({"id":"c","method":"agent.compact","params":{"session_id":"s"}})",
       R"({"error":{"code":-2,"message":"no provider specified and no default provider configured"},"id":"c"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.request), c.answer);
}

}  // namespace
}  // namespace vantorel::core
