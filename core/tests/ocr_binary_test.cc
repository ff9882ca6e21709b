// The "ocr." methods through the real binary: the image checks that come
// before any preparation, and the whole road with the stub uv of
// testing/stubs first on PATH (it makes a real python3 venv and installs the
// stand-in rapidocr and onnxruntime packages), the vantorel-python-shim
// beside the binary, the runner script the binary carries and a temporary
// home. The package-index health file is seeded as freshly probed and the
// proxy variables point at a closed loopback port, so no probe runs and
// nothing leaves the machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "core/tests/index_health.h"
#include "testing/proc.h"
#include "testing/sandbox.h"
#include "testing/stub_path.h"
#include "testing/temp_dir.h"
#include "tools/ocr/runner_script.h"

namespace vantorel::core {
namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string request(const std::string& id, const std::string& method, const Json& params) {
  return base::dump(Json{{"id", id}, {"method", method}, {"params", params}});
}

// Cancels the request `target` of `host`: the cancel's answer and the
// request's own, sorted, which must both come within a second.
std::vector<std::string> cancel_and_answers(testing::StdioHost& host, const std::string& target) {
  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(host.send(R"({"id":"c","method":"request.cancel","params":{"target_id":")" + target + R"("}})"));
  std::vector<std::string> answers;
  for (int i = 0; i < 2; ++i) {
    auto line = host.child().read_line(5s);
    if (!line) break;
    answers.push_back(*line);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
  std::sort(answers.begin(), answers.end());
  return answers;
}

// Removes from the venv's site-packages what belongs to `package`: all of
// it, or with `keep_dist_info` the package's own files alone.
void remove_from_site_packages(const fs::path& venv, const std::string& package, bool keep_dist_info = false) {
  for (const auto& lib : fs::directory_iterator(venv / "lib")) {
    for (const auto& entry : fs::directory_iterator(lib.path() / "site-packages")) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(package) || (keep_dist_info && name.ends_with(".dist-info"))) continue;
      fs::remove_all(entry.path());
    }
  }
}

// The site-packages of the venv.
fs::path site_packages(const fs::path& venv) {
  for (const auto& lib : fs::directory_iterator(venv / "lib")) return lib.path() / "site-packages";
  return {};
}

class OcrBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = testing::closed_network_env();
    const std::string proxy = *env_.at("HTTP_PROXY");
    env_["PATH"] = testing::stub_search_path();
    env_["STUB_RAPIDOCR_RESULT"] = std::nullopt;
    // A health file probed a moment ago for this network: no probe runs.
    testing::write_fresh_index_health(box_.user_dir(), proxy);
  }

  fs::path runtime_dir() const { return box_.user_dir() / "python-tools" / "runtimes" / "vantorel-ocr"; }

  // The answer to one request, parsed.
  Json ask(testing::StdioHost& host, const std::string& line, std::chrono::milliseconds timeout = 10s) {
    auto answer = host.request(line, nullptr, timeout);
    EXPECT_TRUE(answer.has_value()) << line;
    if (!answer) return Json();
    auto parsed = base::parse(*answer);
    EXPECT_TRUE(parsed.has_value()) << *answer;
    return parsed ? *parsed : Json();
  }

  // An install, a damage only using the environment shows, and its repair.
  void repair_what_using_shows();

  testing::Sandbox box_;
  testing::TempDir images_;
  testing::EnvChanges env_;
};

TEST_F(OcrBinary, TheImageIsJudgedBeforeAnythingIsPrepared) {
  write_bytes(images_.path() / "anim.gif", "GIF89a");
  write_bytes(images_.path() / "ok.png", "");
  fs::resize_file(images_.path() / "ok.png", 30000000);
  auto host = box_.start(env_);
  ASSERT_TRUE(host);
  const std::string cwd = images_.path().string();

  // "cwd" is taken out of the tool's parameters and "action" overwritten.
  EXPECT_EQ(host->request(request("1", "ocr.recognize", {{"cwd", cwd}, {"path", "anim.gif"}, {"action", "status"}})),
            R"({"id":"1","error":{"code":-3,"message":"Error: unsupported OCR image type: .gif"}})");
  EXPECT_EQ(
      host->request(request("2", "ocr.recognize", {{"cwd", cwd}, {"path", "ok.png"}})),
      R"j({"id":"2","error":{"code":-3,"message":"Error: image is too large for OCR (30000000 bytes, max 26214400)"}})j");
  auto missing = ask(*host, request("3", "ocr.recognize", {{"path", "/nonexistent/x.png"}}));
  EXPECT_EQ(missing["error"]["code"], -3);
  EXPECT_TRUE(missing["error"]["message"].get<std::string>().starts_with("Error: file not found: /nonexistent/x.png ("))
      << missing;
  EXPECT_FALSE(fs::exists(box_.user_dir() / "python-tools"));

  EXPECT_EQ(host->request(R"({"id":"4","method":"ocr.recognize","params":{}})"),
            R"({"id":"4","error":{"code":-2,"message":"missing params.path"}})");
  EXPECT_EQ(host->request(R"({"id":"5","method":"ocr.scan"})"),
            R"({"id":"5","error":{"code":-1,"message":"unknown OCR method: ocr.scan"}})");
  // Null params reach the handler as none: the status action runs.
  auto status = ask(*host, R"({"id":"6","method":"ocr.status","params":null})");
  EXPECT_EQ(status["result"]["installed"], false) << status;
  EXPECT_EQ(status["result"]["error"], nullptr) << status;
  EXPECT_FALSE(fs::exists(box_.user_dir() / "python-tools"));
}

TEST_F(OcrBinary, InstallStatusCheckAndRecognizeRunForReal) {
  auto host = box_.start(env_);
  ASSERT_TRUE(host);
  const fs::path runner = runtime_dir() / "rapidocr-runner.py";
  const std::string embedded(tools::ocr::runner_script_text());
  ASSERT_EQ(embedded, read_bytes(fs::path(VANTOREL_SOURCE_DIR) / "tools" / "ocr" / "rapidocr-runner.py"));

  auto installed = ask(*host, R"({"id":"i","method":"ocr.install"})", 180s);
  ASSERT_TRUE(installed.contains("result")) << installed;
  EXPECT_EQ(installed["result"], Json({{"engine", "rapidocr"},
                                       {"error", nullptr},
                                       {"installed", true},
                                       {"modelType", "mobile"},
                                       {"ocrVersion", "PP-OCRv5"},
                                       {"onnxruntimeVersion", "1.25.1"},
                                       {"ownerId", "vantorel-ocr"},
                                       {"rapidocrVersion", "3.8.1"},
                                       {"ready", true},
                                       {"runnerPath", runner.string()},
                                       {"runtime", "onnxruntime-cpu"},
                                       {"venvPath", (runtime_dir() / ".venv").string()}}));
  EXPECT_EQ(read_bytes(runner), embedded);
  EXPECT_TRUE(fs::is_symlink(runtime_dir() / "bin" / "vantorel-ocr"));

  // Without its runner script the runtime is still installed, but not ready;
  // the next install writes the script again.
  fs::remove(runner);
  auto status = ask(*host, R"({"id":"s","method":"ocr.status"})");
  EXPECT_EQ(status["result"]["installed"], true) << status;
  EXPECT_EQ(status["result"]["ready"], false) << status;
  write_bytes(runner, "print('edited')\n");
  auto again = ask(*host, R"({"id":"j","method":"ocr.install"})", 180s);
  EXPECT_EQ(again["result"]["ready"], true) << again;
  EXPECT_EQ(read_bytes(runner), embedded);

  EXPECT_EQ(host->request(R"({"id":"o","method":"ocr.check"})", nullptr, 120s),
            R"({"id":"o","result":{"engine":"rapidocr","modelType":"mobile","ocrVersion":"PP-OCRv5","ok":true,)"
            R"("onnxruntimeVersion":"1.25.1","rapidocrVersion":"3.8.1","runtime":"onnxruntime-cpu"}})");

  write_bytes(images_.path() / "small.png", std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR");
  auto recognized =
      ask(*host, request("r", "ocr.recognize", {{"cwd", images_.path().string()}, {"path", "small.png"}}), 120s);
  ASSERT_TRUE(recognized.contains("result")) << recognized;
  EXPECT_EQ(recognized["result"]["text"], "Hello\nWorld");
  EXPECT_EQ(recognized["result"]["blocks"], Json::array());
  EXPECT_EQ(recognized["result"]["elapsedMs"], 250);

  // The stand-in refuses what is no PNG or JPEG, as the engine refuses what
  // it cannot read: the runner's failure object comes back.
  write_bytes(images_.path() / "bad.png", "plain text\n");
  auto bad = ask(*host, request("b", "ocr.recognize", {{"path", (images_.path() / "bad.png").string()}}), 120s);
  EXPECT_EQ(bad["error"]["code"], -3) << bad;
  const std::string message = bad["error"]["message"];
  EXPECT_TRUE(message.starts_with("OCR runner failed: ")) << message;
  EXPECT_TRUE(message.ends_with(R"({"ok": false, "error": "cannot identify image file )" +
                                (images_.path() / "bad.png").string() + R"("})"))
      << message;

  // "tool.execute" runs the same tool.
  host->answer_permissions([](const Json&) { return testing::PermissionReply{"allow", "once"}; });
  auto executed = ask(*host, request("t", "tool.execute", {{"name", "ocr"}, {"params", {{"action", "status"}}}}));
  ASSERT_TRUE(executed.contains("result")) << executed;
  EXPECT_EQ(executed["result"]["is_error"], false) << executed;
}

// The environment's contents decide "installed" and "ready", not the
// manifest that outlives them: a removed or broken .venv, or a package gone
// from it, shows not installed; the next install makes and fills it again.
TEST_F(OcrBinary, AnInstallRepairsARemovedOrBrokenEnvironment) {
  auto host = box_.start(env_);
  ASSERT_TRUE(host);
  auto installed = ask(*host, R"({"id":"i","method":"ocr.install"})", 180s);
  ASSERT_EQ(installed["result"]["ready"], true) << installed;
  write_bytes(images_.path() / "small.png", std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR");
  const fs::path venv = runtime_dir() / ".venv";
  const std::pair<const char*, std::function<void()>> damages[] = {
      {"the .venv removed", [&] { fs::remove_all(venv); }},
      {"the interpreter's link dangling",
       [&] {
         fs::remove(venv / "bin" / "python");
         fs::create_symlink(images_.path() / "gone" / "python3", venv / "bin" / "python");
       }},
      {"rapidocr removed", [&] { remove_from_site_packages(venv, "rapidocr"); }},
      // What remains looks installed to an installer, which would do nothing.
      {"onnxruntime's files removed, its dist-info kept",
       [&] { remove_from_site_packages(venv, "onnxruntime", true); }},
      {"rapidocr's files removed, its dist-info kept", [&] { remove_from_site_packages(venv, "rapidocr", true); }},
      {"pyvenv.cfg removed", [&] { fs::remove(venv / "pyvenv.cfg"); }},
      // Files there but not whole: each differs in size from its RECORD line.
      {"a module cut to half",
       [&] {
         const fs::path module = site_packages(venv) / "rapidocr" / "__init__.py";
         fs::resize_file(module, fs::file_size(module) / 2);
       }},
      {"the compiled extension replaced by garbage of another size",
       [&] { write_bytes(site_packages(venv) / "onnxruntime" / "capi" / "onnxruntime_pybind11_state.so", "garbage"); }},
      {"the .pth emptied", [&] { write_bytes(site_packages(venv) / "onnxruntime.pth", ""); }},
  };
  int n = 0;
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    const std::string id = std::to_string(n++);
    damage();
    auto status = ask(*host, request("s" + id, "ocr.status", Json::object()));
    EXPECT_EQ(status["result"]["installed"], false) << status;
    EXPECT_EQ(status["result"]["ready"], false) << status;
    auto refused =
        ask(*host, request("r" + id, "ocr.recognize", {{"path", (images_.path() / "small.png").string()}}), 120s);
    EXPECT_EQ(refused["error"]["message"], "OCR is not installed; run ocr.install") << refused;

    auto repaired = ask(*host, request("i" + id, "ocr.install", Json::object()), 180s);
    EXPECT_EQ(repaired["result"]["installed"], true) << repaired;
    EXPECT_EQ(repaired["result"]["ready"], true) << repaired;
    auto recognized =
        ask(*host, request("g" + id, "ocr.recognize", {{"path", (images_.path() / "small.png").string()}}), 120s);
    EXPECT_EQ(recognized["result"]["text"], "Hello\nWorld") << recognized;
  }
}

// What only using the environment shows: a file changed within its size
// (found by its content, which a check and an install compare) or an
// interpreter that is another program (found by running it, which an
// install does). The status stops saying ready; an install mends it: the
// file changed in place is changed in uv's cache too (a hard link, or the
// file a symbolic link leads to in uv's symlink mode), so the package is
// removed from the cache before it is installed again. In each link mode.
TEST_F(OcrBinary, AnInstallRepairsWhatOnlyUsingTheEnvironmentShows) {
  for (const char* link_mode : {"", "symlink"}) {
    SCOPED_TRACE(std::string("UV_LINK_MODE=") + link_mode);
    env_["UV_LINK_MODE"] = *link_mode ? std::optional<std::string>(link_mode) : std::nullopt;
    fs::remove_all(runtime_dir());
    repair_what_using_shows();
  }
}

void OcrBinary::repair_what_using_shows() {
  const fs::path log = images_.path() / "uv.jsonl";
  env_["STUB_UV_LOG"] = log.string();
  auto host = box_.start(env_);
  ASSERT_TRUE(host);
  auto installed = ask(*host, R"({"id":"i","method":"ocr.install"})", 180s);
  ASSERT_EQ(installed["result"]["ready"], true) << installed;
  const fs::path venv = runtime_dir() / ".venv";
  const fs::path module = site_packages(venv) / "rapidocr" / "__init__.py";
  const std::string interpreter_why =
      (venv / "bin" / "python").string() + " does not run as Python: it exited with status 1 without output";
  write_bytes(images_.path() / "small.png", std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR");
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string check_error;      // how ocr.check's error begins
    const char* install_runs;     // the uv command the install runs
    std::string recognize_error;  // ocr.recognize's error; empty: it answers
  } cases[] = {
      {"a module changed within its size",
       [&] {
         std::string text = read_bytes(module);
         text[text.size() / 2] = text[text.size() / 2] == 'x' ? 'y' : 'x';
         write_bytes(module, text);
       },
       "OCR is damaged; run ocr.install: rapidocr 3.8.1: rapidocr/__init__.py: its content is not what its RECORD says",
       "pip ", ""},
      // The check asks the interpreter and says what it is; a recognize
      // runs the runner, which says how it ended.
      {"the interpreter linked to another program",
       [&] {
         fs::remove(venv / "bin" / "python");
         fs::create_symlink("/bin/false", venv / "bin" / "python");
       },
       // The cache still holds the module the case above changed in place
       // through its link: the new venv's install takes it, finds it
       // damaged and installs that package once more without the cache.
       "OCR is damaged; run ocr.install: " + interpreter_why, "venv pip pip ",
       "OCR runner failed: it exited with status 1 without output"},
  };
  const std::string whole = read_bytes(module);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::to_string(n++);
    c.damage();
    if (!c.recognize_error.empty()) {
      auto recognized = ask(
          *host, request("r" + id, "ocr.recognize", {{"cwd", images_.path().string()}, {"path", "small.png"}}), 120s);
      EXPECT_EQ(recognized["error"]["message"], c.recognize_error) << recognized;
    }
    auto checked = ask(*host, request("c" + id, "ocr.check", Json::object()), 120s);
    ASSERT_TRUE(checked.contains("error")) << checked;
    EXPECT_TRUE(checked["error"]["message"].get<std::string>().starts_with(c.check_error)) << checked;
    auto status = ask(*host, request("s" + id, "ocr.status", Json::object()));
    EXPECT_EQ(status["result"]["installed"], true) << status;
    EXPECT_EQ(status["result"]["ready"], false) << status;

    fs::remove(log);
    auto repaired = ask(*host, request("i" + id, "ocr.install", Json::object()), 180s);
    EXPECT_EQ(repaired["result"]["ready"], true) << repaired;
    // The uv subcommands the install ran, in order.
    std::string commands;
    std::istringstream lines(read_bytes(log));
    for (std::string line; std::getline(lines, line);)
      commands += base::parse(line)->at("argv")[0].get<std::string>() + " ";
    EXPECT_EQ(commands, c.install_runs);
    EXPECT_EQ(read_bytes(module), whole);
    auto passed = ask(*host, request("o" + id, "ocr.check", Json::object()), 120s);
    EXPECT_EQ(passed["result"]["ok"], true) << passed;
  }
}

// An install is checked before it answers ready: where uv says it
// installed the package again and left the damage, the install fails naming
// the file and why, and OCR is not ready; once uv does its work, the next
// install mends it. In each link mode.
TEST_F(OcrBinary, AnInstallThatLeftTheDamageFailsSayingSo) {
  for (const char* link_mode : {"", "symlink"}) {
    SCOPED_TRACE(std::string("UV_LINK_MODE=") + link_mode);
    env_["UV_LINK_MODE"] = *link_mode ? std::optional<std::string>(link_mode) : std::nullopt;
    env_["STUB_UV_NO_REINSTALL"] = std::nullopt;
    fs::remove_all(runtime_dir());
    auto host = box_.start(env_);
    ASSERT_TRUE(host);
    ASSERT_EQ(ask(*host, R"({"id":"i","method":"ocr.install"})", 180s)["result"]["ready"], true);
    EXPECT_EQ(host->finish(), 0);
    const fs::path module = site_packages(runtime_dir() / ".venv") / "rapidocr" / "__init__.py";
    std::string text = read_bytes(module);
    text[0] = text[0] == '#' ? '"' : '#';
    write_bytes(module, text);

    env_["STUB_UV_NO_REINSTALL"] = "1";
    host = box_.start(env_);
    ASSERT_TRUE(host);
    auto failed = ask(*host, R"({"id":"i","method":"ocr.install"})", 180s);
    EXPECT_EQ(failed["error"]["message"],
              "reinstalling did not mend rapidocr 3.8.1: rapidocr/__init__.py: its content is not what its RECORD says")
        << failed;
    auto status = ask(*host, request("s", "ocr.status", Json::object()));
    EXPECT_EQ(status["result"]["ready"], false) << status;
    EXPECT_EQ(host->finish(), 0);

    env_["STUB_UV_NO_REINSTALL"] = std::nullopt;
    host = box_.start(env_);
    ASSERT_TRUE(host);
    EXPECT_EQ(ask(*host, R"({"id":"i","method":"ocr.install"})", 180s)["result"]["ready"], true);
    EXPECT_NE(read_bytes(module), text);
    EXPECT_EQ(host->finish(), 0);
  }
}

// Ready means a check passed in the environment as it is: a check or an
// install whose check fails, or answers what is no JSON, leaves OCR not
// ready until one passes again.
TEST_F(OcrBinary, AFailedCheckOrInstallShowsNotReady) {
  const fs::path hostile = images_.path() / "hostile";
  write_bytes(hostile, "");
  env_["STUB_OCR_HOSTILE"] = hostile.string();
  auto host = box_.start(env_);
  ASSERT_TRUE(host);
  auto installed = ask(*host, R"({"id":"i","method":"ocr.install"})", 180s);
  ASSERT_EQ(installed["result"]["ready"], true) << installed;
  int n = 0;
  // A runner that fails, and one that ends well with an answer that is no
  // JSON document (the host could not read it either).
  const std::pair<const char*, const char*> failures[] = {{"ansi-fail", "OCR runner failed: "},
                                                          {"not-json", "failed to decode OCR response: "}};
  for (const auto& [mode, error] : failures)
    for (const char* method : {"ocr.check", "ocr.install"}) {
      SCOPED_TRACE(method);
      SCOPED_TRACE(mode);
      const std::string id = std::to_string(n++);
      write_bytes(hostile, mode);
      auto failed = ask(*host, request("f" + id, method, Json::object()), 180s);
      EXPECT_TRUE(failed.contains("error")) << failed;
      EXPECT_TRUE(failed["error"]["message"].get<std::string>().starts_with(error)) << failed;
      auto status = ask(*host, request("s" + id, "ocr.status", Json::object()));
      EXPECT_EQ(status["result"]["installed"], true) << status;
      EXPECT_EQ(status["result"]["ready"], false) << status;
      write_bytes(hostile, "");
      auto passed = ask(*host, request("p" + id, "ocr.check", Json::object()), 180s);
      EXPECT_FALSE(passed.contains("error")) << passed;
      status = ask(*host, request("t" + id, "ocr.status", Json::object()));
      EXPECT_EQ(status["result"]["ready"], true) << status;
    }
}

// What the OCR venv prints besides the runner's answer (a .pth at
// start-up, an exit handler after it, both, a warning on standard error, a
// line holding a marked answer of an older run) never breaks check,
// recognize or install: each answers as it does without it.
TEST_F(OcrBinary, WhatTheVenvPrintsAroundTheAnswerBreaksNoMethod) {
  auto host = box_.start(env_);
  ASSERT_TRUE(host);
  auto installed = ask(*host, R"({"id":"i","method":"ocr.install"})", 180s);
  ASSERT_EQ(installed["result"]["ready"], true) << installed;
  const fs::path pth = site_packages(runtime_dir() / ".venv") / "vantorel-test-noise.pth";
  const std::string older = "<vantorel-answer-00000000-0000-4000-8000-000000000000>";
  const std::string start_up = "import sys; print('hello from a .pth'); sys.stdout.flush()\n";
  const std::string at_exit = "import atexit; atexit.register(print, 'goodbye from a .pth')\n";
  const std::pair<const char*, std::string> noises[] = {
      {"before", start_up},
      {"after", at_exit},
      {"around", start_up + at_exit},
      {"on standard error", "import sys; sys.stderr.write('warning from a .pth\\n')\n"},
      {"an older run's marked answer",
       "import sys; print('" + older + R"({"ok": false, "text": "old"})" + older + "'); sys.stdout.flush()\n"},
  };
  write_bytes(images_.path() / "small.png", std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR");
  int n = 0;
  for (const auto& [name, noise] : noises) {
    SCOPED_TRACE(name);
    write_bytes(pth, noise);
    const std::string id = std::to_string(n++);
    auto install = ask(*host, request("i" + id, "ocr.install", Json::object()), 180s);
    EXPECT_EQ(install["result"]["ready"], true) << install;
    auto check = ask(*host, request("c" + id, "ocr.check", Json::object()), 120s);
    EXPECT_EQ(check["result"]["ok"], true) << check;
    auto recognized =
        ask(*host, request("r" + id, "ocr.recognize", {{"path", (images_.path() / "small.png").string()}}), 120s);
    EXPECT_EQ(recognized["result"]["text"], "Hello\nWorld") << recognized;
  }
  EXPECT_EQ(host->finish(), 0);
}

TEST_F(OcrBinary, WithoutUvTheInstallFailsAfterWritingTheRunnerScript) {
  env_["PATH"] = "/usr/bin:/bin";
  auto host = box_.start(env_);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->request(R"({"id":"i","method":"ocr.install"})", nullptr, 60s),
            R"({"id":"i","error":{"code":-3,"message":"unable to create an isolated Python environment because no uv )"
            R"(runtime is available"}})");
  EXPECT_EQ(read_bytes(runtime_dir() / "rapidocr-runner.py"), std::string(tools::ocr::runner_script_text()));
}

// ---- Models: fetched by the install alone ------------------------------------

// The stand-in engine keeps its model file in a directory of the test's and
// "downloads" it, taking longer than the recognize time-out used here,
// whenever it is built without it.
TEST_F(OcrBinary, TheInstallFetchesTheModelsAndNothingElseEverStartsADownload) {
  const fs::path models = images_.path() / "models";
  const fs::path model = models / "ch_PP-OCRv5_mobile_det.onnx";
  const fs::path log = images_.path() / "engine.log";
  env_["STUB_RAPIDOCR_MODELS"] = models.string();
  env_["STUB_RAPIDOCR_DOWNLOAD_SECS"] = "4";
  env_["STUB_RAPIDOCR_LOG"] = log.string();
  auto download_count = [&] {
    const std::string text = read_bytes(log);
    int n = 0;
    for (std::size_t at = text.find("\"download\""); at != std::string::npos; at = text.find("\"download\"", at + 1))
      ++n;
    return n;
  };
  write_bytes(images_.path() / "page.png", std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR");
  const Json recognize_params = {{"path", (images_.path() / "page.png").string()}, {"timeout", 3}};
  auto host = box_.start(env_);
  ASSERT_TRUE(host);

  // Before the install: nothing is made, nothing downloads.
  EXPECT_EQ(host->request(request("r0", "ocr.recognize", recognize_params), nullptr, 180s),
            R"({"id":"r0","error":{"code":-3,"message":"OCR is not installed; run ocr.install"}})");
  EXPECT_EQ(host->request(R"({"id":"c0","method":"ocr.check"})", nullptr, 60s),
            R"({"id":"c0","error":{"code":-3,"message":"OCR is not installed; run ocr.install"}})");
  EXPECT_FALSE(fs::exists(model));
  auto before = ask(*host, R"({"id":"s0","method":"ocr.status"})");
  EXPECT_EQ(before["result"]["installed"], false) << before;
  EXPECT_EQ(before["result"]["ready"], false) << before;

  // The install waits for the download and only then says ready.
  auto installed = ask(*host, R"({"id":"i","method":"ocr.install"})", 180s);
  EXPECT_EQ(installed["result"]["ready"], true) << installed;
  EXPECT_TRUE(fs::exists(model));
  EXPECT_EQ(download_count(), 1);

  auto started = std::chrono::steady_clock::now();
  auto recognized = ask(*host, request("r1", "ocr.recognize", recognize_params), 60s);
  EXPECT_EQ(recognized["result"]["text"], "Hello\nWorld") << recognized;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // Without the model file: the "not installed" text at once, no download,
  // and the status no longer says ready.
  fs::remove(model);
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(host->request(request("r2", "ocr.recognize", recognize_params), nullptr, 60s),
            R"({"id":"r2","error":{"code":-3,"message":"OCR models are not installed; run ocr.install"}})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(fs::exists(model));
  EXPECT_EQ(download_count(), 1);
  EXPECT_EQ(ask(*host, R"({"id":"s1","method":"ocr.status"})")["result"]["ready"], false);
  EXPECT_EQ(host->finish(), 0);
}

// ---- Only the install installs -----------------------------------------------------

// On a machine without OCR, check and recognize answer at once and start
// nothing: no uv, no runner, not even the runtime's directory. The host
// is told to install.
TEST_F(OcrBinary, CheckAndRecognizeWithoutAnInstallAnswerAtOnceAndStartNothing) {
  const fs::path log = images_.path() / "uv.jsonl";
  env_["STUB_UV_LOG"] = log.string();
  write_bytes(images_.path() / "page.png", std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR");
  auto host = box_.start(env_);
  ASSERT_TRUE(host);
  // The runtime's own start-up (slow in a sanitizer build on a busy
  // machine) is not what the bound below measures.
  EXPECT_EQ(host->request(R"({"id":"p","method":"ping"})"), R"({"id":"p","result":"pong"})");
  const std::string not_installed = R"("error":{"code":-3,"message":"OCR is not installed; run ocr.install"}})";
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(host->request(request("r", "ocr.recognize", {{"path", (images_.path() / "page.png").string()}})),
            R"({"id":"r",)" + not_installed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(host->request(R"({"id":"c","method":"ocr.check"})"), R"({"id":"c",)" + not_installed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // The same through the tool itself.
  host->answer_permissions([](const Json&) { return testing::PermissionReply{"allow", "once"}; });
  auto executed = ask(*host, request("t", "tool.execute", {{"name", "ocr"}, {"params", {{"action", "check"}}}}));
  EXPECT_EQ(executed["result"]["is_error"], true) << executed;
  EXPECT_FALSE(fs::exists(log));
  EXPECT_FALSE(fs::exists(box_.user_dir() / "python-tools"));
  EXPECT_EQ(host->finish(), 0);
}

// A cancelled install stops at once, whichever step it is in: its uv (here
// one that never ends, with a child in its group) is ended with its group.
TEST_F(OcrBinary, ACancelledInstallEndsItsUvAndAnswersAtOnce) {
  const fs::path log = images_.path() / "uv.jsonl";
  env_["STUB_UV_LOG"] = log.string();
  env_["STUB_UV_HANG"] = "1";
  const std::string marker = "STUB_UV_LOG=" + log.string();
  auto host = box_.start(env_);
  ASSERT_TRUE(host);
  const int own = host->child().pid();
  auto uv_processes = [&] {
    auto pids = testing::live_processes_with_env(marker);
    std::erase(pids, own);
    return pids.size();
  };
  ASSERT_TRUE(host->send(R"({"id":"i","method":"ocr.install"})"));
  // uv has started (it logs before it hangs), with its child.
  ASSERT_TRUE(testing::becomes_zero([&] { return fs::exists(log) && uv_processes() >= 2 ? 0u : 1u; }, 60s));
  EXPECT_EQ(cancel_and_answers(*host, "i"),
            (std::vector<std::string>{R"({"id":"c","result":"cancelled"})",
                                      R"({"id":"i","error":{"code":-3,"message":"cancelled"}})"}));
  EXPECT_TRUE(testing::becomes_zero(uv_processes, 1s)) << uv_processes() << " uv processes left";
  EXPECT_EQ(ask(*host, R"({"id":"s","method":"ocr.status"})")["result"]["installed"], false);
  EXPECT_EQ(host->finish(), 0);
}

// Two installs at once, from two servers: one installs, the other waits for
// it and answers from what it left. One venv, one package install, one
// model download.
TEST_F(OcrBinary, TwoInstallsAtOnceInstallAndDownloadOnce) {
  const fs::path models = images_.path() / "models";
  const fs::path engine_log = images_.path() / "engine.log";
  const fs::path uv_log = images_.path() / "uv.jsonl";
  const fs::path gate = images_.path() / "gate";
  env_["STUB_RAPIDOCR_MODELS"] = models.string();
  env_["STUB_RAPIDOCR_LOG"] = engine_log.string();
  env_["STUB_UV_LOG"] = uv_log.string();
  env_["STUB_UV_GATE"] = gate.string();
  auto first = box_.start(env_);
  ASSERT_TRUE(first);
  testing::EnvChanges second_env = env_;
  second_env["VANTOREL_LOCK_FILE"] = (images_.path() / "second.lock").string();
  auto second = box_.start(second_env);
  ASSERT_TRUE(second);
  auto uv_calls = [&] {
    const std::string text = read_bytes(uv_log);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };

  // The first install's uv is held at the gate; the second install waits
  // for the first, starting no uv of its own.
  ASSERT_TRUE(first->send(R"({"id":"a","method":"ocr.install"})"));
  ASSERT_TRUE(testing::becomes_zero([&] { return fs::exists(gate.string() + ".waiting") ? 0u : 1u; }, 60s));
  ASSERT_TRUE(second->send(R"({"id":"b","method":"ocr.install"})"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(uv_calls(), 1u);
  write_bytes(gate, "");

  auto a = first->read_until_answer("a", nullptr, 180s);
  auto b = second->read_until_answer("b", nullptr, 180s);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(base::parse(*a)->at("result")["ready"], true) << *a;
  EXPECT_EQ(base::parse(*b)->at("result")["ready"], true) << *b;
  EXPECT_EQ(*base::parse(*a)->find("result"), *base::parse(*b)->find("result"));

  std::size_t venvs = 0;
  std::size_t installs = 0;
  std::istringstream calls(read_bytes(uv_log));
  for (std::string text; std::getline(calls, text);) {
    const Json call = Json::parse(text);
    if (call["argv"][0] == "venv") ++venvs;
    if (call["argv"][0] == "pip") ++installs;
  }
  EXPECT_EQ(venvs, 1u) << read_bytes(uv_log);
  EXPECT_EQ(installs, 1u) << read_bytes(uv_log);
  const std::string engines = read_bytes(engine_log);
  std::size_t downloads = 0;
  for (auto at = engines.find("\"download\""); at != std::string::npos; at = engines.find("\"download\"", at + 1)) {
    ++downloads;
  }
  EXPECT_EQ(downloads, 1u) << engines;
  EXPECT_EQ(first->finish(), 0);
  EXPECT_EQ(second->finish(), 0);
}

// ---- Hostile and slow runners --------------------------------------------------

// One installed runtime per test; the stand-in onnxruntime misbehaves as the
// file STUB_OCR_HOSTILE names, read anew by every runner.
class OcrHostileRunner : public OcrBinary {
 protected:
  void SetUp() override {
    OcrBinary::SetUp();
    env_["STUB_OCR_HOSTILE"] = mode_file().string();
    env_["STUB_OCR_PID_FILE"] = pid_file().string();
    host_ = box_.start(env_);
    ASSERT_TRUE(host_);
    auto installed = ask(*host_, R"({"id":"i","method":"ocr.install"})", 180s);
    ASSERT_EQ(installed["result"]["ready"], true) << installed;
  }
  void TearDown() override {
    if (host_) {
      EXPECT_EQ(host_->finish(), 0);
    }
  }

  fs::path mode_file() const { return images_.path() / "hostile"; }
  fs::path pid_file() const { return images_.path() / "pgid"; }
  void misbehave(const std::string& mode) {
    fs::remove(pid_file());
    write_bytes(mode_file(), mode);
  }
  int runner_group() { return std::stoi(read_bytes(pid_file())); }
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }

  std::unique_ptr<testing::StdioHost> host_;
};

TEST_F(OcrHostileRunner, FloodsEndInAnErrorNamingTheCapWithMemoryBounded) {
  const std::string cap = std::to_string(32 << 20);
  const std::pair<std::string, std::string> cases[] = {
      {"stdout-flood", "OCR runner wrote more than " + cap + " bytes to standard output"},
      {"huge-answer", "OCR runner wrote more than " + cap + " bytes to standard output"},
      {"stderr-flood", "OCR runner wrote more than " + cap + " bytes to standard error"},
  };
  int n = 0;
  for (const auto& [mode, message] : cases) {
    SCOPED_TRACE(mode);
    misbehave(mode);
    const std::string id = "f" + std::to_string(++n);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(host_->request(request(id, "ocr.check", Json::object()), nullptr, 60s),
              R"({"id":")" + id + R"(","error":{"code":-3,"message":")" + message + R"("}})");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    const int group = runner_group();
    EXPECT_TRUE(eventually([&] { return testing::live_group_members(group) == 0; }));
  }
  if (testing::kMemoryIsNative) {
    EXPECT_LT(testing::peak_resident_kib(host_->child().pid()), 100u * 1024u);
  }
}

TEST_F(OcrHostileRunner, ColourCodesLeaveTheErrorText) {
  misbehave("ansi-fail");
  EXPECT_EQ(host_->request(R"({"id":"a","method":"ocr.check"})", nullptr, 60s),
            R"({"id":"a","error":{"code":-3,"message":"OCR runner failed: [WARNING] x"}})");
}

TEST_F(OcrHostileRunner, CancellingStopsTheRunnerGroupAndAnswersTheCallAtOnce) {
  misbehave("hang");
  write_bytes(images_.path() / "page.png", std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR");
  ASSERT_TRUE(host_->send(request("r", "ocr.recognize", {{"path", (images_.path() / "page.png").string()}})));
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file()); }, 60s));
  const int group = runner_group();
  EXPECT_EQ(cancel_and_answers(*host_, "r"),
            (std::vector<std::string>{R"({"id":"c","result":"cancelled"})",
                                      R"({"id":"r","error":{"code":-3,"message":"cancelled"}})"}));
  EXPECT_TRUE(eventually([&] { return testing::live_group_members(group) == 0; }, 1s));
}

TEST_F(OcrHostileRunner, AnAnswerIsReturnedAtOnceThoughAChildHoldsItsOutput) {
  misbehave("answer-then-child");
  const auto started = std::chrono::steady_clock::now();
  auto checked = ask(*host_, R"({"id":"k","method":"ocr.check"})", 60s);
  EXPECT_EQ(checked["result"]["ok"], true) << checked;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  const int group = runner_group();
  EXPECT_TRUE(eventually([&] { return testing::live_group_members(group) == 0; }, 1s));
}

}  // namespace
}  // namespace vantorel::core
