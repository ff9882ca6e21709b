// The "python-runtime." methods of the real binary over pipes, with the stub
// uv of testing/stubs first on PATH and real python3 venvs.

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/process.h"
#include "testing/proc.h"
#include "testing/sandbox.h"
#include "testing/stub_path.h"
#include "testing/temp_dir.h"

namespace vantorel::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Detection probes and real venvs on a shared machine: generous bounds.
constexpr auto kAnswerBound = 120s;

bool wait_until(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<base::Json> read_log(const fs::path& path) {
  std::vector<base::Json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(base::Json::parse(line));
  }
  return out;
}

// What a status says of the workspace `dir` whose interpreter changed since
// its preparation and has not answered since.
std::string changed_text(const fs::path& dir) {
  return (dir / ".venv" / "bin" / "python").string() +
         " changed since its preparation (the interpreter, the venv's link to it or pyvenv.cfg) and has not answered "
         "as Python since; a preparation checks it again";
}

class PythonRuntimeBinary : public ::testing::Test {
 protected:
  PythonRuntimeBinary() {
    fs::create_directories(tmp_.path() / "ws");
    ws_ = fs::canonical(tmp_.path() / "ws");
  }

  // `link_mode`: uv's UV_LINK_MODE in the runtime's environment (empty:
  // unset, uv's default of hard links into its cache).
  testing::EnvChanges stub_env(const std::string& link_mode = "",
                               const std::optional<std::string>& fail = std::nullopt) const {
    return {{"PATH", testing::stub_search_path()},
            {"STUB_UV_LOG", (tmp_.path() / "log.jsonl").string()},
            {"STUB_UV_GATE", gate().string()},
            {"STUB_UV_FAIL", fail},
            {"UV_LINK_MODE", link_mode.empty() ? std::nullopt : std::optional<std::string>(link_mode)},
            {"UV_CACHE_DIR", std::nullopt}};
  }
  // The uv cache every uv run of the runtime is given.
  fs::path uv_cache() const { return box_.user_dir() / "uv-cache"; }
  // Installs `args` into `venv` as an agent's own uv run would, with the
  // runtime's cache and `link_mode`; whether it succeeded.
  bool uv_install(const fs::path& venv, const std::string& link_mode, const std::vector<std::string>& args) const {
    base::ProcessSpec spec;
    spec.program = (testing::stub_uv_dir() / "uv").string();
    spec.args = {"pip", "install", "--python", (venv / "bin" / "python").string()};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.env["PATH"] = testing::stub_search_path();
    spec.env["STUB_UV_LOG"] = std::nullopt;
    spec.env["UV_CACHE_DIR"] = uv_cache().string();
    spec.env["UV_LINK_MODE"] = link_mode.empty() ? std::nullopt : std::optional<std::string>(link_mode);
    auto ran = base::system_process_runner().run(spec, {});
    return ran && ran->exit_code == 0;
  }
  fs::path gate() const { return tmp_.path() / "gate"; }
  void open_gate() const { std::ofstream(gate()) << ""; }

  base::Json ask(testing::StdioHost& host, const std::string& id, const std::string& method,
                 const base::Json& params) const {
    base::Json line = base::Json::object();
    line["id"] = id;
    line["method"] = method;
    line["params"] = params;
    auto answer = host.request(base::dump(line), nullptr, kAnswerBound);
    EXPECT_TRUE(answer.has_value()) << method;
    return answer ? base::Json::parse(*answer) : base::Json();
  }
  // Asks for the status until it is no longer "preparing".
  base::Json settled_status(testing::StdioHost& host, const base::Json& params) const {
    base::Json status;
    int n = 0;
    EXPECT_TRUE(wait_until([&] {
      status = ask(host, "s" + std::to_string(++n), "python-runtime.status", params);
      return status["result"]["snapshot"].is_object() && status["result"]["snapshot"]["status"] != "preparing";
    }));
    return status["result"]["snapshot"];
  }

  // Prepares the place and waits: its settled status.
  std::string prepared(testing::StdioHost& host, const base::Json& params) const {
    ask(host, "p0", "python-runtime.prepare", params);
    return settled_status(host, params)["status"].get<std::string>();
  }

  testing::TempDir tmp_;
  testing::Sandbox box_;
  fs::path ws_;
};

TEST_F(PythonRuntimeBinary, PrepareAnswersAtOnceThenTheEnvironmentBecomesReady) {
  auto host = box_.start(stub_env());
  base::Json params = {{"cwd", ws_.string()}, {"workspace", ws_.string()}};

  auto answer = host->request(R"({"id":"p1","method":"python-runtime.prepare","params":)" + base::dump(params) + "}",
                              nullptr, kAnswerBound);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, R"({"id":"p1","result":{"snapshot":{"command":null,"generation":1,"has_workspace_binding":true,)"
                     R"("last_error":null,"reason":null,"runtime_host_dir":")" +
                         ws_.string() + R"(","status":"preparing"}}})");
  // The status is answered while uv is held.
  auto held = ask(*host, "s0", "python-runtime.status", params);
  EXPECT_EQ(held["result"]["snapshot"]["status"], "preparing");

  open_gate();
  auto ready = settled_status(*host, params);
  EXPECT_EQ(ready["status"], "ready") << ready.dump();
  EXPECT_EQ(ready["reason"], "forced-managed");
  EXPECT_EQ(ready["generation"], 1);
  EXPECT_EQ(ready["last_error"], nullptr);
  EXPECT_EQ(ready["command"], (ws_ / ".venv" / "bin" / "python").string());

  auto calls = read_log(tmp_.path() / "log.jsonl");
  ASSERT_EQ(calls.size(), 2u);
  const base::Json base = calls[0]["argv"][4];
  ASSERT_TRUE(base.is_string());
  EXPECT_EQ(calls[0]["argv"], base::Json::array({"lock", "--directory", ws_.string() + "/", "--python", base,
                                                 "--offline", "--no-python-downloads"}));
  EXPECT_EQ(calls[1]["argv"], base::Json::array({"venv", (ws_ / ".venv").string(), "--python", base, "--allow-existing",
                                                 "--offline", "--no-python-downloads"}));
  for (const auto& call : calls) EXPECT_EQ(call["env"]["UV_CACHE_DIR"], (box_.user_dir() / "uv-cache").string());

  auto again = ask(*host, "p2", "python-runtime.prepare", params);
  EXPECT_EQ(again["result"]["snapshot"], ready);
  EXPECT_EQ(read_log(tmp_.path() / "log.jsonl").size(), 2u) << "a ready environment runs no uv";
  EXPECT_EQ(host->finish(), 0);
}

// A prepared workspace whose environment no longer works (its pyvenv.cfg
// gone: the interpreter would run as the base one) is not ready, in the
// server that prepared it and in a new one; a preparation repairs it in
// either.
TEST_F(PythonRuntimeBinary, APreparationRepairsAWorkspaceWhoseVenvNoLongerWorks) {
  open_gate();
  const base::Json params = {{"cwd", ws_.string()}, {"workspace", ws_.string()}};
  const auto uv_venv_runs = [&] {
    int n = 0;
    for (const auto& call : read_log(tmp_.path() / "log.jsonl")) n += call["argv"][0] == "venv";
    return n;
  };
  for (int server = 0; server < 2; ++server) {
    SCOPED_TRACE(server);
    auto host = box_.start(stub_env());
    ASSERT_TRUE(host);
    if (server == 0) {
      ASSERT_EQ(prepared(*host, params), "ready");
    }
    const int before = uv_venv_runs();
    ASSERT_TRUE(fs::remove(ws_ / ".venv" / "pyvenv.cfg"));
    EXPECT_EQ(ask(*host, "s", "python-runtime.status", params)["result"]["snapshot"]["status"], "idle");
    ask(*host, "p", "python-runtime.prepare", params);
    auto repaired = settled_status(*host, params);
    EXPECT_EQ(repaired["status"], "ready") << repaired.dump();
    EXPECT_TRUE(fs::exists(ws_ / ".venv" / "pyvenv.cfg"));
    EXPECT_EQ(uv_venv_runs(), before + 1);
    EXPECT_EQ(host->finish(), 0);
  }
}

// A prepared workspace whose environment is not whole, and how each is
// found: a package file cut short, replaced by another size or emptied by
// its size, a RECORD line leading out of the venv (the status says "idle"
// and why, naming the line and nothing of the file outside); one changed
// within its size by its content where a preparation runs anyway; an
// interpreter that is another program by running it once (the status says
// how it ended). A new server's status says the same before it prepares the
// place. Each preparation mends what it finds (the damaged package
// installed again by one uv run naming it, the venv made again), in the
// server that prepared it and in a new one; and so in each of uv's link
// modes, where a file that is uv's link into its cache is no damage.
TEST_F(PythonRuntimeBinary, APreparationRepairsAWorkspaceWhosePackagesOrInterpreterAreNotWhole) {
  open_gate();
  std::string link_mode;
  const base::Json params = {{"cwd", ws_.string()}, {"workspace", ws_.string()}};
  const fs::path log = tmp_.path() / "log.jsonl";
  const fs::path venv = ws_ / ".venv";
  fs::path site;
  // The stand-in packages installed into the workspace, as an agent's
  // python_execute installs them; their files as installed.
  std::map<std::string, std::string> whole;
  const auto install = [&] {
    ASSERT_TRUE(uv_install(venv, link_mode, {"--reinstall", "rapidocr==3.8.1", "onnxruntime==1.25.1"}));
    for (const auto& lib : fs::directory_iterator(venv / "lib")) site = lib.path() / "site-packages";
    for (const char* file : {"rapidocr/__init__.py", "onnxruntime.pth",
                             "onnxruntime/capi/onnxruntime_pybind11_state.so", "rapidocr-3.8.1.dist-info/RECORD"}) {
      whole[file] = read_text(site / file);
    }
  };
  struct Case {
    const char* name;
    const char* file;  // in site-packages; none: the interpreter
    std::function<void(const fs::path&)> damage;
    const char* why;   // how the status's last_error begins; none: still "ready"
    const char* mend;  // the uv commands the preparation runs
  } cases[] = {
      {"a module cut to half", "rapidocr/__init__.py",
       [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); },
       "damaged package rapidocr 3.8.1: rapidocr/__init__.py: ", "pip"},
      {"the compiled extension replaced by garbage of another size", "onnxruntime/capi/onnxruntime_pybind11_state.so",
       [](const fs::path& file) { std::ofstream(file, std::ios::trunc) << "garbage"; },
       "damaged package onnxruntime 1.25.1: onnxruntime/capi/onnxruntime_pybind11_state.so: ", "pip"},
      {"the .pth emptied", "onnxruntime.pth", [](const fs::path& file) { std::ofstream(file, std::ios::trunc); },
       "damaged package onnxruntime 1.25.1: onnxruntime.pth: ", "pip"},
      {"a RECORD line naming a file outside the venv", "rapidocr-3.8.1.dist-info/RECORD",
       [](const fs::path& file) { std::ofstream(file, std::ios::app) << "/etc/shadow,sha256=AAAA,1\n"; },
       "damaged package rapidocr 3.8.1: /etc/shadow: leads outside the venv; a preparation installs it again",
       "pip"},
      {"a module changed within its size", "rapidocr/__init__.py",
       [](const fs::path& file) {
         std::string text = read_text(file);
         text[text.size() / 2] = text[text.size() / 2] == 'x' ? 'y' : 'x';
         std::ofstream(file, std::ios::trunc) << text;
       },
       nullptr, "pip"},
      {"the interpreter linked to another program", nullptr,
       [&](const fs::path&) {
         fs::remove(venv / "bin" / "python");
         fs::create_symlink("/bin/false", venv / "bin" / "python");
       },
       "", "lock venv"},
  };
  const std::string interpreter_why =
      (venv / "bin" / "python").string() + " does not run as Python: it exited with status 1 without output";
  for (int round = 0; round < 4; ++round) {
   const int server = round % 2;
   link_mode = round < 2 ? "" : "symlink";
   SCOPED_TRACE(server);
   SCOPED_TRACE("UV_LINK_MODE=" + link_mode);
   {
    auto host = box_.start(stub_env(link_mode));
    ASSERT_TRUE(host);
    ASSERT_EQ(prepared(*host, params), "ready");
    int n = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string id = std::to_string(n++);
      install();
      if (c.file) {
        // Installed as uv installs: linked to its cache, never a copy.
        const auto st = fs::symlink_status(site / "rapidocr/__init__.py");
        EXPECT_EQ(st.type(), link_mode.empty() ? fs::file_type::regular : fs::file_type::symlink);
        if (link_mode.empty()) {
          EXPECT_GT(fs::hard_link_count(site / "rapidocr/__init__.py"), 1u);
        }
        // Whole as installed, links and all: nothing to mend.
        EXPECT_EQ(ask(*host, "w" + id, "python-runtime.status", params)["result"]["snapshot"]["status"], "ready");
      }
      if (c.file) {
        // Damaged in this venv alone: the file becomes its own before it
        // is changed, so uv's cache, which other venvs share, stays whole.
        const fs::path file = site / c.file;
        fs::copy_file(file, file.string() + ".own");
        fs::rename(file.string() + ".own", file);
      }
      c.damage(c.file ? site / c.file : fs::path());
      if (server == 1) {
        // A new server says the same of the place holding the runtime's
        // marks, before it prepares it.
        EXPECT_EQ(host->finish(), 0);
        host = box_.start(stub_env(link_mode));
        ASSERT_TRUE(host);
      }
      // An interpreter file the server has no answer from yet is asked
      // behind the status, which shows its answer once it is given.
      base::Json status;
      int asked = 0;
      EXPECT_TRUE(wait_until([&] {
        status =
            ask(*host, "s" + id + "-" + std::to_string(++asked), "python-runtime.status", params)["result"]["snapshot"];
        return !c.why || (status["status"] != "ready" && status["last_error"] != changed_text(ws_));
      }));
      EXPECT_EQ(status["status"], c.why ? "idle" : "ready") << status;
      if (c.why) {
        const std::string why = *c.why ? c.why : interpreter_why;
        EXPECT_TRUE(status["last_error"].get<std::string>().starts_with(why)) << status;
        EXPECT_EQ(status["command"], nullptr) << status;
      }
      const std::size_t before = read_log(log).size();
      ask(*host, "p" + id, "python-runtime.prepare", params);
      auto repaired = settled_status(*host, params);
      EXPECT_EQ(repaired["status"], "ready") << repaired.dump();
      const auto calls = read_log(log);
      std::string commands;
      for (std::size_t i = before; i < calls.size(); ++i) {
        commands += (commands.empty() ? "" : " ") + calls[i]["argv"][0].get<std::string>();
      }
      EXPECT_EQ(commands, c.mend);
      if (c.file) {
        EXPECT_EQ(read_text(site / c.file), whole[c.file]);
        EXPECT_NE(base::dump(calls.back()["argv"]).find("--reinstall-package="), std::string::npos);
      }
      // Whole again: a preparation finds nothing to do.
      ask(*host, "q" + id, "python-runtime.prepare", params);
      EXPECT_EQ(settled_status(*host, params)["status"], "ready");
      EXPECT_EQ(read_log(log).size(), calls.size());
    }
    EXPECT_EQ(host->finish(), 0);
   }
  }
}

// A repair is checked before it is called done: where uv says it installed
// the package again and left the damage (here a file changed in place
// through its link into uv's cache), the preparation fails naming the file
// and why, never "ready", in each link mode; once uv does its work the next
// preparation mends it, though the cache still holds the damaged file.
TEST_F(PythonRuntimeBinary, ARepairThatLeftTheDamageFails) {
  open_gate();
  const base::Json params = {{"cwd", ws_.string()}, {"workspace", ws_.string()}};
  const fs::path venv = ws_ / ".venv";
  for (const std::string link_mode : {"", "symlink"}) {
    SCOPED_TRACE("UV_LINK_MODE=" + link_mode);
    {
      auto host = box_.start(stub_env(link_mode));
      ASSERT_TRUE(host);
      ASSERT_EQ(prepared(*host, params), "ready");
      EXPECT_EQ(host->finish(), 0);
    }
    ASSERT_TRUE(uv_install(venv, link_mode, {"rapidocr==3.8.1"}));
    fs::path module;
    for (const auto& lib : fs::directory_iterator(venv / "lib")) module = lib.path() / "site-packages/rapidocr/__init__.py";
    std::string text = read_text(module);
    text[0] = text[0] == '#' ? '"' : '#';
    std::ofstream(module, std::ios::in | std::ios::out) << text;  // in place, through the link

    testing::EnvChanges leaves_damage = stub_env(link_mode);
    leaves_damage["STUB_UV_NO_REINSTALL"] = "1";
    auto host = box_.start(leaves_damage);
    ASSERT_TRUE(host);
    const auto failed = [&] {
      ask(*host, "p1", "python-runtime.prepare", params);
      return settled_status(*host, params);
    }();
    EXPECT_EQ(failed["status"], "failed") << failed;
    EXPECT_EQ(failed["last_error"],
              "reinstalling did not mend rapidocr 3.8.1: rapidocr/__init__.py: its content is not what its RECORD says")
        << failed;
    EXPECT_EQ(host->finish(), 0);

    host = box_.start(stub_env(link_mode));
    ASSERT_TRUE(host);
    EXPECT_EQ(prepared(*host, params), "ready");
    EXPECT_NE(read_text(module), text);
    EXPECT_EQ(host->finish(), 0);
  }
}

// A healthy venv whose start-up prints (a .pth, a sitecustomize, as
// packages and users add them) is never taken for a foreign one: it stays
// ready and no preparation remakes it or runs uv, in the server that
// prepared it and in a new one. A place prepared by an earlier server is
// "ready" in the next one's status, not unknown.
TEST_F(PythonRuntimeBinary, AHealthyVenvWhoseStartUpPrintsIsNeverRemade) {
  open_gate();
  const base::Json params = {{"cwd", ws_.string()}, {"workspace", ws_.string()}};
  const fs::path log = tmp_.path() / "log.jsonl";
  auto host = box_.start(stub_env());
  ASSERT_TRUE(host);
  ASSERT_EQ(prepared(*host, params), "ready");
  fs::path site;
  for (const auto& lib : fs::directory_iterator(ws_ / ".venv" / "lib")) site = lib.path() / "site-packages";
  std::ofstream(site / "chatty.pth") << "import sys; print('hello from a .pth'); sys.stdout.flush()\n";
  std::ofstream(site / "sitecustomize.py") << "print('hello from sitecustomize')\n";
  const std::size_t runs = read_log(log).size();
  for (int server = 0; server < 2; ++server) {
    SCOPED_TRACE(server);
    if (server == 1) {
      EXPECT_EQ(host->finish(), 0);
      host = box_.start(stub_env());
      ASSERT_TRUE(host);
    }
    auto before = ask(*host, "s", "python-runtime.status", params)["result"]["snapshot"];
    EXPECT_EQ(before["status"], "ready") << before;
    EXPECT_EQ(before["command"], (ws_ / ".venv" / "bin" / "python").string()) << before;
    for (int round = 0; round < 2; ++round) {
      ask(*host, "p" + std::to_string(round), "python-runtime.prepare", params);
      EXPECT_EQ(settled_status(*host, params)["status"], "ready");
    }
    EXPECT_EQ(read_log(log).size(), runs) << "no uv ran";
    EXPECT_TRUE(fs::exists(site / "chatty.pth"));
  }
  EXPECT_EQ(host->finish(), 0);
}

// A prepared workspace whose pyproject.toml was overwritten (a `uv init`)
// is no longer the runtime's: the status says so instead of "ready", and a
// preparation, in that server and in a new one, refuses to change the file
// and says why.
TEST_F(PythonRuntimeBinary, AWorkspaceWhosePyprojectWasOverwrittenGetsTheSameAnswerInEveryServer) {
  open_gate();
  const base::Json params = {{"cwd", ws_.string()}, {"workspace", ws_.string()}};
  const std::string theirs = "[project]\nname = \"ws\"\nversion = \"0.1.0\"\n";
  const std::string refusal = "refusing to change " + (ws_ / "pyproject.toml").string() +
                              ": it belongs to an existing Python project, not to the managed Python runtime";
  for (int server = 0; server < 2; ++server) {
    SCOPED_TRACE(server);
    auto host = box_.start(stub_env());
    ASSERT_TRUE(host);
    if (server == 0) {
      ASSERT_EQ(prepared(*host, params), "ready");
      std::ofstream(ws_ / "pyproject.toml", std::ios::trunc) << theirs;
      auto status = ask(*host, "s", "python-runtime.status", params)["result"]["snapshot"];
      EXPECT_EQ(status["status"], "idle") << status;
      EXPECT_EQ(status["last_error"], (ws_ / "pyproject.toml").string() +
                                          " no longer declares the managed Python runtime's project; a preparation "
                                          "refuses to change it");
    }
    ask(*host, "p", "python-runtime.prepare", params);
    auto refused = settled_status(*host, params);
    EXPECT_EQ(refused["status"], "failed") << refused.dump();
    EXPECT_EQ(refused["last_error"], refusal);
    EXPECT_EQ(read_text(ws_ / "pyproject.toml"), theirs);
    EXPECT_EQ(host->finish(), 0);
  }
}

// The venv's interpreter replaced by a stand-in that hangs until the file
// `let_go` exists, writing its process group to `starts` (one line a
// start), then exits 1 without a word, as another program would.
void hang_interpreter(const fs::path& venv, const fs::path& starts, const fs::path& let_go) {
  const fs::path python = venv / "bin" / "python";
  fs::remove(python);
  std::ofstream(python) << "#!/bin/sh\ncut -d' ' -f5 /proc/$$/stat >> '" << starts.string() << "'\nwhile [ ! -e '"
                        << let_go.string() << "' ]; do sleep 0.02; done\nexit 1\n";
  fs::permissions(python, fs::perms::owner_all);
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// In a new server, the status of a prepared workspace whose interpreter
// was replaced by one that hangs answers at once from what the server knows
// (not the interpreter the preparation left: not ready), to two statuses
// asked together and to a third, while one question of the interpreter goes
// on behind them; once it has answered, the status says what it answered. The end of the input and SIGTERM end the question's process with the
// server.
TEST_F(PythonRuntimeBinary, StatusAnswersAtOnceWhileAHangingInterpreterIsAskedBehindIt) {
  open_gate();
  const base::Json params = {{"cwd", ws_.string()}, {"workspace", ws_.string()}};
  {
    auto host = box_.start(stub_env());
    ASSERT_TRUE(host);
    ASSERT_EQ(prepared(*host, params), "ready");
    EXPECT_EQ(host->finish(), 0);
  }
  const fs::path starts = tmp_.path() / "starts";
  const fs::path let_go = tmp_.path() / "let-go";
  hang_interpreter(ws_ / ".venv", starts, let_go);
  const auto status_line = [&](const std::string& id) {
    return base::dump(base::Json{{"id", id}, {"method", "python-runtime.status"}, {"params", params}});
  };
  {
    auto host = box_.start(stub_env());
    ASSERT_TRUE(host);
    // The server is up before the clock starts: what is timed is the status.
    ASSERT_TRUE(host->request(R"({"id":"w","method":"ping"})", nullptr, kAnswerBound));
    const auto asked_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(host->send(status_line("s1")));
    ASSERT_TRUE(host->send(status_line("s2")));
    std::map<std::string, base::Json> answers;
    for (int i = 0; i < 2; ++i) {
      auto line = host->child().read_line(kAnswerBound);
      ASSERT_TRUE(line);
      auto answer = base::Json::parse(*line);
      answers[answer["id"].get<std::string>()] = answer["result"]["snapshot"];
    }
    EXPECT_LT(std::chrono::steady_clock::now() - asked_at, 1s);
    // Not the interpreter the preparation left, and not answered yet.
    for (const char* id : {"s1", "s2"}) {
      EXPECT_EQ(answers[id]["status"], "idle") << answers[id];
      EXPECT_EQ(answers[id]["last_error"], changed_text(ws_)) << answers[id];
    }
    // One question runs, whoever asked.
    ASSERT_TRUE(wait_until([&] { return lines_of(starts).size() == 1; }));
    const auto again_at = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(*host, "s3", "python-runtime.status", params)["result"]["snapshot"]["last_error"],
              changed_text(ws_));
    EXPECT_LT(std::chrono::steady_clock::now() - again_at, 1s);
    EXPECT_EQ(lines_of(starts).size(), 1u);

    std::ofstream(let_go) << "";
    base::Json status;
    int n = 0;
    EXPECT_TRUE(wait_until([&] {
      status = ask(*host, "t" + std::to_string(++n), "python-runtime.status", params)["result"]["snapshot"];
      return status["last_error"] != changed_text(ws_);
    }));
    EXPECT_EQ(status["status"], "idle") << status;
    EXPECT_EQ(status["last_error"], (ws_ / ".venv" / "bin" / "python").string() +
                                        " does not run as Python: it exited with status 1 without output; prepare "
                                        "it again");
    // That answer stands for the file: it is not asked again.
    EXPECT_EQ(lines_of(starts).size(), 1u);
    EXPECT_EQ(host->finish(), 0);
  }

  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "end of input");
    fs::remove(let_go);
    const std::size_t before = lines_of(starts).size();
    auto host = box_.start(stub_env());
    ASSERT_TRUE(host);
    EXPECT_EQ(ask(*host, "s", "python-runtime.status", params)["result"]["snapshot"]["last_error"],
              changed_text(ws_));
    ASSERT_TRUE(wait_until([&] { return lines_of(starts).size() == before + 1; }));
    const int group = std::stoi(lines_of(starts).back());
    ASSERT_GT(testing::live_group_members(group), 0);
    const auto ended_at = std::chrono::steady_clock::now();
    if (by_signal) {
      ASSERT_EQ(::kill(host->child().pid(), SIGTERM), 0);
      EXPECT_EQ(host->child().wait(20s), 128 + SIGTERM);
    } else {
      EXPECT_EQ(host->finish(20s), 0);
    }
    // Long before the question's own bound of a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - ended_at, 20s);
    EXPECT_TRUE(testing::becomes_zero([&] { return static_cast<std::size_t>(testing::live_group_members(group)); }));
  }
}

// A status never calls ready a venv whose interpreter changed since its
// preparation (the interpreter file, the venv's link to it, pyvenv.cfg), in
// the server that prepared it and in a new one, and it answers at once
// without running it: the first status after the change says so (or, in
// the server that prepared it, what the interpreter already answered to a
// question started just before); once the question behind it has
// answered, a later one says what the interpreter answered (ready again
// for one that still runs as the venv's Python). One left as it is stays
// ready throughout.
TEST_F(PythonRuntimeBinary, AnInterpreterChangedSinceItsPreparationIsNeverReadyUntilItAnswers) {
  open_gate();
  const auto relink = [](const fs::path& venv, const fs::path& to) {
    fs::remove(venv / "bin" / "python");
    fs::create_symlink(to, venv / "bin" / "python");
  };
  const std::string not_python = " does not run as Python: it exited with status 1 without output; prepare it again";
  struct Road {
    const char* name;
    std::function<void(const fs::path& venv)> change;
    bool changed;
    std::string settled_error;  // once answered; empty: ready
  } roads[] = {
      {"its link re-pointed at /bin/false", [&](const fs::path& venv) { relink(venv, "/bin/false"); }, true,
       not_python},
      {"its link replaced by a program that fails",
       [](const fs::path& venv) {
         fs::remove(venv / "bin" / "python");
         std::ofstream(venv / "bin" / "python") << "#!/bin/sh\nexit 1\n";
         fs::permissions(venv / "bin" / "python", fs::perms::owner_all);
       },
       true, not_python},
      {"its link made again to the same interpreter",
       [&](const fs::path& venv) { relink(venv, fs::read_symlink(venv / "bin" / "python")); }, true, ""},
      {"its pyvenv.cfg written again", [](const fs::path& venv) {
         const std::string text = read_text(venv / "pyvenv.cfg");
         fs::remove(venv / "pyvenv.cfg");
         std::ofstream(venv / "pyvenv.cfg") << text;
       },
       true, ""},
      {"left as it is", [](const fs::path&) {}, false, ""},
  };
  std::vector<base::Json> params;
  std::vector<fs::path> dirs;
  for (std::size_t i = 0; i < std::size(roads); ++i) {
    fs::create_directories(tmp_.path() / ("w" + std::to_string(i)));
    dirs.push_back(fs::canonical(tmp_.path() / ("w" + std::to_string(i))));
    params.push_back({{"cwd", dirs.back().string()}, {"workspace", dirs.back().string()}});
  }
  const auto settled_error = [&](std::size_t i) {
    return roads[i].settled_error.empty()
               ? std::string()
               : (dirs[i] / ".venv" / "bin" / "python").string() + roads[i].settled_error;
  };
  // `knows_nothing`: a new server, which has asked no interpreter yet. In
  // the server that prepared the place, a question a status started just
  // before the change may have asked the changed interpreter already: the
  // first status then says what it answered.
  const auto first_and_settled = [&](testing::StdioHost& host, std::size_t i, bool knows_nothing) {
    const auto asked_at = std::chrono::steady_clock::now();
    const base::Json first = ask(host, "f", "python-runtime.status", params[i])["result"]["snapshot"];
    EXPECT_LT(std::chrono::steady_clock::now() - asked_at, 5s);
    const bool answered = !knows_nothing && first["last_error"] != changed_text(dirs[i]);
    if (roads[i].changed && !answered) {
      EXPECT_EQ(first["status"], "idle") << first;
      EXPECT_EQ(first["last_error"], changed_text(dirs[i])) << first;
      EXPECT_FALSE(first.contains("command") && !first["command"].is_null()) << first;
    } else if (roads[i].changed && !settled_error(i).empty()) {
      EXPECT_EQ(first["status"], "idle") << first;
      EXPECT_EQ(first["last_error"], settled_error(i)) << first;
    } else {
      EXPECT_EQ(first["status"], "ready") << first;
    }
    base::Json settled;
    int n = 0;
    EXPECT_TRUE(wait_until([&] {
      settled = ask(host, "t" + std::to_string(++n), "python-runtime.status", params[i])["result"]["snapshot"];
      return settled["last_error"] != changed_text(dirs[i]);
    }));
    if (settled_error(i).empty()) {
      EXPECT_EQ(settled["status"], "ready") << settled;
    } else {
      EXPECT_EQ(settled["status"], "idle") << settled;
      EXPECT_EQ(settled["last_error"], settled_error(i));
    }
  };

  auto host = box_.start(stub_env());
  ASSERT_TRUE(host);
  for (std::size_t i = 0; i < std::size(roads); ++i) {
    SCOPED_TRACE(roads[i].name);
    ASSERT_EQ(prepared(*host, params[i]), "ready");
    roads[i].change(dirs[i] / ".venv");
    first_and_settled(*host, i, false);
  }
  EXPECT_EQ(host->finish(), 0);
  // A new server knows nothing of any answer: what the preparation left is
  // all it has.
  host = box_.start(stub_env());
  ASSERT_TRUE(host);
  for (std::size_t i = 0; i < std::size(roads); ++i) {
    SCOPED_TRACE(std::string("a new server: ") + roads[i].name);
    first_and_settled(*host, i, true);
  }
  EXPECT_EQ(host->finish(), 0);
}

// Whatever became of a prepared place after its server ended (a status
// input no new server holds in memory: the workspace's pyproject.toml
// replaced by the user's, its .venv or its pyvenv.cfg removed, a scratch
// area's project replaced by the agent's own), a new server's status says
// what the server that prepared it says, not ready and why, never null.
// What is no status input (.python-version, uv.lock) leaves both ready, and
// a place prepared before places were recorded is judged by its marks.
TEST_F(PythonRuntimeBinary, APreparedPlaceGetsTheSameStatusInANewServerWhateverBecameOfIt) {
  open_gate();
  const std::string theirs = "[project]\nname = \"theirs\"\nversion = \"0.1.0\"\n";
  const auto replace_pyproject = [&](const fs::path& dir) {
    std::ofstream(dir / "pyproject.toml", std::ios::trunc) << theirs;
  };
  const auto remove_venv = [](const fs::path& dir) { fs::remove_all(dir / ".venv"); };
  const fs::path records = box_.user_dir() / "python-runtime" / "prepared";
  const auto forget_record = [&](const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(records)) {
      // A record being written is still its temporary file, maybe empty:
      // only a whole record names its place.
      const base::Json record = base::Json::parse(read_text(entry.path()), nullptr, false);
      if (record.is_object() && record.value("dir", "") == dir.string()) fs::remove(entry.path());
    }
  };
  struct Road {
    const char* name;
    bool scratch;
    std::function<void(const fs::path&)> change;
    const char* status;  // in both servers
  } roads[] = {
      {"a workspace left whole", false, [](const fs::path&) {}, "ready"},
      {"a workspace whose pyproject.toml the user replaced", false, replace_pyproject, "idle"},
      {"a workspace whose .venv was removed", false, remove_venv, "idle"},
      {"a workspace whose pyvenv.cfg was removed", false,
       [](const fs::path& dir) { fs::remove(dir / ".venv" / "pyvenv.cfg"); }, "idle"},
      {"a workspace whose pyproject.toml was replaced and .venv removed", false,
       [&](const fs::path& dir) {
         replace_pyproject(dir);
         remove_venv(dir);
       },
       "idle"},
      {"a workspace without its .python-version and uv.lock", false,
       [](const fs::path& dir) {
         fs::remove(dir / ".python-version");
         fs::remove(dir / "uv.lock");
       },
       "ready"},
      {"a workspace prepared before places were recorded, its .venv removed", false,
       [&](const fs::path& dir) {
         forget_record(dir);
         remove_venv(dir);
       },
       "idle"},
      {"a scratch area left whole", true, [](const fs::path&) {}, "ready"},
      {"a scratch area whose .venv was removed", true, remove_venv, "idle"},
      {"a scratch area whose project the agent replaced, its .venv removed", true,
       [&](const fs::path& dir) {
         replace_pyproject(dir);
         remove_venv(dir);
       },
       "idle"},
  };
  std::vector<fs::path> dirs;
  std::vector<base::Json> params;
  for (const auto& road : roads) {
    const std::string name = "p" + std::to_string(dirs.size());
    const fs::path dir = road.scratch ? tmp_.path() / "scratch" / name : tmp_.path() / name;
    fs::create_directories(dir);
    dirs.push_back(fs::canonical(dir));
    params.push_back(road.scratch ? base::Json{{"cwd", tmp_.path().string()},
                                               {"runtime_scope", "session-scratch"},
                                               {"runtime_cwd", dirs.back().string()}}
                                  : base::Json{{"cwd", dirs.back().string()}, {"workspace", dirs.back().string()}});
  }
  auto host = box_.start(stub_env());
  ASSERT_TRUE(host);
  for (std::size_t i = 0; i < dirs.size(); ++i)
    ask(*host, "p" + std::to_string(i), "python-runtime.prepare", params[i]);
  std::vector<base::Json> first;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    SCOPED_TRACE(roads[i].name);
    ASSERT_EQ(settled_status(*host, params[i])["status"], "ready");
    roads[i].change(dirs[i]);
    first.push_back(ask(*host, "a" + std::to_string(i), "python-runtime.status", params[i])["result"]["snapshot"]);
    EXPECT_EQ(first.back()["status"], roads[i].status) << first.back();
    EXPECT_EQ(first.back()["runtime_host_dir"], dirs[i].string()) << first.back();
  }
  EXPECT_EQ(host->finish(), 0);

  host = box_.start(stub_env());
  ASSERT_TRUE(host);
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    SCOPED_TRACE(roads[i].name);
    auto later = ask(*host, "b" + std::to_string(i), "python-runtime.status", params[i])["result"]["snapshot"];
    ASSERT_TRUE(later.is_object()) << later;
    // A new server has prepared nothing yet: generation 0.
    EXPECT_EQ(later["generation"], 0);
    for (const char* key : {"status", "last_error", "has_workspace_binding", "runtime_host_dir", "command"}) {
      EXPECT_EQ(later[key], first[i][key]) << key << ": " << later << " against " << first[i];
    }
  }
  EXPECT_EQ(host->finish(), 0);
}

TEST_F(PythonRuntimeBinary, WithoutUvThePreparationFails) {
  auto env = stub_env();
  env["PATH"] = "/usr/bin:/bin";
  auto host = box_.start(env);
  base::Json params = {{"cwd", ws_.string()}, {"workspace", ws_.string()}};
  auto started = ask(*host, "p1", "python-runtime.prepare", params);
  ASSERT_TRUE(started["result"].is_object()) << started.dump();
  auto failed = settled_status(*host, params);
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["last_error"], "unable to create an isolated Python environment because no uv runtime is available");
  EXPECT_EQ(failed["command"], nullptr);
  EXPECT_EQ(host->finish(), 0);
}

// Everything below `dir` as it stands: each path (relative) with its
// contents ("<dir>" for a directory, "-> target" for a link).
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(item.path(), dir).string();
    if (item.is_symlink()) {
      out[name] = "-> " + fs::read_symlink(item.path()).string();
    } else if (item.is_directory()) {
      out[name] = "<dir>";
    } else {
      out[name] = read_text(item.path());
    }
  }
  return out;
}

void write_script(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// A preparation that fails, whichever way, leaves the folder as it found
// it: what it wrote (pyproject.toml, .python-version, uv.lock, .venv,
// .vantorel, the git exclude line) goes again, what was there stays (the
// user's files, a .python-version of theirs, what an earlier preparation
// made). A new server's status then knows of no preparation, as before.
TEST_F(PythonRuntimeBinary, AFailedPreparationLeavesTheFolderAsItFoundIt) {
  open_gate();
  struct Place {
    std::string name;
    std::function<base::Json()> make;  // makes the place: its params
  };
  int n = 0;
  const auto fresh = [&](const std::string& kind) {
    const fs::path root = tmp_.path() / (kind + std::to_string(++n));
    fs::create_directories(root);
    return fs::canonical(root);
  };
  const auto workspace = [](const fs::path& dir) {
    return base::Json{{"cwd", dir.string()}, {"workspace", dir.string()}};
  };
  const std::vector<Place> places = {
      {"a workspace",
       [&] {
         const fs::path dir = fresh("ws");
         std::ofstream(dir / "notes.txt") << "mine\n";
         return workspace(dir);
       }},
      {"a workspace in a git work tree, with its own .python-version",
       [&] {
         const fs::path dir = fresh("repo");
         fs::create_directories(dir / ".git" / "info");
         std::ofstream(dir / ".git" / "info" / "exclude") << "# mine\n*.log";
         std::ofstream(dir / ".python-version") << "3.11\n";
         return workspace(dir);
       }},
      {"a session scratch directory",
       [&] {
         const fs::path dir = fresh("area") / "scratch" / "s1";
         fs::create_directories(dir);
         std::ofstream(dir / "notes.txt") << "mine\n";
         return base::Json{{"cwd", dir.string()}, {"runtime_scope", "session-scratch"}, {"runtime_cwd", dir.string()}};
       }},
      {"a workspace prepared before, its .venv since removed",
       [&] {
         const fs::path dir = fresh("again");
         const base::Json params = workspace(dir);
         auto host = box_.start(stub_env());
         EXPECT_EQ(prepared(*host, params), "ready");
         EXPECT_EQ(host->finish(), 0);
         fs::remove_all(dir / ".venv");
         return params;
       }},
  };
  struct Road {
    std::string name;
    std::function<testing::EnvChanges()> env;
    std::string error_start;
  };
  const std::vector<Road> roads = {
      {"no uv",
       [&] {
         auto env = stub_env();
         env["PATH"] = "/usr/bin:/bin";
         return env;
       },
       "unable to create an isolated Python environment because no uv runtime is available"},
      {"uv lock fails", [&] { return stub_env("", "lock"); }, "uv lock "},
      {"uv venv fails", [&] { return stub_env("", "venv"); }, "uv venv "},
  };
  for (const auto& place : places) {
    for (const auto& road : roads) {
      SCOPED_TRACE(place.name + ", " + road.name);
      const base::Json params = place.make();
      const fs::path dir = params["cwd"].get<std::string>();
      const auto before = tree_of(dir);
      {
        auto host = box_.start(road.env());
        ASSERT_TRUE(host);
        ask(*host, "p", "python-runtime.prepare", params);
        const auto failed = settled_status(*host, params);
        EXPECT_EQ(failed["status"], "failed") << failed;
        EXPECT_EQ(failed["last_error"].get<std::string>().find(road.error_start), 0u) << failed;
        EXPECT_EQ(host->finish(), 0);
      }
      EXPECT_EQ(tree_of(dir), before);
      auto host = box_.start(stub_env());
      ASSERT_TRUE(host);
      const auto later = ask(*host, "s", "python-runtime.status", params)["result"]["snapshot"];
      if (place.name.starts_with("a workspace prepared before")) {
        EXPECT_EQ(later["status"], "idle") << later;
      } else {
        EXPECT_EQ(later, nullptr);
      }
      EXPECT_EQ(host->finish(), 0);
    }
  }
}

// A base interpreter on PATH that never answers (python3, which sleeps until
// its group is ended; python is no Python 3 and says so at once): asking
// it is the preparation's work, never the start's. "python-runtime.prepare"
// answers at once with "preparing", and so does the status while it is
// asked; then, each way it can end: the preparation fails naming the
// interpreter that did not answer; an abandon ends it at once and a
// preparation started again ends the same way; the server's end ends the
// question's process with it. The folder is never written.
TEST_F(PythonRuntimeBinary, AHangingBaseInterpreterIsAskedByThePreparationNotTheStart) {
  const fs::path bin = tmp_.path() / "hanging-bin";
  const fs::path starts = tmp_.path() / "starts";
  fs::create_directories(bin);
  write_script(bin / "python3",
               "#!/bin/sh\ncut -d' ' -f5 /proc/$$/stat >> '" + starts.string() + "'\nexec sleep 1000\n");
  write_script(bin / "python", "#!/bin/sh\nexit 1\n");
  auto env = stub_env();
  env["PATH"] = bin.string() + ":" + testing::stub_search_path();
  const base::Json params = {{"cwd", ws_.string()}, {"workspace", ws_.string()}};
  const std::string failure =
      "unable to create an isolated Python environment because no base Python runtime is available: python3 did not "
      "answer within 10s";
  for (const std::string road : {"it fails", "abandoned, then started again", "the server ends"}) {
    SCOPED_TRACE(road);
    const std::size_t asked_before = lines_of(starts).size();
    auto host = box_.start(env);
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->request(R"({"id":"w","method":"ping"})", nullptr, kAnswerBound));
    const auto asked_at = std::chrono::steady_clock::now();
    const auto started = ask(*host, "p1", "python-runtime.prepare", params)["result"]["snapshot"];
    EXPECT_EQ(started["status"], "preparing") << started;
    EXPECT_EQ(ask(*host, "s1", "python-runtime.status", params)["result"]["snapshot"]["status"], "preparing");
    // Long before the question's own bound of ten seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - asked_at, 5s);
    ASSERT_TRUE(wait_until([&] { return lines_of(starts).size() == asked_before + 1; }));
    const int group = std::stoi(lines_of(starts).back());
    if (road == "it fails") {
      const auto failed = settled_status(*host, params);
      EXPECT_EQ(failed["status"], "failed");
      EXPECT_EQ(failed["generation"], 1);
      EXPECT_EQ(failed["last_error"], failure);
      EXPECT_EQ(host->finish(), 0);
    } else if (road == "abandoned, then started again") {
      ask(*host, "a", "python-runtime.abandon", params);
      const auto abandoned = ask(*host, "s2", "python-runtime.status", params)["result"]["snapshot"];
      EXPECT_EQ(abandoned["status"], "abandoned");
      EXPECT_EQ(abandoned["generation"], 2);
      EXPECT_EQ(ask(*host, "p2", "python-runtime.prepare", params)["result"]["snapshot"]["status"], "preparing");
      const auto failed = settled_status(*host, params);
      EXPECT_EQ(failed["status"], "failed");
      EXPECT_EQ(failed["generation"], 3);
      EXPECT_EQ(failed["last_error"], failure);
      EXPECT_EQ(host->finish(), 0);
    } else {
      const auto ended_at = std::chrono::steady_clock::now();
      EXPECT_EQ(host->finish(20s), 0);
      EXPECT_LT(std::chrono::steady_clock::now() - ended_at, 5s);
    }
    EXPECT_TRUE(testing::becomes_zero([&] { return static_cast<std::size_t>(testing::live_group_members(group)); }));
    EXPECT_TRUE(fs::is_empty(ws_));
  }
}

// A base interpreter that hangs while the file `hang` exists, then runs
// the tests' real interpreter as a program at its own path would (so a
// venv made from it runs it too, as its interpreter): python3 on PATH, with
// a python beside it that is no Python 3. Each start writes its process
// group and the path it was started as to `starts`.
class HangingBaseInterpreter {
 public:
  explicit HangingBaseInterpreter(const fs::path& dir)
      : bin_(dir / "bin"), hang_(dir / "hang"), starts_(dir / "starts") {
    fs::create_directories(bin_);
    // The runtime's question of the base interpreter asks for its
    // executable; uv asks for its version, a venv's question for its prefix.
    write_script(bin_ / "python3",
                 "#!/bin/bash\ncase \"$2\" in *sys.executable*) kind=base;; *) kind=other;; esac\n"
                 "echo \"$(cut -d' ' -f5 /proc/$$/stat) $kind $0\" >> '" +
                     starts_.string() + "'\nwhile [ -e '" + hang_.string() +
                     "' ]; do sleep 0.02; done\nexec -a \"$0\" '" + testing::test_python() + "' \"$@\"\n");
    write_script(bin_ / "python", "#!/bin/sh\nexit 1\n");
  }
  void hang(bool on) const {
    if (on) {
      std::ofstream(hang_) << "";
    } else {
      fs::remove(hang_);
    }
  }
  std::string path() const { return bin_.string() + ":" + testing::stub_search_path(); }
  // The process groups of the runtime's questions of the base interpreter.
  std::vector<int> base_questions() const { return groups("base", python3()); }
  // The process groups of every start as `as` (a venv's bin/python, say).
  std::vector<int> starts_as(const fs::path& as) const { return groups("", as); }

 private:
  std::vector<int> groups(const std::string& kind, const fs::path& as) const {
    std::vector<int> out;
    for (const auto& line : lines_of(starts_)) {
      std::istringstream words(line);
      int group = 0;
      std::string started_kind;
      std::string started_as;
      words >> group >> started_kind;
      std::getline(words >> std::ws, started_as);
      if ((kind.empty() || started_kind == kind) && fs::path(started_as) == as) out.push_back(group);
    }
    return out;
  }
  fs::path python3() const { return bin_ / "python3"; }

  fs::path bin_;
  fs::path hang_;
  fs::path starts_;
};

// The question's own bound is ten seconds: "at once" is well inside it.
constexpr auto kAtOnce = std::chrono::milliseconds(3000);

// A base interpreter that did not answer fails its preparation, and only
// that one: the next preparation in the same server asks it again and,
// now that it answers, makes the environment. An interpreter found is not
// asked again by later preparations (the venv's own interpreter is).
TEST_F(PythonRuntimeBinary, TheNextPreparationAsksAgainForABaseInterpreterThatDidNotAnswer) {
  open_gate();
  const HangingBaseInterpreter python(tmp_.path() / "base");
  auto env = stub_env();
  env["PATH"] = python.path();
  const base::Json params = {{"cwd", ws_.string()}, {"workspace", ws_.string()}};
  python.hang(true);
  auto host = box_.start(env);
  ASSERT_TRUE(host);
  EXPECT_EQ(ask(*host, "p1", "python-runtime.prepare", params)["result"]["snapshot"]["status"], "preparing");
  const auto failed = settled_status(*host, params);
  EXPECT_EQ(failed["status"], "failed") << failed;
  EXPECT_EQ(failed["last_error"],
            "unable to create an isolated Python environment because no base Python runtime is available: python3 "
            "did not answer within 10s");
  ASSERT_EQ(python.base_questions().size(), 1u);
  EXPECT_TRUE(testing::becomes_zero(
      [&] { return static_cast<std::size_t>(testing::live_group_members(python.base_questions()[0])); }));

  python.hang(false);
  const auto asked_at = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(*host, "p2", "python-runtime.prepare", params)["result"]["snapshot"]["status"], "preparing");
  const auto ready = settled_status(*host, params);
  EXPECT_EQ(ready["status"], "ready") << ready;
  EXPECT_EQ(ready["generation"], 2);
  EXPECT_EQ(ready["last_error"], nullptr);
  // Asked again, not answered from the failure.
  EXPECT_EQ(python.base_questions().size(), 2u);
  EXPECT_LT(std::chrono::steady_clock::now() - asked_at, kAnswerBound);

  // Found now, so kept: another place's preparation asks python3 no more.
  const fs::path other = fs::canonical(ws_.parent_path()) / "ws2";
  fs::create_directories(other);
  const base::Json other_params = {{"cwd", other.string()}, {"workspace", other.string()}};
  ask(*host, "p3", "python-runtime.prepare", other_params);
  EXPECT_EQ(settled_status(*host, other_params)["status"], "ready");
  EXPECT_EQ(python.base_questions().size(), 2u);
  EXPECT_EQ(host->finish(), 0);
}

// Every way the asker of the base interpreter's question ends reaches the
// question's process at once, long before its own ten seconds: an abandon
// of the preparation asking it, the end of the input and SIGTERM; and a
// "python-runtime.prepare" of a ready place that waits for its interpreter
// (the same program, now hanging) ends it on "request.cancel", answering
// -3 "request cancelled" with the place left ready. A question ended so
// leaves nothing behind: a preparation after the abandon asks again and,
// with the interpreter answering, makes the environment.
TEST_F(PythonRuntimeBinary, EveryWayTheAskerEndsEndsTheBaseInterpreterQuestionAtOnce) {
  open_gate();
  const base::Json params = {{"cwd", ws_.string()}, {"workspace", ws_.string()}};
  int round = 0;
  for (const std::string road : {"abandon", "end of input", "SIGTERM", "request.cancel of a waiting prepare"}) {
    SCOPED_TRACE(road);
    const fs::path dir = tmp_.path() / ("base-" + std::to_string(++round));
    const HangingBaseInterpreter python(dir);
    auto env = stub_env();
    env["PATH"] = python.path();
    fs::remove_all(ws_);
    fs::create_directories(ws_);
    auto host = box_.start(env);
    ASSERT_TRUE(host);
    const auto asked = [&] {
      return road == "request.cancel of a waiting prepare" ? python.starts_as(ws_ / ".venv" / "bin" / "python")
                                                           : python.base_questions();
    };
    std::size_t asked_before = 0;
    if (road == "request.cancel of a waiting prepare") {
      // Prepared while it answers; then its venv's interpreter, which is
      // this program, hangs when a prepare checks the place again.
      ASSERT_EQ(prepared(*host, params), "ready");
      // The preparation asked it once (a status takes that answer): it has
      // answered before it hangs.
      ASSERT_TRUE(wait_until([&] {
        const auto groups = asked();
        return groups.size() == 1 &&
               std::ranges::all_of(groups, [](int group) { return testing::live_group_members(group) == 0; });
      })) << asked().size();
      asked_before = asked().size();
      python.hang(true);
      ASSERT_TRUE(
          host->send(base::dump(base::Json{{"id", "p"}, {"method", "python-runtime.prepare"}, {"params", params}})));
    } else {
      python.hang(true);
      EXPECT_EQ(ask(*host, "p", "python-runtime.prepare", params)["result"]["snapshot"]["status"], "preparing");
    }
    ASSERT_TRUE(wait_until([&] { return asked().size() > asked_before; }));
    const int group = asked().back();
    ASSERT_GT(testing::live_group_members(group), 0);
    const auto gone = [&] { return static_cast<std::size_t>(testing::live_group_members(group)); };
    const auto ended_at = std::chrono::steady_clock::now();
    if (road == "abandon") {
      ask(*host, "a", "python-runtime.abandon", params);
      EXPECT_TRUE(testing::becomes_zero(gone, kAtOnce));
      EXPECT_EQ(ask(*host, "s", "python-runtime.status", params)["result"]["snapshot"]["status"], "abandoned");
      python.hang(false);
      ask(*host, "p2", "python-runtime.prepare", params);
      const auto ready = settled_status(*host, params);
      EXPECT_EQ(ready["status"], "ready") << ready;
      EXPECT_EQ(python.base_questions().size(), 2u);
      EXPECT_EQ(host->finish(), 0);
    } else if (road == "end of input") {
      EXPECT_EQ(host->finish(20s), 0);
      EXPECT_TRUE(testing::becomes_zero(gone, kAtOnce));
    } else if (road == "SIGTERM") {
      ASSERT_EQ(::kill(host->child().pid(), SIGTERM), 0);
      EXPECT_EQ(host->child().wait(20s), 128 + SIGTERM);
      EXPECT_TRUE(testing::becomes_zero(gone, kAtOnce));
    } else {
      const auto cancelled = ask(*host, "c", "request.cancel", {{"target_id", "p"}});
      EXPECT_EQ(cancelled["result"], "cancelled") << cancelled;
      auto answer = host->read_until_answer("p", nullptr, kAnswerBound);
      ASSERT_TRUE(answer);
      EXPECT_EQ(*answer, R"({"id":"p","error":{"code":-3,"message":"request cancelled"}})");
      EXPECT_TRUE(testing::becomes_zero(gone, kAtOnce));
      const auto status = ask(*host, "s", "python-runtime.status", params)["result"]["snapshot"];
      EXPECT_EQ(status["status"], "ready") << status;
      EXPECT_EQ(status["generation"], 1);
      python.hang(false);
      EXPECT_EQ(host->finish(), 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - ended_at, 20s);
    python.hang(false);
  }
}

// One maker of a directory's environment at a time. A resolution that makes
// a scratch area's environment itself (python_execute where nothing was
// prepared) and a preparation of that area started while its uv lock runs:
// the preparation answers at once and runs no uv beside it, then finds the
// environment made. A preparation abandoned while its uv runs and one started
// again at once: the abandoned one's uv run is ended, what it made removed,
// and only then does the new one make the environment, which stays.
TEST_F(PythonRuntimeBinary, ThePreparationsAndResolutionsOfOneDirectoryTakeTurns) {
  const fs::path log = tmp_.path() / "log.jsonl";
  for (const std::string road : {"a resolution, then a preparation", "an abandoned preparation, then a new one"}) {
    SCOPED_TRACE(road);
    fs::remove(gate());
    fs::remove(gate().string() + ".waiting");
    fs::remove(log);
    const fs::path made = tmp_.path() / (road.starts_with("a resolution") ? "r" : "a") / "scratch" / "s1";
    fs::create_directories(made);
    const fs::path area = fs::canonical(made);
    const base::Json params = {
        {"cwd", area.string()}, {"runtime_scope", "session-scratch"}, {"runtime_cwd", area.string()}};
    const auto uv_runs = [&](const std::string& command) {
      int count = 0;
      for (const auto& call : read_log(log)) count += call["argv"][0] == command;
      return count;
    };
    auto host = box_.start(stub_env());
    ASSERT_TRUE(host);
    if (road == "a resolution, then a preparation") {
      ASSERT_TRUE(host->request(
          R"({"id":"y","method":"permission.set_yolo_mode","params":{"session_id":"s","enabled":true}})"));
      ASSERT_TRUE(host->send(base::dump(base::Json{{"id", "x"},
                                                   {"method", "tool.execute"},
                                                   {"params",
                                                    {{"name", "python_execute"},
                                                     {"params", {{"code", "import sys; print(sys.prefix)"}}},
                                                     {"cwd", area.string()},
                                                     {"session_id", "s"}}}})));
      ASSERT_TRUE(wait_until([&] { return fs::exists(gate().string() + ".waiting"); }));
      EXPECT_EQ(ask(*host, "p", "python-runtime.prepare", params)["result"]["snapshot"]["status"], "preparing");
      // Time for a preparation that did not wait to run uv beside it.
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(read_log(log).size(), 1u);
      open_gate();
      auto ran = host->read_until_answer("x", nullptr, kAnswerBound);
      ASSERT_TRUE(ran);
      EXPECT_NE(ran->find((area / ".venv").string()), std::string::npos) << *ran;
      EXPECT_EQ(settled_status(*host, params)["status"], "ready");
    } else {
      ask(*host, "p1", "python-runtime.prepare", params);
      ASSERT_TRUE(wait_until([&] { return fs::exists(gate().string() + ".waiting"); }));
      ask(*host, "a", "python-runtime.abandon", params);
      EXPECT_EQ(ask(*host, "p2", "python-runtime.prepare", params)["result"]["snapshot"]["status"], "preparing");
      // The abandoned uv lock was ended and what it made removed before the
      // new preparation ran its own: two runs of lock, the second held.
      ASSERT_TRUE(wait_until([&] { return uv_runs("lock") == 2; }));
      EXPECT_FALSE(fs::exists(area / "uv.lock"));
      open_gate();
      EXPECT_EQ(settled_status(*host, params)["status"], "ready");
    }
    EXPECT_EQ(uv_runs("venv"), 1);
    for (const char* name : {"pyproject.toml", ".python-version", "uv.lock", ".venv/pyvenv.cfg"}) {
      EXPECT_TRUE(fs::exists(area / name)) << name;
    }
    EXPECT_EQ(host->finish(), 0);
  }
}

TEST_F(PythonRuntimeBinary, AbandonedScratchPreparationRemovesWhatItMadeAndKeepsTheDirectory) {
  const fs::path work = tmp_.path() / "scratch" / "s1" / "work";
  fs::create_directories(work);
  const fs::path s1 = fs::canonical(tmp_.path() / "scratch" / "s1");
  std::ofstream(s1 / "notes.txt") << "mine\n";
  auto host = box_.start(stub_env());
  base::Json params = {
      {"cwd", tmp_.path().string()}, {"runtime_scope", "session-scratch"}, {"runtime_cwd", work.string()}};

  auto started = ask(*host, "p1", "python-runtime.prepare", params);
  EXPECT_EQ(started["result"]["snapshot"]["runtime_host_dir"], s1.string());
  ASSERT_TRUE(wait_until([&] { return fs::exists(gate().string() + ".waiting"); }));

  EXPECT_EQ(ask(*host, "a1", "python-runtime.abandon", params)["result"], base::Json({{"ok", true}}));
  auto abandoned = ask(*host, "s1", "python-runtime.status", params)["result"]["snapshot"];
  EXPECT_EQ(abandoned["status"], "abandoned");
  EXPECT_EQ(abandoned["generation"], 2);

  open_gate();
  ASSERT_TRUE(wait_until([&] {
    for (const char* name : {".venv", "uv.lock", "pyproject.toml", ".python-version", ".vantorel"}) {
      if (fs::exists(fs::symlink_status(s1 / name))) return false;
    }
    return true;
  }));
  EXPECT_TRUE(fs::is_directory(work));
  std::ifstream notes(s1 / "notes.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "mine\n");
  EXPECT_EQ(ask(*host, "s2", "python-runtime.status", params)["result"]["snapshot"], abandoned);
  EXPECT_EQ(host->finish(), 0);
}

// A path holding a NUL byte reaches the system cut short there: "…/ws\0/../x"
// names "…/ws", "a.txt\0.png" names a.txt. Every path parameter of the
// "python-runtime." and "ocr." methods refuses one before anything is
// prepared, installed or read.
TEST_F(PythonRuntimeBinary, APathHoldingANulByteIsRefusedByEveryMethod) {
  fs::create_directories(tmp_.path() / "scratch" / "s1");
  const std::string scratch = fs::canonical(tmp_.path() / "scratch" / "s1").string();
  std::ofstream(ws_ / "a.txt") << "not an image\n";
  const std::string nul(1, '\0');
  const std::string cut_dir = ws_.string() + nul + "/../other";
  const std::string cut_image = "a.txt" + nul + ".png";

  struct Case {
    std::string method;
    base::Json params;  // valid but for the field named
    std::string field;
  };
  std::vector<Case> cases;
  const base::Json python = {{"cwd", scratch}, {"workspace", ws_.string()}, {"runtime_cwd", scratch}};
  for (const char* method : {"python-runtime.prepare", "python-runtime.status", "python-runtime.abandon"}) {
    for (const char* field : {"cwd", "workspace", "runtime_cwd"}) cases.push_back({method, python, field});
  }
  const base::Json ocr = {{"cwd", ws_.string()}, {"path", "a.png"}};
  for (const char* method : {"ocr.check", "ocr.status", "ocr.install", "ocr.recognize"}) {
    for (const char* field : {"cwd", "path"}) cases.push_back({method, ocr, field});
  }

  auto host = box_.start(stub_env());
  int n = 0;
  for (auto& c : cases) {
    c.params[c.field] = c.field == "path" ? cut_image : cut_dir;
    const std::string id = std::to_string(++n);
    EXPECT_EQ(
        ask(*host, id, c.method, c.params),
        base::Json({{"id", id}, {"error", {{"code", -2}, {"message", "params." + c.field + " contains a NUL byte"}}}}))
        << c.method << " " << c.field;
  }
  // Nothing was prepared, installed or read.
  EXPECT_EQ(ask(*host, "s", "python-runtime.status", {{"cwd", ws_.string()}, {"workspace", ws_.string()}})["result"],
            base::Json({{"snapshot", nullptr}}));
  EXPECT_EQ(host->finish(), 0);
  EXPECT_FALSE(fs::exists(tmp_.path() / "log.jsonl"));
  EXPECT_FALSE(fs::exists(ws_ / "pyproject.toml"));
  EXPECT_FALSE(fs::exists(ws_ / ".venv"));
  EXPECT_FALSE(fs::exists(fs::path(scratch) / ".venv"));
  EXPECT_FALSE(fs::exists(box_.user_dir() / "python-tools"));
}

TEST_F(PythonRuntimeBinary, NoRuntimeHostDirectoryIsRefusedAndStatusIsNull) {
  auto host = box_.start(stub_env());
  base::Json params = {{"cwd", tmp_.path().string()}};
  EXPECT_EQ(ask(*host, "p1", "python-runtime.prepare", params)["error"],
            base::Json({{"code", -2},
                        {"message",
                         "unable to resolve an isolated Python environment; execution was blocked to avoid falling "
                         "back to a system Python; pass \"workspace\" or run inside a session scratch directory"}}));
  EXPECT_EQ(ask(*host, "s1", "python-runtime.status", {{"cwd", ws_.string()}, {"workspace", ws_.string()}})["result"],
            base::Json({{"snapshot", nullptr}}));
  EXPECT_EQ(host->finish(), 0);
}

}  // namespace
}  // namespace vantorel::core
