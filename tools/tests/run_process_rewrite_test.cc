// Rewrites of direct commands and the choice of a terminal's shell.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/temp_dir.h"
#include "tools/run_process/rewrite.h"
#include "tools/run_process/target.h"
#include "tools/tests/tool_test_util.h"

namespace vantorel::tools::run_process {
namespace {

using Args = std::vector<std::string>;

// Compares rewritten commands and shell choices with expected values. The bun rewrite returns
// nothing when it does not apply, while the pip and uv rewrites hand the program and arguments
// back unchanged, so a caller must tell "no rewrite" apart in two ways. The shell cases go from
// the candidate list and argument rules to a whole resolve_process_target call, where stub
// executables and a replaced runtime environment settle which shell is found.
TEST(BunRewrite, NodeNpmPnpm) {
  const std::optional<std::string> bun = "/opt/bun";
  auto node = rewrite_direct_command_to_bun("node", {"app.js", "--port", "3"}, bun);
  ASSERT_TRUE(node);
  EXPECT_EQ(*node, (BunCommandRewrite{"/opt/bun", {"run", "app.js", "--port", "3"},
                                     "Vantorel normalized `node app.js --port 3` to `bun run app.js --port 3`."}));
  // A first argument that is an option names no script to run, so there is no rewrite; an empty
  // string is still taken as a script name further down.
  EXPECT_FALSE(rewrite_direct_command_to_bun("node", {"--version"}, bun));
  EXPECT_FALSE(rewrite_direct_command_to_bun("node", {"app.js"}, std::nullopt));
  EXPECT_EQ(rewrite_direct_command_to_bun("node", {""}, bun)->args, (Args{"run", ""}));
  EXPECT_EQ(rewrite_direct_command_to_bun("npm", {"install", "--save-dev", "a", "b"}, bun)->args,
            (Args{"add", "-d", "a", "b"}));
  EXPECT_EQ(rewrite_direct_command_to_bun("npm", {"install", "-D", "typescript"}, bun)->args,
            (Args{"add", "-d", "typescript"}));
  // An option without a known counterpart stops the whole rewrite instead of being dropped, and a
  // bare install names no package to add.
  EXPECT_FALSE(rewrite_direct_command_to_bun("npm", {"install", "--force", "x"}, bun));
  EXPECT_FALSE(rewrite_direct_command_to_bun("npm", {"install"}, bun));
  EXPECT_EQ(rewrite_direct_command_to_bun("pnpm", {"run", "dev"}, bun)->args, (Args{"run", "dev"}));
  EXPECT_FALSE(rewrite_direct_command_to_bun("pnpm", {"run", "--x"}, bun));
  EXPECT_FALSE(rewrite_direct_command_to_bun("npm", {"ci"}, bun));
  EXPECT_FALSE(rewrite_direct_command_to_bun("git", {"status"}, bun));
}

TEST(DirectRewrites, Table) {
  struct Case {
    std::string program;
    Args args;
    ProgramAndArgs want;
  };
  // Directory, letter case and the .exe ending do not matter for the program name, and "pip"
  // counts after python3 even without -m. The last two rows come back as they were.
  const Case pip_cases[] = {
      {"python", {"-m", "pip", "install", "requests"}, {"uv", {"pip", "install", "requests"}}},
      {"/usr/local/bin/PIP.exe", {"list"}, {"uv", {"pip", "list"}}},
      {"python3", {"pip", "list"}, {"uv", {"pip", "list"}}},
      {"python", {"-m", "venv", "x"}, {"python", {"-m", "venv", "x"}}},
      {"git", {"pip"}, {"git", {"pip"}}},
  };
  for (const auto& c : pip_cases) {
    EXPECT_EQ(rewrite_direct_pip_like_command(c.program, c.args), c.want) << c.program;
  }
  // -s and -- are skipped and python3 or py becomes "python", but --with keeps the call on uv,
  // since the plain interpreter would not get numpy that way.
  const Case uv_cases[] = {
      {"uv", {"run", "python", "-c", "\"print(1)\""}, {"python", {"-c", "print(1)"}}},
      {"uv", {"run", "--with", "numpy", "python", "x.py"}, {"uv", {"run", "--with", "numpy", "python", "x.py"}}},
      {"uv", {"run", "-s", "python3", "x.py", "a"}, {"python", {"x.py", "a"}}},
      {"uv", {"run", "--", "py"}, {"python", {}}},
      {"uv", {"run", "pytest"}, {"uv", {"run", "pytest"}}},
      {"uv", {"pip", "list"}, {"uv", {"pip", "list"}}},
  };
  for (const auto& c : uv_cases) {
    EXPECT_EQ(rewrite_direct_uv_run_python_command(c.program, c.args), c.want) << c.args.size();
  }
  // Only what the interpreter would receive is returned. The value of --with may be the next word
  // or follow an equals sign; either way it is not mistaken for the script.
  EXPECT_EQ(parse_uv_run_managed_target({"uv", "run", "--with", "numpy", "python", "x.py"}), (Args{"x.py"}));
  EXPECT_EQ(parse_uv_run_managed_target({"uv", "run", "--with=numpy", "script.py", "a"}), (Args{"script.py", "a"}));
  EXPECT_EQ(parse_uv_run_managed_target({"uv", "run", "python", "-c", "'x'", "y"}), (Args{"-c", "'x' y"}));
  EXPECT_FALSE(parse_uv_run_managed_target({"uv", "run", "pytest"}));
  EXPECT_FALSE(parse_uv_run_managed_target({"uv", "sync", "x.py"}));

  // A repeated program name is dropped for python, but for git only before an option: "git status"
  // stays whole, "git --version" loses the first word.
  EXPECT_EQ(normalized_run_process_args("python", {"python", "x.py"}), (Args{"x.py"}));
  EXPECT_EQ(normalized_run_process_args("git", {"git", "status"}), (Args{"git", "status"}));
  EXPECT_EQ(normalized_run_process_args("git", {"git", "--version"}), (Args{"--version"}));
  EXPECT_EQ(normalized_run_process_args("git", {"git"}), (Args{"git"}));

  EXPECT_EQ(canonicalize_python_cli_args({"-c"}), (Args{"-c", ""}));
  // The pieces are joined before trimming: " 'a" and "b' " give " 'a b' ", then "a b".
  EXPECT_EQ(canonicalize_python_cli_args({"-c", " 'a", "b' "}), (Args{"-c", "a b"}));
  EXPECT_EQ(canonicalize_python_cli_args({"x.py"}), (Args{"x.py"}));

  // Only a matching pair is removed. A lone quote cannot be both opening and closing, so it stays.
  const std::pair<std::string, std::string> quotes[] = {
      {"'a'", "a"}, {"\"a\"", "a"}, {"'a\"", "'a\""}, {"'", "'"}, {"''", ""}};
  for (const auto& [in, want] : quotes) EXPECT_EQ(trim_matching_quotes(in), want) << in;
}

TEST(ShellChoice, Candidates) {
  std::vector<std::string> list;
  std::unordered_set<std::string> seen;
  push_shell_candidate(list, seen, "zsh");
  // Duplicates are found after trimming and ignoring case, and the first spelling stays in the
  // list.
  push_shell_candidate(list, seen, " ZSH ");
  push_shell_candidate(list, seen, "   ");
  push_shell_candidate(list, seen, "bash");
  EXPECT_EQ(list, (Args{"zsh", "bash"}));
  // The full path is tried first, then its base name, then the other shells.
  EXPECT_EQ(shell_candidates(std::string("/bin/zsh")),
            (Args{"/bin/zsh", "zsh", "nu", "fish", "xonsh", "pwsh", "elvish", "ion", "bash", "sh"}));
  EXPECT_EQ(shell_args("zsh", "-c"), (Args{"-c"}));
  EXPECT_EQ(shell_args("pwsh", "-NoProfile"), (Args{"-NoProfile"}));
  // Options are recognised by exact spelling, so the lower-case form is passed on as command text.
  EXPECT_EQ(shell_args("pwsh", "-noprofile"), (Args{"-Command", "-noprofile"}));
  EXPECT_EQ(shell_args("cmd", "/C"), (Args{"/C"}));
  EXPECT_EQ(shell_args("bash", "echo hi"), (Args{"-c", "echo hi"}));
  EXPECT_EQ(validate_terminal_args({}), std::string(kTerminalArgsMessage));
  EXPECT_EQ(validate_terminal_args({" "}), std::string(kTerminalEmptyMessage));
  EXPECT_EQ(validate_terminal_args({"a", "b"}), std::string(kTerminalArgsMessage));
  EXPECT_FALSE(validate_terminal_args({" ls "}));
}

struct ShellStubs {
  vantorel::testing::TempDir dir;
  base::Environment env;  // the runtime's, as the resolution reads it

  std::filesystem::path stub(const std::string& name) {
    auto path = dir.path() / name;
    tools::testing::put_file(path, "#!/bin/sh\nexec /bin/sh \"$@\"\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // The request holds a pointer to env, so a test can replace env between calls and the next
  // resolution reads the new value.
  std::expected<ResolvedProcessTarget, std::string> resolve(const std::string& command, EnvList overrides = {}) {
    ProcessRequest req;
    req.program = "terminal";
    req.args = {command};
    req.cwd = dir.path();
    req.env = std::move(overrides);
    req.terminal = true;
    req.runtime_env = &env;
    return resolve_process_target(req);
  }
};

TEST(ShellChoice, FromShellVariableAndPath) {
  ShellStubs s;
  auto zsh = s.stub("zsh");
  s.stub("fish");
  // PATH holds nothing but the stub directory, which keeps the machine's own shells out of the
  // choice.
  s.env = s.env.with("PATH", s.dir.path().string());

  s.env = s.env.with("SHELL", zsh.string());
  auto target = s.resolve("echo hi");
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->program, zsh.string());
  EXPECT_EQ(target->args, (Args{"-c", "echo hi"}));
  EXPECT_EQ(target->lookup, base::ProgramLookup::kRuntimePath);

  // zsh is still on PATH, yet fish wins: zsh was put first only because SHELL named it.
  s.env = s.env.with("SHELL", std::nullopt);
  EXPECT_EQ(s.resolve("x")->program, "fish");

  // The named path does not exist, but its base name is looked up on PATH and comes before fish.
  s.env = s.env.with("SHELL", (s.dir.path() / "gone" / "zsh").string());
  EXPECT_EQ(s.resolve("x")->program, "zsh");

  auto with_term = s.resolve("x", {{"TERM", "xterm"}, {"A", "1"}});
  // The caller's entries are kept and the fixed ones appended, so TERM appears twice with "dumb"
  // last.
  EXPECT_EQ(with_term->env, (EnvList{{"TERM", "xterm"}, {"A", "1"}, {"CI", "1"}, {"NONINTERACTIVE", "1"},
                                     {"NO_COLOR", "1"}, {"TERM", "dumb"}}));

  s.env = s.env.with("PATH", (s.dir.path() / "empty").string());
  s.env = s.env.with("SHELL", std::nullopt);
  EXPECT_EQ(s.resolve("x").error(), kNoShellMessage);
}

}  // namespace
}  // namespace vantorel::tools::run_process
