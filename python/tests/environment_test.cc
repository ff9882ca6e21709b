/*
 * Checks how the directory that hosts a Python runtime is chosen, judged and prepared, and which
 * environment lists its runs then get. The tests before the fixtures mostly build small trees in
 * temporary directories and compare a decision with a table of cases. The fixture tests call
 * ensure_python_environment on one directory, then compare the files it left and the context it
 * returned with the uv calls that were logged. EnsureTest logs through a stub uv program, while
 * EnsureSteps puts a scripted uv and a fault-injecting file system in its place. A uv log grows
 * over a whole test, so a preparation with nothing to do shows as an unchanged count.
 */
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "python/environment.h"
#include "python/preparation.h"
#include "python/uv_cache.h"
#include "python/index_policy.h"
#include "python/tests/test_util.h"
#include "testing/faulty_fs.h"
#include "testing/machine.h"
#include "testing/proc.h"
#include "testing/temp_dir.h"

namespace vantorel::python {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using vantorel::testing::TempDir;
using vantorel::testing::TempHome;

// The functions under test answer with resolved paths, and a temporary directory may itself lie
// behind a symbolic link, so expected values are resolved too. fs::canonical throws on a path that
// does not exist, so the directory has to be made first.
fs::path canon(const fs::path& path) { return fs::canonical(path); }

TEST(NeedsRecreate, JudgesByTheVersionLinesOfPyvenvCfg) {
  TempDir dir;
  base::PosixFileSystem real;
  // A version line beats version_info even when it comes second: with 3.12.4 in version_info and
  // 3.12.5 in version, expecting 3.12.5 keeps the venv and expecting 3.12.4 recreates it.
  struct Case {
    const char* name;
    const char* cfg;  // nullptr: no pyvenv.cfg
    const char* expected;
    bool recreate;
  } cases[] = {
      {"version after version_info decides", "version_info = 3.12.4\nversion = 3.12.5\n", "3.12.5", false},
      {"version after version_info decides (old expected)", "version_info = 3.12.4\nversion = 3.12.5\n", "3.12.4",
       true},
      {"version_info alone", "home = /usr\nversion_info = 3.12.4\n", "3.12.4", false},
      {"neither", "home = /usr/bin\n", "3.12.4", true},
      {"leading v and blanks", "version=v3.12.4 \n", "3.12.4", false},
      {"no normalisation", "version = 3.12\n", "3.12.4", true},
      {"no pyvenv.cfg", nullptr, "3.12.4", true},
  };
  // Cases get directories numbered from 0, and a check after the loop goes back to directory 4,
  // the one with the leading v. A case inserted before that one would change what the later check
  // reads.
  int n = 0;
  for (const auto& c : cases) {
    fs::path venv = dir.path() / std::to_string(n++) / ".venv";
    // With an interpreter file present in each case, the configuration text alone decides the
    // answer.
    write_file(venv / "bin" / "python", "");
    if (c.cfg) write_file(venv / "pyvenv.cfg", c.cfg);
    auto result = needs_recreate(real, venv, c.expected);
    // The result can also hold an error, so it is checked before it is dereferenced. A missing or
    // unusable configuration is still an answer, namely true.
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, c.recreate) << c.name;
  }
  // A venv that is not there at all counts as one to recreate, not as an error.
  EXPECT_EQ(needs_recreate(real, dir.path() / "missing", "3.12.4"), true);
  // The version matches here, so the missing bin/python is what makes the answer true.
  write_file(dir.path() / "nobin" / "pyvenv.cfg", "version = 3.12.4\n");
  EXPECT_EQ(needs_recreate(real, dir.path() / "nobin", "3.12.4"), true);
  EXPECT_EQ(normalize_version("v3.12.4 "), "3.12.4");
  // Directory 4 holds "version=v3.12.4 ", and the expected text is normalised from the same
  // spelling. Both sides come down to 3.12.4, so the venv stays.
  EXPECT_EQ(needs_recreate(real, dir.path() / "4" / ".venv", normalize_version("v3.12.4 ")), false);
}

TEST(RuntimeHostDir, SessionScratchAncestorAndScopes) {
  TempDir dir;
  base::PosixFileSystem real;
  fs::create_directories(dir.path() / "scratch" / "s1" / "work" / "deep");
  fs::create_directories(dir.path() / "other" / "x");
  fs::create_directories(dir.path() / "ws");
  // The expected answer is the folder directly below scratch, however deep the question starts.
  const fs::path s1 = canon(dir.path() / "scratch" / "s1");

  struct Case {
    // The scratch folder itself is no session, and neither is a path that does not exist, even
    // when it would lie inside s1.
    fs::path path;
    std::optional<fs::path> expected;
  } cases[] = {
      {dir.path() / "scratch" / "s1" / "work" / "deep", s1},
      {dir.path() / "scratch" / "s1", s1},
      {dir.path() / "other" / "x", std::nullopt},
      {dir.path() / "scratch", std::nullopt},
      {dir.path() / "scratch" / "s1" / "missing", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_session_scratch_dir(real, base::Environment::empty(), c.path), c.expected) << c.path;

  // The two directories are kept apart on purpose: cwd lies outside any scratch area and
  // runtime_cwd lies inside s1, so the answer shows which of them was used.
  const fs::path cwd = dir.path() / "other" / "x";
  const fs::path runtime_cwd = dir.path() / "scratch" / "s1" / "work";
  // Workspace scope takes the workspace as given, although it has no .venv yet.
  EXPECT_EQ(resolve_runtime_host_dir(real, base::Environment::empty(), cwd, dir.path() / "ws", runtime_cwd,
                                     PythonRuntimeScope::Workspace),
            canon(dir.path() / "ws"));
  // Without a workspace this scope gives nothing. It does not fall back to the session that
  // runtime_cwd would lead to.
  EXPECT_EQ(resolve_runtime_host_dir(real, base::Environment::empty(), cwd, std::nullopt, runtime_cwd,
                                     PythonRuntimeScope::Workspace),
            std::nullopt);
  // SessionScratch passes over the workspace even though one is given.
  EXPECT_EQ(resolve_runtime_host_dir(real, base::Environment::empty(), cwd, dir.path() / "ws", runtime_cwd,
                                     PythonRuntimeScope::SessionScratch),
            s1);
  // The roles are swapped: runtime_cwd now leads to no session, and the one that cwd lies in is
  // still found.
  EXPECT_EQ(resolve_runtime_host_dir(real, base::Environment::empty(), runtime_cwd, std::nullopt, dir.path() / "other",
                                     PythonRuntimeScope::SessionScratch),
            s1);
  // Auto: the workspace only once it is prepared, its .venv there.
  EXPECT_EQ(resolve_runtime_host_dir(real, base::Environment::empty(), cwd, dir.path() / "ws", runtime_cwd,
                                     PythonRuntimeScope::Auto),
            s1);
  // The same Auto question is asked before and after this step. Only the prepared environment
  // changes the answer from s1 to the workspace, so the order of the two checks matters.
  fake_prepared_workspace(dir.path() / "ws", "3.12.4");
  EXPECT_EQ(resolve_runtime_host_dir(real, base::Environment::empty(), cwd, dir.path() / "ws", runtime_cwd,
                                     PythonRuntimeScope::Auto),
            canon(dir.path() / "ws"));
}

// A folder named scratch is a session's only outside every other project;
// in the runtime's data directory it is a session's whatever lies above.
TEST(RuntimeHostDir, AScratchFolderInsideAnotherProjectIsThatProjects) {
  TempHome home;
  TempDir dir;
  base::PosixFileSystem real;
  fs::create_directories(home.path() / ".git");  // a home kept in git
  fs::create_directories(home.user_dir() / "scratch" / "s1" / "work");
  // This folder has the home's .git above it and lies outside the data directory, so it serves as
  // the counterpart to the session made in the line before.
  fs::create_directories(home.path() / "notes" / "scratch" / "s1");
  struct Case {
    const char* name;
    const char* mark;  // created in the project's root; nullptr: none
    bool is_dir;
    bool session;
  } cases[] = {
      {"no mark", nullptr, false, true},
      {"another project's pyproject.toml", "pyproject.toml", false, false},
      {"setup.py alone", "setup.py", false, false},
      {"setup.cfg alone", "setup.cfg", false, false},
      {"a .venv", ".venv", true, false},
      {"a git work tree", ".git", true, false},
      {"a linked git work tree (.git file)", ".git", false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A root of its own for each case keeps one case's mark from being seen by the next.
    const fs::path project = dir.path() / std::to_string(n++);
    fs::create_directories(project / "scratch" / "exp1" / "deep");
    if (c.mark && c.is_dir) fs::create_directories(project / c.mark);
    // Every file mark gets the same text, setup.py and .git included, so these cases tell the
    // marks apart by file name and not by fitting content.
    if (c.mark && !c.is_dir) write_file(project / c.mark, "[project]\nname = \"myapp\"\n");
    const std::optional<fs::path> expected =
        c.session ? std::optional<fs::path>(canon(project / "scratch" / "exp1")) : std::nullopt;
    // The question starts one level below exp1, so a right answer also shows the climb back to the
    // folder directly below scratch.
    EXPECT_EQ(normalize_session_scratch_dir(real, home.env(), project / "scratch" / "exp1" / "deep"), expected)
        << c.name;
    // With neither a workspace nor a runtime directory given, Auto has only cwd to go by and must
    // agree with the check above.
    EXPECT_EQ(resolve_runtime_host_dir(real, home.env(), project / "scratch" / "exp1", std::nullopt, std::nullopt,
                                       PythonRuntimeScope::Auto),
              expected)
        << c.name;
  }
  // The runtime's own project and .venv above are no other project's marks.
  const fs::path ws = dir.path() / "ws";
  fs::create_directories(ws / "scratch" / "s1");
  // This puts a pyproject.toml and a .venv above the session, the same kinds of mark that took the
  // session away in the table. They are harmless here because the project is the runtime's own.
  fake_prepared_workspace(ws, "3.12.4");
  EXPECT_EQ(normalize_session_scratch_dir(real, home.env(), ws / "scratch" / "s1"), canon(ws / "scratch" / "s1"));

  // The home's .git lies above both of the last two paths. The one in the data directory stays a
  // session, the one under notes does not.
  EXPECT_EQ(normalize_session_scratch_dir(real, home.env(), home.user_dir() / "scratch" / "s1" / "work"),
            canon(home.user_dir() / "scratch" / "s1"));
  EXPECT_EQ(normalize_session_scratch_dir(real, home.env(), home.path() / "notes" / "scratch" / "s1"), std::nullopt);
}

// A .venv alone does not make a prepared workspace: a user's own project
// keeps its own environment, which the runtime neither uses nor changes.
TEST(RuntimeHostDir, OnlyTheRuntimesOwnProjectIsAPreparedWorkspace) {
  TempHome home;
  base::PosixFileSystem real;
  const fs::path root = home.path() / "projects";
  // The project name counts only inside the [project] table, in either kind of quotes, and it
  // needs the .venv beside it. Each case that is not prepared breaks one of these conditions.
  struct Case {
    const char* name;
    std::optional<std::string> pyproject;  // none: no pyproject.toml
    bool venv;
    bool prepared;
  } cases[] = {
      {"prepared here", std::string(kPyprojectText), true, true},
      {"prepared, name in single quotes", "[project]\nname = 'vantorel-ws-runtime'\n", true, true},
      {"a user's project with its own .venv", "[project]\nname = \"shop\"\ndependencies = [\"qapkg==1.0\"]\n", true,
       false},
      {"the name outside [project]", "[tool.x]\nname = \"vantorel-ws-runtime\"\n", true, false},
      {"a .venv and no pyproject.toml", std::nullopt, true, false},
      {"ours without its .venv yet", std::string(kPyprojectText), false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path dir = root / std::to_string(n++);
    // The subdirectory lets the enclosing search start below the project, so it has to climb to
    // find it.
    fs::create_directories(dir / "src");
    if (c.pyproject) write_file(dir / "pyproject.toml", *c.pyproject);
    if (c.venv) fake_venv(dir / ".venv", "3.12.4");
    const std::optional<fs::path> expected = c.prepared ? std::optional<fs::path>(canon(dir)) : std::nullopt;
    // Three ways of asking must agree: directly at the directory, upwards from src, and through
    // Auto with the directory as workspace. If they differed, a run could use an environment that
    // another check had ruled out.
    EXPECT_EQ(workspace_existing_venv(real, dir), expected) << c.name;
    EXPECT_EQ(enclosing_prepared_workspace(real, home.env(), dir / "src"), expected) << c.name;
    EXPECT_EQ(resolve_runtime_host_dir(real, home.env(), dir, dir, std::nullopt, PythonRuntimeScope::Auto), expected)
        << c.name;
  }
}

TEST(RuntimeHostDir, TheEnclosingPreparedWorkspaceOfARunsDirectory) {
  TempHome home;
  base::PosixFileSystem real;
  const fs::path ws = home.path() / "projects" / "ws";
  fs::create_directories(ws / "src" / "deep");
  fs::create_directories(ws / "scratch" / "s1" / "work");
  fs::create_directories(home.path() / "projects" / "bare");
  fs::create_directories(home.path() / "elsewhere");
  // The session under ws/scratch gets no answer in the table below although this prepared
  // workspace encloses it: a scratch area is not served by the project around it.
  fake_prepared_workspace(ws, "3.12.4");
  // A .venv in the home directory belongs to no project.
  fake_prepared_workspace(home.path(), "3.12.4");
  // A .venv without its interpreter is no prepared environment.
  fs::create_directories(home.path() / "projects" / "bare" / ".venv");

  // The home directory has been prepared like a workspace, so "bare" and "elsewhere" would find it
  // if the climb did not leave it out. The entry with ".." shows that the path is resolved before
  // the climb.
  struct Case {
    fs::path cwd;
    std::optional<fs::path> expected;
  } cases[] = {
      {ws, canon(ws)},
      {ws / "src" / "deep", canon(ws)},
      {ws / "src" / ".." / "src", canon(ws)},
      {ws / "scratch" / "s1" / "work", std::nullopt},
      {home.path() / "projects" / "bare", std::nullopt},
      {home.path() / "elsewhere", std::nullopt},
      {home.path(), std::nullopt},
      {ws / "missing", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(enclosing_prepared_workspace(real, home.env(), c.cwd), c.expected) << c.cwd;
}

TEST(IsVenvPythonPath, InterpreterNamesBesideAPyvenvCfg) {
  TempDir dir;
  base::PosixFileSystem real;
  // Only the configuration file is written, no interpreter. The answers below therefore come from
  // the name and from the pyvenv.cfg one level above bin, not from the program being there.
  write_file(dir.path() / "env" / "pyvenv.cfg", "version = 3.12.4\n");
  const fs::path bin = dir.path() / "env" / "bin";
  // Upper case and an .exe ending are both accepted.
  EXPECT_TRUE(is_venv_python_path(real, (bin / "PYTHON3.EXE").string(), "/"));
  // Blanks around the path are dropped before it is judged.
  EXPECT_TRUE(is_venv_python_path(real, "  " + (bin / "python").string() + " ", "/"));
  // A relative path is taken from the directory in the last argument. The absolute paths in the
  // other checks do not depend on it.
  EXPECT_TRUE(is_venv_python_path(real, "env/bin/python3", dir.path()));
  // A name with a minor version is not accepted, although the same pyvenv.cfg is in place.
  EXPECT_FALSE(is_venv_python_path(real, (bin / "python3.11").string(), "/"));
  // The name fits, but no pyvenv.cfg lies in the directory above this bin.
  EXPECT_FALSE(is_venv_python_path(real, (dir.path() / "bin" / "python").string(), "/"));
}

TEST(EnvironmentLists, PathOrderAndVariables) {
  TempHome home;
  // A fixed PATH and HOME make the whole expected list known, whatever machine the test runs on.
  base::Environment env({{"PATH", "/usr/bin:/bin"}, {"HOME", home.path().string()}});
  const fs::path tools_bin = home.user_dir() / "python-tools" / "bin";

  // Without a venv or a cache directory the list holds PATH alone. The runtime's tools come before
  // the application's directory, and the inherited entries stay last.
  auto plain = build_environment(std::nullopt, fs::path("/opt/app/bin"), std::nullopt, env);
  EXPECT_EQ(plain, (EnvList{{"PATH", tools_bin.string() + ":/opt/app/bin:/usr/bin:/bin"}}));

  // The venv's bin goes in front of everything else, so its python is found before any other.
  auto full = build_environment(fs::path("/w/.venv"), fs::path("/opt/app/bin"), fs::path("/c"), env);
  EXPECT_EQ(full, (EnvList{{"PATH", "/w/.venv/bin:" + tools_bin.string() + ":/opt/app/bin:/usr/bin:/bin"},
                           {"VIRTUAL_ENV", "/w/.venv"},
                           {"UV_CACHE_DIR", "/c"}}));

  // No application directory is given, so its entry is missing from PATH. The cache falls back to
  // uv-cache in the data directory because the environment does not name one.
  auto managed = managed_python_environment("/w", "/w/.venv", std::nullopt, false, env);
  EXPECT_EQ(managed, (EnvList{{"PATH", "/w/.venv/bin:" + tools_bin.string() + ":/usr/bin:/bin"},
                              {"VIRTUAL_ENV", "/w/.venv"},
                              {"UV_CACHE_DIR", (home.user_dir() / "uv-cache").string()},
                              {"VANTOREL_PYTHON_RUNTIME_ROOT", "/w"},
                              {"VANTOREL_PYTHON_RUNTIME_MODE", "session-scratch"}}));
  // The flag switches the mode from session-scratch to workspace. The check reads the last entry,
  // so it relies on the mode staying at the end of the list.
  EXPECT_EQ(managed_python_environment("/w", "/w/.venv", std::nullopt, true, env).back().second, "workspace");

  // A cache directory already set in the environment wins over the one in the data directory.
  env = env.with("UV_CACHE_DIR", "/elsewhere/cache");
  EXPECT_EQ(managed_uv_cache_dir("/w", env), fs::path("/elsewhere/cache"));
  // A directory holding the separator is left out; the rest still serves.
  EXPECT_EQ(build_environment(std::nullopt, fs::path("/a:b"), std::nullopt, env),
            (EnvList{{"PATH", tools_bin.string() + ":/usr/bin:/bin"}}));
}

// The directory names that could change what a path list or an argument
// built from a directory means.
const std::vector<std::string> kHostileNames = {"a:b", "new\nline", "k=v", "-lead", "with space", ":"};

// A runtime directory whose path holds each hostile name prepares with every
// uv argument naming it whole, a PATH that keeps the venv (unless the name
// holds the separator, then left out) and the inherited entries, and the
// programs the code starts are found on it.
TEST(EnvironmentLists, HostileDirectoryNamesKeepEveryListAndArgumentWhole) {
  for (const auto& name : kHostileNames) {
    SCOPED_TRACE(name);
    TempDir tmp;
    TempHome home;
    fs::create_directories(tmp.path() / name / "ws");
    // The hostile name is a parent of the runtime directory, so it ends up in the middle of every
    // path built from it. The resolved path is absolute, so even "-lead" cannot make an argument
    // begin with a dash.
    const fs::path dir = canon(tmp.path() / name / "ws");
    const base::Environment own = runtime_env(home.path(), {{"STUB_UV_LOG", (tmp.path() / "uv.jsonl").string()}});
    const auto machine = vantorel::testing::machine_with({.env = &own});
    auto context = ensure_python_environment(machine, dir, base_python(), runtimes(), std::nullopt, false);
    ASSERT_TRUE(context.has_value()) << context.error();

    auto calls = read_log(tmp.path() / "uv.jsonl");
    // One call for the lock and one for the venv. A failed assertion here also keeps the indexing
    // below from reaching past the end of the log.
    ASSERT_EQ(calls.size(), 2u);
    // argv[2] is the value after --directory, which carries a trailing slash. In the venv call the
    // path is argv[1] and has none.
    EXPECT_EQ(calls[0]["argv"][2], dir.string() + "/");
    EXPECT_EQ(calls[1]["argv"][1], (dir / ".venv").string());
    EXPECT_EQ(calls[1]["env"]["UV_CACHE_DIR"], (home.user_dir() / "uv-cache").string());

    const std::string inherited(own.get_or_empty("PATH"));
    const std::string& path = context->env[0].second;
    ASSERT_EQ(context->env[0].first, "PATH");
    EXPECT_TRUE(path.ends_with(":" + inherited)) << path;
    // Two truth values are compared: the venv leads PATH exactly when the name has no colon. For
    // "a:b" and ":" both sides are false, for "k=v" both are true.
    EXPECT_EQ(path.starts_with((dir / ".venv" / "bin").string() + ":"), name.find(':') == std::string::npos) << path;

    // The shell and the interpreter's own children find their programs.
    for (const auto& [program, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"/bin/sh", {"-c", "ls >/dev/null && python3 -c pass"}},
             {context->program, {"-c", "import subprocess; subprocess.run(['ls'], check=True, stdout=-3)"}}}) {
      // Comparing strings would not show that the list works, so real programs are started with
      // it. Each one has to find another program through PATH, and a non-zero exit code means that
      // one was not found or failed.
      base::ProcessSpec spec;
      spec.program = program;
      spec.args = args;
      spec.cwd = dir;
      for (const auto& [key, value] : context->env) spec.env[key] = value;
      auto ran = machine.processes.run(spec, {});
      ASSERT_TRUE(ran.has_value()) << ran.error().message;
      EXPECT_EQ(ran->exit_code, 0) << program << ": " << ran->stderr_bytes;
    }
  }
}

// A runtime directory with the stub uv logging to a file, HOME in a
// temporary directory and UV_CACHE_DIR unset.
class EnsureTest : public ::testing::Test {
 protected:
  // The members are initialised before this body runs. The directory is created first because
  // resolving a missing path would throw.
  EnsureTest() {
    fs::create_directories(tmp_.path() / "ws");
    ws_ = canon(tmp_.path() / "ws");
  }

  // Passing with_uv as false leaves uv out of the runtimes. A given created records what this one
  // preparation made, which some tests use to undo it.
  std::expected<PythonExecutionContext, std::string> ensure(const fs::path& dir, bool with_uv = true,
                                                            CreatedFiles* created = nullptr) {
    return ensure_python_environment(machine(), dir, base_python(), runtimes(with_uv), fs::path("/opt/app/bin"), false,
                                     created, uv_timeout_);
  }
  // The file is read from the start at each call, so the result covers every run since the test
  // began.
  std::vector<base::Json> log() const { return read_log(tmp_.path() / "uv-log.jsonl"); }

  // Declaration order matters: own_ is built from the paths of home_ and tmp_, so both have to be
  // declared before it.
  TempDir tmp_;
  TempHome home_;
  fs::path ws_;
  // The runtime's environment the preparation reads and its uv runs see.
  base::Environment own_ = runtime_env(home_.path(), {{"STUB_UV_LOG", (tmp_.path() / "uv-log.jsonl").string()}});
  // Holds the address of own_, not a copy. Assigning a changed environment to own_ is therefore
  // enough for the next machine() to carry it.
  vantorel::testing::MachineParts parts_{.env = &own_};
  std::chrono::milliseconds uv_timeout_ = kUvTimeout;
  // Built anew at each call, so changes a test makes to parts_ take effect from its next
  // preparation on.
  base::Machine machine() const { return vantorel::testing::machine_with(parts_); }
};

// The steps of a preparation, with the scripted uv over the faulty file
// system: the same calls are logged as the stub logs them, and no
// interpreter starts.
class EnsureSteps : public EnsureTest {
 protected:
  // Only the two pointers are exchanged. The environment, the directories and ensure() stay those
  // of the base fixture.
  EnsureSteps() {
    parts_.fs = &files_;
    parts_.processes = &uv_;
  }
  // Hides the base version, which would read the stub's file. The function is not virtual, so
  // tests get this one because their fixture derives from EnsureSteps.
  std::vector<base::Json> log() const { return uv_.log(); }

  // Declared before uv_, which takes it in its initialiser.
  vantorel::testing::FaultyFileSystem files_;
  ScriptedUv uv_{files_, normalize_version(base_python().version)};
};

// A session directory in the runtime's data directory under a home kept in
// git is the runtime's: it gets its own .vantorel/.gitignore, and the
// home's git exclude file stays as it was.
TEST_F(EnsureTest, AScratchDirectoryUnderAHomeKeptInGitLeavesTheHomesExcludeAlone) {
  write_file(home_.path() / ".git" / "info" / "exclude", "# mine\n");
  fs::create_directories(home_.user_dir() / "scratch" / "s1");
  const fs::path s1 = canon(home_.user_dir() / "scratch" / "s1");
  // A precondition for the rest: if the directory did not count as a session, an untouched exclude
  // file would prove nothing about sessions.
  ASSERT_EQ(normalize_session_scratch_dir(base::default_file_system(), own_, s1), s1);
  auto context = ensure(s1);
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(read_file(home_.path() / ".git" / "info" / "exclude"), "# mine\n");
  // The pattern ignores everything in the state directory except the .gitignore file itself.
  EXPECT_EQ(read_file(s1 / ".vantorel" / ".gitignore"), "*\n!.gitignore\n");
}

// A host's scratch area outside the data directory stays the runtime's once
// a preparation made it so, whatever is made inside it later (the agent's
// own git init, a pyproject.toml it writes); a mark above it still takes it
// away, as it does from an area never prepared.
TEST_F(EnsureTest, MarksMadeInsideAPreparedScratchAreaLeaveItTheRuntimes) {
  base::PosixFileSystem real;
  fs::create_directories(tmp_.path() / "host" / "scratch" / "s1");
  fs::create_directories(tmp_.path() / "host" / "scratch" / "s2");
  const fs::path s1 = canon(tmp_.path() / "host" / "scratch" / "s1");
  const fs::path s2 = canon(tmp_.path() / "host" / "scratch" / "s2");
  // Before any mark exists, a plain scratch area outside the data directory already counts as a
  // session. Only the preparation that follows sets s1 apart from s2.
  ASSERT_EQ(normalize_session_scratch_dir(real, own_, s1), s1);
  auto context = ensure(s1);
  ASSERT_TRUE(context.has_value()) << context.error();

  // The marks pile up, since nothing removes them between rounds. By the third round s1 holds a
  // .git directory, the agent's pyproject.toml and a setup.py.
  const std::pair<const char*, std::function<void(const fs::path&)>> marks[] = {
      {"git init", [](const fs::path& dir) { fs::create_directories(dir / ".git" / "info"); }},
      {"its own pyproject.toml",
       [](const fs::path& dir) { write_file(dir / "pyproject.toml", "[project]\nname = \"mine\"\n"); }},
      {"a setup.py", [](const fs::path& dir) { write_file(dir / "setup.py", ""); }},
  };
  for (const auto& [name, mark] : marks) {
    SCOPED_TRACE(name);
    mark(s1);
    mark(s2);
    EXPECT_EQ(normalize_session_scratch_dir(real, own_, s1), s1);
    EXPECT_TRUE(runtime_owns_package_environment(real, own_, PythonPackageCommandKind::Install, s1, std::nullopt, s1));
    // Prepared again (a new server's first run), with its environment gone
    // too: the agent's files stay as they are, its project is neither
    // locked nor refused, and only the environment is made again.
    const std::string agents = is_managed_runtime_project(real, s1) ? "" : read_file(s1 / "pyproject.toml");
    fs::remove_all(s1 / ".venv");
    // The log also holds the calls of earlier rounds, so only the entries from this position on
    // belong to the preparation below.
    const std::size_t before = log().size();
    auto again = ensure(s1);
    ASSERT_TRUE(again.has_value()) << again.error();
    const auto calls = log();
    std::string commands;
    for (std::size_t i = before; i < calls.size(); ++i) commands += calls[i]["argv"][0].get<std::string>() + " ";
    // In the git round pyproject.toml is still the managed one, and the missing venv brings back
    // both steps, giving "lock venv ". Once the agent has written its own file, in the second and
    // third rounds, only "venv " is left.
    EXPECT_EQ(commands, agents.empty() ? "lock venv " : "venv ");
    if (!agents.empty()) {
      EXPECT_EQ(read_file(s1 / "pyproject.toml"), agents);
    }
    // Never prepared: the mark makes it another project's.
    EXPECT_EQ(normalize_session_scratch_dir(real, own_, s2), std::nullopt);
  }
  // This mark lies above the area instead of inside it, and having been prepared does not outweigh
  // it.
  fs::create_directories(tmp_.path() / "host" / ".git");
  EXPECT_EQ(normalize_session_scratch_dir(real, own_, s1), std::nullopt);
  EXPECT_FALSE(runtime_owns_package_environment(real, own_, PythonPackageCommandKind::Install, s1, std::nullopt, s1));
}

TEST_F(EnsureTest, FreshDirectoryGetsItsFilesLockAndVenvThenNothingIsRunAgain) {
  auto context = ensure(ws_);
  ASSERT_TRUE(context.has_value()) << context.error();
  const std::string base = base_python().path;
  const std::string cache = (home_.user_dir() / "uv-cache").string();

  auto calls = log();
  ASSERT_EQ(calls.size(), 2u);
  // The whole argument list is compared, order included, so an added, dropped or moved option
  // fails the test.
  EXPECT_EQ(calls[0]["argv"], base::Json::array({"lock", "--directory", ws_.string() + "/", "--python", base,
                                                 "--offline", "--no-python-downloads"}));
  EXPECT_EQ(calls[1]["argv"], base::Json::array({"venv", (ws_ / ".venv").string(), "--python", base, "--allow-existing",
                                                 "--offline", "--no-python-downloads"}));
  for (const auto& call : calls) EXPECT_EQ(call["env"]["UV_CACHE_DIR"], cache);
  EXPECT_TRUE(fs::is_directory(cache));

  EXPECT_EQ(read_file(ws_ / "pyproject.toml"),
            "[project]\nname = \"vantorel-ws-runtime\"\nversion = \"1.0.0\"\nrequires-python = \">3.10\"\n"
            "dependencies = []\n");
  EXPECT_EQ(read_file(ws_ / ".python-version"), normalize_version(base_python().version) + "\n");
  EXPECT_EQ(read_file(ws_ / ".vantorel" / ".gitignore"), "*\n!.gitignore\n");
  EXPECT_TRUE(fs::exists(ws_ / "uv.lock"));

  EXPECT_EQ(context->program, (ws_ / ".venv" / "bin" / "python").string());
  // The venv path has no trailing slash, while the runtime root among the variables below does.
  // The comparisons are on text, so the difference counts.
  EXPECT_EQ(context->venv, ws_ / ".venv");
  EXPECT_TRUE(context->args.empty());
  // PATH, VIRTUAL_ENV, UV_CACHE_DIR and the runtime root. The mode variable that
  // managed_python_environment adds is not among them.
  ASSERT_EQ(context->env.size(), 4u);
  EXPECT_EQ(context->env[1], (std::pair<std::string, std::string>{"VIRTUAL_ENV", (ws_ / ".venv").string()}));
  EXPECT_EQ(context->env[2], (std::pair<std::string, std::string>{"UV_CACHE_DIR", cache}));
  EXPECT_EQ(context->env[3], (std::pair<std::string, std::string>{"VANTOREL_PYTHON_RUNTIME_ROOT", ws_.string() + "/"}));
  EXPECT_TRUE(context->env[0].second.starts_with((ws_ / ".venv" / "bin").string() + ":"));

  auto again = ensure(ws_);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(log().size(), 2u) << "an up-to-date directory runs no uv";
}

TEST_F(EnsureSteps, CacheDirectoryFromTheEnvironmentGoesToEveryRun) {
  // Set before the first preparation, because each one reads the environment as it stands when it
  // is called.
  own_ = own_.with("UV_CACHE_DIR", (tmp_.path() / "own-cache").string());
  ASSERT_TRUE(ensure(ws_).has_value());
  auto calls = log();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) EXPECT_EQ(call["env"]["UV_CACHE_DIR"], (tmp_.path() / "own-cache").string());
}

TEST_F(EnsureSteps, GitWorkTreeGetsOneExcludeLineAndNoStateDirectory) {
  // A real repository is made, so the exclude file lies where git itself keeps it.
  run_ok("git", {"init", "-q"}, ws_);
  const fs::path exclude = ws_ / ".git" / "info" / "exclude";
  // A missing final line feed is added before the new line, so the entry does not run into the
  // text before it. An entry that is already there counts even with blanks around it and a
  // carriage return, and then nothing is added.
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"# comment\n", "# comment\n.vantorel/\n"},
      {"# no final line feed", "# no final line feed\n.vantorel/\n"},
      {"", ".vantorel/\n"},
      {"a\n  .vantorel/  \r\nb\n", "a\n  .vantorel/  \r\nb\n"},
  };
  for (const auto& c : cases) {
    // The directory itself is kept from case to case, so after the first one its venv already
    // exists. The exclude line must still be added when uv has nothing to do.
    write_file(exclude, c.before);
    auto context = ensure(ws_);
    ASSERT_TRUE(context.has_value()) << context.error();
    EXPECT_EQ(read_file(exclude), c.after) << c.before;
    struct stat before {};
    ::stat(exclude.c_str(), &before);
    ASSERT_TRUE(ensure(ws_).has_value());
    struct stat after {};
    ::stat(exclude.c_str(), &after);
    EXPECT_EQ(read_file(exclude), c.after);
    // Equal text alone would also result from writing the same content to a new file and renaming
    // it into place. That would change the inode, which is why the two numbers are compared.
    EXPECT_EQ(before.st_ino, after.st_ino) << "a second preparation leaves the exclude file untouched";
    EXPECT_FALSE(fs::exists(ws_ / ".vantorel"));
  }
  // A directory below the work tree's top uses the same exclude file.
  fs::create_directories(ws_ / "sub" / "dir");
  write_file(exclude, "");
  ASSERT_TRUE(ensure(ws_ / "sub" / "dir").has_value());
  EXPECT_EQ(read_file(exclude), ".vantorel/\n");
  EXPECT_FALSE(fs::exists(ws_ / "sub" / "dir" / ".vantorel"));
}

TEST_F(EnsureSteps, OurEditedPyprojectIsRewrittenAndTheLockMadeAgain) {
  ASSERT_TRUE(ensure(ws_).has_value());
  // The project name is still the runtime's own, which is what permits the rewrite. The rest
  // differs: a dependency was added and requires-python is gone.
  write_file(ws_ / "pyproject.toml",
             "[project]\nname = \"vantorel-ws-runtime\"\nversion = \"1.0.0\"\ndependencies = [\"requests\"]\n");
  write_file(ws_ / "uv.lock", "edited lock\n");
  ASSERT_TRUE(ensure(ws_).has_value());
  EXPECT_EQ(read_file(ws_ / "pyproject.toml"), std::string(kPyprojectText));
  EXPECT_NE(read_file(ws_ / "uv.lock"), "edited lock\n");
  auto calls = log();
  // Two calls from the first preparation and one more lock. The existing venv still serves, so it
  // is not made again.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2]["argv"][0], "lock");
}

TEST_F(EnsureSteps, ForeignProjectFilesAreNeverChanged) {
  const std::string pyproject = "[project]\nname = \"someone-else\"\nversion = \"0.1\"\n";
  const std::string lock = "version = 1\n# theirs\n";
  write_file(ws_ / "pyproject.toml", pyproject);
  write_file(ws_ / "uv.lock", lock);
  // The name in the file is not the runtime's, and the refusal comes before anything is written.
  // The checks below confirm that no venv, version file, state directory or uv call came of it.
  auto context = ensure(ws_);
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error(), "refusing to change " + (ws_ / "pyproject.toml").string() +
                                 ": it belongs to an existing Python project, not to the managed Python runtime");
  EXPECT_EQ(read_file(ws_ / "pyproject.toml"), pyproject);
  EXPECT_EQ(read_file(ws_ / "uv.lock"), lock);
  EXPECT_FALSE(fs::exists(ws_ / ".venv"));
  EXPECT_FALSE(fs::exists(ws_ / ".python-version"));
  EXPECT_FALSE(fs::exists(ws_ / ".vantorel"));
  EXPECT_TRUE(log().empty());

  // A lock file without a pyproject.toml is not ours either.
  fs::remove(ws_ / "pyproject.toml");
  context = ensure(ws_);
  ASSERT_FALSE(context.has_value());
  // The path is looked for with a blank before it and a colon after it, so the message must name
  // uv.lock itself and not just some longer path that contains it.
  EXPECT_NE(context.error().find(" " + (ws_ / "uv.lock").string() + ": "), std::string::npos) << context.error();
  EXPECT_EQ(read_file(ws_ / "uv.lock"), lock);
  EXPECT_FALSE(fs::exists(ws_ / "pyproject.toml"));
}

TEST_F(EnsureSteps, UsersPythonVersionBesideNoPyprojectIsLeftAsItIs) {
  write_file(ws_ / ".python-version", "3.9\n");
  // Filled in by the preparation with one flag for each thing it made. A file that was there
  // before stays unflagged.
  CreatedFiles created;
  auto context = ensure(ws_, true, &created);
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(read_file(ws_ / ".python-version"), "3.9\n");
  EXPECT_FALSE(created.python_version);
  EXPECT_TRUE(created.pyproject);
  EXPECT_TRUE(created.uv_lock);
  EXPECT_TRUE(created.venv);
  EXPECT_TRUE(created.state_gitignore);

  // Only flagged entries are removed, so the user's .python-version survives while everything made
  // beside it goes, the .vantorel directory included.
  remove_created_files(machine().fs, ws_, created);
  EXPECT_EQ(read_file(ws_ / ".python-version"), "3.9\n");
  for (const char* name : {".venv", "uv.lock", "pyproject.toml", ".vantorel"}) {
    EXPECT_FALSE(fs::exists(ws_ / name)) << name;
  }
}

TEST_F(EnsureSteps, WithoutUvTheEnvironmentCannotBeMade) {
  auto context = ensure(ws_, false);
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error(), kNoUv);
}

TEST_F(EnsureSteps, AFailedWriteStopsThePreparationBeforeUvRuns) {
  // The first write of a preparation goes to the state directory, as the path in the error shows.
  // Failing that one stops everything that would come after it.
  files_.fail_nth_write(1);
  CreatedFiles created;
  auto context = ensure(ws_, true, &created);
  ASSERT_FALSE(context.has_value());
  EXPECT_NE(context.error().find((ws_ / ".vantorel").string()), std::string::npos) << context.error();
  EXPECT_TRUE(log().empty());
  EXPECT_FALSE(fs::exists(ws_ / "pyproject.toml"));
  EXPECT_FALSE(fs::exists(ws_ / ".venv"));
  EXPECT_FALSE(created.pyproject);
  EXPECT_FALSE(created.venv);
  // The next preparation, with the file system well again, makes it all.
  ASSERT_TRUE(ensure(ws_).has_value());
  // The failed attempt logged nothing, so the total of two belongs entirely to the second one.
  EXPECT_EQ(log().size(), 2u);
}

TEST_F(EnsureTest, FailingUvReportsItsStandardError) {
  // Makes the stub fail at the lock step, the first of the two, so the expected message names that
  // command.
  own_ = own_.with("STUB_UV_FAIL", "lock");
  auto context = ensure(ws_);
  ASSERT_FALSE(context.has_value());
  // The message repeats the full command line and then gives what the program wrote to standard
  // error.
  EXPECT_EQ(context.error(), stub_uv() + " lock --directory " + ws_.string() + "/ --python " + base_python().path +
                                 " --offline --no-python-downloads failed: error: stub failure");
}

TEST_F(EnsureTest, UvThatNeverExitsIsKilledWithItsGroupAfterTheBound) {
  own_ = own_.with("STUB_UV_HANG", "1");
  RecordingRunner runner(own_);
  // The runner is a local object and parts_ keeps only its address, so no preparation may follow
  // once this test body has ended.
  parts_.processes = &runner;
  // A short bound keeps the test quick, and it is the "2s" expected in the message.
  uv_timeout_ = std::chrono::seconds(2);
  auto context = ensure(ws_);
  ASSERT_FALSE(context.has_value());
  EXPECT_TRUE(context.error().ends_with(" failed: timed out after 2s")) << context.error();
  EXPECT_TRUE(context.error().starts_with(stub_uv() + " lock --directory ")) << context.error();
  // Exactly one process group was started: after the lock step timed out, no venv step was tried.
  ASSERT_EQ(runner.pgids().size(), 1u);
  // SIGKILL reaches the stub's own child at once, but the kernel may take a
  // moment to finish it off: wait for the state.
  const int group = runner.pgids()[0];
  EXPECT_TRUE(wait_until([&] { return vantorel::testing::live_group_members(group) == 0; }));
}

// The interpreter check asks the venv's interpreter for its prefix between
// markers made for the run: what start-up prints (a .pth, sitecustomize, an
// exit handler, a marker of its own making) never makes a healthy venv
// look foreign. Another program is foreign, saying how it ended; one that
// cannot be started is unanswered, and nothing is judged from it.
TEST(InterpreterCheck, AHealthyVenvAnswersWhateverItsStartUpPrintsAndOthersSayWhy) {
  TempDir tmp;
  TempHome home;
  const base::Environment own = runtime_env(home.path());
  const base::Machine machine = vantorel::testing::machine_with({.env = &own});
  // Only the parent can be resolved, since the venv itself does not exist yet. A resolved path
  // matters because it is compared with the prefix the interpreter reports.
  const fs::path venv = canon(tmp.path()) / "venv";
  run_ok(stub_uv(), {"venv", venv.string(), "--python", base_python().path}, tmp.path());
  // The directory below lib carries the Python version in its name, so it is looked up instead of
  // being spelled out.
  fs::path site;
  for (const auto& lib : fs::directory_iterator(venv / "lib")) site = lib.path() / "site-packages";
  // Python executes lines in a .pth file that begin with import, so this one prints at start-up,
  // including a made-up marker around a false prefix.
  write_file(
      site / "chatty.pth",
      "import sys; print('a .pth that talks'); sys.stdout.write('<vantorel-prefix-x>/elsewhere<vantorel-prefix-x>')\n");
  // The exit handler prints after the answer has been given, so there is noise on both sides of
  // it.
  write_file(site / "sitecustomize.py", "import atexit\nprint('sitecustomize too')\natexit.register(print, 'bye')\n");
  // A default InterpreterCheck stands for a healthy venv with no reason to report. This check has
  // to come first, because the cases below replace the interpreter.
  EXPECT_EQ(ask_venv_interpreter(machine, venv), InterpreterCheck{});

  const fs::path python = python_path_in_venv(venv);
  // Returns a function and does not act at once, so that each case makes its interpreter only when
  // its turn comes. Text and permissions are captured by value because the arguments are gone by
  // then.
  const auto script = [&](const std::string& text, fs::perms perms = fs::perms::owner_all) {
    return [&python, text, perms] {
      // The old entry is removed before writing. If it were a link, a write that followed it would
      // land in the interpreter it points to, outside the venv.
      fs::remove(python);
      write_file(python, "#!/bin/sh\n" + text);
      fs::permissions(python, perms);
    };
  };
  const auto link = [&](const char* target) {
    return [&python, target] {
      // Creating a symbolic link fails when the name is taken, so the old entry has to go first.
      fs::remove(python);
      fs::create_symlink(target, python);
    };
  };
  const std::string shown = python.string();
  // The case with the base prefix answers properly through $4, the fourth argument, which holds
  // the marker: it prints marker, /usr, marker, and is foreign because /usr is not the venv. A
  // non-zero exit status is foreign too, but an end by signal says nothing about the program, so
  // it stays unanswered.
  struct Case {
    const char* name;
    std::function<void()> make;
    InterpreterAnswer answer;
    std::string why;
  } cases[] = {
      {"a link to /bin/false", link("/bin/false"), InterpreterAnswer::kForeign,
       shown + " does not run as Python: it exited with status 1 without output"},
      {"one that fails saying why", script("echo 'Fatal Python error: no encodings' >&2\nexit 2\n"),
       InterpreterAnswer::kForeign,
       shown + " does not run as Python: it exited with status 2: Fatal Python error: no encodings"},
      {"a link to /bin/true", link("/bin/true"), InterpreterAnswer::kForeign,
       shown + " does not run as Python: it printed no answer"},
      {"the base interpreter's prefix", script("printf '%s/usr%s' \"$4\" \"$4\"\n"), InterpreterAnswer::kForeign,
       shown + " runs outside its venv (its prefix is /usr)"},
      {"ended by a signal", script("kill -9 $$\n"), InterpreterAnswer::kUnanswered,
       shown + " was ended by signal 9 before answering"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_EQ(ask_venv_interpreter(machine, venv), (InterpreterCheck{c.answer, c.why}));
  }
  // The function returned by script is called on the spot. Without an execute bit the file cannot
  // be started at all, which is a different outcome from starting and failing.
  script("exit 0\n", fs::perms::owner_read | fs::perms::owner_write)();
  const auto unstartable = ask_venv_interpreter(machine, venv);
  EXPECT_EQ(unstartable.answer, InterpreterAnswer::kUnanswered);
  // Only the beginning of the reason is compared, and the full text is printed if it does not
  // match.
  EXPECT_TRUE(unstartable.why.starts_with(shown + " could not be started: ")) << unstartable.why;
}

}  // namespace
}  // namespace vantorel::python
