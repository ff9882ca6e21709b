#include "tools/run_process/infer.h"

#include <gtest/gtest.h>

namespace vantorel::tools::run_process {
namespace {

using Args = std::vector<std::string>;

struct InferCase {
  const char* name;
  std::optional<std::string> program;
  Args args;
  std::string want_program;
  Args want_args;
};

TEST(InferDirectProgramAndArgs, ResolvesProgramAndArguments) {
  const InferCase cases[] = {
      {"program and args unchanged", "git", {"status", "-s"}, "git", {"status", "-s"}},
      {"program kept untrimmed", " git ", {"log"}, " git ", {"log"}},
      {"single arg with space for non-python program", "git", {"status -s"}, "git", {"status -s"}},
      {"python splits single arg", "python", {"-c 'print(1)'"}, "python", {"-c", "print(1)"}},
      {"uv splits single arg", "uv", {"  pip install requests "}, "uv", {"pip", "install", "requests"}},
      {"pip path with exe suffix", "C:\\Tools\\PIP.EXE", {"install x"}, "C:\\Tools\\PIP.EXE", {"install", "x"}},
      {"python3.cmd", "python3.cmd", {"a b"}, "python3.cmd", {"a", "b"}},
      {"python single arg without space", "python", {"x.py"}, "python", {"x.py"}},
      {"python two args not split", "python", {"-c", "print(1) or 2"}, "python", {"-c", "print(1) or 2"}},
      {"no program: python command line", std::nullopt, {"python3 script.py --fast"}, "python3",
       {"script.py", "--fast"}},
      {"no program: words then remaining args", std::nullopt, {"uv run x.py", "--flag"}, "uv",
       {"run", "x.py", "--flag"}},
      {"no program: non-python line kept whole", std::nullopt, {"git status"}, "git status", {}},
      {"no program: first arg is program", std::nullopt, {"ls", "-la"}, "ls", {"-la"}},
      {"no program: python without space", std::nullopt, {"python", "x.py"}, "python", {"x.py"}},
      {"no program: tab is not a space", std::nullopt, {"python\tx.py"}, "python\tx.py", {}},
  };
  for (const auto& c : cases) {
    auto got = infer_direct_program_and_args(c.program, c.args);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(got->program, c.want_program) << c.name;
    EXPECT_EQ(got->args, c.want_args) << c.name;
  }
}

TEST(InferDirectProgramAndArgs, Failures) {
  EXPECT_EQ(infer_direct_program_and_args(std::nullopt, {}).error(),
            "run_process with mode=direct requires a 'program' parameter. Example: program='git', "
            "args=['status']. DO NOT include the program name in the args array.");
  EXPECT_EQ(infer_direct_program_and_args(std::nullopt, {"python -c 'unterminated"}).error(),
            "run_process python compatibility parsing found unmatched quotes. Pass each argument as a "
            "separate args item.");
  EXPECT_EQ(infer_direct_program_and_args("python", {"-c \"x"}).error(), kUnmatchedQuotesMessage);
  // An empty program text is still a given program.
  auto empty = infer_direct_program_and_args("", {"a"});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->program, "");
}

TEST(ParsePythonCompatWords, SplitsLikeAShellKeepingCodeIntact) {
  struct Case {
    const char* in;
    Args want;
  } cases[] = {
      {"a\\ b", {"a b"}},
      {"'a\\b'", {"a\\b"}},
      {"x ''", {"x"}},
      {"a'b c'd", {"ab cd"}},
      {"\"say \\\"hi\\\"\" next", {"say \"hi\"", "next"}},
      {"'it\"s' \"it's\"", {"it\"s", "it's"}},
      {"  many   spaces\t\ttabs\nnl ", {"many", "spaces", "tabs", "nl"}},
      {"a\u00A0b\u3000c", {"a", "b", "c"}},        // Unicode white space separates
      {"'a\u00A0b'", {"a\u00A0b"}},                 // ...but not inside quotes
      {"\\\u00E9x", {"\u00E9x"}},                   // escaped multi-byte character
      {"trailing\\", {"trailing\\"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto got = parse_python_compat_words(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  EXPECT_FALSE(parse_python_compat_words("\"open\\").has_value());
  EXPECT_FALSE(parse_python_compat_words("'open").has_value());
}

TEST(NormalizeProgramName, BaseNameWithoutWindowsSuffix) {
  EXPECT_EQ(program_name_without_launcher_suffix("C:\\Program Files\\Python.EXE"), "python");
  EXPECT_EQ(program_name_without_launcher_suffix("/usr/local/bin/"), "bin");
  EXPECT_EQ(program_name_without_launcher_suffix("   "), std::nullopt);
  EXPECT_EQ(program_name_without_launcher_suffix(".exe"), "");
  EXPECT_EQ(program_name_without_launcher_suffix("x.exe.exe"), "x.exe");
  EXPECT_EQ(program_name_without_launcher_suffix("run.ps1"), "run");
  EXPECT_EQ(program_name_without_launcher_suffix(" /usr/bin/Python3 "), "python3");
}

}  // namespace
}  // namespace vantorel::tools::run_process
