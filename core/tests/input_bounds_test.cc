// One request never ends the runtime: an input that would make it allocate
// more than any ordinary one (a line that never ends, an id or a method name
// of megabytes, a sparse file of a terabyte a tool or the store reads, an
// edit whose result would be gigabytes) is refused with that request's own
// error, under an address-space cap, and the next request is answered. The
// loops take their rows from the code's own tables: the router's methods of
// the families that read stored files, the tools "tool.list" shows with a
// file parameter. Beside them, the ordinary large input that still works.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/input_limits.h"
#include "base/json.h"
#include "core/router.h"
#include "core/tests/held_locks.h"
#include "core/tests/process_limits.h"
#include "testing/proc.h"
#include "testing/requests.h"
#include "testing/sandbox.h"
#include "testing/temp_dir.h"

namespace vantorel::core::input_bounds_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;

constexpr std::uint64_t kTebibyte = std::uint64_t{1} << 40;
// What the runtime may take beyond what it holds once started: room for a
// line at its limit and a request's work, far from what any refused input
// would have asked for.
constexpr std::size_t kHeadroomMib = 320;

// A file of `size` bytes that takes no room on disk.
void make_sparse(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << path;
  ::close(fd);
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

Json parsed(const std::optional<std::string>& line) {
  if (!line) return nullptr;
  auto value = base::parse(*line);
  return value ? *value : Json(nullptr);
}

// The text of a tool result with one text block.
std::string text_of(const Json& answer) {
  const Json result = answer.value("result", Json());
  if (!result.is_object() || !result.contains("content") || result["content"].empty()) return "<no text>";
  return result["content"][0].value("text", "<no text>");
}

// A runtime whose address space is capped a little above what it holds,
// with a store, a configuration and a workspace of its own.
class CappedRuntime {
 public:
  // The cap is taken from what the runtime holds after its first request,
  // or, `at_start`, before it has answered any.
  explicit CappedRuntime(bool at_start = false) {
    ws_ = fs::canonical(ws_dir_.path());
    host_ = box_.start();
    if (host_ == nullptr) return;
    if (at_start) cap();
    EXPECT_EQ(
        host_->request(R"({"id":"y","method":"permission.set_yolo_mode","params":{"session_id":"s","enabled":true}})"),
        R"({"id":"y","result":{"enabled":true}})");
    if (!at_start) cap();
  }

  bool started() const { return host_ != nullptr; }
  testing::StdioHost& host() { return *host_; }
  const fs::path& ws() const { return ws_; }
  fs::path sessions() const { return sessions_.path(); }
  fs::path config() const { return home_.path() / "config.toml"; }

  // The runtime goes on: a ping sent now is answered. The lines read on the
  // way go to `others`.
  void expect_serving(const std::string& after, std::vector<std::string>* others = nullptr) {
    const std::string id = "p" + std::to_string(++pings_);
    EXPECT_EQ(host_->request(R"({"id":")" + id + R"(","method":"ping"})", others, 30s),
              R"({"id":")" + id + R"(","result":"pong"})")
        << "after " << after << "\n"
        << host_->child().stderr_text();
  }

  // A "tool.execute" line of `name` in the workspace, under `id`.
  std::string execute_line(const std::string& id, const std::string& name, Json arguments) const {
    return testing::tool_execute_line(id, name, std::move(arguments), ws_.string());
  }

  Json execute(const std::string& name, Json arguments) {
    return parsed(
        host_->request(execute_line("t" + std::to_string(++pings_), name, std::move(arguments)), nullptr, 60s));
  }

 private:
  void cap() {
    const int pid = host_->child().pid();
    const std::size_t vm_kib = process_limits::address_space_kib(pid);
    EXPECT_GT(vm_kib, 0u);
    process_limits::lower_soft_limit(::geteuid(), pid, RLIMIT_AS, (vm_kib + kHeadroomMib * 1024) * 1024);
  }

  testing::Sandbox box_;
  testing::TempDir sessions_;
  testing::TempDir home_;
  testing::TempDir ws_dir_;
  fs::path ws_;
  std::unique_ptr<testing::StdioHost> host_;
  int pings_ = 0;
};

#define SKIP_UNLESS_MEMORY_IS_NATIVE()                                                                     \
  if (!testing::kMemoryIsNative) {                                                                         \
    GTEST_SKIP() << "the sanitizers' shadow memory takes the address space a cap would leave the runtime"; \
  }

// The request's envelope: a line past its limit is read to its end and
// dropped, an id or a method name past its own is refused before it is
// echoed; each answered as a line that is no request, with the id when one
// was read (a dropped line's from its start), and the reading goes on. At
// the limits themselves, all is served.
TEST(StdioAtItsLimits, AnEnvelopePastItsLimitIsRefusedAndTheNextLineServed) {
  SKIP_UNLESS_MEMORY_IS_NATIVE();
  CappedRuntime runtime;
  ASSERT_TRUE(runtime.started());
  const std::size_t name_over = base::kMaxNameBytes + 1;
  const std::string line_over = base::too_large_text("a line", base::kMaxInputBytes + 1, base::kMaxInputBytes);
  // A line of kMaxInputBytes + 1 bytes starting with `start`.
  auto over_long = [](const std::string& start) {
    return start + std::string(base::kMaxInputBytes + 1 - start.size(), 'x');
  };
  const std::string long_id(base::kMaxNameBytes, 'i');
  struct Case {
    std::string what;
    std::string line;
    std::string message;
    std::string id;  // as answered
  } cases[] = {
      {"a line that never ends", std::string(base::kMaxInputBytes + 1, 'x'), line_over, "null"},
      {"a line whose id comes first", over_long(R"( { "id" : "first", "method":"ping","params":")"), line_over,
       R"("first")"},
      {"a line whose id at its bound comes first", over_long(R"({"id":")" + long_id + R"(","params":")"), line_over,
       R"(")" + long_id + R"(")"},
      {"a line in the positional form", over_long(R"(["pé", "ping", ")"), line_over, R"("pé")"},
      {"a line whose id comes after the method", over_long(R"({"method":"ping","id":"late","params":")"), line_over,
       "null"},
      {"a line whose id passes its bound", over_long(R"({"id":")" + long_id + R"(i","params":")"), line_over, "null"},
      {"an id", base::dump(Json{{"id", std::string(name_over, 'i')}, {"method", "ping"}}),
       base::too_large_text("the request's id", name_over, base::kMaxNameBytes), "null"},
      {"an id in the positional form", base::dump(Json::array({std::string(name_over, 'i'), "ping"})),
       base::too_large_text("the request's id", name_over, base::kMaxNameBytes), "null"},
      {"a method name", base::dump(Json{{"id", "m"}, {"method", std::string(name_over, 'm')}}),
       base::too_large_text("the method name", name_over, base::kMaxNameBytes), R"("m")"},
      {"a method name before the id", R"({"method":")" + std::string(name_over, 'm') + R"(","id":"after"})",
       base::too_large_text("the method name", name_over, base::kMaxNameBytes), R"("after")"},
      {"a method name in the positional form", base::dump(Json::array({"pm", std::string(name_over, 'm')})),
       base::too_large_text("the method name", name_over, base::kMaxNameBytes), R"("pm")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(runtime.host().send(c.line));
    std::vector<std::string> others;
    runtime.expect_serving(c.what, &others);
    const std::string refusal =
        R"({"id":)" + c.id + R"(,"error":{"code":-2,"message":"invalid JSON: )" + c.message + R"("}})";
    ASSERT_EQ(others.size(), 1u);
    EXPECT_TRUE(others[0] == refusal) << others[0].substr(0, 200);
  }

  // At the limits: an id and an unknown method of the largest size are
  // answered whole, a line as long as a line may be is read.
  // (Compared whole, reported by their heads.)
  auto expect_answer = [&](const Json& request, const std::string& answer) {
    const auto got = runtime.host().request(base::dump(request));
    EXPECT_TRUE(got == answer) << got.value_or("<none>").substr(0, 200);
  };
  const std::string id(base::kMaxNameBytes, 'i');
  expect_answer(Json{{"id", id}, {"method", "ping"}}, R"({"id":")" + id + R"(","result":"pong"})");
  const std::string method(base::kMaxNameBytes, 'm');
  expect_answer(Json{{"id", "u"}, {"method", method}},
                R"({"id":"u","error":{"code":-1,"message":"unknown method: )" + method + R"("}})");
  const std::string padded = R"({"id":"l","method":"ping","params":{"pad":")";
  const std::string longest = padded + std::string(base::kMaxInputBytes - padded.size() - 3, 'p') + "\"}}";
  ASSERT_EQ(longest.size(), base::kMaxInputBytes);
  EXPECT_EQ(runtime.host().request(longest), R"({"id":"l","result":"pong"})");
  EXPECT_EQ(runtime.host().finish(), 0);
}

// Every tool the registry shows with a file to read, given a sparse file of
// a terabyte (named as a guidance document, the largest a read takes), is
// answered and the runtime goes on; those that read it say it is too large.
// An edit whose result would be gigabytes is refused by its size; one of an
// ordinary size is made.
TEST(StdioAtItsLimits, AToolGivenAFileOrAResultOfImpossibleSizeRefusesThatCallAlone) {
  SKIP_UNLESS_MEMORY_IS_NATIVE();
  CappedRuntime runtime;
  ASSERT_TRUE(runtime.started());
  const fs::path huge = runtime.ws() / "AGENTS.md";
  const Json listed = parsed(runtime.host().request(R"({"id":"list","method":"tool.list"})"));
  std::vector<std::string> with_file;
  for (const Json& tool : listed["result"]["tools"]) {
    const Json schema = tool.value("input_schema", Json::object());
    if (!schema.value("properties", Json::object()).contains("file_path")) continue;
    const std::string name = tool["name"];
    with_file.push_back(name);
    SCOPED_TRACE(name);
    make_sparse(huge, kTebibyte);
    // Every required member a text of its own, so that no two are equal.
    Json arguments = {{"file_path", huge.string()}};
    int n = 0;
    for (const Json& required : schema.value("required", Json::array())) {
      if (!arguments.contains(required)) arguments[required.get<std::string>()] = "v" + std::to_string(n++);
    }
    const Json answer = runtime.execute(name, arguments);
    ASSERT_TRUE(answer.contains("result")) << base::dump(answer).substr(0, 300);
    if (name == "read") {
      EXPECT_EQ(text_of(answer), "Error: File too large (1073741824KB). Max: 65536KB.");
    } else if (name == "edit") {
      EXPECT_EQ(text_of(answer), "Error editing file: file is larger than 67108864 bytes");
    }
    runtime.expect_serving(name);
  }
  EXPECT_NE(std::find(with_file.begin(), with_file.end(), "read"), with_file.end());
  EXPECT_NE(std::find(with_file.begin(), with_file.end(), "edit"), with_file.end());

  // A megabyte of matches, each replaced by 70,000 bytes: 70 GB asked for.
  const fs::path matches = runtime.ws() / "matches.txt";
  write_text(matches, std::string(1000000, 'a'));
  const Json grown = runtime.execute("edit", {{"file_path", matches.string()},
                                              {"old_string", "a"},
                                              {"new_string", std::string(70000, 'b')},
                                              {"replace_all", true}});
  EXPECT_EQ(text_of(grown), "Error editing file: " + base::too_large_text("the edited file", 70000000000, 67108864));
  EXPECT_EQ(fs::file_size(matches), 1000000u);
  runtime.expect_serving("an edit of 70 GB");

  // The opposite: the same file doubled, and a guidance document past the
  // cap of other files, still work.
  const Json doubled = runtime.execute(
      "edit", {{"file_path", matches.string()}, {"old_string", "a"}, {"new_string", "bb"}, {"replace_all", true}});
  EXPECT_EQ(text_of(doubled), "Replaced 1000000 occurrence(s) in " + matches.string());
  EXPECT_EQ(fs::file_size(matches), 2000000u);
  write_text(huge, std::string(9u << 20, 'g') + "\nlast\n");
  const Json read = runtime.execute("read", {{"file_path", huge.string()}, {"offset", 2}});
  EXPECT_EQ(text_of(read), "     2\tlast");
  EXPECT_EQ(runtime.host().finish(), 0);
}

// Requests in flight together under a cap taken before the first one: the
// threads that serve them take no more of the address space than their
// work needs, so appends, a program, edits of impossible size and a line
// past its limit are each answered, the impossible ones refused alone, and
// the runtime goes on.
TEST(StdioAtItsLimits, RequestsInFlightTogetherUnderACapAreEachAnsweredAndTheImpossibleOnesRefusedAlone) {
  SKIP_UNLESS_MEMORY_IS_NATIVE();
  CappedRuntime runtime(/*at_start=*/true);
  ASSERT_TRUE(runtime.started());
  const fs::path huge = runtime.ws() / "huge.txt";
  make_sparse(huge, kTebibyte);
  const fs::path matches = runtime.ws() / "matches.txt";
  write_text(matches, std::string(1000000, 'a'));
  auto append = [&](const std::string& id, std::string content) {
    return base::dump(Json{{"id", id},
                           {"method", "session.append"},
                           {"params",
                            {{"session_id", "s"},
                             {"sessions_dir", runtime.sessions().string()},
                             {"message", {{"role", "user"}, {"content", std::move(content)}}}}}});
  };
  const std::vector<std::string> lines = {
      R"({"id":"ping","method":"ping"})",
      append("small", "x"),
      append("large", std::string(2u << 20, 'y')),
      runtime.execute_line("program", "run_process", {{"mode", "terminal"}, {"command", "echo hi"}}),
      runtime.execute_line("huge", "edit", {{"file_path", huge.string()}, {"old_string", "a"}, {"new_string", "b"}}),
      runtime.execute_line("grown", "edit",
                           {{"file_path", matches.string()},
                            {"old_string", "a"},
                            {"new_string", std::string(70000, 'b')},
                            {"replace_all", true}}),
      std::string(base::kMaxInputBytes + 1, 'x'),
  };
  for (const std::string& line : lines) ASSERT_TRUE(runtime.host().child().queue_line(line));
  std::map<std::string, Json> answers;
  int refused_lines = 0;
  while (answers.size() < 6 || refused_lines < 1) {
    auto line = runtime.host().child().read_line(60s);
    ASSERT_TRUE(line) << runtime.host().child().stderr_text();
    const Json answer = parsed(line);
    if (answer.contains("event")) continue;
    if (answer["id"].is_null()) {
      ++refused_lines;
    } else {
      answers[answer["id"].get<std::string>()] = answer;
    }
  }
  EXPECT_EQ(answers["ping"]["result"], "pong");
  EXPECT_TRUE(answers["small"].contains("result")) << answers["small"];
  EXPECT_TRUE(answers["large"].contains("result")) << answers["large"];
  EXPECT_NE(text_of(answers["program"]).find("hi"), std::string::npos) << answers["program"];
  EXPECT_EQ(text_of(answers["huge"]), "Error editing file: file is larger than 67108864 bytes");
  EXPECT_EQ(text_of(answers["grown"]),
            "Error editing file: " + base::too_large_text("the edited file", 70000000000, 67108864));
  runtime.expect_serving("requests in flight together");
  EXPECT_EQ(runtime.host().finish(), 0);
}

// Every method of the families that read stored files (sessions, the
// configuration, hooks), each pointed at sparse files of a terabyte (the
// session, its compaction, its prompt-history side file, the configuration
// and the hooks file beside it), is answered and the runtime goes on. A
// load says the file is too large; a listing leaves it out and shows the
// others.
TEST(StdioAtItsLimits, AStoredFileOfImpossibleSizeIsRefusedByEveryMethodThatReadsIt) {
  SKIP_UNLESS_MEMORY_IS_NATIVE();
  CappedRuntime runtime;
  ASSERT_TRUE(runtime.started());
  const fs::path sessions = runtime.sessions();
  auto make_huge_files = [&] {
    for (const char* name : {"huge.jsonl", "huge.compaction.json", "huge.meta.json"}) {
      make_sparse(sessions / name, kTebibyte);
    }
    make_sparse(runtime.config(), kTebibyte);
    make_sparse(runtime.config().parent_path() / "hooks.json", kTebibyte);
  };
  write_text(sessions / "small.jsonl",
             R"({"record_id":"r","ts":"2026-01-01T00:00:00Z","message":{"role":"user","content":"hi"}})"
             "\n");
  int n = 0;
  for (const handler::MethodRow& row : handler::method_rows()) {
    const std::string_view name = row.name;
    if (!name.starts_with("session.") && !name.starts_with("config.") && !name.starts_with("hooks.")) continue;
    if (name == "session.migrate-legacy-store") continue;  // reads no session of this store
    SCOPED_TRACE(std::string(name));
    make_huge_files();
    Json params = {{"session_id", "huge"},
                   {"session_ids", Json::array({"huge"})},
                   {"sessions_dir", sessions.string()},
                   {"config_path", runtime.config().string()},
                   {"cwd", runtime.ws().string()}};
    params.update(held_locks::valid_params_of(name));
    const std::string id = "r" + std::to_string(n++);
    const Json answer = parsed(
        runtime.host().request(base::dump(Json{{"id", id}, {"method", name}, {"params", params}}), nullptr, 60s));
    EXPECT_EQ(answer.value("id", Json()), id);
    EXPECT_TRUE(answer.contains("result") || answer.contains("error")) << base::dump(answer).substr(0, 300);
    if (name == "session.load" || name == "session.load-records" || name == "session.load-compaction") {
      const std::string message = answer["error"].value("message", "");
      EXPECT_NE(message.find("file is larger than"), std::string::npos) << message;
    }
    if (name == "session.list") {
      // Listed with what can be read of it: no whole line in its first
      // 256 MiB of zero bytes.
      std::map<std::string, Json> counts;
      for (const Json& item : answer["result"]["items"]) counts[item["session_id"]] = item["message_count"];
      EXPECT_EQ(counts["huge"], 0) << answer["result"];
      EXPECT_EQ(counts["small"], 1) << answer["result"];
    }
    runtime.expect_serving(std::string(name));
  }
  EXPECT_GT(n, 20);
  EXPECT_EQ(runtime.host().finish(), 0);
}

}  // namespace
}  // namespace vantorel::core::input_bounds_test
