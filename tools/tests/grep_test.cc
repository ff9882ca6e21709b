#include <unistd.h>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/harness.h"
#include "testing/proc.h"
#include "base/executable_path.h"
#include "tools/grep/grep.h"
#include "tools/tests/tool_test_util.h"

namespace vantorel::tools::grep {
namespace {

namespace fs = std::filesystem;
using tools::testing::call;
using tools::testing::put_file;
using tools::testing::put_script;
using tools::testing::text_of;
using tools::testing::tool_options_with;
using tools::testing::wait_until;
using Args = std::vector<std::string>;

const Args kRgFixed = {"-n", "--no-heading", "--color", "never", "--max-count", "100", "--max-columns", "1000",
                       "--max-columns-preview"};

Args concat(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string lines(const Args& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) out += (i ? "\n" : "") + args[i];
  return out;
}

TEST(GrepArgs, RipgrepTable) {
  const Args dir_globs = {"--glob", "!node_modules/**", "--glob", "!**/*.map"};
  EXPECT_EQ(build_rg_args("fetchData", ".", std::nullopt, false), concat(concat(kRgFixed, dir_globs), {"fetchData", "."}));
  EXPECT_EQ(build_rg_args("p", "a.ts", std::string("*.ts"), true),
            concat(kRgFixed, {"-i", "--glob", "*.ts", "p", "a.ts"}));
  EXPECT_EQ(build_rg_args("p", ".", std::string("*.ts"), false),
            concat(concat(kRgFixed, dir_globs), {"--glob", "*.ts", "p", "."}));
  // Model text never becomes an option.
  EXPECT_EQ(build_rg_args("-foo", "-x.ts", std::string("--pre=sh"), false),
            concat(kRgFixed, {"--glob=--pre=sh", "-e", "-foo", "--", "-x.ts"}));
}

TEST(GrepArgs, GrepTable) {
  EXPECT_EQ(build_grep_args("p", ".", std::nullopt, false),
            (Args{"-rn", "--color=never", "-I", "-m", "100", "--exclude-dir", "node_modules", "--exclude", "*.map", "p", "."}));
  EXPECT_EQ(build_grep_args("p", "a.ts", std::string("*.ts"), true),
            (Args{"-n", "--color=never", "-I", "-m", "100", "-i", "p", "a.ts"}));
  EXPECT_EQ(build_grep_args("p", ".", std::string("*.ts"), false),
            (Args{"-rn", "--color=never", "-I", "-m", "100", "--exclude-dir", "node_modules", "--exclude", "*.map",
                  "--include", "*.ts", "p", "."}));
  EXPECT_EQ(build_grep_args("-r", ".", std::string("-evil"), false),
            (Args{"-rn", "--color=never", "-I", "-m", "100", "--exclude-dir", "node_modules", "--exclude", "*.map",
                  "--include=-evil", "-e", "-r", "."}));
  EXPECT_EQ(build_grep_args("p", "--x", std::nullopt, false),
            (Args{"-n", "--color=never", "-I", "-m", "100", "p", "--", "--x"}));
}

TEST(GrepOutput, CapsLinesAndBytesWithNotes) {
  std::string out;
  for (int i = 0; i < 150; ++i) out += fmt::format("a.txt:{}:hit\n", i + 1);
  std::string text = format_search_output(out);
  EXPECT_TRUE(text.ends_with("a.txt:100:hit\n\n[showing 100 of 150 matches]")) << text.substr(text.size() - 80);

  std::string wide;
  for (int i = 0; i < 100; ++i) wide += fmt::format("f:{}:{}\n", i, std::string(300, 'w'));
  std::string capped = format_search_output(wide);
  EXPECT_TRUE(capped.ends_with("\n\n[showing 53 of 100 matches. output capped at 16KB. Narrow path/include for more]"))
      << capped.substr(capped.size() - 120);

  std::string long_line = "f:1:" + std::string(2000, 'l');
  EXPECT_TRUE(format_search_output(long_line + "\n\n").ends_with("\n\n[1 long line(s) clipped to 1000 chars each]"));
  EXPECT_EQ(format_search_output("\n\n"), "");
  EXPECT_EQ(format_search_output("x:1:a\n\ny:2:b"), "x:1:a\ny:2:b");
}

TEST(GrepBinDir, TheRunningExecutablesDirectory) {
  auto dir = base::infer_bin_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(fs::exists(*dir / "tools_tests")) << *dir;
}

class GrepToolTest : public ::testing::Test {
 protected:
  fs::path w() const { return dir_.path() / "w"; }
  fs::path bin() const { return dir_.path() / "bin"; }
  void SetUp() override {
    fs::create_directories(w() / "src");
    fs::create_directories(bin());
  }
  // A program that prints its arguments one per line, then its directory.
  void fake(const char* name, bool print_cwd) {
    put_script(bin() / name, std::string("for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n") + (print_cwd ? "pwd\n" : ""));
  }
  vantorel::testing::TempDir dir_;
};

TEST_F(GrepToolTest, CompanionRipgrepGetsTheFixedArguments) {
  fake("rg", false);
  GrepTool tool(w(), bin(), tools::testing::tool_options());
  const Args dir_globs = {"--glob", "!node_modules/**", "--glob", "!**/*.map"};
  EXPECT_TOOL_RESULT(call(tool, R"({"pattern":"fetchData"})"), false,
                     lines(concat(concat(kRgFixed, dir_globs), {"fetchData", "."})));
  put_file(w() / "src" / "a.ts", "x");
  EXPECT_TOOL_RESULT(call(tool, R"({"pattern":"p","path":"src/a.ts","include":"*.ts","ignore_case":true})"), false,
                     lines(concat(kRgFixed, {"-i", "--glob", "*.ts", "p", "a.ts"})));
  EXPECT_TOOL_RESULT(call(tool, R"({"pattern":"-foo","ignore_case":"true"})"), false,
                     lines(concat(concat(kRgFixed, dir_globs), {"-e", "-foo", "."})));
}

TEST_F(GrepToolTest, FallsBackToGrepWhenNoRipgrepAnywhere) {
  fake("grep", true);
  put_file(w() / "src" / "a.ts", "x");
  // No rg on the runtime's PATH; the fallback is started by its bare name,
  // which the spawn looks up on the same PATH, the machine's.
  const base::Environment own({{"PATH", bin().string()}});
  GrepTool tool(w(), std::nullopt, tool_options_with(own));
  EXPECT_TOOL_RESULT(call(tool, R"({"pattern":"p","path":"src/a.ts","include":"*.ts","ignore_case":true})"), false,
                     lines({"-n", "--color=never", "-I", "-m", "100", "-i", "p", "a.ts", (w() / "src").string()}));
}

TEST_F(GrepToolTest, RipgrepOnTheSearchPathIsRunByThePathFound) {
  EXPECT_EQ(find_ripgrep(bin().string()), std::nullopt);
  put_file(bin() / "rg", "not executable");
  EXPECT_EQ(find_ripgrep(bin().string()), std::nullopt);
  fake("rg", false);
  const std::string search_path = (w() / "none").string() + ":" + bin().string();
  EXPECT_EQ(find_ripgrep(search_path), (bin() / "rg").string());

  const base::Environment own({{"PATH", search_path}});
  GrepTool tool(w(), std::nullopt, tool_options_with(own));
  const Args dir_globs = {"--glob", "!node_modules/**", "--glob", "!**/*.map"};
  EXPECT_TOOL_RESULT(call(tool, R"({"pattern":"fetchData"})"), false,
                     lines(concat(concat(kRgFixed, dir_globs), {"fetchData", "."})));
}

// The same searches with ripgrep and with grep.
class RealSearchTest : public GrepToolTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    GrepToolTest::SetUp();
    std::string program = GetParam();
    std::string found;
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
      if (fs::exists(fs::path(dir) / program)) {
        found = (fs::path(dir) / program).string();
        break;
      }
    }
    if (found.empty()) GTEST_SKIP() << program << " is not installed";
    // Only that program on the search path, so grep cannot find rg.
    fs::create_symlink(found, bin() / program);
    own_ = base::Environment({{"PATH", bin().string()}});
  }
  tools::ToolOptions options() const { return tool_options_with(own_); }
  base::Environment own_;
};

TEST_P(RealSearchTest, NoMatchManyMatchesAndAMissingDirectory) {
  GrepTool tool(w(), bin(), options());
  put_file(w() / "a.txt", "nothing here\n");
  EXPECT_TOOL_RESULT(call(tool, R"({"pattern":"absent_word"})"), false, "No matches found.");

  // 150 matches in two files: the program stops at 100 per file only.
  for (const char* name : {"one.txt", "two.txt"}) {
    std::string many;
    for (int i = 0; i < 75; ++i) many += fmt::format("needle {}\n", i);
    put_file(w() / "src" / name, many);
  }
  auto found = call(tool, R"({"pattern":"needle","path":"src"})");
  ASSERT_FALSE(found.is_error) << text_of(found);
  std::string text = text_of(found);
  const std::string note = "\n\n[showing 100 of 150 matches]";
  ASSERT_TRUE(text.ends_with(note)) << text.substr(text.size() - 80);
  std::string body = text.substr(0, text.size() - note.size());
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 99);

  auto one_file = call(tool, R"({"pattern":"needle","path":"src/one.txt"})");
  EXPECT_EQ(text_of(one_file).rfind("1:needle 0\n2:needle 1\n", 0), 0u) << text_of(one_file).substr(0, 60);
  EXPECT_TRUE(text_of(one_file).ends_with("\n75:needle 74"));

  auto dir_hit = call(tool, R"({"pattern":"needle 74"})");
  EXPECT_FALSE(dir_hit.is_error);
  EXPECT_NE(text_of(dir_hit).find("src/two.txt:75:needle 74"), std::string::npos) << text_of(dir_hit);

  auto missing = call(tool, R"({"pattern":"x","path":"nope"})");
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(text_of(missing).rfind("Error: ", 0), 0u) << text_of(missing);
}

TEST_P(RealSearchTest, InvalidPatternReportsTheProgramsMessage) {
  GrepTool tool(w(), bin(), options());
  put_file(w() / "a.txt", "text\n");
  auto bad = call(tool, R"({"pattern":"a[","path":"a.txt"})");
  EXPECT_TRUE(bad.is_error);
  EXPECT_EQ(text_of(bad).rfind("Error: ", 0), 0u) << text_of(bad);
  EXPECT_GT(text_of(bad).size(), 7u);
}

INSTANTIATE_TEST_SUITE_P(Programs, RealSearchTest, ::testing::Values("rg", "grep"));

TEST_F(GrepToolTest, CancelKillsTheWholeGroup) {
  // The program and a child it starts both sleep; the pid goes to a file.
  put_script(bin() / "rg", "echo $$ > rg.pid\nsleep 60 &\nwait\n");
  GrepTool tool(w(), bin(), tools::testing::tool_options());
  base::CancellationToken token;
  types::ToolResult result;
  std::thread search([&] { result = tool.execute(base::Json{{"pattern", "x"}}, token); });
  int pid = 0;
  ASSERT_TRUE(wait_until([&] {
    std::string text = tools::testing::file_text(w() / "rg.pid");
    pid = std::atoi(text.c_str());
    return pid > 0 && vantorel::testing::live_group_members(pid) >= 2;
  }));
  token.cancel();
  search.join();
  EXPECT_TOOL_RESULT(result, true, "Search cancelled");
  EXPECT_TRUE(wait_until([&] { return vantorel::testing::live_group_members(pid) == 0; }));
}

}  // namespace
}  // namespace vantorel::tools::grep
