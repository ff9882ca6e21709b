// Recognising Python work in process calls: direct and terminal intents, the
// screen of one simple command, the tokens of a command line, the venv check
// before a start, site-packages on PYTHONPATH and skill projects run by uv.

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "tools/run_process/python_intent.h"
#include "tools/tests/tool_test_util.h"

namespace vantorel::tools::run_process {
namespace {

using Args = std::vector<std::string>;
using Kind = PythonCommandIntent::Kind;
using tools::testing::put_file;

std::optional<PythonCommandIntent> interpreter(Args args) { return PythonCommandIntent{Kind::Interpreter, args}; }
std::optional<PythonCommandIntent> package(Args args) { return PythonCommandIntent{Kind::Package, args}; }

std::string describe(const std::optional<PythonCommandIntent>& intent) {
  if (!intent) return "none";
  std::string out = intent->kind == Kind::Interpreter ? "Interpreter[" : "Package[";
  for (const auto& a : intent->args) out += "<" + a + ">";
  return out + "]";
}

TEST(PythonIntent, Direct) {
  struct Case {
    std::optional<std::string> program;
    Args args;
    std::optional<PythonCommandIntent> want;
  };
  const Case cases[] = {
      {"python", {"-m", "pip", "install", "x"}, package({"pip", "install", "x"})},
      {"python3", {"pip", "list"}, package({"pip", "list"})},
      {"pip3", {"install", "x"}, package({"pip", "install", "x"})},
      {"py", {"-c", "'print(1)'"}, interpreter({"-c", "print(1)"})},
      {"python", {"-c", "print(1)", "a"}, interpreter({"-c", "print(1) a"})},
      {"python", {}, interpreter({})},
      {"python", {"-m"}, interpreter({"-m"})},
      {"uv", {"run", "--with", "rich", "main.py"}, interpreter({"main.py"})},
      {"uv", {"python", "-c", "print(1)"}, interpreter({"-c", "print(1)"})},
      {"uv", {"pip", "install", "x"}, package({"pip", "install", "x"})},
      {"uv", {"-c", "\"print(2)\""}, interpreter({"-c", "print(2)"})},
      {"uv", {"run", "pytest"}, std::nullopt},
      {"uv", {"sync"}, std::nullopt},
      {"uv", {}, std::nullopt},
      // Only exact names count: paths, case and blanks are the target
      // resolution's business.
      {"/usr/bin/python3", {"-V"}, std::nullopt},
      {"Python", {"x.py"}, std::nullopt},
      {" python", {"x.py"}, std::nullopt},
      {"git", {"status"}, std::nullopt},
      {std::nullopt, {"python", "x.py"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = detect_python_command_intent(
        false, c.program ? std::optional<std::string_view>(*c.program) : std::nullopt, c.args);
    EXPECT_EQ(describe(got), describe(c.want)) << c.program.value_or("(none)");
  }
}

TEST(PythonIntent, Terminal) {
  struct Case {
    std::string line;
    std::optional<PythonCommandIntent> want;
  };
  const Case cases[] = {
      {"source .venv/bin/activate && python -c 'print(1)'", interpreter({"-c", "print(1)"})},
      {". .venv/bin/activate;python3 x.py", interpreter({"x.py"})},
      {"python -c print(1)", std::nullopt},
      {"python -c \"print('a b')\"", interpreter({"-c", "print('a b')"})},
      {"python3 script.py", interpreter({"script.py"})},
      {"  python  ", interpreter({})},
      {"python -V", interpreter({"-V"})},
      {"python3 --version", interpreter({"--version"})},
      {"pytest -q", interpreter({"test", "-q"})},
      {"python -m pip install x", package({"pip", "install", "x"})},
      {"python pip list", package({"pip", "list"})},
      {"python x.py > out", std::nullopt},
      {"pip install x | tee log", std::nullopt},
      {"pip install x", package({"pip", "install", "x"})},
      {"pip", package({"pip"})},
      {"uv pip install requests", package({"pip", "install", "requests"})},
      {"uv pip install 'x'", std::nullopt},
      {"uv run python -c \"print(1)\"", interpreter({"-c", "print(1)"})},
      // The code is rebuilt from words: runs of blanks become one.
      {"uv run python -c \"a  =  1\"", interpreter({"-c", "a = 1"})},
      {"uv run python -c 'print(1)'", std::nullopt},
      {"uv run x.py; rm -rf /", std::nullopt},
      {"uv run a; python -c \"print(1)\"", std::nullopt},
      {"uv run python -c \"x\" \"y\"", std::nullopt},
      {"uv run main.py", interpreter({"main.py"})},
      {"uv sync", std::nullopt},
      {"ls -la", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(detect_python_command_intent(true, "ignored", {c.line})), describe(c.want)) << c.line;
  }
  EXPECT_FALSE(detect_python_command_intent(true, std::nullopt, {}));
}

TEST(PythonIntent, SimpleCommandScreen) {
  struct Case {
    std::string line;  // split at blanks
    bool want;
  };
  const Case cases[] = {
      {"FOO=1 env -i python3 x.py", true},
      {"sudo -u root pip install x", false},
      {"uv --project p run x", true},
      {"uv tool install ruff", false},
      {"nohup time /usr/bin/PYTHON3.EXE x", true},
      {"command env A=1 B_2=x pip3 list", true},
      {"1A=2 python", false},
      {"uv --python 3.12 -q x.py", true},
      {"uv --python=3.12 pip list", true},
      {"uv -- -c", true},
      {"uv --directory d sync", false},
      {"uv", false},
      {"env -i", false},
      {"", false},
      {"C:\\Python\\python.exe -V", true},
      {"pythonista x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_simple_command_invokes_python(white_space_words(c.line)), c.want) << c.line;
  }
}

TEST(PythonIntent, TerminalTokens) {
  auto words = [](std::string_view line) {
    std::string out;
    for (const auto& t : tokenize_terminal_command(line)) out += t.is_separator() ? "|" : "<" + t.word + ">";
    return out;
  };
  EXPECT_EQ(words("echo \"a; python\" b"), "<echo><a; python><b>");
  EXPECT_EQ(words("a && b || c | d & e"), "<a>|<b>|<c>|<d>|<e>");
  EXPECT_EQ(words("a;b\n(c)"), "<a>|<b>||<c>|");
  EXPECT_EQ(words("x'' '' y"), "<x><y>");
  EXPECT_EQ(words("pre'a b'\"c'\"post"), "<prea bc'post>");
  EXPECT_EQ(words("echo 'open; python"), "<echo><open; python>");
  EXPECT_EQ(words("a\t\rb $X `y` <in >out\\"), "<a><b><$X><`y`><<in><>out\\>");

  struct Case {
    std::string line;
    bool python;
  };
  const Case cases[] = {
      {"echo x && python3 y.py", true},
      {"echo \"a; python\"", false},
      {"ls | (cd d; pip list)", true},
      {"git status", false},
      {"pytest -q", true},          // an interpreter intent by the whole-line rule
      {"echo x > python", false},
      {"A=1 sudo -E uv run x.py", true},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_command_invokes_python(c.line), c.python) << c.line;
}

TEST(PythonIntent, ScreeningIsLinearOnALongLine) {
  // A 100 KB line of words and separators is screened without blowing up
  // (the benchmark measures the time; this keeps the path exercised).
  std::string line;
  while (line.size() < 100 * 1024) line += "echo 'a b' && ls -la | grep x; ";
  EXPECT_FALSE(terminal_command_invokes_python(line));
  EXPECT_TRUE(terminal_command_invokes_python(line + "python3 y.py"));
}

TEST(PythonTarget, VenvInterpreterRequired) {
  vantorel::testing::TempDir dir;
  put_file(dir.path() / ".venv" / "pyvenv.cfg", "home = /usr/bin\n");
  put_file(dir.path() / "tools" / "python", "");
  const std::string refusal(kVenvInterpreterRequiredMessage);
  struct Case {
    std::string program;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"tools/python", refusal},
      {".venv/bin/python", std::nullopt},
      {"  .venv/bin/PYTHON3.EXE ", std::nullopt},
      {(dir.path() / ".venv" / "bin" / "python3").string(), std::nullopt},
      {"python3", std::nullopt},
      {"python", std::nullopt},
      {"/opt/tools/ruff", std::nullopt},
      {"/usr/bin/python3", refusal},
      {"/usr/bin/python3.11", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(validate_python_process_target(c.program, dir.path(), base::default_file_system()), c.want) << c.program;
}

TEST(PythonTarget, SitePackagesBeforePythonPath) {
  vantorel::testing::TempDir dir;
  const auto venv = dir.path() / "venv";
  std::filesystem::create_directories(venv / "lib" / "python3.12" / "site-packages");
  std::filesystem::create_directories(venv / "lib" / "other");
  const std::string sp = (venv / "lib" / "python3.12" / "site-packages").string();

  auto& files = base::default_file_system();
  const base::Environment none;
  EnvList env{{"A", "1"}, {"PYTHONPATH", "/a:/b"}, {"PYTHONPATH", "/ignored"}};
  add_venv_site_packages_to_pythonpath(env, venv, files, none);
  EXPECT_EQ(env, (EnvList{{"A", "1"}, {"PYTHONPATH", sp + ":/a:/b"}, {"PYTHONPATH", "/ignored"}}));

  {
    // Without an entry in the list the runtime's own PYTHONPATH follows.
    const base::Environment own({{"PYTHONPATH", "/own"}});
    EnvList fresh{{"A", "1"}};
    add_venv_site_packages_to_pythonpath(fresh, venv, files, own);
    EXPECT_EQ(fresh, (EnvList{{"A", "1"}, {"PYTHONPATH", sp + ":/own"}}));
  }
  {
    EnvList fresh;
    add_venv_site_packages_to_pythonpath(fresh, venv, files, none);
    EXPECT_EQ(fresh, (EnvList{{"PYTHONPATH", sp}}));
  }

  // Left alone: no venv, a venv without lib, a path that cannot be joined.
  const EnvList before{{"PYTHONPATH", "/a"}};
  for (const auto& v : {std::optional<std::filesystem::path>(), std::optional(dir.path() / "missing")}) {
    EnvList same = before;
    add_venv_site_packages_to_pythonpath(same, v, files, none);
    EXPECT_EQ(same, before);
  }
  // A site-packages whose path holds the separator is left out, the rest
  // kept; any other character is taken whole.
  for (const std::string name : {"v:x", ":", "new\nline", "k=v", "-lead", "with space"}) {
    const auto hostile = dir.path() / name;
    const auto site = hostile / "lib" / "python3" / "site-packages";
    std::filesystem::create_directories(site);
    EnvList same = before;
    add_venv_site_packages_to_pythonpath(same, hostile, files, none);
    const bool holds_separator = name.find(':') != std::string::npos;
    EXPECT_EQ(same, (EnvList{{"PYTHONPATH", holds_separator ? "/a" : site.string() + ":/a"}})) << name;
  }
}

TEST(PythonTarget, UvRunWithSkillProject) {
  vantorel::testing::TempDir dir;
  put_file(dir.path() / "skills" / "foo" / "SKILL.md", "---\nname: foo\n---\n");
  put_file(dir.path() / "skills" / "foo" / "pyproject.toml", "[project]\nname = \"foo\"\n");
  put_file(dir.path() / "skills" / "bar" / "SKILL.md", "");
  std::filesystem::create_directories(dir.path() / "skills" / "baz" / "SKILL.md");
  put_file(dir.path() / "skills" / "baz" / "pyproject.toml", "");
  const std::string abs = (dir.path() / "skills" / "foo").string();
  struct Case {
    std::string program;
    Args args;
    bool want;
  };
  const Case cases[] = {
      {"uv", {"run", "--project", "skills/foo", "python", "x.py"}, true},
      {"uv", {"run", "--project=skills/foo", "x.py"}, true},
      {"/usr/local/bin/UV", {"run", "-q", "--project", abs, "x.py"}, true},
      {"uv", {"run", "--", "--project", "skills/foo", "x.py"}, false},
      {"uv", {"run", "x.py", "--project"}, false},
      {"uv", {"run", "--project", "skills/bar", "x.py"}, false},
      {"uv", {"run", "--project", "skills/baz", "x.py"}, false},
      {"uv", {"sync", "--project", "skills/foo"}, false},
      {"uvx", {"run", "--project", "skills/foo"}, false},
      {"uv", {"run"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_uv_run_with_skill_project(dir.path(), c.program, c.args), c.want) << c.program << " " << c.args[0];
  }
}

TEST(PythonIntent, WhiteSpaceWords) {
  EXPECT_EQ(white_space_words("  a\tb\u00a0c\u3000d \n"), (Args{"a", "b", "c", "d"}));
  EXPECT_EQ(white_space_words(""), Args{});
  EXPECT_EQ(white_space_words("x\xff y"), (Args{"x\xff", "y"}));
}

}  // namespace
}  // namespace vantorel::tools::run_process
