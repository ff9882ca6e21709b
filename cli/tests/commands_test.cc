// The command line, through the real binary.

#include <gtest/gtest.h>

#include "testing/sandbox.h"

namespace vantorel {
namespace {

testing::RunResult run_cli(std::vector<std::string> args) {
  testing::Sandbox box;
  return box.run({}, {}, std::move(args));
}

TEST(CommandLine, VersionAndPingPrintTheirResultsUnquoted) {
  auto r = run_cli({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdout_lines, std::vector<std::string>{"0.2.1"});
  r = run_cli({"ping"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdout_lines, std::vector<std::string>{"pong"});
  r = run_cli({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdout_lines, std::vector<std::string>{"vantorel 0.2.1"});
}

TEST(CommandLine, UsageErrorsEndWithTheParsersStatusAndNothingOnStdout) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"nope"}, std::vector<std::string>{}, std::vector<std::string>{"ping", "extra"},
        std::vector<std::string>{"version", "--bogus"}}) {
    auto r = run_cli(args);
    ASSERT_TRUE(r.status.has_value());
    EXPECT_NE(*r.status, 0);
    EXPECT_NE(*r.status, 1);  // 1 is reserved for failed requests
    EXPECT_TRUE(r.stdout_lines.empty());
    EXPECT_FALSE(r.stderr_text.empty());
  }
  // Without arguments the help lists the subcommands.
  auto r = run_cli({});
  EXPECT_NE(r.stderr_text.find("Enter stdio mode (JSON Lines over stdin/stdout)"), std::string::npos) << r.stderr_text;
}

TEST(CommandLine, HelpSubcommandPrintsHelpAndUnknownWordsAreNamed) {
  auto r = run_cli({"help"});
  EXPECT_EQ(r.status, 0);
  std::string out;
  for (const auto& line : r.stdout_lines) out += line + "\n";
  EXPECT_NE(out.find("Enter stdio mode (JSON Lines over stdin/stdout)"), std::string::npos) << out;
  r = run_cli({"help", "ping"});
  EXPECT_EQ(r.status, 0);
  ASSERT_FALSE(r.stdout_lines.empty());
  r = run_cli({"frobnicate"});
  ASSERT_TRUE(r.status.has_value());
  EXPECT_NE(*r.status, 0);
  EXPECT_NE(r.stderr_text.find("frobnicate"), std::string::npos) << r.stderr_text;
  EXPECT_EQ(r.stderr_text.find("A subcommand is required"), std::string::npos) << r.stderr_text;
}

TEST(CommandLine, StdioSubcommandServesUntilEndOfInput) {
  testing::Sandbox box;
  auto r = box.run({R"(["1","ping"])"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdout_lines, std::vector<std::string>{R"({"id":"1","result":"pong"})"});
}

}  // namespace
}  // namespace vantorel
