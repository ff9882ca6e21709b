// The "skills" subcommands through the real binary.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json.h"
#include "cli/tests/cli_run.h"

namespace vantorel {
namespace {

using base::Json;
using cli_test::out_text;
using cli_test::write_text;

constexpr const char* kDemo = "---\nname: demo\ndescription: \"Demo skill\"\n---\nBody\npython_tools:\n- package: ruff\n";

TEST(SkillsCommands, GetPrintsTheSkillOrFails) {
  cli_test::CliRuns cli;
  write_text(cli.home() / "sk" / "d1" / "SKILL.md", kDemo);
  auto r = cli.run({"skills", "get", "demo", "--user-dir", cli.at("sk")});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  auto skill = base::parse(out_text(r));
  ASSERT_TRUE(skill) << out_text(r);
  // Indented as the printing rules say.
  EXPECT_EQ(out_text(r), base::dump_pretty(*skill) + "\n");
  EXPECT_EQ((*skill)["name"], "demo");
  EXPECT_EQ((*skill)["description"], "Demo skill");
  EXPECT_NE((*skill)["content"].get<std::string>().find("Body"), std::string::npos);
  EXPECT_EQ((*skill)["python_runtime"]["tools"][0]["package"], "ruff") << out_text(r);

  r = cli.run({"skills", "get", "nope", "--user-dir", cli.at("sk")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.stdout_lines.empty());
  EXPECT_EQ(r.stderr_text, "error: skill not found: nope\n");
}

// An option given as an empty string is sent as "", not taken for one that
// was not given: the default user directory is then not searched.
TEST(SkillsCommands, DiscoverKeepsEmptyValues) {
  cli_test::CliRuns cli;
  write_text(cli.home() / ".vantorel" / "skills" / "d1" / "SKILL.md", kDemo);
  auto r = cli.run({"skills", "discover"});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_NE(out_text(r).find("\"demo\""), std::string::npos) << out_text(r);
  r = cli.run({"skills", "discover", "--user-dir", ""});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(out_text(r).find("\"demo\""), std::string::npos) << out_text(r);
  r = cli.run({"skills", "discover", "--user-dir", cli.at("elsewhere"), "--project-dir", cli.at("elsewhere")});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(out_text(r).find("\"demo\""), std::string::npos) << out_text(r);
}

}  // namespace
}  // namespace vantorel
