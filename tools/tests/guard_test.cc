#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/text.h"
#include "tools/guard.h"

namespace vantorel::tools::guard {

namespace {

namespace fs = std::filesystem;
using base::Json;

std::string outcome(const GuardResult& r) { return r ? "ok" : r.error(); }

// A real workspace with a file, a sibling directory outside it, and a link
// inside the workspace that points outside.
struct GuardFixture : ::testing::Test {
  fs::path dir;
  fs::path ws;
  fs::path outside;

  void SetUp() override {
    char tmpl[] = "/tmp/guard-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = fs::canonical(tmpl);
    ws = dir / "ws";
    outside = dir / "outside";
    fs::create_directories(ws / "sub");
    fs::create_directories(outside);
    std::ofstream(ws / "a.txt") << "x";
    fs::create_directory_symlink(outside, ws / "link");
  }
  void TearDown() override { fs::remove_all(dir); }

  ToolExecutionGuard cloud() const { return ToolExecutionGuard(ws, ws, RuntimeProfile::Cloud); }
};

TEST_F(GuardFixture, ConfinesPathsToTheWorkspace) {
  auto guard = cloud();
  struct Case {
    std::string tool;
    Json params;
    std::string expected;
  };
  const Case cases[] = {
      {"read", {{"file_path", "a.txt"}}, "ok"},
      {"read", {{"file_path", (ws / "A.TXT").string()}}, "ok"},  // letter case is ignored
      {"read", {{"file_path", "../x"}}, "path is outside cloud workspace: " + (dir / "x").string()},
      {"read", {{"file_path", ".."}}, "path is outside cloud workspace: " + dir.string()},
      {"write", {{"file_path", (dir / "ws-other" / "x").string()}},
       "path is outside cloud workspace: " + (dir / "ws-other" / "x").string()},
      {"write", {{"file_path", "sub/new/deeper.txt"}}, "ok"},
      // A link inside the workspace to a directory outside it: the write
      // would land outside, also for a file that does not exist yet.
      {"write", {{"file_path", "link/new.txt"}}, "path is outside cloud workspace: " + (outside / "new.txt").string()},
      {"edit", {{"file_path", "link"}}, "path is outside cloud workspace: " + outside.string()},
      {"write", {{"content", "x"}}, "missing params.file_path"},
      {"edit", {{"file_path", 5}}, "missing params.file_path"},
      {"ls", Json::object(), "ok"},
      {"grep", {{"path", "/etc"}}, "path is outside cloud workspace: /etc"},
      {"glob", {{"pattern", "src/**/*.rs"}}, "ok"},
      {"glob", {{"pattern", "a/../b"}}, "glob pattern must not escape the cloud workspace"},
      {"glob", {{"pattern", "/etc/*"}}, "glob pattern must be relative in cloud profile"},
      {"glob", {{"path", "link"}, {"pattern", "*"}}, "path is outside cloud workspace: " + outside.string()},
      {"web_fetch", {{"url", "http://127.0.0.1/"}}, "ok"},
      {"python_execute", Json::object(), "tool is not allowed in cloud profile: python_execute"},
      {"ocr", Json::object(), "tool is not allowed in cloud profile: ocr"},
      {"my_host_tool", Json::object(), "tool is not allowed in cloud profile: my_host_tool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + base::dump(c.params));
    // Refusals show the normalised, lower-cased path.
    EXPECT_EQ(outcome(guard.validate(c.tool, c.params)), base::ascii_lower(c.expected));
  }
}

TEST_F(GuardFixture, ChecksProcessCalls) {
  auto guard = cloud();
  const char* shell = "run_process direct shell wrappers are not allowed in cloud profile";
  struct Case {
    Json params;
    std::string expected;
  };
  const Case cases[] = {
      {{{"program", "python3"}, {"args", {"-V"}}}, "ok"},
      {{{"program", "/bin/bash"}}, shell},
      {{{"program", "/bin/BASH.exe"}}, shell},
      {{{"args", {"zsh", "-c", "ls"}}}, shell},
      {{{"mode", "direct"}, {"program", "PowerShell"}}, shell},
      {{{"program", "bashful"}}, "ok"},
      {{{"mode", "terminal"}, {"command", "ls"}}, "run_process terminal mode is not allowed in cloud profile"},
      {{{"mode", "other"}, {"program", "sh"}}, "ok"},
      {{{"timeout", 121}, {"program", "ls"}}, "timeout exceeds cloud profile limit: 121s > 120s"},
      {{{"timeout", 120.5}}, "timeout exceeds cloud profile limit: 120.5s > 120s"},
      {{{"timeout", 120}, {"program", "ls"}}, "ok"},
      {{{"timeout", "9999"}, {"program", "ls"}}, "ok"},
      {{{"cwd", "/"}, {"program", "ls"}}, "path is outside cloud workspace: /"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::dump(c.params));
    EXPECT_EQ(outcome(guard.validate("run_process", c.params)), c.expected);
  }
}

TEST_F(GuardFixture, ComparesComponentsNotTextPrefixes) {
  ToolExecutionGuard guard("/ws", "/ws", RuntimeProfile::Cloud);
  EXPECT_EQ(outcome(guard.validate_path("/ws-other/x")), "path is outside cloud workspace: /ws-other/x");
  EXPECT_EQ(outcome(guard.validate_path("/ws/x/../y")), "ok");
  EXPECT_EQ(outcome(guard.validate_path("/ws")), "ok");
  EXPECT_EQ(outcome(ToolExecutionGuard("/", "/", RuntimeProfile::Cloud).validate_path("/anything")), "ok");
}

TEST(Guard, LocalAllowsEverythingAndCloudNeedsARoot) {
  ToolExecutionGuard local("/tmp", std::nullopt, RuntimeProfile::Local);
  EXPECT_TRUE(local.validate("run_process", Json{{"program", "bash"}, {"timeout", 10000}}));
  EXPECT_TRUE(local.validate("python_execute", Json::object()));
  EXPECT_TRUE(local.validate("read", Json{{"file_path", "/etc/passwd"}}));

  ToolExecutionGuard rootless("/tmp", std::nullopt, RuntimeProfile::Cloud);
  EXPECT_EQ(outcome(rootless.validate("ls", Json::object())), "cloud profile requires params.workspace or params.cwd");
  EXPECT_EQ(outcome(rootless.validate("web_search", Json::object())), "ok");
}

}  // namespace

}  // namespace vantorel::tools::guard
