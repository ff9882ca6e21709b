// The result text of a process run and the small helpers around it.

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"
#include "tools/run_process/output.h"
#include "tools/run_process/params.h"
#include "tools/tests/tool_test_util.h"

namespace vantorel::tools::run_process {
namespace {

using tools::testing::text_of;

std::string numbered_lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

TEST(FinalizeOutput, Table) {
  struct Case {
    std::string name;
    std::string out, err;
    ExitStatus status;
    bool success;
    std::string want;
  };
  std::string cjk;
  for (int i = 0; i < 12000; ++i) cjk += "\xE4\xB8\xAD";  // 36000 bytes of three-byte characters
  const std::string ascii40k(40000, 'a');
  const Case cases[] = {
      {"both streams in order", "out\n", "err\n", ExitedWith{0}, true, "out\nerr\n"},
      {"250 lines", numbered_lines(1, 250), "", ExitedWith{0}, true,
       "[... 151 lines truncated ...]\n" + numbered_lines(152, 250)},
      {"150 lines", numbered_lines(1, 150), "", ExitedWith{0}, true,
       "[... 51 lines truncated ...]\n" + numbered_lines(52, 150)},
      {"one long line keeps its end", ascii40k, "", ExitedWith{0}, true, std::string(30000, 'a')},
      {"multi-byte line cut at a boundary", cjk + "z", "", ExitedWith{0}, true, cjk.substr(cjk.size() - 29997) + "z"},
      {"exit code", "x", "", ExitedWith{1}, false, "x\n[Exit code: 1]"},
      {"negative exit code", "", "", ExitedWith{-2}, false, "\n[Exit code: -2]"},
      {"empty success", "", "", ExitedWith{0}, true, "(no output)"},
      {"empty exit 2", "", "", ExitedWith{2}, false, "\n[Exit code: 2]"},
      {"signal", "", "", KilledBySignal{}, false, "\n[Process killed by signal]"},
      {"snapshot unchanged", "partial\n", "e", StillRunning{}, true, "partial\ne"},
      {"empty snapshot", "", "", StillRunning{}, true, ""},
      {"invalid utf-8 replaced", "a\xFF", "", ExitedWith{0}, true, "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto result = finalize_output(c.out, c.err, c.status, c.success);
    EXPECT_EQ(text_of(result), c.want) << c.name;
    EXPECT_EQ(result.is_error, !c.success) << c.name;
  }
}

// A command that exited with 0 but failed the check after it: its output
// kept as a success shows it, the reason on a line of its own after it, and
// an error; without output the reason alone, never "(no output)".
TEST(FinalizeOutput, AFailedCheckAfterASuccessFollowsTheOutput) {
  struct Case {
    std::string name;
    std::string out, err;
    std::string want;
  };
  const std::string why = "reinstalling did not mend a 1: a/x.py: missing";
  const Case cases[] = {
      {"both streams", "Installed 1 package\n", " + a==1\n", "Installed 1 package\n + a==1\n\n" + why},
      {"no line feed at the end", "done", "", "done\n" + why},
      {"no output", "", "", why},
      {"250 lines", numbered_lines(1, 250), "", "[... 151 lines truncated ...]\n" + numbered_lines(152, 250) + "\n" + why},
  };
  for (const auto& c : cases) {
    StreamTail out, err;
    out.append(c.out);
    err.append(c.err);
    auto result = finalize_output_failed_check(out, err, why);
    EXPECT_EQ(text_of(result), c.want) << c.name;
    EXPECT_TRUE(result.is_error) << c.name;
  }
}

TEST(FinalizeOutput, LinesSpanningBothStreams) {
  // The last 100 pieces start inside standard output and end in standard
  // error.
  auto result = finalize_output(numbered_lines(1, 60), numbered_lines(61, 120), ExitedWith{0}, true);
  EXPECT_EQ(text_of(result), "[... 21 lines truncated ...]\n" + numbered_lines(22, 120));
}

TEST(StreamTail, GivesTheSameTextAsTheWholeStream) {
  // Small bounds so the tails really drop their heads.
  std::string whole_out, whole_err;
  StreamTail out(40000), err(40000);
  for (int i = 0; i < 20000; ++i) {
    std::string piece = "out " + std::to_string(i) + (i % 7 == 0 ? std::string(3000, 'x') : "") + "\n";
    whole_out += piece;
    out.append(piece);
    if (i % 3 == 0) {
      std::string e = "\xE4\xB8\xAD err " + std::to_string(i) + "\n";
      whole_err += e;
      err.append(e);
    }
  }
  EXPECT_GT(out.dropped_bytes(), 0u);
  EXPECT_GT(err.dropped_bytes(), 0u);
  EXPECT_LE(out.peak(), 40000u + 40000u / 8 + 4000u);
  EXPECT_EQ(finalize_output(out, err, ExitedWith{3}, false), finalize_output(whole_out, whole_err, ExitedWith{3}, false));
  StreamTail empty_err(40000);
  EXPECT_EQ(finalize_output(out, empty_err, ExitedWith{0}, true), finalize_output(whole_out, "", ExitedWith{0}, true));
}

TEST(ProcessErrorMessage, FirstLineOrExitCode) {
  EXPECT_EQ(process_error_message(1, "\n  warn: x\r\nmore"), "warn: x");
  EXPECT_EQ(process_error_message(3, "  \n "), "process exited with code 3");
  EXPECT_EQ(process_error_message(std::nullopt, ""), "process exited with code -1");
  EXPECT_EQ(process_error_message(1, "single"), "single");
}

TEST(SummarizeEnvironment, Forms) {
  EnvList path{{"PATH", "/a:/b:/c:/d:/e"}};
  EXPECT_EQ(summarize_environment(&path), R"(PATH(len=14, head=["/a", "/b", "/c", "/d"]))");
  EnvList home{{"HOME", "x"}};
  EXPECT_EQ(summarize_environment(&home), "keys-only");
  EnvList none;
  EXPECT_EQ(summarize_environment(&none), "keys-only");
  EXPECT_EQ(summarize_environment(nullptr), "none");
  EnvList mixed{{"VIRTUAL_ENV", "/v"}, {"X", "y"}, {"UV_DEFAULT_INDEX", "https://user:secret@pypi.example/simple"}};
  EXPECT_EQ(summarize_environment(&mixed), "VIRTUAL_ENV=/v; UV_DEFAULT_INDEX=https://***@pypi.example/simple");
}

TEST(MaskUrlCredentials, HidesUserInfoOnly) {
  EXPECT_EQ(mask_url_credentials("https://u:p@h/x and http://h2/y"), "https://***@h/x and http://h2/y");
  EXPECT_EQ(mask_url_credentials("--index-url=https://tok@h"), "--index-url=https://***@h");
  EXPECT_EQ(mask_url_credentials("no url here"), "no url here");
}

TEST(PrependNote, BeforeFirstTextOrAsNewBlock) {
  types::ToolResult mixed;
  mixed.content = {types::ToolContent::image("AA", "image/png"), types::ToolContent::text("body")};
  mixed.is_error = true;
  auto noted = prepend_run_process_note(mixed, "note");
  ASSERT_EQ(noted.content.size(), 2u);
  EXPECT_EQ(noted.content[1].as_text()->text, "note\n\nbody");
  EXPECT_TRUE(noted.is_error);

  types::ToolResult image_only;
  image_only.content = {types::ToolContent::image("AA", "image/png")};
  noted = prepend_run_process_note(image_only, "note");
  ASSERT_EQ(noted.content.size(), 2u);
  EXPECT_EQ(noted.content[0].as_text()->text, "note");
  EXPECT_TRUE(noted.content[1].as_image());
}

TEST(UpsertEnv, ReplacesFirstOrAppends) {
  EnvList env{{"A", "1"}, {"B", "2"}, {"A", "3"}};
  upsert_env(env, "A", "x");
  EXPECT_EQ(env, (EnvList{{"A", "x"}, {"B", "2"}, {"A", "3"}}));
  upsert_env(env, "a", "y");
  EXPECT_EQ(env.back(), (std::pair<std::string, std::string>{"a", "y"}));
}

TEST(ParamReaders, EnvAndArgs) {
  auto env = read_env_param(base::Json::parse(R"({"B":"2","A":"1"})"));
  ASSERT_TRUE(env);
  EXPECT_EQ(*env, (EnvList{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(read_env_param(base::Json::parse(R"({"A":null})")).error(), kEnvParamMessage);
  EXPECT_EQ(read_env_param(base::Json::parse(R"([])")).error(), kEnvParamMessage);

  auto args = read_args_param(base::Json::parse(R"(["", "x"])"));
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (std::vector<std::string>{"", "x"}));
  EXPECT_EQ(read_args_param(base::Json::parse(R"(["x", 1])")).error(), kArgsParamMessage);
  EXPECT_EQ(read_args_param(base::Json()).error(), kArgsParamMessage);
}

TEST(SitePackages, OnePathPerEntryThatHasIt) {
  vantorel::testing::TempDir dir;
  auto lib = dir.path() / "lib";
  std::filesystem::create_directories(lib / "python3.12" / "site-packages");
  std::filesystem::create_directories(lib / "pkgconfig");
  EXPECT_EQ(site_packages_dirs(base::default_file_system(), lib),
            (std::vector<std::filesystem::path>{lib / "python3.12" / "site-packages"}));
  EXPECT_TRUE(site_packages_dirs(base::default_file_system(), dir.path() / "missing").empty());
}

}  // namespace
}  // namespace vantorel::tools::run_process
