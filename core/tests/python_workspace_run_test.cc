// Python work of agent runs in a prepared workspace, through the real binary:
// the stub uv of testing/stubs first on PATH (real python3 venvs), a scripted
// model on loopback that calls the tools, a package-index health file seeded
// as freshly probed and proxies at a closed port, so nothing leaves the
// machine. Also: the README's preparation example, sent as written.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "core/tests/index_health.h"
#include "testing/sandbox.h"
#include "testing/scripted_http_server.h"
#include "testing/stub_path.h"
#include "testing/temp_dir.h"

namespace vantorel::core {
namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;

constexpr auto kAnswerBound = 120s;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string line(const std::string& id, const std::string& method, const Json& params) {
  return base::dump(Json{{"id", id}, {"method", method}, {"params", params}});
}

bool wait_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kAnswerBound;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// The uv commands seen by the stub whose first argument is `command`.
std::vector<Json> uv_calls(const fs::path& log, const std::string& command) {
  std::vector<Json> out;
  std::ifstream in(log);
  for (std::string text; std::getline(in, text);) {
    if (text.empty()) continue;
    Json call = Json::parse(text);
    if (!call["argv"].empty() && call["argv"][0] == command) out.push_back(call);
  }
  return out;
}

class PythonWorkspaceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "ws" / "sub");
    fs::create_directories(tmp_.path() / "plain");
    ws_ = fs::canonical(tmp_.path() / "ws");
    plain_ = fs::canonical(tmp_.path() / "plain");
    env_ = testing::closed_network_env();
    env_["NO_PROXY"] = "127.0.0.1";
    env_["no_proxy"] = "127.0.0.1";
    env_["PATH"] = testing::stub_search_path();
    env_["STUB_UV_LOG"] = uv_log().string();
    env_["UV_CACHE_DIR"] = std::nullopt;
    env_["VIRTUAL_ENV"] = std::nullopt;
    env_["SHELL"] = "/bin/sh";
    seed_index_health();
  }

  // A health file probed a moment ago for this network: no probe runs.
  void seed_index_health() {
    testing::write_fresh_index_health(box_.user_dir(), env_.at("HTTPS_PROXY"), env_.at("NO_PROXY"));
  }

  fs::path uv_log() const { return tmp_.path() / "uv.jsonl"; }

  Json ask(const std::string& text) {
    auto answer = host_->request(text, nullptr, kAnswerBound);
    EXPECT_TRUE(answer.has_value()) << text;
    return answer ? Json::parse(*answer) : Json();
  }

  // Starts the preparation of `dir` as a workspace; its snapshot once it is
  // no longer preparing.
  Json prepared_snapshot(const fs::path& dir) {
    const Json params = {{"cwd", dir.string()}, {"workspace", dir.string()}};
    auto started = ask(line("p", "python-runtime.prepare", params));
    EXPECT_TRUE(started.contains("result")) << started;
    Json snapshot;
    const auto until = std::chrono::steady_clock::now() + kAnswerBound;
    do {
      snapshot = ask(line("s", "python-runtime.status", params))["result"]["snapshot"];
      if (snapshot.is_object() && snapshot["status"] != "preparing") break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    return snapshot;
  }
  // Prepares `dir` as a workspace and waits until it is ready.
  void prepare(const fs::path& dir) {
    const Json snapshot = prepared_snapshot(dir);
    ASSERT_EQ(snapshot["status"], "ready") << snapshot;
  }

  // One agent run in `cwd` whose model calls `tool` with `arguments` once:
  // the result the host sees in "tool_end".
  Json run_tool(const fs::path& cwd, const std::string& tool, const Json& arguments) {
    testing::ProviderTurn call;
    call.tool_calls.push_back(testing::TurnToolCall{"c1", tool, {base::dump(arguments)}});
    call.usage = testing::TurnUsage{7, 3};
    testing::ProviderTurn done;
    done.text = {"ok"};
    done.usage = testing::TurnUsage{7, 3};
    server_.enqueue(testing::turn_response(std::move(call)));
    server_.enqueue(testing::turn_response(std::move(done)));
    const std::string id = "r" + std::to_string(++runs_);
    const Json params = {{"message", "go"},
                         {"api_key", "k"},
                         {"provider_type", "openai"},
                         {"model", "m"},
                         {"base_url", server_.base_url() + "/v1"},
                         {"sessions_dir", (tmp_.path() / "sessions").string()},
                         {"session_id", id},
                         {"cwd", cwd.string()}};
    EXPECT_TRUE(host_->send(line(id, "agent.chat", params)));
    std::optional<Json> result;
    while (auto text = host_->child().read_line(kAnswerBound)) {
      Json j = Json::parse(*text);
      if (j.value("id", Json()) != id) continue;
      if (j.value("event", "") == "tool_end") result = j["data"]["result"];
      if ((j.contains("error") && !j.contains("event")) || j.value("event", "") == "done" ||
          j.value("event", "") == "error") {
        break;
      }
    }
    EXPECT_TRUE(result.has_value()) << tool << " " << arguments;
    return result.value_or(Json());
  }

  static std::string text_of(const Json& result) {
    if (!result.is_object() || !result["content"].is_array() || result["content"].empty()) return "";
    return result["content"][0].value("text", "");
  }

  // The "pip install" (and "pip sync") calls the stub uv saw.
  std::vector<Json> pip_installs() const {
    std::vector<Json> out;
    std::ifstream in(uv_log());
    for (std::string text; std::getline(in, text);) {
      if (text.empty()) continue;
      Json call = Json::parse(text);
      if (call["argv"].size() >= 2 && call["argv"][0] == "pip" &&
          (call["argv"][1] == "install" || call["argv"][1] == "sync")) {
        out.push_back(call);
      }
    }
    return out;
  }

  testing::TempDir tmp_;
  testing::Sandbox box_;
  testing::ScriptedHttpServer server_;
  testing::EnvChanges env_;
  std::unique_ptr<testing::StdioHost> host_;
  fs::path ws_;
  fs::path plain_;
  int runs_ = 0;
};

TEST_F(PythonWorkspaceRun, EveryPythonRouteOfARunInAPreparedWorkspaceUsesItsEnvironment) {
  host_ = box_.start(env_);
  ASSERT_TRUE(host_);
  prepare(ws_);
  const std::string venv = (ws_ / ".venv").string();
  const Json print_prefix = {{"code", "import sys; print(sys.prefix)"}};
  Json with_packages = print_prefix;
  with_packages["packages"] = Json::array({"qapkg==2.0"});

  for (const fs::path& cwd : {ws_, ws_ / "sub"}) {
    SCOPED_TRACE(cwd.string());
    const std::size_t installs_before = pip_installs().size();
    auto installed = run_tool(cwd, "python_execute", with_packages);
    EXPECT_EQ(installed["is_error"], false) << installed;
    EXPECT_EQ(text_of(installed), venv + "\n");
    auto installs = pip_installs();
    ASSERT_EQ(installs.size(), installs_before + 1);
    EXPECT_EQ(installs.back()["env"]["UV_PYTHON"], venv) << installs.back();
    EXPECT_EQ(installs.back()["argv"], Json::array({"pip", "install", "--python", venv, "qapkg==2.0"}));

    auto plain = run_tool(cwd, "python_execute", print_prefix);
    EXPECT_EQ(plain["is_error"], false) << plain;
    EXPECT_EQ(text_of(plain), venv + "\n");

    auto terminal = run_tool(cwd, "run_process", {{"mode", "terminal"}, {"command", "echo VENV=$VIRTUAL_ENV"}});
    EXPECT_EQ(text_of(terminal), "VENV=" + venv + "\n") << terminal;
  }
  EXPECT_EQ(host_->finish(), 0);
}

// The signal masks of "Sig*" lines of a /proc/<pid>/status text: SigIgn and
// SigBlk, each a set of signal numbers.
std::map<std::string, std::set<int>> signal_sets(const std::string& status) {
  std::map<std::string, std::set<int>> sets;
  std::istringstream in(status);
  for (std::string text; std::getline(in, text);) {
    for (const char* name : {"SigIgn", "SigBlk"}) {
      const std::string prefix = std::string(name) + ":";
      if (!text.starts_with(prefix)) continue;
      const unsigned long long mask = std::stoull(text.substr(prefix.size()), nullptr, 16);
      auto& set = sets[name];
      for (int signal = 1; signal <= 64; ++signal) {
        if ((mask >> (signal - 1)) & 1ull) set.insert(signal);
      }
    }
  }
  return sets;
}

// The runtime, started as a user starts it (no signal ignored for it),
// ignores the signals that would end it for a failed write (a closed pipe, a
// file-size limit), and every program it starts gets each of them back at
// its default and unblocked: the package manager, the process tool's
// shell road and its direct one, and a hook's command (the shell's roads
// seen by the program the shell becomes: a shell blocks signals while it
// waits for a child). An interpreter ignores both by itself at its start,
// so what Python sees is no witness; it is started by the same runner.
TEST_F(PythonWorkspaceRun, EveryProgramTheRuntimeStartsGetsTheSignalsItIgnoresAtTheirDefaults) {
  const fs::path hook_status = tmp_.path() / "hook-status";
  fs::create_directories(box_.user_dir());
  std::ofstream(box_.user_dir() / "hooks.json") << base::dump(
      Json{{"hooks",
            {{"SessionStart",
              Json::array({Json{{"hooks", Json::array({Json{{"type", "command"},
                                                            {"command", "exec grep '^Sig' /proc/self/status > " +
                                                                            hook_status.string()}}})}}})}}}});
  host_ = box_.start(env_);
  ASSERT_TRUE(host_);
  auto listed = ask(line("l", "hooks.list", Json::object()));
  // Answered: the runtime has made its settings.
  std::ifstream runtime_in("/proc/" + std::to_string(host_->child().pid()) + "/status");
  const std::set<int> ignored = signal_sets(std::string(std::istreambuf_iterator<char>(runtime_in), {}))["SigIgn"];
  EXPECT_TRUE(ignored.contains(SIGPIPE));
  EXPECT_TRUE(ignored.contains(SIGXFSZ));
  ASSERT_EQ(listed["result"]["hooks"].size(), 1u) << listed;
  const Json hook = listed["result"]["hooks"][0];
  ASSERT_EQ(
      ask(line("t", "hooks.trust", {{"key", hook["key"]}, {"current_hash", hook["current_hash"]}}))["result"]["ok"],
      true);
  prepare(ws_);

  std::map<std::string, std::string> seen;  // road -> its Sig* lines
  for (const Json& call : uv_calls(uv_log(), "venv")) seen["uv"] = call.value("signals", "");
  const Json terminal =
      run_tool(ws_, "run_process", {{"mode", "terminal"}, {"command", "exec grep '^Sig' /proc/self/status"}});
  seen["run_process terminal"] = text_of(terminal);
  const Json direct =
      run_tool(ws_, "run_process", {{"mode", "direct"}, {"program", "grep"}, {"args", {"^Sig", "/proc/self/status"}}});
  seen["run_process direct"] = text_of(direct);
  seen["hook"] = read_text(hook_status);

  ASSERT_EQ(seen.size(), 4u);
  for (const auto& [road, status] : seen) {
    SCOPED_TRACE(road + ":\n" + status);
    auto sets = signal_sets(status);
    ASSERT_EQ(sets.size(), 2u);
    for (int signal : ignored) {
      EXPECT_FALSE(sets["SigIgn"].contains(signal)) << signal;
      EXPECT_FALSE(sets["SigBlk"].contains(signal)) << signal;
    }
  }
  EXPECT_EQ(host_->finish(), 0);
}

TEST_F(PythonWorkspaceRun, ARunInAnUnpreparedDirectoryIsRefusedAsBefore) {
  host_ = box_.start(env_);
  ASSERT_TRUE(host_);
  prepare(ws_);  // a prepared workspace elsewhere changes nothing here
  const std::string refusal =
      "unable to resolve an isolated Python environment; execution was blocked to avoid falling back to a system "
      "Python";
  auto installed =
      run_tool(plain_, "python_execute", {{"code", "print(1)"}, {"packages", Json::array({"qapkg==2.0"})}});
  EXPECT_EQ(installed["is_error"], true);
  EXPECT_EQ(text_of(installed), "Package installation failed:\n" + refusal);
  auto plain = run_tool(plain_, "python_execute", {{"code", "print(1)"}});
  EXPECT_EQ(plain["is_error"], true);
  EXPECT_EQ(text_of(plain), refusal);
  auto terminal = run_tool(plain_, "run_process", {{"mode", "terminal"}, {"command", "echo VENV=$VIRTUAL_ENV"}});
  EXPECT_EQ(text_of(terminal), "VENV=\n") << terminal;
  EXPECT_TRUE(pip_installs().empty());
  EXPECT_EQ(host_->finish(), 0);
}

// Runs git in `dir`; its standard output.
std::string git(const fs::path& dir, const std::vector<std::string>& args) {
  base::ProcessSpec spec;
  spec.program = "git";
  spec.args = args;
  spec.cwd = dir;
  auto result = base::system_process_runner().run(spec, {});
  EXPECT_TRUE(result && result->end == base::ProcessEnd::kExited && result->exit_code == 0)
      << (result ? result->stderr_bytes : result.error().message);
  return result ? result->stdout_bytes : "";
}

// Commits everything in `project` to a new git repository, then gives the
// project a .venv of its own (which its .gitignore leaves out).
void commit_with_own_venv(const fs::path& project) {
  git(project, {"init", "-q"});
  git(project, {"-c", "user.name=t", "-c", "user.email=t@t", "add", "."});
  git(project, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "init"});
  base::ProcessSpec venv;
  venv.program = testing::test_python();
  venv.args = {"-m", "venv", "--without-pip", (project / ".venv").string()};
  auto made = base::system_process_runner().run(venv, {});
  ASSERT_TRUE(made && made->exit_code == 0);
}

// A project of the user's own (its pyproject.toml, its .venv, committed in
// git) is no prepared workspace: a run there may not install into its
// .venv, a preparation there refuses to touch it, and nothing at all is
// written into it.
TEST_F(PythonWorkspaceRun, AUsersOwnProjectWithItsVenvIsLeftAsItIs) {
  const fs::path project = fs::canonical(tmp_.path()) / "shop";
  fs::create_directories(project / "src");
  std::ofstream(project / "pyproject.toml") << "[project]\nname = \"shop\"\ndependencies = [\"qapkg==1.0\"]\n";
  std::ofstream(project / ".gitignore") << ".venv/\n";
  std::ofstream(project / "src" / "app.py") << "print('shop')\n";
  ASSERT_NO_FATAL_FAILURE(commit_with_own_venv(project));
  ASSERT_TRUE(fs::exists(project / ".venv" / "bin" / "python"));
  const std::string exclude = read_text(project / ".git" / "info" / "exclude");

  host_ = box_.start(env_);
  ASSERT_TRUE(host_);
  const std::string refusal =
      "unable to resolve an isolated Python environment; execution was blocked to avoid falling back to a system "
      "Python";
  for (const fs::path& cwd : {project, project / "src"}) {
    SCOPED_TRACE(cwd.string());
    auto installed = run_tool(cwd, "python_execute", {{"code", "print(1)"}, {"packages", Json::array({"qapkg==2.0"})}});
    EXPECT_EQ(installed["is_error"], true) << installed;
    EXPECT_EQ(text_of(installed), "Package installation failed:\n" + refusal);
  }
  const Json snapshot = prepared_snapshot(project);
  EXPECT_EQ(snapshot["status"], "failed") << snapshot;
  EXPECT_EQ(snapshot["last_error"], "refusing to change " + (project / "pyproject.toml").string() +
                                        ": it belongs to an existing Python project, not to the managed Python "
                                        "runtime");
  EXPECT_EQ(host_->finish(), 0);

  EXPECT_FALSE(fs::exists(uv_log())) << read_text(uv_log());
  EXPECT_EQ(git(project, {"status", "--porcelain"}), "");
  EXPECT_EQ(read_text(project / ".git" / "info" / "exclude"), exclude);
  EXPECT_FALSE(fs::exists(project / ".vantorel"));
}

// A folder named scratch inside a user's project (its pyproject.toml, its
// .venv, a git work tree) is the project's, not a session's: Python work
// there is refused and nothing is written anywhere in the project, while a
// scratch folder outside any project is still a session's and prepares. A
// project that itself lies in ~/scratch is refused with nothing written
// either, and so is one marked by setup.py alone.
TEST_F(PythonWorkspaceRun, AScratchFolderInAUsersProjectIsNeverPrepared) {
  const fs::path project = fs::canonical(tmp_.path()) / "proj";
  fs::create_directories(project / "scratch" / "exp1");
  std::ofstream(project / "pyproject.toml") << "[project]\nname = \"myapp\"\n";
  std::ofstream(project / ".gitignore") << ".venv/\n";
  std::ofstream(project / "scratch" / "exp1" / "notes.md") << "# notes\n";
  ASSERT_NO_FATAL_FAILURE(commit_with_own_venv(project));
  const std::string exclude = read_text(project / ".git" / "info" / "exclude");
  const fs::path in_home = fs::canonical(box_.home()) / "scratch" / "myproj";
  fs::create_directories(in_home);
  std::ofstream(in_home / "pyproject.toml") << "[project]\nname = \"myproj\"\n";
  const fs::path setup_only = fs::canonical(tmp_.path()) / "legacy" / "scratch" / "s1";
  fs::create_directories(setup_only);
  std::ofstream(setup_only.parent_path().parent_path() / "setup.py") << "from setuptools import setup\nsetup()\n";
  const fs::path area = fs::canonical(tmp_.path()) / "area" / "scratch" / "s1";
  fs::create_directories(area);

  host_ = box_.start(env_);
  ASSERT_TRUE(host_);
  const std::string refusal =
      "unable to resolve an isolated Python environment; execution was blocked to avoid falling back to a system "
      "Python";
  const Json with_packages = {{"code", "print(2)"}, {"packages", Json::array({"qapkg==2.0"})}};
  for (const fs::path& cwd : {project / "scratch" / "exp1", in_home, setup_only}) {
    SCOPED_TRACE(cwd.string());
    auto installed = run_tool(cwd, "python_execute", with_packages);
    EXPECT_EQ(installed["is_error"], true) << installed;
    EXPECT_EQ(text_of(installed), "Package installation failed:\n" + refusal);
    auto started = ask(line("p", "python-runtime.prepare", {{"cwd", cwd.string()}}));
    EXPECT_EQ(started["error"]["message"].get<std::string>().substr(0, refusal.size()), refusal) << started;
  }
  EXPECT_FALSE(fs::exists(uv_log())) << read_text(uv_log());

  auto ran = run_tool(area, "python_execute",
                      {{"code", "import sys; print(sys.prefix)"}, {"packages", Json::array({"qapkg==2.0"})}});
  EXPECT_EQ(ran["is_error"], false) << ran;
  EXPECT_EQ(text_of(ran), (area / ".venv").string() + "\n");
  EXPECT_EQ(host_->finish(), 0);

  EXPECT_EQ(git(project, {"status", "--porcelain", "--untracked-files=all"}), "");
  EXPECT_EQ(read_text(project / ".git" / "info" / "exclude"), exclude);
  for (const fs::path& dir : {project, project / "scratch", project / "scratch" / "exp1", in_home, setup_only}) {
    EXPECT_FALSE(fs::exists(dir / ".vantorel")) << dir;
  }
  EXPECT_EQ(read_text(in_home / "pyproject.toml"), "[project]\nname = \"myproj\"\n");
  EXPECT_FALSE(fs::exists(setup_only / "pyproject.toml"));
}

// A prepared workspace whose .venv is removed is no longer ready; preparing
// it again makes it and Python runs there again.
TEST_F(PythonWorkspaceRun, AWorkspaceWhoseVenvWasRemovedIsNotReadyUntilPreparedAgain) {
  host_ = box_.start(env_);
  ASSERT_TRUE(host_);
  prepare(ws_);
  fs::remove_all(ws_ / ".venv");
  const Json params = {{"cwd", ws_.string()}, {"workspace", ws_.string()}};
  const Json status = ask(line("s", "python-runtime.status", params))["result"]["snapshot"];
  EXPECT_EQ(status["status"], "idle") << status;
  EXPECT_EQ(status["command"], nullptr) << status;
  prepare(ws_);
  EXPECT_TRUE(fs::exists(ws_ / ".venv" / "bin" / "python"));
  auto ran = run_tool(ws_, "python_execute", {{"code", "import sys; print(sys.prefix)"}});
  EXPECT_EQ(ran["is_error"], false) << ran;
  EXPECT_EQ(text_of(ran), (ws_ / ".venv").string() + "\n");
  EXPECT_EQ(host_->finish(), 0);
}

// Every install road names again the packages it asks for that the
// environment holds but not whole (a module cut short, or changed within
// its size, in place: through uv's link the cache holds the change too),
// first removing them from uv's cache, so the code imports them whole
// again: python_execute's packages, pip and uv pip install by name, and the
// requirement files of pip install -r, uv pip install -r and uv pip sync.
// The packages that are whole are left as they are and nothing is cleaned
// for them. In a prepared workspace (uv's hard links) and in a scratch area
// (its symbolic links) alike.
//
// A repair is checked before it is called done: where uv's cache cannot be
// cleaned, the reinstall links the damaged file back, and the call fails
// after uv's output naming the package, the file and why (python_execute
// runs no code); where uv itself fails, its failure is the result as it
// was; once the cache can be cleaned the same call mends the package.
TEST_F(PythonWorkspaceRun, EveryInstallRoadInstallsADamagedPackageItNamesAgainAndChecksIt) {
  const fs::path area = fs::canonical(tmp_.path()) / "area" / "scratch" / "s1";
  fs::create_directories(area);
  host_ = box_.start(env_);
  ASSERT_TRUE(host_);
  prepare(ws_);
  const Json import_code = {{"code", "import rapidocr; print(rapidocr.__version__)"}};
  const Json both = Json::array({"rapidocr==3.8.1", "onnxruntime==1.25.1"});
  auto direct = [](const char* program, std::vector<std::string> args) {
    return Json{{"mode", "direct"}, {"program", program}, {"args", args}};
  };
  // The code leaves a mark in its directory: whether it ran.
  const std::string marked_import = "open('ran', 'w').close(); " + import_code["code"].get<std::string>();
  const std::pair<const char*, Json> roads[] = {
      {"python_execute", {{"code", marked_import}, {"packages", both}}},
      {"run_process", direct("pip", {"install", "rapidocr==3.8.1", "onnxruntime==1.25.1"})},
      {"run_process", direct("uv", {"pip", "install", "rapidocr==3.8.1", "onnxruntime==1.25.1"})},
      {"run_process", direct("pip", {"install", "-r", "requirements.txt"})},
      {"run_process", direct("uv", {"pip", "install", "--requirement=requirements.txt"})},
      {"run_process", direct("uv", {"pip", "sync", "requirements.txt"})},
  };
  // How the call's uv ends: it says it installed the package again and left
  // it as it was, its install is refused, or it did its work.
  enum class Outcome { kLeft, kUvFailed, kMended };
  const std::tuple<Outcome, const char*, const char*> outcomes[] = {{Outcome::kLeft, "STUB_UV_NO_REINSTALL", "1"},
                                                                    {Outcome::kUvFailed, "STUB_UV_FAIL", "pip"},
                                                                    {Outcome::kMended, nullptr, nullptr}};
  int indexed = 0;
  // Each place with a link mode of uv's: hard links into its cache, or
  // symbolic links the check follows into the cache it is given.
  const std::pair<fs::path, Json> places[] = {{ws_, Json::object()}, {area, {{"UV_LINK_MODE", "symlink"}}}};
  for (const auto& [place, link_mode] : places) {
    SCOPED_TRACE(place.string() + " " + base::dump(link_mode));
    std::ofstream(place / "requirements.txt") << "# what the tool needs\n-r more.txt\nrapidocr==3.8.1  # pinned\n";
    std::ofstream(place / "more.txt") << "onnxruntime==1.25.1\n";
    auto first =
        run_tool(place, "python_execute", Json{{"code", import_code["code"]}, {"packages", both}, {"env", link_mode}});
    ASSERT_EQ(text_of(first), "3.8.1\n") << first;
    // Whether the place's index record holds a failure since its last
    // success: an install that reached its index and ended is recorded.
    auto index_failed = [&] {
      const Json policy = Json::parse(read_text(place / ".vantorel" / "pypi-index-policy.json"));
      return !policy.value("last_failure_at", Json()).is_null();
    };
    ASSERT_FALSE(index_failed());
    fs::path site;
    for (const auto& lib : fs::directory_iterator(place / ".venv" / "lib")) site = lib.path() / "site-packages";
    const fs::path module = site / "rapidocr" / "__init__.py";
    ASSERT_EQ(fs::is_symlink(module), !link_mode.empty());
    const std::string whole = read_text(module);
    // Each damage (the venv's entry replaced: the cache, which the other
    // place shares, stays whole) and the fault the check names (empty:
    // none).
    const auto replace_module = [&](const std::string& text) {
      fs::remove(module);
      std::ofstream(module) << text;
    };
    const std::tuple<const char*, std::function<void()>, std::string> damages[] = {
        {"cut short", [&] { replace_module(whole.substr(0, 10)); },
         "10 bytes where its RECORD says " + std::to_string(whole.size())},
        {"changed within its size",
         [&] {
           std::string text = whole;
           text.replace(text.find("3.8.1"), 5, "9.9.9");
           replace_module(text);
         },
         "its content is not what its RECORD says"},
        {"whole", [] {}, ""},
    };
    for (const auto& [tool, road] : roads) {
      SCOPED_TRACE(base::dump(road));
      for (const auto& [name, damage, fault] : damages) {
        SCOPED_TRACE(name);
        const bool damaged = !fault.empty();
        const std::string left_text =
            "reinstalling did not mend rapidocr 3.8.1: rapidocr/__init__.py: " + fault;
        for (const auto& [outcome, control, value] : outcomes) {
          SCOPED_TRACE(control ? std::string(control) + "=" + value : std::string("uv succeeds"));
          if (outcome == Outcome::kUvFailed && !damaged) continue;  // nothing to check after it
          damage();
          const std::string before = read_text(module);
          fs::remove(place / "ran");
          Json arguments = road;
          arguments["env"] = link_mode;
          if (control) arguments["env"][control] = value;
          auto again = run_tool(place, tool, arguments);
          const std::string text = text_of(again);
          // Where an index of ours served the install (not "pip sync"), it
          // did unless uv itself failed: a repair that left the damage is
          // the call's failure, not the index's.
          if (pip_installs().back()["env"].contains("UV_DEFAULT_INDEX")) {
            ++indexed;
            EXPECT_EQ(index_failed(), outcome == Outcome::kUvFailed);
          }
          const Json argv = pip_installs().empty() ? Json() : pip_installs().back()["argv"];
          EXPECT_EQ(base::dump(argv).find("--reinstall-package=rapidocr") != std::string::npos, damaged) << argv;
          EXPECT_EQ(base::dump(argv).find("--reinstall-package=onnxruntime"), std::string::npos) << argv;
          // A repair takes copies from a cache of its own: the shared one,
          // which the other place links to, is never cleaned.
          EXPECT_TRUE(uv_calls(uv_log(), "cache").empty());
          const Json uv_env = pip_installs().back()["env"];
          EXPECT_EQ(uv_env.value("UV_NO_CACHE", ""), damaged ? "1" : "") << uv_env;
          EXPECT_EQ(uv_env.value("UV_LINK_MODE", ""), damaged ? "copy" : link_mode.value("UV_LINK_MODE", ""))
              << uv_env;
          const bool python_execute = std::string_view(tool) == "python_execute";
          if (outcome == Outcome::kUvFailed) {
            // uv's own failure, as it was: nothing checked or added.
            EXPECT_EQ(again["is_error"], true) << again;
            EXPECT_NE(text.find("error: stub failure\n\n[Exit code: 2]"), std::string::npos) << text;
            EXPECT_EQ(text.find("reinstalling did not mend"), std::string::npos) << text;
            EXPECT_FALSE(fs::exists(place / "ran"));
            EXPECT_EQ(read_text(module), before);
            continue;
          }
          if (outcome == Outcome::kLeft && damaged) {
            EXPECT_EQ(again["is_error"], true) << again;
            // uv's own output first (the stand-in says what it installed),
            // then why, on a line of its own.
            const std::string head = python_execute ? "Package installation failed:\nInstalled " : "Installed ";
            EXPECT_TRUE(text.starts_with(head)) << text;
            EXPECT_TRUE(text.ends_with("1.25.1\n\n" + left_text) || text.ends_with("3.8.1\n\n" + left_text)) << text;
            EXPECT_FALSE(fs::exists(place / "ran"));
            EXPECT_EQ(read_text(module), before);
            continue;
          }
          // Mended, or whole.
          EXPECT_EQ(again["is_error"], false) << again;
          EXPECT_EQ(text.find("reinstalling did not mend"), std::string::npos) << text;
          EXPECT_EQ(fs::exists(place / "ran"), python_execute);
          EXPECT_EQ(text_of(run_tool(place, "python_execute", import_code)), "3.8.1\n");
          EXPECT_EQ(read_text(module), whole);
        }
      }
    }
  }
  EXPECT_GT(indexed, 0);
  EXPECT_EQ(host_->finish(), 0);
}

// The site-packages of the venv of `dir`.
fs::path site_packages(const fs::path& dir) {
  fs::path site;
  for (const auto& lib : fs::directory_iterator(dir / ".venv" / "lib")) site = lib.path() / "site-packages";
  return site;
}

// Every uv run of a managed place gets the runtime's one uv cache, on every
// install road, in the server that prepared the place and in a new one
// (asked for its status first or not), with hard links and with symbolic
// links: each road's uv is given that cache, what it installs links into
// it, and the links an earlier run (of another server) made are judged by
// it, never taken for damage. uv's own default cache is never used.
TEST_F(PythonWorkspaceRun, EveryUvRunOfAPlaceGetsTheOneCacheInEveryServer) {
  const fs::path cache = box_.user_dir() / "uv-cache";
  const fs::path default_cache = box_.home() / ".cache" / "uv";
  const Json both = Json::array({"rapidocr==3.8.1", "onnxruntime==1.25.1"});
  auto direct = [](const char* program, std::vector<std::string> args) {
    return Json{{"mode", "direct"}, {"program", program}, {"args", args}};
  };
  const std::pair<const char*, Json> roads[] = {
      {"python_execute", {{"code", "import rapidocr, onnxruntime; print('both')"}, {"packages", both}}},
      {"run_process", direct("pip", {"install", "rapidocr==3.8.1", "onnxruntime==1.25.1"})},
      {"run_process", direct("uv", {"pip", "install", "rapidocr==3.8.1", "onnxruntime==1.25.1"})},
      {"run_process", direct("pip", {"install", "-r", "requirements.txt"})},
      {"run_process", direct("uv", {"pip", "sync", "requirements.txt"})},
  };
  enum class Server { kPrepared, kNewWithStatus, kNew };
  const std::pair<Server, const char*> servers[] = {{Server::kPrepared, "the server that prepared it"},
                                                    {Server::kNewWithStatus, "a new server, status first"},
                                                    {Server::kNew, "a new server"}};
  for (const char* link_mode : {"", "symlink"}) {
    SCOPED_TRACE(std::string("UV_LINK_MODE=") + link_mode);
    const fs::path dir = tmp_.path() / (std::string("ws-") + (*link_mode ? link_mode : "hardlink"));
    fs::create_directories(dir);
    const fs::path place = fs::canonical(dir);
    std::ofstream(place / "requirements.txt") << "rapidocr==3.8.1\nonnxruntime==1.25.1\n";
    testing::EnvChanges env = env_;
    env["UV_LINK_MODE"] = *link_mode ? std::optional<std::string>(link_mode) : std::nullopt;
    const Json params = {{"cwd", place.string()}, {"workspace", place.string()}};
    for (const auto& [server, server_name] : servers) {
      SCOPED_TRACE(server_name);
      if (host_) {
        EXPECT_EQ(host_->finish(), 0);
      }
      host_ = box_.start(env);
      ASSERT_TRUE(host_);
      if (server == Server::kPrepared) {
        prepare(place);
      } else if (server == Server::kNewWithStatus) {
        EXPECT_EQ(ask(line("s", "python-runtime.status", params))["result"]["snapshot"]["status"], "ready");
      }
      for (const auto& [tool, road] : roads) {
        SCOPED_TRACE(base::dump(road));
        // onnxruntime is installed anew by this road, in this server;
        // rapidocr stays as an earlier road (maybe another server) left it.
        const fs::path site = site_packages(place);
        for (const char* name : {"onnxruntime", "onnxruntime.pth", "onnxruntime-1.25.1.dist-info"}) {
          fs::remove_all(site / name);
        }
        const std::size_t before = pip_installs().size();
        auto ran = run_tool(place, tool, road);
        EXPECT_EQ(ran["is_error"], false) << ran;
        EXPECT_EQ(text_of(ran).find("reinstall"), std::string::npos) << ran;
        const auto installs = pip_installs();
        ASSERT_EQ(installs.size(), before + 1);
        EXPECT_EQ(installs.back()["env"].value("UV_CACHE_DIR", ""), cache.string()) << installs.back();
        // Nothing an earlier run linked was taken for damage.
        EXPECT_EQ(base::dump(installs.back()["argv"]).find("--reinstall"), std::string::npos) << installs.back();
        for (const char* file : {"rapidocr/__init__.py", "onnxruntime/__init__.py"}) {
          SCOPED_TRACE(file);
          const fs::path installed = site / file;
          const std::string package = std::string(file).starts_with("rapidocr") ? "rapidocr-3.8.1" : "onnxruntime-1.25.1";
          const fs::path cached = cache / "archive-v0" / package / file;
          if (*link_mode) {
            ASSERT_TRUE(fs::is_symlink(installed));
            EXPECT_EQ(fs::read_symlink(installed), cached);
          } else {
            EXPECT_TRUE(fs::equivalent(installed, cached));
          }
        }
      }
      // Every uv run of the place had the one cache.
      for (const char* command : {"lock", "venv", "pip"}) {
        for (const auto& call : uv_calls(uv_log(), command)) EXPECT_EQ(call["env"]["UV_CACHE_DIR"], cache.string());
      }
      const Json status = ask(line("s2", "python-runtime.status", params))["result"]["snapshot"];
      EXPECT_EQ(status["status"], "ready") << status;
    }
  }
  EXPECT_FALSE(fs::exists(default_cache));
  EXPECT_EQ(host_->finish(), 0);
}

// A repair of one venv takes nothing from under another venv that shares
// its packages through uv's cache, and waits on no other uv process: with
// hard links and with symbolic links into the one cache, a damaged package
// of one workspace is installed again by each road that repairs (an
// explicit preparation, python_execute with packages, pip install and
// uv pip sync through run_process) while another process holds the cache,
// and the other workspace's files stay whole and its interpreter imports
// the package. uv's cache is never cleaned.
TEST_F(PythonWorkspaceRun, ARepairTakesNothingFromUnderAnotherVenvNorWaitsOnTheCache) {
  const fs::path cache = box_.user_dir() / "uv-cache";
  const Json both = Json::array({"rapidocr==3.8.1", "onnxruntime==1.25.1"});
  const Json import_code = {{"code", "import rapidocr; print(rapidocr.__version__)"}};
  auto direct = [](const char* program, std::vector<std::string> args) {
    return Json{{"mode", "direct"}, {"program", program}, {"args", args}, {"timeout", 60}};
  };
  const std::pair<const char*, Json> roads[] = {
      {"prepare", Json()},
      {"python_execute", {{"code", import_code["code"]}, {"packages", both}, {"timeout", 60}}},
      {"run_process", direct("pip", {"install", "rapidocr==3.8.1"})},
      {"run_process", direct("uv", {"pip", "sync", "requirements.txt"})},
  };
  for (const char* link_mode : {"", "symlink"}) {
    SCOPED_TRACE(std::string("UV_LINK_MODE=") + link_mode);
    const std::string mode_name = *link_mode ? link_mode : "hardlink";
    std::vector<fs::path> places;
    for (const char* name : {"a", "b"}) {
      fs::create_directories(tmp_.path() / (mode_name + "-" + name));
      places.push_back(fs::canonical(tmp_.path() / (mode_name + "-" + name)));
      std::ofstream(places.back() / "requirements.txt") << "rapidocr==3.8.1\nonnxruntime==1.25.1\n";
    }
    const fs::path& mended = places[0];
    const fs::path& other = places[1];
    testing::EnvChanges env = env_;
    env["UV_LINK_MODE"] = *link_mode ? std::optional<std::string>(link_mode) : std::nullopt;
    if (host_) {
      EXPECT_EQ(host_->finish(), 0);
    }
    host_ = box_.start(env);
    ASSERT_TRUE(host_);
    for (const auto& place : places) {
      prepare(place);
      ASSERT_EQ(text_of(run_tool(place, "python_execute", {{"code", import_code["code"]}, {"packages", both}})),
                "3.8.1\n");
    }
    const fs::path theirs = site_packages(other) / "rapidocr" / "__init__.py";
    const fs::path ours = site_packages(mended) / "rapidocr" / "__init__.py";
    const fs::path cached = cache / "archive-v0" / "rapidocr-3.8.1" / "rapidocr" / "__init__.py";
    ASSERT_EQ(fs::is_symlink(theirs), *link_mode != 0);
    ASSERT_TRUE(fs::equivalent(theirs, cached));
    const std::string whole = read_text(cached);
    for (const auto& [tool, road] : roads) {
      SCOPED_TRACE(std::string(tool) + " " + base::dump(road));
      // Damaged in this venv alone: its entry replaced, the cache untouched.
      fs::remove(ours);
      std::ofstream(ours) << "broken = True\n";
      const std::size_t before = pip_installs().size();
      // Another uv process holds the cache while the repair runs.
      const fs::path lock_path = cache / ".lock";
      const int held = ::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::flock(held, LOCK_SH), 0);
      const auto started = std::chrono::steady_clock::now();
      if (road.is_null()) {
        const Json params = {{"cwd", mended.string()}, {"workspace", mended.string()}};
        auto answer = ask(line("p", "python-runtime.prepare", params));
        ASSERT_TRUE(answer.contains("result")) << answer;
        Json status;
        EXPECT_TRUE(wait_until([&] {
          status = ask(line("s", "python-runtime.status", params))["result"]["snapshot"];
          return status["status"] != "preparing";
        }));
        EXPECT_EQ(status["status"], "ready") << status;
      } else {
        auto ran = run_tool(mended, tool, road);
        EXPECT_EQ(ran["is_error"], false) << ran;
      }
      EXPECT_LT(std::chrono::steady_clock::now() - started, 50s);
      ::close(held);
      const auto installs = pip_installs();
      ASSERT_EQ(installs.size(), before + 1);
      EXPECT_NE(base::dump(installs.back()["argv"]).find("--reinstall-package=rapidocr"), std::string::npos)
          << installs.back();
      EXPECT_EQ(installs.back()["env"].value("UV_NO_CACHE", ""), "1") << installs.back();
      EXPECT_EQ(read_text(ours), whole);
      // The other venv's file is still there, whole, and still uv's link.
      ASSERT_TRUE(fs::exists(theirs));
      EXPECT_EQ(read_text(theirs), whole);
      EXPECT_EQ(fs::is_symlink(theirs), *link_mode != 0);
      EXPECT_TRUE(fs::equivalent(theirs, cached));
      EXPECT_EQ(text_of(run_tool(other, "python_execute", import_code)), "3.8.1\n");
      EXPECT_EQ(text_of(run_tool(mended, "python_execute", import_code)), "3.8.1\n");
    }
    EXPECT_TRUE(uv_calls(uv_log(), "cache").empty());
  }
  EXPECT_EQ(host_->finish(), 0);
}

// A prepared workspace whose interpreter became another program (a link to
// /bin/false) is not ready, and its Python work says why instead of an
// exit status alone; a preparation makes it work again.
TEST_F(PythonWorkspaceRun, AWorkspaceWhoseInterpreterIsAnotherProgramSaysWhy) {
  host_ = box_.start(env_);
  ASSERT_TRUE(host_);
  prepare(ws_);
  const fs::path python = ws_ / ".venv" / "bin" / "python";
  fs::remove(python);
  fs::create_symlink("/bin/false", python);
  const std::string why = python.string() + " does not run as Python: it exited with status 1 without output";
  const Json params = {{"cwd", ws_.string()}, {"workspace", ws_.string()}};
  // The status does not wait for the interpreter: no longer the one the
  // preparation left, it is not ready at once, and asked behind it; a later
  // status says what it answered.
  Json status;
  int n = 0;
  EXPECT_TRUE(wait_until([&] {
    status = ask(line("s" + std::to_string(++n), "python-runtime.status", params))["result"]["snapshot"];
    EXPECT_NE(status["status"], "ready") << status;
    return status["last_error"].is_string() && status["last_error"].get<std::string>().starts_with(why);
  }));
  EXPECT_EQ(status["status"], "idle") << status;
  EXPECT_TRUE(status["last_error"].get<std::string>().starts_with(why)) << status;
  const Json calls[] = {
      Json{{"code", "print(1)"}},
      Json{{"code", "print(1)"}, {"packages", Json::array({"qapkg==2.0"})}},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(base::dump(call));
    auto ran = run_tool(ws_, "python_execute", call);
    EXPECT_EQ(ran["is_error"], true) << ran;
    EXPECT_NE(text_of(ran).find(why), std::string::npos) << ran;
  }
  prepare(ws_);
  auto ran = run_tool(ws_, "python_execute", {{"code", "import sys; print(sys.prefix)"}});
  EXPECT_EQ(text_of(ran), (ws_ / ".venv").string() + "\n") << ran;
  EXPECT_EQ(host_->finish(), 0);
}

// A scratch area the runtime prepared stays its own after a restart: a
// project the agent made in it (a `uv init` writing its pyproject.toml)
// keeps its files while the area's Python and installs keep working in a
// new server, and an area whose .venv lost its pyvenv.cfg is made whole by
// the next Python run on its own, as one whose .venv was removed is. A
// preparation makes each usable as well.
TEST_F(PythonWorkspaceRun, AScratchAreaStaysItsOwnAndUsableAfterARestart) {
  const fs::path area = fs::canonical(tmp_.path()) / "area" / "scratch" / "s1";
  fs::create_directories(area);
  host_ = box_.start(env_);
  ASSERT_TRUE(host_);
  const Json with_packages = {{"code", "import sys; print(sys.prefix)"}, {"packages", Json::array({"qapkg==2.0"})}};
  auto first = run_tool(area, "python_execute", with_packages);
  ASSERT_EQ(text_of(first), (area / ".venv").string() + "\n") << first;
  const std::string agents = "[project]\nname = \"s1\"\nversion = \"0.1.0\"\ndependencies = []\n";
  std::ofstream(area / "pyproject.toml") << agents;

  const std::pair<const char*, std::function<void()>> steps[] = {
      {"the agent's project", [] {}},
      {"pyvenv.cfg removed", [&] { fs::remove(area / ".venv" / "pyvenv.cfg"); }},
      {"the .venv removed", [&] { fs::remove_all(area / ".venv"); }},
  };
  const Json scratch = {{"cwd", area.string()}};
  int n = 0;
  for (const auto& [name, damage] : steps) {
    SCOPED_TRACE(name);
    for (const bool via_prepare : {false, true}) {
      SCOPED_TRACE(via_prepare ? "prepared first" : "used first");
      EXPECT_EQ(host_->finish(), 0);
      host_ = box_.start(env_);
      ASSERT_TRUE(host_);
      damage();
      if (via_prepare) {
        ask(line("p" + std::to_string(++n), "python-runtime.prepare", scratch));
        Json snapshot;
        ASSERT_TRUE(wait_until([&] {
          snapshot = ask(line("s" + std::to_string(++n), "python-runtime.status", scratch))["result"]["snapshot"];
          return snapshot.is_object() && snapshot["status"] != "preparing";
        }));
        EXPECT_EQ(snapshot["status"], "ready") << snapshot;
      }
      auto code_only = run_tool(area, "python_execute", {{"code", "import sys; print(sys.prefix)"}});
      EXPECT_EQ(text_of(code_only), (area / ".venv").string() + "\n") << code_only;
      auto direct =
          run_tool(area, "run_process",
                   {{"mode", "direct"}, {"program", "python3"}, {"args", {"-c", "import sys; print(sys.prefix)"}}});
      EXPECT_NE(text_of(direct).find((area / ".venv").string()), std::string::npos) << direct;
      auto installed = run_tool(area, "python_execute", with_packages);
      EXPECT_EQ(text_of(installed), (area / ".venv").string() + "\n") << installed;
      EXPECT_TRUE(fs::exists(area / ".venv" / "pyvenv.cfg"));
      EXPECT_EQ(read_text(area / "pyproject.toml"), agents);
    }
  }
  EXPECT_EQ(host_->finish(), 0);
}

// A package index of ours is chosen only for an environment the runtime
// owns (a prepared workspace); a user's own project runs its package
// commands as given in both modes, and an index the project or uv's own
// configuration names is the user's choice everywhere.
TEST_F(PythonWorkspaceRun, OurPackageIndexOnlyWhereTheRuntimeOwnsTheEnvironment) {
  const fs::path project = fs::canonical(tmp_.path()) / "corp";
  fs::create_directories(project);
  std::ofstream(project / "pyproject.toml") << "[project]\nname = \"corp\"\n\n[[tool.uv.index]]\nname = \"corp\"\n"
                                               "url = \"https://pypi.example.corp/simple\"\ndefault = true\n";
  const fs::path plain_project = fs::canonical(tmp_.path()) / "shop";
  fs::create_directories(plain_project);
  std::ofstream(plain_project / "pyproject.toml") << "[project]\nname = \"shop\"\n";

  host_ = box_.start(env_);
  ASSERT_TRUE(host_);
  prepare(ws_);
  // The index of one `uv lock` run in `cwd` in `mode` (null: none given).
  auto lock_index = [&](const fs::path& cwd, const std::string& mode) {
    const std::size_t before = uv_calls(uv_log(), "lock").size();
    const Json arguments = mode == "terminal" ? Json{{"mode", "terminal"}, {"command", "uv lock"}}
                                              : Json{{"mode", "direct"}, {"program", "uv"}, {"args", {"lock"}}};
    auto result = run_tool(cwd, "run_process", arguments);
    EXPECT_EQ(result["is_error"], false) << result;
    const auto calls = uv_calls(uv_log(), "lock");
    EXPECT_EQ(calls.size(), before + 1) << cwd << " " << mode;
    if (calls.size() != before + 1) return Json();
    return calls.back()["env"].value("UV_DEFAULT_INDEX", Json());
  };

  const Json ours = lock_index(ws_, "direct");
  EXPECT_TRUE(ours.is_string() && ours.get<std::string>().starts_with("https://")) << ours;
  for (const char* mode : {"direct", "terminal"}) {
    EXPECT_EQ(lock_index(project, mode), Json()) << mode;
    EXPECT_EQ(lock_index(plain_project, mode), Json()) << mode;
  }
  // The user's own uv configuration names an index: then not even the
  // prepared workspace gets one of ours.
  fs::create_directories(box_.home() / ".config" / "uv");
  std::ofstream(box_.home() / ".config" / "uv" / "uv.toml") << "index-url = \"https://pypi.example.corp/simple\"\n";
  EXPECT_EQ(lock_index(ws_, "direct"), Json());
  EXPECT_EQ(lock_index(plain_project, "direct"), Json());
  EXPECT_EQ(host_->finish(), 0);
  EXPECT_EQ(read_text(project / "pyproject.toml").find("pypi.example.corp") != std::string::npos, true);
  EXPECT_FALSE(fs::exists(project / ".vantorel"));
  EXPECT_FALSE(fs::exists(plain_project / ".vantorel"));
}

// Whose project a uv command acts on, and which configuration it reads, is
// decided by uv's own rules: --project beats --directory and is taken from
// it, UV_PROJECT stands in for --project, --config-file and UV_CONFIG_FILE
// name the one configuration file, and any index variable of the call is
// the user's choice. Only a command on the prepared workspace, with nothing
// of the user's naming an index, gets one of ours.
TEST_F(PythonWorkspaceRun, UvsOwnRulesDecideWhoseProjectAndWhichConfiguration) {
  const fs::path shop = fs::canonical(tmp_.path()) / "shop";
  fs::create_directories(shop);
  std::ofstream(shop / "pyproject.toml") << "[project]\nname = \"shop\"\n";
  const fs::path corp = fs::canonical(tmp_.path()) / "corp.toml";
  std::ofstream(corp) << "[[index]]\nurl = \"https://pypi.example.corp/simple\"\ndefault = true\n";

  host_ = box_.start(env_);
  ASSERT_TRUE(host_);
  prepare(ws_);
  struct Case {
    const char* name;
    fs::path cwd;
    std::vector<std::string> args;
    Json env;
    bool ours;
  };
  const std::string relative_shop = "../" + shop.filename().string();
  const Case cases[] = {
      {"the prepared workspace", ws_, {"lock"}, Json::object(), true},
      {"--directory names the workspace", shop, {"lock", "--directory", ws_.string()}, Json::object(), true},
      {"--project names the workspace", shop, {"lock", "--project=" + ws_.string()}, Json::object(), true},
      {"--project beats --directory",
       shop,
       {"lock", "--directory", ws_.string(), "--project", shop.string()},
       Json::object(),
       false},
      {"--project after --directory is taken from it",
       tmp_.path(),
       {"lock", "--project", relative_shop, "--directory", ws_.string()},
       Json::object(),
       false},
      {"a relative --project", ws_, {"lock", "--project", relative_shop}, Json::object(), false},
      {"UV_PROJECT", ws_, {"lock"}, Json{{"UV_PROJECT", shop.string()}}, false},
      // uv's variables for --directory, the newer name and the older one.
      {"UV_WORKING_DIR", ws_, {"lock"}, Json{{"UV_WORKING_DIR", shop.string()}}, false},
      {"UV_WORKING_DIRECTORY", ws_, {"lock"}, Json{{"UV_WORKING_DIRECTORY", shop.string()}}, false},
      {"UV_WORKING_DIRECTORY names the workspace", shop, {"lock"}, Json{{"UV_WORKING_DIRECTORY", ws_.string()}}, true},
      {"--directory beats UV_WORKING_DIR",
       shop,
       {"lock", "--directory", ws_.string()},
       Json{{"UV_WORKING_DIR", shop.string()}},
       true},
      {"--project beats UV_PROJECT",
       ws_,
       {"lock", "--project", ws_.string()},
       Json{{"UV_PROJECT", shop.string()}},
       true},
      {"--config-file naming an index", ws_, {"lock", "--config-file", corp.string()}, Json::object(), false},
      {"UV_CONFIG_FILE naming an index", ws_, {"lock"}, Json{{"UV_CONFIG_FILE", corp.string()}}, false},
      {"UV_EXTRA_INDEX_URL", ws_, {"lock"}, Json{{"UV_EXTRA_INDEX_URL", "https://pypi.example.corp/simple"}}, false},
      {"--extra-index-url",
       ws_,
       {"lock", "--extra-index-url", "https://pypi.example.corp/simple"},
       Json::object(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = uv_calls(uv_log(), "lock").size();
    auto result =
        run_tool(c.cwd, "run_process", {{"mode", "direct"}, {"program", "uv"}, {"args", c.args}, {"env", c.env}});
    EXPECT_EQ(result["is_error"], false) << result;
    const auto calls = uv_calls(uv_log(), "lock");
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back()["env"].contains("UV_DEFAULT_INDEX"), c.ours) << calls.back();
  }
  EXPECT_EQ(host_->finish(), 0);
  EXPECT_FALSE(fs::exists(shop / ".vantorel"));
}

// uv's variables that keep it from reading configuration files: with the
// workspace's own uv.toml naming an index the index is the user's, unless
// UV_ISOLATED or UV_NO_CONFIG keeps uv from reading it; a system file
// naming one counts unless UV_NO_SYSTEM_CONFIG leaves it out. Each row is
// one variable-only setting of the runtime's table.
TEST_F(PythonWorkspaceRun, UvsVariablesThatSkipItsConfigurationFilesLeaveTheIndexOurs) {
  const fs::path system = fs::canonical(tmp_.path()) / "etc";
  fs::create_directories(system / "uv");
  std::ofstream(system / "uv" / "uv.toml") << "index-url = \"https://pypi.example.corp/simple\"\n";

  host_ = box_.start(env_);
  ASSERT_TRUE(host_);
  prepare(ws_);
  std::ofstream(ws_ / "uv.toml") << "[[index]]\nurl = \"https://pypi.example.corp/simple\"\ndefault = true\n";
  struct Case {
    const char* name;
    Json env;
    bool ours;
  };
  const Case cases[] = {
      {"the workspace's uv.toml names one", Json::object(), false},
      {"UV_ISOLATED", Json{{"UV_ISOLATED", "1"}}, true},
      {"UV_NO_CONFIG", Json{{"UV_NO_CONFIG", "1"}}, true},
      {"UV_ISOLATED false", Json{{"UV_ISOLATED", "0"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = uv_calls(uv_log(), "lock").size();
    auto result =
        run_tool(ws_, "run_process", {{"mode", "direct"}, {"program", "uv"}, {"args", {"lock"}}, {"env", c.env}});
    EXPECT_EQ(result["is_error"], false) << result;
    const auto calls = uv_calls(uv_log(), "lock");
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back()["env"].contains("UV_DEFAULT_INDEX"), c.ours) << calls.back();
  }
  // Without the workspace's file, the system's counts until
  // UV_NO_SYSTEM_CONFIG leaves it out.
  fs::remove(ws_ / "uv.toml");
  const Case system_cases[] = {
      {"a system file names one", Json{{"XDG_CONFIG_DIRS", system.string()}}, false},
      {"UV_NO_SYSTEM_CONFIG", Json{{"XDG_CONFIG_DIRS", system.string()}, {"UV_NO_SYSTEM_CONFIG", "1"}}, true},
      {"UV_ISOLATED", Json{{"XDG_CONFIG_DIRS", system.string()}, {"UV_ISOLATED", "true"}}, true},
  };
  for (const auto& c : system_cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = uv_calls(uv_log(), "lock").size();
    auto result =
        run_tool(ws_, "run_process", {{"mode", "direct"}, {"program", "uv"}, {"args", {"lock"}}, {"env", c.env}});
    EXPECT_EQ(result["is_error"], false) << result;
    const auto calls = uv_calls(uv_log(), "lock");
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back()["env"].contains("UV_DEFAULT_INDEX"), c.ours) << calls.back();
  }
  EXPECT_EQ(host_->finish(), 0);
}

// The lines of the README's Python examples, exactly as printed there, sent
// to a server started in the directory to prepare: the preparation, its
// status, and a routed python3 that then runs in the prepared .venv.
TEST_F(PythonWorkspaceRun, TheReadmeExamplesPrepareTheDirectoryTheyRunInAndRunPythonThere) {
  std::istringstream readme(read_text(fs::path(VANTOREL_SOURCE_DIR) / "README.md"));
  std::optional<std::string> prepare_line;
  std::optional<std::string> status_line;
  std::optional<std::string> execute_line;
  bool in_python_section = false;
  for (std::string text; std::getline(readme, text);) {
    if (text.starts_with("## ")) in_python_section = text == "## Python work";
    const auto start = text.find_first_not_of(' ');
    if (start == std::string::npos || text.compare(start, 7, "{\"id\":\"") != 0) continue;
    if (text.find("\"method\":\"python-runtime.prepare\"") != std::string::npos) prepare_line = text.substr(start);
    if (text.find("\"method\":\"python-runtime.status\"") != std::string::npos) status_line = text.substr(start);
    if (in_python_section && text.find("\"method\":\"tool.execute\"") != std::string::npos) {
      execute_line = text.substr(start);
    }
  }
  ASSERT_TRUE(prepare_line && status_line) << "the README has no preparation example";
  ASSERT_TRUE(execute_line) << "the README has no example of a routed Python command";

  host_ = box_.start_in(ws_, env_);
  ASSERT_TRUE(host_);
  auto started = ask(*prepare_line);
  ASSERT_TRUE(started.contains("result")) << started;
  Json snapshot;
  const auto until = std::chrono::steady_clock::now() + kAnswerBound;
  do {
    snapshot = ask(*status_line)["result"]["snapshot"];
    if (snapshot.is_object() && snapshot["status"] != "preparing") break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < until);
  EXPECT_EQ(snapshot["status"], "ready") << snapshot;
  EXPECT_EQ(snapshot["runtime_host_dir"], ws_.string());
  EXPECT_TRUE(fs::exists(ws_ / ".venv" / "bin" / "python"));

  host_->answer_permissions([](const Json&) { return testing::PermissionReply{"allow", "once"}; });
  auto executed = ask(*execute_line);
  EXPECT_EQ(executed["result"]["is_error"], false) << executed;
  EXPECT_EQ(text_of(executed["result"]), (ws_ / ".venv").string() + "\n") << executed;
  EXPECT_EQ(host_->finish(), 0);
}

}  // namespace
}  // namespace vantorel::core
