// The ocr tool: how it chooses its action and reads its parameters, how it
// judges the image file before anything is prepared, the status record, and
// how a runner's outcome becomes the result (shell scripts standing in for
// the shim). The runs through the real runtime are in core/tests'
// ocr_binary_test.cc.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "testing/faulty_fs.h"
#include "testing/machine.h"
#include "testing/proc.h"
#include "testing/stub_path.h"
#include "testing/temp_dir.h"
#include "tools/ocr/ocr_tool.h"
#include "tools/ocr/runner.h"
#include "tools/tests/tool_test_util.h"

namespace vantorel::tools::ocr {
namespace {

namespace fs = std::filesystem;
using base::Json;
using tools::testing::call;
using tools::testing::file_text;
using tools::testing::put_file;
using tools::testing::put_script;
using tools::testing::text_of;
using tools::testing::wait_until;

fs::path runtime_dir_under(const fs::path& home) {
  return home / ".vantorel" / "python-tools" / "runtimes" / "vantorel-ocr";
}

// ---- The runner's outcomes (run_shim with a shell script as the shim) ----

class OcrShim : public ::testing::Test {
 protected:
  // The script is given the run's marker as its argument, as the runner
  // is; `answer TEXT` writes TEXT between two copies of it, as the runner
  // writes its answer.
  fs::path shim(std::string_view body) {
    const fs::path path = dir_.path() / "bin" / "vantorel-ocr";
    put_script(path,
               "MARK=\"$1\"\nanswer() { printf '\\n%s%s%s\\n' \"$MARK\" \"$1\" \"$MARK\"; }\n" + std::string(body));
    return path;
  }
  types::ToolResult run(const fs::path& shim, std::uint64_t timeout_secs = 120,
                        base::ProcessRunner& runner = base::system_process_runner()) {
    return run_shim(runner, shim, dir_.path(), RunnerRequest::check(), timeout_secs);
  }
  // The process group the script recorded in "pid" (its own pid, which
  // leads the group).
  int recorded_group() { return std::stoi(file_text(dir_.path() / "pid")); }

  vantorel::testing::TempDir dir_;
};

TEST_F(OcrShim, OutcomesBecomeResults) {
  struct Case {
    std::string body;
    bool is_error;
    std::string text;
  };
  const Case cases[] = {
      {"answer '  {\"text\": \"x\",  \"blocks\": []}\n'\n", false, R"({"text": "x",  "blocks": []})"},
      {"printf ' \\n\\t\\n'\n", true, "OCR runner returned empty output"},
      {"printf '' \n", true, "OCR runner returned empty output"},
      {"answer ' '\n", true, "OCR runner returned empty output"},
      {"echo noise\necho '{\"ok\": false, \"error\": \"x\"}' >&2\nexit 5\n", true,
       R"(OCR runner failed: {"ok": false, "error": "x"})"},
      // Standard error carries everything the runner wrote there, lines and all.
      {"echo 'warning: slow' >&2\necho '{\"ok\": false, \"error\": \"y\"}' >&2\nexit 1\n", true,
       "OCR runner failed: warning: slow\n{\"ok\": false, \"error\": \"y\"}"},
      {"echo '  only stdout  '\nexit 2\n", true, "OCR runner failed: only stdout"},
      // Without a word, how it ended is the text.
      {"exit 4\n", true, "OCR runner failed: it exited with status 4 without output"},
      {"kill -9 $$\n", true, "OCR runner failed: it was ended by signal 9 without output"},
      {"echo 'dying' >&2\nkill -9 $$\n", true, "OCR runner failed: dying"},
      // An answer that is no JSON document is a failed run, and so is
      // output without a marked answer (a JSON document included: only
      // the run's own markers say what the answer is).
      {"answer 'engine ready'\n", true,
       "failed to decode OCR response: " + base::parse("engine ready").error().message},
      {"echo 'engine ready'\n", true, "failed to decode OCR response: the runner printed no marked answer"},
      {"echo '{\"ok\": true}'\n", true, "failed to decode OCR response: the runner printed no marked answer"},
      // Terminal colour codes of a library's log are no part of the text.
      {"printf '\\033[33m[WARNING] x\\033[0m\\n' >&2\nexit 1\n", true, "OCR runner failed: [WARNING] x"},
      {"printf '\\033]0;title\\007\\033[1;31mred\\033[m only\\n'\nexit 1\n", true, "OCR runner failed: red only"},
      // Exit status 3: the runner found the engine's models missing.
      {"echo '{\"ok\": false, \"error\": \"OCR models are not installed; run ocr.install\"}' >&2\nexit 3\n", true,
       "OCR models are not installed; run ocr.install"},
      // Invalid UTF-8 is replaced, not refused.
      {"printf '%s{\"t\": \"\\377\"}%s' \"$MARK\" \"$MARK\"\n", false, "{\"t\": \"\xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Each runner takes its request first, as the real one does: one that
    // ends before the request is written is the write-failure case below.
    auto result = run(shim("cat > /dev/null\n" + c.body));
    EXPECT_EQ(result.is_error, c.is_error);
    EXPECT_EQ(text_of(result), c.text);
  }
}

// Whatever else reaches the runner's output before, after or around its
// answer (a .pth's line, an exit handler's, a warning on standard error, a
// marked answer of an older run, a lone marker, a JSON document of its
// own) is never taken for the answer.
TEST_F(OcrShim, TheAnswerIsReadBetweenTheMarkersOfItsRunAlone) {
  const std::string older = "<vantorel-answer-00000000-0000-4000-8000-000000000000>";
  const std::string noises[] = {
      "echo 'hello from a .pth'",
      "echo 'warning: slow start' >&2",
      "printf '%s{\"text\": \"old\"}%s\\n' '" + older + "' '" + older + "'",
      "printf 'half of %s\\n' '" + older + "'",
      "printf '{\"text\": \"not this\"}'",
  };
  const std::string answer = "answer '{\"text\": \"x\"}'\n";
  for (const auto& noise : noises) {
    for (const char* where : {"before", "after", "around"}) {
      SCOPED_TRACE(noise + " " + where);
      const bool before = std::string_view(where) != "after";
      const bool after = std::string_view(where) != "before";
      auto result =
          run(shim("cat > /dev/null\n" + (before ? noise + "\n" : "") + answer + (after ? noise + "\n" : "")));
      EXPECT_FALSE(result.is_error) << text_of(result);
      EXPECT_EQ(text_of(result), R"({"text": "x"})");
    }
  }
}

TEST_F(OcrShim, RunsInTheRuntimeDirectoryWithUtf8PythonAndTheCompactRequestOnStandardInput) {
  auto result =
      run_shim(base::system_process_runner(),
               shim("cat > request.txt\nanswer \"$(printf '{\"cwd\": \"%s\", \"enc\": \"%s\", \"utf8\": \"%s\"}' "
                    "\"$(pwd -P)\" \"$PYTHONIOENCODING\" \"$PYTHONUTF8\")\"\n"),
               dir_.path(), RunnerRequest::recognize("/img/a b.png", false, 12000, false), 120);
  ASSERT_FALSE(result.is_error) << text_of(result);
  auto answer = Json::parse(text_of(result));
  EXPECT_EQ(answer["cwd"], fs::canonical(dir_.path()).string());
  EXPECT_EQ(answer["enc"], "utf-8");
  EXPECT_EQ(answer["utf8"], "1");
  EXPECT_EQ(file_text(dir_.path() / "request.txt"),
            R"({"action":"recognize","path":"/img/a b.png","includeBoxes":false,"maxTextChars":12000,"table":false})");

  run_shim(base::system_process_runner(), shim("cat > request.txt\necho '{}'\n"), dir_.path(),
           RunnerRequest::recognize("/p/日本.png", true, 7, true), 120);
  EXPECT_EQ(file_text(dir_.path() / "request.txt"),
            R"({"action":"recognize","path":"/p/日本.png","includeBoxes":true,"maxTextChars":7,"table":true})");
  run_shim(base::system_process_runner(), shim("cat > request.txt\necho '{}'\n"), dir_.path(), RunnerRequest::check(),
           120);
  EXPECT_EQ(file_text(dir_.path() / "request.txt"),
            R"({"action":"check","path":null,"includeBoxes":false,"maxTextChars":0,"table":false})");
}

TEST_F(OcrShim, ARunnerPastItsTimeOutIsKilledWithItsWholeGroup) {
  // The shim and a child of its own both sleep long past the time-out.
  auto result = run(shim("echo $$ > pid\nsleep 1000 &\nsleep 1000\n"), 1);
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(text_of(result), "OCR runner timed out");
  const int group = recorded_group();
  ASSERT_GT(group, 0);
  EXPECT_TRUE(wait_until([&] { return vantorel::testing::live_group_members(group) == 0; }))
      << vantorel::testing::live_group_members(group) << " members of group " << group << " live on";
}

// Hands the child back only once it has closed its standard input, so that
// writing the request is sure to fail.
class AfterStdinClosed : public base::ProcessRunner {
 public:
  explicit AfterStdinClosed(fs::path mark) : mark_(std::move(mark)) {}
  std::expected<std::unique_ptr<base::ChildProcess>, base::ProcessError> spawn(const base::ProcessSpec& spec,
                                                                              base::ChildOptions options) override {
    auto child = base::system_process_runner().spawn(spec, std::move(options));
    if (child) wait_until([&] { return fs::exists(mark_); });
    return child;
  }

 private:
  fs::path mark_;
};

TEST_F(OcrShim, ARequestThatCannotBeWrittenKillsTheRunnerGroup) {
  AfterStdinClosed runner(dir_.path() / "closed");
  auto result = run(shim("exec 0<&-\necho $$ > pid\nsleep 1000 &\ntouch closed\nexec sleep 1000\n"), 120, runner);
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(text_of(result), "failed to write OCR request: Broken pipe");
  const int group = recorded_group();
  EXPECT_TRUE(wait_until([&] { return vantorel::testing::live_group_members(group) == 0; }));
}

// Hands the child back only once it has ended by itself, so that writing
// the request meets a closed pipe.
class AfterItEnded : public base::ProcessRunner {
 public:
  std::expected<std::unique_ptr<base::ChildProcess>, base::ProcessError> spawn(const base::ProcessSpec& spec,
                                                                              base::ChildOptions options) override {
    auto child = base::system_process_runner().spawn(spec, std::move(options));
    if (child) {
      siginfo_t info{};
      // WNOWAIT leaves the child to the run that reaps it.
      while (::waitid(P_PID, static_cast<id_t>((*child)->pid()), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
    }
    return child;
  }
};

// A runner gone before its request could be written is judged by how it
// ended, as when the request won the race into the pipe.
TEST_F(OcrShim, ARunnerThatEndedBeforeItsRequestIsJudgedByHowItEnded) {
  const struct {
    const char* body;
    const char* error;
  } cases[] = {
      {"echo 'not a Python' >&2\nexit 4\n", "OCR runner failed: not a Python"},
      {"exit 1\n", "OCR runner failed: it exited with status 1 without output"},
      {"exit 3\n", "OCR models are not installed; run ocr.install"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    AfterItEnded ended;
    auto result = run(shim(c.body), 120, ended);
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(text_of(result), c.error);
  }
}

TEST_F(OcrShim, AShimThatCannotStartIsNamed) {
  const fs::path missing = dir_.path() / "bin" / "nothing-here";
  auto result = run(missing);
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(text_of(result), "failed to start OCR runner shim " + missing.string() + ": No such file or directory");
}

TEST(OcrRunnerErrors, TerminalEscapesAreRemoved) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[33m[WARNING] x\x1b[0m", "[WARNING] x"},
      {"plain text", "plain text"},
      {"a\x1b[1;31;40mb\x1b[mc", "abc"},
      {"\x1b]0;window title\x07"
       "after",
       "after"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b(Bkeep\x1b=", "keep"},
      {"\x1b[?25lhidden cursor\x1b[?25h", "hidden cursor"},
      {"cut at the end \x1b[", "cut at the end "},
      {"lone \x1b", "lone "},
      {"日本\x1b[32m語\x1b[0m", "日本語"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_terminal_escapes(in), out) << in;
}

// Whatever a runner writes, the call answers within seconds with an error
// naming the cap, and the runner's group is gone.
TEST_F(OcrShim, OutputPastItsCapStopsTheRunner) {
  const std::string cap = std::to_string(kMaxAnswerBytes);
  struct Case {
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"head -c 1073741824 /dev/zero | tr '\\0' x\n",
       "OCR runner wrote more than " + cap + " bytes to standard output"},
      {"printf '{\"text\": \"'\nhead -c 268435456 /dev/zero | tr '\\0' a\nprintf '\"}\\n'\n",
       "OCR runner wrote more than " + cap + " bytes to standard output"},
      {"head -c 100000000 /dev/zero | tr '\\0' e >&2\nexit 1\n",
       "OCR runner wrote more than " + cap + " bytes to standard error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto started = std::chrono::steady_clock::now();
    auto result = run(shim("cat > /dev/null\necho $$ > pid\n" + c.body));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(text_of(result), c.text);
    const int group = recorded_group();
    EXPECT_TRUE(wait_until([&] { return vantorel::testing::live_group_members(group) == 0; }));
  }
}

TEST_F(OcrShim, StandardErrorKeepsItsEndForTheErrorText) {
  // 1 MiB of noise, then the runner's failure line: the line survives, the
  // text stays within the kept tail.
  auto result =
      run(shim("cat > /dev/null\nhead -c 1048576 /dev/zero | tr '\\0' n >&2\n"
               "echo '{\"ok\": false, \"error\": \"boom\"}' >&2\nexit 1\n"));
  ASSERT_TRUE(result.is_error);
  const std::string text = text_of(result);
  EXPECT_TRUE(text.ends_with("nnnn{\"ok\": false, \"error\": \"boom\"}"))
      << text.substr(text.size() > 100 ? text.size() - 100 : 0);
  EXPECT_LE(text.size(), std::string("OCR runner failed: ").size() + kErrorTailBytes);
  EXPECT_GT(text.size(), kErrorTailBytes - 100);
}

TEST_F(OcrShim, ACancelledCallStopsTheRunnerGroupAtOnce) {
  base::CancellationToken token;
  std::thread canceller([&] {
    wait_until([&] { return fs::exists(dir_.path() / "pid"); });
    token.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto result = run_shim(base::system_process_runner(),
                         shim("cat > /dev/null\nsleep 1000 &\necho $$ > pid.tmp && mv pid.tmp pid\nsleep 1000\n"),
                         dir_.path(), RunnerRequest::check(), RunnerRun{.timeout_secs = 120, .cancel = token});
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(text_of(result), "cancelled");
  // SIGKILL has been sent to the whole group; the last member may take a
  // moment to die.
  const int group = recorded_group();
  EXPECT_TRUE(wait_until([&] { return vantorel::testing::live_group_members(group) == 0; }));
}

TEST_F(OcrShim, TheAnswerIsTakenWhenTheRunnerExitsWhateverItsChildrenHold) {
  // The background child keeps the runner's standard output open.
  const auto started = std::chrono::steady_clock::now();
  auto result = run(shim("cat > /dev/null\necho $$ > pid\nsleep 1000 &\nanswer '{\"ok\": true}'\n"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(result.is_error) << text_of(result);
  EXPECT_EQ(text_of(result), R"({"ok": true})");
  // SIGKILL has been sent to the whole group; the last member may take a
  // moment to die.
  const int group = recorded_group();
  EXPECT_TRUE(wait_until([&] { return vantorel::testing::live_group_members(group) == 0; }));
}

TEST_F(OcrShim, OnlyTheInstallsCheckMayFetchModels) {
  const fs::path script =
      shim("cat > /dev/null\nanswer \"{\\\"fetch\\\": \\\"${VANTOREL_OCR_FETCH_MODELS-unset}\\\"}\"\n");
  // Set in the runtime's own environment: not passed on.
  const base::Environment own = base::process_environment().with("VANTOREL_OCR_FETCH_MODELS", "1");
  base::SystemProcessRunner runner(own);
  EXPECT_EQ(text_of(run_shim(runner, script, dir_.path(), RunnerRequest::check(), RunnerRun{})),
            R"({"fetch": "unset"})");
  EXPECT_EQ(text_of(run_shim(runner, script, dir_.path(), RunnerRequest::check(),
                             RunnerRun{.timeout_secs = kInstallCheckTimeoutSecs, .fetch_models = true})),
            R"({"fetch": "1"})");
}

TEST(OcrRunnerTimeout, SecondsBecomeMillisecondsAndAHugeValueNeverFires) {
  EXPECT_EQ(runner_timeout(1), std::chrono::milliseconds(1000));
  EXPECT_EQ(runner_timeout(120), std::chrono::milliseconds(120000));
  EXPECT_EQ(runner_timeout(UINT64_MAX), std::chrono::milliseconds::max());
  EXPECT_EQ(runner_timeout(9223372036854775ULL), std::chrono::milliseconds(9223372036854775000LL));
  EXPECT_EQ(runner_timeout(9223372036854776ULL), std::chrono::milliseconds::max());
}

// ---- The tool: actions, parameters and the image file ----

class OcrToolCalls : public ::testing::Test {
 protected:
  OcrToolCalls()
      : tool_(cwd_.path(), OcrOptions{.machine = vantorel::testing::machine_with({.fs = &fs_, .env = &home_.env()})}) {}

  // Every call that gets past the file checks stops at writing the runner
  // script, so nothing is installed and the result shows how far it got.
  types::ToolResult call_failing_preparation(const Json& params) {
    fs_.fail_nth_write(1);
    auto result = tool_.execute(params);
    fs_.fail_nth_write(0);
    return result;
  }
  std::string preparation_failure() const {
    return "failed to write OCR runner " + (runtime_dir_under(home_.path()) / "rapidocr-runner.py").string() + ": ";
  }
  bool python_tools_exist() const { return fs::exists(home_.user_dir() / "python-tools"); }

  vantorel::testing::TempHome home_;
  vantorel::testing::TempDir cwd_;
  vantorel::testing::FaultyFileSystem fs_;
  OcrTool tool_;
};

TEST_F(OcrToolCalls, ActionIsChosenByItsNameOrByThePresenceOfPath) {
  const std::string invalid = "Invalid action: Recognize. Expected recognize, status, install, or check";
  struct Case {
    const char* params;
    std::string starts_with;  // the text's start; "{" is the status record
    bool is_error;
  };
  const Case cases[] = {
      {"{}", "{", false},
      {R"({"include_boxes": true})", "{", false},
      {R"({"action": "status", "path": "a.png"})", "{", false},
      {R"({"path": null})", "Missing required parameter: path", true},
      {R"({"path": 3})", "Missing required parameter: path", true},
      {R"({"action": "Recognize"})", invalid, true},
      {R"({"action": ""})", "Invalid action: . Expected recognize, status, install, or check", true},
      {R"({"action": 5, "path": "a.png"})", "Error: file not found: " + (cwd_.path() / "a.png").string() + " (", true},
      {R"({"action": null})", "{", false},
      {"null", "{", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto result = tool_.execute(Json::parse(c.params));
    EXPECT_EQ(result.is_error, c.is_error);
    EXPECT_TRUE(text_of(result).starts_with(c.starts_with)) << text_of(result);
  }
  EXPECT_FALSE(python_tools_exist());
}

TEST_F(OcrToolCalls, StatusOfAnUnpreparedMachineCreatesNothing) {
  auto result = call(tool_, R"({"action": "status"})");
  ASSERT_FALSE(result.is_error) << text_of(result);
  const fs::path runtime = runtime_dir_under(home_.path());
  EXPECT_EQ(text_of(result), "{\n"
                             "  \"installed\": false,\n"
                             "  \"ready\": false,\n"
                             "  \"ownerId\": \"vantorel-ocr\",\n"
                             "  \"engine\": \"rapidocr\",\n"
                             "  \"runtime\": \"onnxruntime-cpu\",\n"
                             "  \"rapidocrVersion\": \"3.8.1\",\n"
                             "  \"onnxruntimeVersion\": \"1.25.1\",\n"
                             "  \"ocrVersion\": \"PP-OCRv5\",\n"
                             "  \"modelType\": \"mobile\",\n"
                             "  \"runnerPath\": \"" +
                                 (runtime / "rapidocr-runner.py").string() +
                                 "\",\n"
                                 "  \"venvPath\": \"" +
                                 (runtime / ".venv").string() +
                                 "\",\n"
                                 "  \"error\": null\n"
                                 "}");
  EXPECT_FALSE(python_tools_exist());
}

TEST_F(OcrToolCalls, TheImageIsJudgedBeforeAnythingIsPrepared) {
  const fs::path dir = cwd_.path();
  put_file(dir / "SCAN.JPG", "x");
  put_file(dir / "page.TiF", "x");
  put_file(dir / "sub" / "a.webp", "x");
  put_file(dir / "anim.gif", "x");
  put_file(dir / "README", "x");
  put_file(dir / ".png", "x");
  put_file(dir / "trailing.", "x");
  fs::create_directories(dir / "folder.png");
  put_file(dir / "exact.png", "");
  fs::resize_file(dir / "exact.png", 26214400);
  put_file(dir / "over.png", "");
  fs::resize_file(dir / "over.png", 26214401);
  fs::create_symlink(dir / "SCAN.JPG", dir / "link.png");
  fs::create_symlink(dir / "nowhere.png", dir / "dangling.png");

  struct Case {
    std::string path;
    std::string text;
  };
  const Case rejected[] = {
      {"anim.gif", "Error: unsupported OCR image type: .gif"},
      {"README", "Error: unsupported OCR image type: ."},
      {".png", "Error: unsupported OCR image type: ."},
      {"trailing.", "Error: unsupported OCR image type: ."},
      {"folder.png", "Error: not a file: " + (dir / "folder.png").string()},
      {"over.png", "Error: image is too large for OCR (26214401 bytes, max 26214400)"},
      {"dangling.png", "Error: file not found: " + (dir / "dangling.png").string() + " (No such file or directory)"},
      {"/nonexistent/x.png", "Error: file not found: /nonexistent/x.png (No such file or directory)"},
  };
  for (const auto& c : rejected) {
    SCOPED_TRACE(c.path);
    auto result = call_failing_preparation(Json{{"path", c.path}});
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(text_of(result), c.text);
  }
  EXPECT_FALSE(python_tools_exist());

  // These pass the checks, and only then is the runtime looked at: not
  // installed here, which is said at once, with nothing written.
  for (const std::string& path : std::vector<std::string>{"SCAN.JPG", "page.TiF", "sub/a.webp", "exact.png",
                                                          "link.png", (dir / "SCAN.JPG").string()}) {
    SCOPED_TRACE(path);
    auto result = call_failing_preparation(Json{{"path", path}, {"action", "recognize"}});
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(text_of(result), "OCR is not installed; run ocr.install");
  }
  // A NUL byte would cut the path short (a.txt here): refused.
  put_file(dir / "a.txt", "x");
  auto cut = call_failing_preparation(Json{{"path", std::string("a.txt\0.png", 10)}});
  EXPECT_TRUE(cut.is_error);
  EXPECT_EQ(text_of(cut), "Error: path contains a NUL byte");
  EXPECT_FALSE(python_tools_exist());
}

// Only the install prepares the runtime (it stops here at writing the
// runner script); a check where the runtime is not installed says so.
TEST_F(OcrToolCalls, OnlyTheInstallPreparesTheRuntime) {
  auto installed = call_failing_preparation(Json{{"action", "install"}});
  EXPECT_TRUE(installed.is_error);
  EXPECT_TRUE(text_of(installed).starts_with(preparation_failure())) << text_of(installed);
  auto checked = call_failing_preparation(Json{{"action", "check"}});
  EXPECT_TRUE(checked.is_error);
  EXPECT_EQ(text_of(checked), "OCR is not installed; run ocr.install");
}

// ---- Parameters as the runner receives them ----
//
// The runtime is prepared for real (the stub uv, a python3 venv, the shim of
// the build directory); the runner is swapped for a script that keeps its
// standard input, so the request and the time-out show.

class SwapTheRunner : public base::ProcessRunner {
 public:
  // Starts its children from `env`, which must outlive it.
  SwapTheRunner(fs::path request_file, const base::Environment& env)
      : request_file_(std::move(request_file)), system_(env) {}

  std::expected<std::unique_ptr<base::ChildProcess>, base::ProcessError> spawn(const base::ProcessSpec& spec,
                                                                               base::ChildOptions options) override {
    if (!spec.program.ends_with("/bin/vantorel-ocr")) return system_.spawn(spec, std::move(options));
    {
      std::lock_guard lock(mutex_);
      timeout_ = options.timeout;
      cwd_ = spec.cwd;
    }
    // It answers as the runner does, between the markers of the run.
    const std::string mark = spec.args.empty() ? std::string() : spec.args.front();
    auto swapped = base::ProcessSpec::shell("cat > '" + request_file_.string() + "'; printf '%s{}%s' '" + mark + "' '" +
                                            mark + "'");
    swapped.cwd = spec.cwd;
    swapped.env = spec.env;
    return system_.spawn(swapped, std::move(options));
  }
  std::optional<std::chrono::milliseconds> timeout() {
    std::lock_guard lock(mutex_);
    return timeout_;
  }
  std::optional<fs::path> cwd() {
    std::lock_guard lock(mutex_);
    return cwd_;
  }

 private:
  fs::path request_file_;
  base::SystemProcessRunner system_;
  std::mutex mutex_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::optional<fs::path> cwd_;
};

class OcrToolPrepared : public ::testing::Test {
 protected:
  // The runtime's environment: the stubs first on PATH, the temporary HOME, no
  // package index of the host's.
  static base::Environment runtime_env(const vantorel::testing::TempHome& home) {
    base::Environment env = home.env().with("PATH", vantorel::testing::stub_search_path());
    for (const char* name : {"UV_DEFAULT_INDEX", "UV_INDEX_URL", "UV_INDEX", "PIP_INDEX_URL"}) {
      env = env.with(name, std::nullopt);
    }
    return env;
  }

  vantorel::testing::TempHome home_;
  const base::Environment own_ = runtime_env(home_);
  vantorel::testing::TempDir cwd_;
  SwapTheRunner runner_{cwd_.path() / "request.txt", own_};
  OcrTool tool_{cwd_.path(),
                OcrOptions{.machine = vantorel::testing::machine_with({.processes = &runner_, .env = &own_}),
                           .exe_dir = fs::path(VANTOREL_BUILD_DIR)}};
};

TEST_F(OcrToolPrepared, TimeOutsAndLimitsAreReadLeniently) {
  put_file(cwd_.path() / "p.png", "x");
  const std::string image = (cwd_.path() / "p.png").string();
  const std::string defaults =
      R"({"action":"recognize","path":")" + image + R"(","includeBoxes":false,"maxTextChars":12000,"table":false})";
  using std::chrono::milliseconds;
  struct Case {
    const char* params;
    milliseconds timeout;
    std::string request;
  };
  const Case cases[] = {
      {R"({"action":"check","timeout":0})", milliseconds(120000),
       R"({"action":"check","path":null,"includeBoxes":false,"maxTextChars":0,"table":false})"},
      {R"({"action":"check","timeout":30,"max_text_chars":5,"include_boxes":true})", milliseconds(30000),
       R"({"action":"check","path":null,"includeBoxes":false,"maxTextChars":0,"table":false})"},
      {R"({"action":"check","timeout":18446744073709551615})", milliseconds::max(),
       R"({"action":"check","path":null,"includeBoxes":false,"maxTextChars":0,"table":false})"},
      {R"({"path":"p.png","timeout":-5})", milliseconds(120000), defaults},
      {R"({"path":"p.png","timeout":2.5,"max_text_chars":0})", milliseconds(120000), defaults},
      {R"({"path":"p.png","timeout":"3","max_text_chars":-1,"include_boxes":"true","table":1})", milliseconds(120000),
       defaults},
      {R"({"path":"p.png","timeout":30.0,"max_text_chars":12.0})", milliseconds(120000), defaults},
      {R"({"path":"p.png","timeout":1,"max_text_chars":7,"include_boxes":true,"table":true})", milliseconds(1000),
       R"({"action":"recognize","path":")" + image + R"(","includeBoxes":true,"maxTextChars":7,"table":true})"},
  };
  auto installed = call(tool_, R"({"action":"install"})");
  ASSERT_FALSE(installed.is_error) << text_of(installed);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto result = tool_.execute(Json::parse(c.params));
    ASSERT_FALSE(result.is_error) << text_of(result);
    EXPECT_EQ(text_of(result), "{}");
    EXPECT_EQ(runner_.timeout(), c.timeout);
    EXPECT_EQ(file_text(cwd_.path() / "request.txt"), c.request);
  }
  // The runner ran in the runtime directory, which the install prepared.
  EXPECT_EQ(runner_.cwd(), runtime_dir_under(home_.path()));
  auto status = Json::parse(text_of(call(tool_, "{}")));
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(status["ready"], true);
}

}  // namespace
}  // namespace vantorel::tools::ocr
