// The "config" subcommands through the real binary.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "cli/commands.h"
#include "cli/tests/cli_run.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using cli_test::out_text;
using cli_test::read_text;
using cli_test::write_text;

TEST(ConfigCommands, MaskApiKey) {
  struct Case {
    std::string key;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"k", "****"},
      {"0123456789abcde", "****"},  // 15 characters
      {"0123456789abcdef", "****cdef"},
      {"sk-test-0123456789abcdef", "****cdef"},
      // Characters, not bytes: 16 characters in more bytes, and a last
      // four that is cut at character boundaries.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" "abcdefghijk\xE2\x82\xAC", "****ijk\xE2\x82\xAC"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" "abcdefghij\xE2\x82\xAC", "****"},  // 15 characters, 21 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(cli::mask_api_key(c.key), c.shown) << c.key;
}

TEST(ConfigCommands, PathSetDefaultAndAFailedSave) {
  cli_test::CliRuns cli;
  // "path" prints the given path and reads nothing.
  auto r = cli.run({"config", "path", "--config-path", cli.at("x.toml")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(out_text(r), cli.at("x.toml") + "\n");
  EXPECT_FALSE(fs::exists(cli.at("x.toml")));

  // "set-default" without options still writes the file.
  const std::string c = cli.at("c.toml");
  r = cli.run({"config", "set-default", "--config-path", c});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(out_text(r), "{\n  \"model\": \"\",\n  \"provider\": \"\"\n}\n");
  ASSERT_TRUE(fs::exists(c));

  r = cli.run({"config", "set-default", "--provider", "p1", "--model", "", "--config-path", c});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(out_text(r), "{\n  \"model\": \"\",\n  \"provider\": \"p1\"\n}\n");
  r = cli.run({"config", "get-default", "--config-path", c});
  EXPECT_EQ(out_text(r), "{\n  \"model\": \"\",\n  \"provider\": \"p1\"\n}\n");

  // A file holding a JSON string reaches the method, which refuses it; the
  // configuration file is not touched.
  const std::string before = read_text(c);
  write_text(cli.at("s.json"), "\"s\"");
  r = cli.run({"config", "save", "--file", cli.at("s.json"), "--config-path", c});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.stdout_lines.empty());
  EXPECT_EQ(r.stderr_text.rfind("error: invalid config: ", 0), 0u) << r.stderr_text;
  EXPECT_EQ(read_text(c), before);

  // Files that cannot be read or are not one JSON value: no request.
  write_text(cli.at("two.json"), "{} {}");
  write_text(cli.at("empty.json"), "");
  for (const std::string name : {"two.json", "empty.json"}) {
    r = cli.run({"config", "save", "--file", cli.at(name), "--config-path", c});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderr_text.rfind("error: invalid JSON in " + cli.at(name) + ": ", 0), 0u) << r.stderr_text;
  }
  r = cli.run({"config", "add-provider", "--file", cli.at("none.json"), "--config-path", c});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.stderr_text.rfind("error: cannot read file " + cli.at("none.json") + ": ", 0), 0u) << r.stderr_text;
  EXPECT_EQ(read_text(c), before);
}

TEST(ConfigCommands, ProvidersShowTheirKeyMasked) {
  cli_test::CliRuns cli;
  const fs::path default_file = cli.home() / ".vantorel" / "config.toml";
  write_text(cli.at("p.json"), R"({"id":"p1","type":"anthropic","api_key":"sk-test-0123456789abcdef"})");
  auto r = cli.run({"config", "add-provider", "--file", cli.at("p.json")});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(out_text(r), "ok\n");
  ASSERT_TRUE(fs::exists(default_file));
  const std::string once = read_text(default_file);

  r = cli.run({"config", "add-provider", "--file", cli.at("p.json")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.stdout_lines.empty());
  EXPECT_EQ(r.stderr_text, "error: provider with this id already exists\n");
  EXPECT_EQ(read_text(default_file), once);

  r = cli.run({"config", "get-provider", "p1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(out_text(r).find("\"api_key\": \"****cdef\""), std::string::npos) << out_text(r);
  EXPECT_EQ(out_text(r).find("0123456789"), std::string::npos) << out_text(r);

  // "load" keeps the key in clear: its output is what "save" reads.
  r = cli.run({"config", "load"});
  EXPECT_EQ(r.status, 0);
  write_text(cli.at("f.json"), out_text(r));
  EXPECT_NE(out_text(r).find("sk-test-0123456789abcdef"), std::string::npos) << out_text(r);
  const std::string c2 = cli.at("c2.toml");
  r = cli.run({"config", "save", "--file", cli.at("f.json"), "--config-path", c2});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(out_text(r), "ok\n");
  EXPECT_NE(read_text(c2).find("sk-test-0123456789abcdef"), std::string::npos);
  r = cli.run({"config", "get-provider", "p1", "--config-path", c2});
  EXPECT_NE(out_text(r).find("\"api_key\": \"****cdef\""), std::string::npos) << out_text(r);

  // The edited record is shown masked; the file holds the key in clear.
  r = cli.run({"config", "edit-provider", "p1", "--api-key", "0123456789abcde"});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_NE(out_text(r).find("\"api_key\": \"****\""), std::string::npos) << out_text(r);
  EXPECT_NE(read_text(default_file).find("0123456789abcde"), std::string::npos);
  r = cli.run({"config", "edit-provider", "p1", "--api-key", "0123456789abcdef", "--base-url", "http://h"});
  EXPECT_NE(out_text(r).find("\"api_key\": \"****cdef\""), std::string::npos) << out_text(r);
  EXPECT_NE(out_text(r).find("\"base_url\": \"http://h\""), std::string::npos) << out_text(r);
  EXPECT_NE(read_text(default_file).find("0123456789abcdef"), std::string::npos);
  r = cli.run({"config", "edit-provider", "p1", "--api-key", ""});
  EXPECT_NE(out_text(r).find("\"api_key\": \"\""), std::string::npos) << out_text(r);

  r = cli.run({"config", "remove-provider", "p1"});
  EXPECT_EQ(out_text(r), "ok\n");
  r = cli.run({"config", "get-provider", "p1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.stderr_text, "error: provider not found: p1\n");
}

}  // namespace
}  // namespace vantorel
