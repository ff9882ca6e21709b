// Python work through the real binary: "tool.execute" of run_process and
// python_execute, and a model's python_execute call in an agent run against
// a scripted provider on loopback. The stub uv of testing/stubs comes first
// on PATH and makes real python3 virtual environments; nothing leaves the
// machine.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "testing/sandbox.h"
#include "testing/scripted_http_server.h"
#include "testing/temp_dir.h"
#include "tools/tests/tool_test_util.h"
#include "testing/stub_path.h"

namespace vantorel::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;
using tools::testing::file_text;
using tools::testing::put_file;

constexpr std::string_view kIsolation =
    "unable to resolve an isolated Python environment; execution was blocked to avoid falling back to a system "
    "Python";

class PythonProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Canonical, as the runtime host directory is.
    root_ = fs::canonical(tmp_.path());
    fs::create_directories(scratch() / "sub");
    fs::create_directories(root_ / "ws");
    host_ = box_.start({{"PATH", vantorel::testing::stub_search_path()},
                        {"UV_CACHE_DIR", std::nullopt},
                        {"VIRTUAL_ENV", std::nullopt},
                        {"PYTHONPATH", std::nullopt},
                        {"STUB_UV_LOG", log_path().string()},
                        {"STUB_UV_PIP_SCRIPT", pip_script().string()},
                        {"SHELL", "/bin/sh"},
                        {"HTTP_PROXY", "http://127.0.0.1:9"},
                        {"HTTPS_PROXY", "http://127.0.0.1:9"},
                        {"ALL_PROXY", "http://127.0.0.1:9"},
                        {"NO_PROXY", "127.0.0.1"}});
    ASSERT_TRUE(host_);
    host_->answer_permissions([](const Json&) { return vantorel::testing::PermissionReply{"allow", "once"}; });
    pip_succeeds();
  }
  void TearDown() override {
    if (host_) host_->finish();
  }

  fs::path scratch() const { return root_ / "scratch" / "s1"; }
  fs::path log_path() const { return root_ / "uv.log"; }
  fs::path pip_script() const { return root_ / "pip.json"; }
  void pip_succeeds(const Json& modules = Json::object()) {
    put_file(pip_script(), base::dump(Json{{"stdout", "Installed\n"}, {"exit_code", 0}, {"modules", modules}}));
  }

  // The stub's calls after the first `skip`, each {"argv", "cwd", "env"}.
  std::vector<Json> uv_calls() const {
    std::vector<Json> out;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }

  // "tool.execute" of `name`: the tool result.
  Json execute(const std::string& name, const Json& params, const fs::path& cwd, Json extra = Json::object()) {
    extra["name"] = name;
    extra["params"] = params;
    extra["cwd"] = cwd.string();
    const std::string id = "t" + std::to_string(++next_id_);
    auto answer = host_->request(base::dump(Json{{"id", id}, {"method", "tool.execute"}, {"params", extra}}),
                                 nullptr, 120s);
    EXPECT_TRUE(answer) << "no answer to " << base::dump(params);
    if (!answer) return Json();
    Json parsed = Json::parse(*answer);
    EXPECT_TRUE(parsed.contains("result")) << *answer;
    return parsed["result"];
  }
  static std::string text(const Json& result) {
    if (!result.is_object() || result["content"].size() != 1) return base::dump(result);
    return result["content"][0].value("text", "");
  }
  Json request(const std::string& method, const Json& params) {
    const std::string id = "r" + std::to_string(++next_id_);
    auto answer = host_->request(base::dump(Json{{"id", id}, {"method", method}, {"params", params}}), nullptr, 60s);
    EXPECT_TRUE(answer) << method;
    return answer ? Json::parse(*answer) : Json();
  }

  vantorel::testing::TempDir tmp_;
  fs::path root_;
  vantorel::testing::Sandbox box_;
  std::unique_ptr<vantorel::testing::StdioHost> host_;
  int next_id_ = 0;
};

TEST_F(PythonProcess, TerminalLinesThatRunPythonAreRefusedAndNothingRuns) {
  const std::string refusal =
      "run_process terminal mode blocks Python execution. Use python_execute for temporary Python code with "
      "packages, or run_process direct mode with program='python' for existing scripts.";
  for (const char* command : {"touch ran && python3 y.py", "touch ran; FOO=1 env -i pip install x",
                              "touch ran | uv run x.py", "echo x && python3 y.py"}) {
    Json result = execute("run_process", Json{{"mode", "terminal"}, {"command", command}}, scratch());
    EXPECT_EQ(result["is_error"], true) << command;
    EXPECT_EQ(text(result), refusal) << command;
  }
  EXPECT_FALSE(fs::exists(scratch() / "ran"));
  EXPECT_TRUE(uv_calls().empty());
  // A quoted word that merely mentions python runs.
  Json plain = execute("run_process", Json{{"mode", "terminal"}, {"command", "echo \"a; python\""}}, scratch());
  EXPECT_EQ(text(plain), "a; python\n");
}

TEST_F(PythonProcess, DirectPythonRunsOnlyInAnIsolatedEnvironment) {
  Json refused = execute("run_process", Json{{"mode", "direct"}, {"program", "python"}, {"args", {"-c", "print(1)"}}},
                         root_ / "ws");
  EXPECT_EQ(refused["is_error"], true);
  EXPECT_EQ(text(refused), kIsolation);

  Json ran = execute("run_process", Json{{"mode", "direct"}, {"program", "python"}, {"args", {"-c", "print(1)"}}},
                     scratch() / "sub");
  EXPECT_EQ(text(ran), "1\n");
  EXPECT_EQ(ran["is_error"], false);
  Json where = execute(
      "run_process",
      Json{{"mode", "direct"}, {"program", "python"}, {"args", {"-c", "import sys; print(sys.prefix)"}}},
      scratch() / "sub");
  EXPECT_EQ(text(where), (scratch() / ".venv").string() + "\n");
  EXPECT_TRUE(fs::exists(scratch() / ".venv" / "bin" / "python"));

  // An interpreter named by path must live in a virtual environment.
  Json by_path = execute("run_process", Json{{"mode", "direct"}, {"program", "/usr/bin/python3"}, {"args", {"-V"}}},
                         scratch() / "sub");
  EXPECT_EQ(by_path["is_error"], true);
  EXPECT_EQ(text(by_path), "Python execution requires a managed .venv interpreter or VIRTUAL_ENV-backed environment");
  // A bare name with blanks around it goes to the managed interpreter with
  // the call's own arguments.
  Json bare = execute("run_process",
                      Json{{"mode", "direct"}, {"program", " python3 "}, {"args", {"-c", "import sys; print(sys.prefix)"}}},
                      scratch() / "sub");
  EXPECT_EQ(text(bare), (scratch() / ".venv").string() + "\n");
  Json venv_by_path = execute(
      "run_process", Json{{"mode", "direct"}, {"program", "../.venv/bin/python"}, {"args", {"-c", "print(3)"}}},
      scratch() / "sub");
  EXPECT_EQ(text(venv_by_path), "3\n");
}

TEST_F(PythonProcess, PackageWorkGoesToUvBoundToTheManagedEnvironment) {
  const std::string venv = (scratch() / ".venv").string();
  Json listed = execute("run_process", Json{{"mode", "direct"}, {"program", "uv"}, {"args", {"pip", "list"}}},
                        scratch());
  EXPECT_EQ(listed["is_error"], false) << text(listed);
  auto calls = uv_calls();
  ASSERT_FALSE(calls.empty());
  const Json& last = calls.back();
  EXPECT_EQ(last["argv"], Json::array({"pip", "list", "--python", venv}));
  EXPECT_EQ(last["env"]["UV_PYTHON"], venv);
  EXPECT_EQ(last["env"]["UV_PROJECT_ENVIRONMENT"], venv);

  // A skill's own project keeps uv's own environment.
  put_file(scratch() / "skills" / "foo" / "SKILL.md", "---\nname: foo\n---\n");
  put_file(scratch() / "skills" / "foo" / "pyproject.toml", "[project]\nname = \"foo\"\n");
  Json skill = execute("run_process",
                       Json{{"mode", "direct"},
                            {"program", "uv"},
                            {"args", {"run", "--project", "skills/foo", "python", "x.py"}},
                            {"env", {{"VIRTUAL_ENV", "/elsewhere"}}}},
                       scratch());
  EXPECT_EQ(skill["is_error"], false) << text(skill);
  calls = uv_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back()["argv"], Json::array({"run", "--project", "skills/foo", "python", "x.py"}));
  EXPECT_FALSE(calls.back()["env"].contains("VIRTUAL_ENV")) << base::dump(calls.back());
  EXPECT_FALSE(calls.back()["env"].contains("UV_PROJECT_ENVIRONMENT")) << base::dump(calls.back());
}

TEST_F(PythonProcess, PythonExecuteInstallsThenRunsTheCode) {
  pip_succeeds(Json{{"fancy", "X = 42\n"}});
  Json ran = execute("python_execute",
                     Json{{"code", "import sys, fancy\nprint(sys.argv[1:], fancy.X)"},
                          {"packages", {"fancy"}},
                          {"args", {"a", "b"}}},
                     scratch());
  EXPECT_EQ(text(ran), "['a', 'b'] 42\n");
  EXPECT_EQ(ran["is_error"], false);
  auto calls = uv_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back()["argv"],
            Json::array({"pip", "install", "--python", (scratch() / ".venv").string(), "fancy"}));

  // A relative cwd is taken inside the tool's directory.
  fs::create_directories(scratch() / "out");
  Json wrote = execute("python_execute", Json{{"code", "open('f.txt', 'w').write('x')"}, {"cwd", "out"}}, scratch());
  EXPECT_EQ(wrote["is_error"], false) << text(wrote);
  EXPECT_EQ(file_text(scratch() / "out" / "f.txt"), "x");

  // A failing installation ends the call before the code runs.
  put_file(pip_script(), R"({"stderr":"error: no such package\n","exit_code":1})");
  Json failed = execute("python_execute",
                        Json{{"code", "open('ran', 'w').write('x')"}, {"packages", {"nosuch"}}}, scratch());
  EXPECT_EQ(failed["is_error"], true);
  EXPECT_EQ(text(failed).rfind("Package installation failed:\n", 0), 0u) << text(failed);
  EXPECT_NE(text(failed).find("error: no such package"), std::string::npos) << text(failed);
  EXPECT_FALSE(fs::exists(scratch() / "ran"));
}

TEST_F(PythonProcess, PythonExecuteChangesAreRecordedInTheBackupTurn) {
  const std::string ws = scratch().string();
  ASSERT_EQ(base::dump(request("backup.begin-turn", Json{{"turn_id", "1"}, {"workspace", ws}})["result"]),
            R"({"ok":true})");
  // A turn is kept once it changed something.
  Json first = execute("python_execute", Json{{"code", "open('first.txt', 'w').write('x')"}}, scratch(),
                       Json{{"workspace", ws}});
  ASSERT_EQ(first["is_error"], false) << text(first);
  ASSERT_EQ(base::dump(request("backup.begin-turn", Json{{"turn_id", "2"}, {"workspace", ws}})["result"]),
            R"({"ok":true})");
  Json wrote = execute("python_execute", Json{{"code", "open('made.txt', 'w').write('x')"}}, scratch(),
                       Json{{"workspace", ws}});
  ASSERT_EQ(wrote["is_error"], false) << text(wrote);
  ASSERT_TRUE(fs::exists(scratch() / "made.txt"));
  Json rolled = request("backup.rollback", Json{{"turn_id", "1"}, {"workspace", ws}});
  ASSERT_TRUE(rolled.contains("result")) << base::dump(rolled);
  EXPECT_EQ(rolled["result"]["rolled_back_turns"], Json::array({"2"}));
  bool removed = false;
  for (const auto& path : rolled["result"]["removed"]) removed |= path == (scratch() / "made.txt").string();
  EXPECT_TRUE(removed) << base::dump(rolled);
  EXPECT_FALSE(fs::exists(scratch() / "made.txt"));
}

// A model's python_execute call in an agent run: the "tool_end" result is
// the code's output.
TEST_F(PythonProcess, AnAgentRunsPythonExecute) {
  vantorel::testing::ScriptedHttpServer server;
  vantorel::testing::ProviderTurn call;
  call.tool_calls.push_back(
      vantorel::testing::TurnToolCall{"c1", "python_execute", {R"j({"code":"print(6 * 7)","args":["x"]})j"}});
  call.usage = vantorel::testing::TurnUsage{7, 3};
  vantorel::testing::ProviderTurn done;
  done.text = {"ok"};
  done.usage = vantorel::testing::TurnUsage{7, 3};
  server.enqueue(vantorel::testing::turn_response(call));
  server.enqueue(vantorel::testing::turn_response(done));
  Json params{{"message", "hi"},
              {"api_key", "k"},
              {"provider_type", "openai"},
              {"model", "m"},
              {"base_url", server.base_url() + "/v1"},
              {"persist_session", false},
              {"cwd", scratch().string()}};
  ASSERT_TRUE(host_->send(base::dump(Json{{"id", "a1"}, {"method", "agent.chat"}, {"params", params}})));
  std::optional<Json> end;
  std::string seen;
  while (auto l = host_->child().read_line(120s)) {
    seen += *l + "\n";
    Json j = Json::parse(*l);
    if (j.value("event", "") == "tool_end") end = j;
    if (j.value("id", Json()) == "a1" && (j.value("event", "") == "done" || j.value("event", "") == "error" ||
                                          j.contains("error"))) {
      break;
    }
  }
  ASSERT_TRUE(end) << seen;
  EXPECT_EQ(base::dump((*end)["data"]["result"]), R"({"content":[{"text":"42\n","type":"text"}],"is_error":false})");
}

}  // namespace
}  // namespace vantorel::tools
