// "tool.list" and "tool.execute" through the real binary: the registry the
// host sees, the answers of the method surface, the policy's consent exchange
// and the tools that depend on where the binary lies.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/paths.h"
#include "testing/requests.h"
#include "testing/sandbox.h"
#include "testing/temp_dir.h"

namespace vantorel::core {
namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;

// These tests drive the real runtime binary as a child process, sending it JSON requests and
// checking its answers, the events it emits and the files it leaves behind. Most run on a fixture
// that starts a child for a temporary workspace; its execute() sends a tool call and unwraps the
// answer, and text_of() picks out the text to compare. Calls that need consent are covered in one
// of three ways, set up beforehand: a scripted reply callback, session-wide approval, or reading
// the prompt off the stream by hand. Two tests start their own child because they change the
// program's location or its PATH.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The answer's result, parsed; null when there is none.
Json result_of(const std::optional<std::string>& answer) {
  // No answer, an unparsable line and an error answer all end as the same null, so a test that
  // cares which one it got compares the raw answer line instead.
  if (!answer) return nullptr;
  auto parsed = base::parse(*answer);
  if (!parsed || !parsed->contains("result")) return nullptr;
  return (*parsed)["result"];
}

// The text of a tool result with one text block.
std::string text_of(const Json& result) {
  // A placeholder is returned instead of throwing, so a result of the wrong shape shows up as a
  // readable mismatch in the caller's EXPECT_EQ. The is_error flag plays no part here: error texts
  // are read the same way.
  if (!result.is_object() || !result.contains("content") || result["content"].empty()) return "<no text>";
  return result["content"][0].value("text", "<no text>");
}

// googletest builds a new fixture object for each test, so the child, its session state, the
// workspace and the request numbering do not carry over from one test to the next.
class ToolBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolved to its canonical form because tests compare absolute paths character by character
    // with those the runtime reports; a symbolic link in the temporary directory's path would
    // otherwise make equal locations differ.
    ws_ = fs::canonical(ws_dir_.path());
    host_ = box_.start();
    // A fatal failure in SetUp makes googletest skip the test body, so the tests may use host_
    // without checking it for null.
    ASSERT_NE(host_, nullptr);
  }

  // One "tool.execute" of `name` with `arguments` in the workspace, session "s".
  Json execute(const std::string& name, Json arguments, std::vector<std::string>* events = nullptr) {
    // The counter is raised first, so the ids run "x1", "x2" and so on, and an answer can be told
    // apart from that of an earlier call.
    const std::string request =
        testing::tool_execute_line("x" + std::to_string(++next_id_), name, std::move(arguments), ws_.string());
    auto answer = host_->request(request, events);
    // ASSERT_* can't be used in a function that returns a value, so a missing answer is recorded
    // as a failure here and the caller goes on with a null result.
    EXPECT_TRUE(answer) << "no answer to " << request;
    return result_of(answer);
  }

  // The approval holds for session "s", the one execute() names in its calls, so it has to be
  // given before the first call that would otherwise prompt.
  void auto_approve() {
    EXPECT_EQ(
        host_->request(R"({"id":"y","method":"permission.set_yolo_mode","params":{"session_id":"s","enabled":true}})"),
        R"({"id":"y","result":{"enabled":true}})");
  }

  testing::Sandbox box_;
  testing::TempDir ws_dir_;
  fs::path ws_;
  // Members are destroyed in reverse order of declaration: the host goes before the sandbox and
  // the workspace directory it runs in. Keep it below them.
  std::unique_ptr<testing::StdioHost> host_;
  int next_id_ = 0;
};

// Two kinds of failure are kept apart. A known tool called without a needed argument answers with
// a result whose is_error is true; an unknown tool, missing or mistyped params and an invalid kind
// answer with error -2, and an unknown method with -1. Whole lines are compared, so field order
// and escaping count too.
TEST_F(ToolBinary, MethodSurface) {
  struct Case {
    const char* request;
    std::string answer;
  } cases[] = {
      {R"({"id":"1","method":"tool.execute","params":{"name":"read"}})",
       R"({"id":"1","result":{"content":[{"text":"Missing required parameter: file_path","type":"text"}],"is_error":true}})"},
      {R"({"id":"2","method":"tool.execute","params":{"name":"nonexistent"}})",
       R"({"id":"2","error":{"code":-2,"message":"unknown tool: nonexistent"}})"},
      {R"({"id":"3","method":"tool.execute"})", R"({"id":"3","error":{"code":-2,"message":"missing params"}})"},
      {R"({"id":"4","method":"tool.execute","params":{"name":5}})",
       R"({"id":"4","error":{"code":-2,"message":"missing params.name"}})"},
      {R"({"id":"5","method":"tool.frob"})",
       R"({"id":"5","error":{"code":-1,"message":"unknown tool method: tool.frob"}})"},
      {R"({"id":"6","method":"tool.list","params":{"kind":"ALL"}})",
       R"x({"id":"6","error":{"code":-2,"message":"invalid kind: \"ALL\" (expected \"static\" | \"deferred\" | \"all\")"}})x"},
  };
  // Shared by all the cases, so one check after the loop shows that none of these requests raised
  // an event, a permission prompt included.
  std::vector<std::string> events;
  for (const auto& c : cases) EXPECT_EQ(host_->request(c.request, &events), c.answer);
  EXPECT_TRUE(events.empty());

  // Leaving out params means the same as kind "all". The totals must agree: 13 static tools plus 1
  // deferred make 14, so adding a tool changes two of the three counts.
  auto all = result_of(host_->request(R"({"id":"7","method":"tool.list"})"));
  EXPECT_EQ(all["kind"], "all");
  EXPECT_EQ(all["total"], 14);
  auto deferred = result_of(host_->request(R"({"id":"8","method":"tool.list","params":{"kind":"deferred"}})"));
  // Fatal on a mismatch, because the lines below index the first entry of the list.
  ASSERT_EQ(deferred["total"], 1);
  EXPECT_EQ(deferred["tools"][0]["name"], "ocr");
  EXPECT_EQ(deferred["tools"][0]["deferred"], true);
  EXPECT_EQ(result_of(host_->request(R"({"id":"9","method":"tool.list","params":{"kind":"static"}})"))["total"], 13);
}

// Neither approval nor a reply callback is set up here. All calls collect into the same events
// vector, and its being empty at the end is what proves that nothing asked.
TEST_F(ToolBinary, FileToolsWriteInsideTheWorkspaceWithoutAsking) {
  std::vector<std::string> events;
  // The path is relative and neither a nor a/b exists yet: the tool resolves it against the
  // workspace and creates the missing directories.
  auto wrote = execute("write", {{"file_path", "a/b/c.txt"}, {"content", "h\xC3\xA9llo"}}, &events);
  EXPECT_EQ(wrote["is_error"], false);
  // The reported number counts UTF-8 bytes: one for h, two for the accented letter and three for
  // "llo" make 6, though the text has five letters.
  EXPECT_EQ(text_of(wrote), "Successfully wrote 6 characters to " + (ws_ / "a/b/c.txt").string());
  EXPECT_EQ(base::read_file(ws_ / "a/b/c.txt").value_or(""), "h\xC3\xA9llo");

  // Written by the test itself, with the searched text in it twice, so that an edit without
  // replace_all is ambiguous.
  write_text(ws_ / "foo.txt", "foo and foo");
  auto twice = execute("edit", {{"file_path", "foo.txt"}, {"old_string", "foo"}, {"new_string", "x"}}, &events);
  EXPECT_EQ(twice["is_error"], true);
  EXPECT_EQ(text_of(twice),
            "Error: old_string found 2 times. Use replace_all: true or provide more context to make the match unique.");
  auto all = execute(
      "edit", {{"file_path", "foo.txt"}, {"old_string", "foo"}, {"new_string", "x"}, {"replace_all", true}}, &events);
  // The count of 2 also shows that the refused edit before it changed nothing: had it replaced one
  // "foo", a single one would be left to find.
  EXPECT_EQ(text_of(all), "Replaced 2 occurrence(s) in " + (ws_ / "foo.txt").string());
  EXPECT_EQ(base::read_file(ws_ / "foo.txt").value_or(""), "x and x");

  auto listed = execute("ls", {{"path", "."}}, &events);
  // Directories carry a trailing slash, and the last entry has no newline after it.
  EXPECT_EQ(text_of(listed), "a/\nfoo.txt");
  // googletest evaluates the streamed message only when the check fails, so front() is not called
  // on an empty vector.
  EXPECT_TRUE(events.empty()) << events.front();
}

// The same write is sent three times: refused, then allowed with session scope, then run without a
// prompt. The order matters, since the third call relies on the grant given in the second.
TEST_F(ToolBinary, WriteOutsideTheWorkspaceAsksTheHostAndASessionGrantSticks) {
  testing::TempDir outside_dir;
  const fs::path target = fs::canonical(outside_dir.path()) / "out.txt";
  const Json arguments = {{"file_path", target.string()}, {"content", "hi"}};
  // The escapes are the UTF-8 bytes of an em dash. The space after the last one also ends the hex
  // escape, which would otherwise take in following hex digits such as the c of "confirm".
  const std::string reason = "File outside workspace \xE2\x80\x94 confirm before modifying";

  std::vector<Json> asked;
  std::vector<testing::PermissionReply> replies = {{"Allow", std::nullopt}, {"allow", "session"}};
  // The event is stored before the reply is chosen, so the first prompt sees a size of 1 and takes
  // replies[0]. A third prompt would be past the script: it gets a plain "deny" rather than an
  // index beyond the vector, and the size checks below report it.
  host_->answer_permissions([&](const Json& event) -> std::optional<testing::PermissionReply> {
    asked.push_back(event);
    if (asked.size() > replies.size()) return testing::PermissionReply{"deny", std::nullopt};
    return replies[asked.size() - 1];
  });

  // "Allow" is no decision word the runtime knows: a denial.
  std::vector<std::string> events;
  auto denied = execute("write", arguments, &events);
  EXPECT_EQ(denied["is_error"], true);
  EXPECT_EQ(text_of(denied), "Permission denied: " + reason);
  EXPECT_FALSE(fs::exists(target));
  // The prompt is the single event of the call, and the callback saw it once; both are fatal
  // checks because asked[0] is read next.
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(asked.size(), 1u);
  const Json& event = asked[0];
  // Exactly event, id and data: an extra top-level field would fail here even if the checks below
  // pass.
  EXPECT_EQ(event.size(), 3u) << base::dump(event);
  EXPECT_EQ(event["event"], "permission_request");
  // The part after "perm-" has the form of a random (version 4) UUID: the third group starts with
  // 4 and the fourth with 8, 9, a or b. regex_match needs the whole id to fit, not just a part of
  // it.
  EXPECT_TRUE(std::regex_match(event["id"].get<std::string>(),
                               std::regex("perm-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << event["id"];
  const Json& data = event["data"];
  EXPECT_EQ(data["tool"], "write");
  EXPECT_EQ(data["dangerous"], false);
  EXPECT_TRUE(data["countdown_seconds"].is_null());
  EXPECT_EQ(data["allow_session_scope"], true);
  EXPECT_EQ(data["session_id"], "s");
  EXPECT_EQ(data["reason"], reason);
  EXPECT_EQ(data["params"], arguments);
  // The count starts at 1 and includes prompts that were denied: the next prompt of this session,
  // after the denial, carries 2.
  EXPECT_EQ(data["request_count_for_session"], 1);

  events.clear();
  auto allowed = execute("write", arguments, &events);
  EXPECT_EQ(allowed["is_error"], false) << base::dump(allowed);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1]["data"]["request_count_for_session"], 2);
  EXPECT_EQ(base::read_file(target).value_or(""), "hi");

  // Cleared so that the emptiness check below speaks of the third call alone; the second one
  // raised a prompt.
  events.clear();
  auto again = execute("write", arguments, &events);
  EXPECT_EQ(again["is_error"], false) << base::dump(again);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(asked.size(), 2u);
}

// A call cancelled while its prompt waits, held or not, is answered at
// once as every cancelled request is; its prompt stays pending for the
// host, whose "allow" afterwards is taken and runs nothing.
TEST_F(ToolBinary, ACancelledCallStopsWaitingForItsPromptAndAnAllowAfterItWritesNothing) {
  // Nothing answers prompts automatically in this test: no reply callback is registered, so the
  // call stays blocked on its prompt until the test cancels it.
  testing::TempDir outside_dir;
  const fs::path target = fs::canonical(outside_dir.path()) / "out.txt";
  // Both passes use the same child and the same target file, so a write that slipped through in
  // the first pass would also be noticed in the second.
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "not held");
    const std::string id = held ? "held" : "free";
    // Built by hand because execute() waits for the call's answer, which can't come while the
    // prompt is open. send() lets the test go on and cancel in between.
    Json request = {{"id", id},
                    {"method", "tool.execute"},
                    {"params",
                     {{"name", "write"},
                      {"params", {{"file_path", target.string()}, {"content", "hi"}}},
                      {"cwd", ws_.string()},
                      {"workspace", ws_.string()},
                      {"session_id", "s"}}}};
    ASSERT_TRUE(host_->send(base::dump(request)));
    std::optional<std::string> prompt;
    // Lines other than the prompt are skipped. The 10 s limit applies to each read, not to the
    // loop as a whole; when no line comes the loop ends with prompt still empty, and the check
    // after it prints the child's stderr.
    while (auto line = host_->child().read_line(10s)) {
      auto parsed = base::parse(*line);
      if (parsed && parsed->value("event", "") == "permission_request") {
        prompt = (*parsed)["id"].get<std::string>();
        break;
      }
    }
    ASSERT_TRUE(prompt) << host_->child().stderr_text();
    if (held) {
      EXPECT_EQ(host_->request(R"({"id":"h","method":"permission.set_hold","params":{"request_id":")" + *prompt +
                               R"(","held":true}})"),
                R"({"id":"h","result":{"updated":true}})");
    }

    // Taken before the cancel is sent, so the 1 s bound covers both the cancel's own answer and
    // that of the cancelled call. The 10 s given to the read is just a limit against hanging.
    const auto cancelled_at = std::chrono::steady_clock::now();
    EXPECT_EQ(host_->request(R"({"id":"c","method":"request.cancel","params":{"target_id":")" + id + R"("}})"),
              R"({"id":"c","result":"cancelled"})");
    EXPECT_EQ(host_->read_until_answer(id, nullptr, 10s),
              R"({"id":")" + id + R"(","error":{"code":-3,"message":"request cancelled"}})");
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);

    // After the cancel a hold can no longer be changed, which is the same for both passes:
    // "updated" is false although the prompt itself can still be resolved, as the next request
    // shows.
    EXPECT_EQ(host_->request(R"({"id":"h2","method":"permission.set_hold","params":{"request_id":")" + *prompt +
                             R"(","held":false}})"),
              R"({"id":"h2","result":{"updated":false}})");
    EXPECT_EQ(host_->request(R"({"id":"a","method":"permission.respond","params":{"request_id":")" + *prompt +
                             R"(","decision":"allow"}})"),
              R"({"id":"a","result":{"resolved":true}})");
    // Checked after the "allow" has been answered, since that is the moment a call still waiting
    // would have gone on to write.
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(ToolBinary, AWriteThroughALinkAsksAboutThePathItLeadsToAndWritesIt) {
  // <ws>/out is a link to a directory outside: the prompt names the outside
  // file, an allowed write lands there, a denied one writes nothing.
  testing::TempDir outside_dir;
  // Canonical, because the prompts are expected to name the file by its real location, with no
  // link left in the path.
  const fs::path outside = fs::canonical(outside_dir.path());
  fs::create_directory_symlink(outside, ws_ / "out");
  write_text(outside / "e.txt", "old");
  std::vector<Json> asked;
  // The callback captures this flag by reference, so changing it between calls changes the next
  // reply. Replies carry no scope and so grant nothing for the session: each write or edit below
  // is expected to ask again, which is why asked grows by one each time.
  bool allow = false;
  host_->answer_permissions([&](const Json& event) -> std::optional<testing::PermissionReply> {
    asked.push_back(event);
    return testing::PermissionReply{allow ? "allow" : "deny", std::nullopt};
  });

  auto denied = execute("write", {{"file_path", "out/f.txt"}, {"content", "hi"}});
  EXPECT_EQ(denied["is_error"], true);
  ASSERT_EQ(asked.size(), 1u);
  // The prompt doesn't echo the argument as given: "out/f.txt" is replaced by the resolved path,
  // so the host decides about the file that would really be touched.
  EXPECT_EQ(asked[0]["data"]["params"]["file_path"], (outside / "f.txt").string()) << base::dump(asked[0]);
  EXPECT_FALSE(fs::exists(outside / "f.txt"));

  allow = true;
  // The same file as in the denied call, now named by an absolute path that looks as if it lay
  // inside the workspace. It must lead to the same prompt as the relative form.
  auto wrote = execute("write", {{"file_path", (ws_ / "out" / "f.txt").string()}, {"content", "hi"}});
  EXPECT_EQ(wrote["is_error"], false) << base::dump(wrote);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1]["data"]["params"]["file_path"], (outside / "f.txt").string());
  EXPECT_EQ(text_of(wrote), "Successfully wrote 2 characters to " + (outside / "f.txt").string());
  EXPECT_EQ(base::read_file(outside / "f.txt").value_or(""), "hi");

  auto edited = execute("edit", {{"file_path", "out/e.txt"}, {"old_string", "old"}, {"new_string", "new"}});
  EXPECT_EQ(edited["is_error"], false) << base::dump(edited);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[2]["data"]["params"]["file_path"], (outside / "e.txt").string());
  EXPECT_EQ(base::read_file(outside / "e.txt").value_or(""), "new");

  // The approvals given before had no session scope, so this edit can still be refused, and the
  // file must keep the "new" of the previous edit.
  allow = false;
  auto refused = execute("edit", {{"file_path", "out/e.txt"}, {"old_string", "new"}, {"new_string", "x"}});
  EXPECT_EQ(refused["is_error"], true);
  EXPECT_EQ(base::read_file(outside / "e.txt").value_or(""), "new");
}

TEST_F(ToolBinary, MediaRenderSearchAndTheOcrStatus) {
  auto_approve();
  // The three bytes are no JPEG data, so the image type expected below has to come from the file
  // name, and the upper-case extension must match as well. The reported size of 3 is that of
  // "abc".
  write_text(ws_ / "photo.JPG", "abc");
  write_text(ws_ / "media/a.wav", "RIFF");
  EXPECT_EQ(text_of(execute("preview_media", {{"path", "photo.JPG"}})),
            R"({"fileName":"photo.JPG","mediaType":"image","mimeType":"image/jpeg","path":")" +
                (ws_ / "photo.JPG").string() + R"(","size":3})");
  auto wav = base::parse(text_of(execute("preview_media", {{"path", "media/a.wav"}})));
  ASSERT_TRUE(wav);
  EXPECT_EQ((*wav)["path"], (ws_ / "media/a.wav").string());
  EXPECT_EQ(text_of(execute("render_ui", {{"type", "svg"}, {"title", "Dot"}, {"code", "<svg/>"}})),
            R"({"code":"<svg/>","title":"Dot","type":"svg"})");

  // The query is padded with blanks and in upper case, yet must find the tool named "ocr": the
  // search trims it and ignores case.
  auto found = base::parse(text_of(execute("tool_search", {{"query", "  OCR  "}})));
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["total"], 1);
  EXPECT_EQ((*found)["matches"][0]["name"], "ocr");
  EXPECT_EQ((*found)["matches"][0]["score"], 6);

  // Asking for the status succeeds even though nothing is installed: the absence is reported in
  // the "installed" field and not as a tool error.
  auto ocr = execute("ocr", {{"action", "status"}});
  EXPECT_EQ(ocr["is_error"], false) << text_of(ocr);
  auto status = base::parse(text_of(ocr));
  ASSERT_TRUE(status) << text_of(ocr);
  EXPECT_EQ((*status)["ownerId"], "vantorel-ocr");
  EXPECT_EQ((*status)["installed"], false);
}

// The grep tool prefers a ripgrep beside the running binary: a copy of the
// binary next to a fake "rg" that prints its arguments shows what it got.
TEST(ToolBinaryCompanion, GrepRunsTheRipgrepBesideTheBinary) {
  testing::Sandbox box;
  testing::TempDir bin_dir;
  testing::TempDir ws_dir;
  const fs::path ws = fs::canonical(ws_dir.path());
  auto spec = box.spec();
  const fs::path copy = bin_dir.path() / "vantorel";
  // A real copy is needed, since the companion is looked up beside the running program and the
  // test must not put a fake "rg" next to the built one.
  fs::copy_file(spec.program, copy);
  // The script prints one argument per line, so the text the tool returns is the argument list it
  // passed, with arguments containing blanks still recognisable as one.
  write_text(bin_dir.path() / "rg", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
  // A file written through a stream is not executable; without these bits the fake could not be
  // started.
  fs::permissions(bin_dir.path() / "rg", fs::perms::owner_all);
  spec.program = copy.string();
  auto child = testing::Child::start(spec);
  ASSERT_TRUE(child) << child.error();
  testing::StdioHost host(std::move(*child));
  EXPECT_EQ(
      host.request(R"({"id":"y","method":"permission.set_yolo_mode","params":{"session_id":"s","enabled":true}})"),
      R"({"id":"y","result":{"enabled":true}})");

  auto grep = [&](const Json& arguments) {
    Json request = {{"id", "g"},
                    {"method", "tool.execute"},
                    {"params", {{"name", "grep"}, {"params", arguments}, {"cwd", ws.string()}, {"session_id", "s"}}}};
    return text_of(result_of(host.request(base::dump(request))));
  };
  // The pattern and the search path "." come last, after the options. The final newline the script
  // prints is gone from the tool's text.
  EXPECT_EQ(grep({{"pattern", "fetchData"}}),
            "-n\n--no-heading\n--color\nnever\n--max-count\n100\n--max-columns\n1000\n--max-columns-preview\n"
            "--glob\n!node_modules/**\n--glob\n!**/*.map\nfetchData\n.");
  // A pattern that begins with a dash would be read by ripgrep as an option, so it has to be
  // passed behind "-e".
  auto dashed = grep({{"pattern", "-foo"}});
  EXPECT_NE(dashed.find("\n-e\n-foo\n"), std::string::npos) << dashed;
  EXPECT_EQ(host.finish(), 0);
}


// A NUL byte anywhere a program's name, arguments, command line, code,
// directory or environment is taken from is refused before anything runs:
// the text after it, which makes a marker, never runs either, and neither
// does the text before it (which a cut C string would have run).
TEST_F(ToolBinary, ANulByteIsRefusedBeforeAnythingRuns) {
  // With approval in place, a marker file that is missing can't be explained by a prompt nobody
  // answered.
  auto_approve();
  // The length is given explicitly: built from the literal alone, the string would end at the NUL
  // and be empty.
  const std::string nul("\0", 1);
  const std::string before = (ws_ / "before").string();
  const std::string after = (ws_ / "after").string();
  struct Case {
    std::string tool;
    Json arguments;
    std::string field;
  };
  // Where a case names a marker, a C string cut at the NUL would still do visible work. In the cwd
  // case the argument is the relative "before": a cwd cut to the workspace would make touch create
  // the very file the loop looks for. The cases running "pass" leave no marker and rest on the
  // message alone.
  const std::vector<Case> cases = {
      {"run_process", {{"mode", "terminal"}, {"command", "touch " + before + nul + "; touch " + after}}, "command"},
      {"run_process", {{"mode", "direct"}, {"program", "touch" + nul + "x"}, {"args", {before}}}, "program"},
      {"run_process", {{"mode", "direct"}, {"program", "touch"}, {"args", {before + nul + after}}}, "args"},
      {"run_process",
       {{"mode", "direct"}, {"program", "touch"}, {"args", {"before"}}, {"cwd", ws_.string() + nul + "/x"}},
       "cwd"},
      {"run_process",
       {{"mode", "direct"}, {"program", "touch"}, {"args", {before}}, {"env", {{"A" + nul + "B", "1"}}}},
       "env"},
      {"run_process", {{"mode", "direct"}, {"program", "touch"}, {"args", {before}}, {"env", {{"A", "1" + nul}}}},
       "env"},
      {"python_execute", {{"code", "open('" + before + "','w')" + nul + "open('" + after + "','w')"}}, "code"},
      {"python_execute", {{"code", "pass"}, {"cwd", ws_.string() + nul}}, "cwd"},
      {"python_execute", {{"code", "pass"}, {"env", {{"A", nul}}}}, "env"},
      {"python_execute", {{"code", "pass"}, {"args", {nul}}}, "args"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.field);
    const Json result = execute(c.tool, c.arguments);
    EXPECT_EQ(result["is_error"], true) << result;
    EXPECT_EQ(text_of(result), "Error: " + c.field + " contains a NUL byte");
    // Checked after each case rather than once at the end, so the trace names the case that let
    // something run.
    EXPECT_FALSE(fs::exists(before));
    EXPECT_FALSE(fs::exists(after));
  }
  // The method's own directories are read before any tool: -2.
  for (const std::string field : {"cwd", "workspace", "runtime_cwd"}) {
    const Json arguments = {{"mode", "direct"}, {"program", "touch"}, {"args", {before}}};
    Json request = {
        {"id", "n"}, {"method", "tool.execute"}, {"params", {{"name", "run_process"}, {"params", arguments}}}};
    // One directory field is added per pass, the others staying absent, so the error can be tied
    // to that field.
    request["params"][field] = ws_.string() + nul;
    auto answer = host_->request(base::dump(request));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, R"({"id":"n","error":{"code":-2,"message":"params.)" + field + R"( contains a NUL byte"}})");
  }
  EXPECT_FALSE(fs::exists(before));
  // No managed Python environment was prepared for the refused code.
  EXPECT_FALSE(fs::exists(ws_ / ".venv"));
}

// The runtime probes of a fresh runtime are slow (a Python behind a version
// manager's shims: here one that takes 5 s to say its version): a program
// that is not Python, started directly or as a terminal command, in a
// directory without a managed environment, runs at once all the same.
TEST(ToolBinaryProbes, AProgramThatIsNotPythonNeverWaitsForTheRuntimeProbes) {
  testing::TempDir tmp;
  const fs::path stubs = tmp.path() / "bin";
  // Each stub sleeps 5 s before it prints, so waiting for even one of them breaks the 1 s bound
  // below.
  for (const char* name : {"python3", "python", "node", "bun", "uv"}) {
    write_text(stubs / name, "#!/bin/sh\nsleep 5\necho 'Python 3.12.1'\n");
    fs::permissions(stubs / name, fs::perms::owner_all);
  }
  const fs::path ws = tmp.path() / "ws";
  fs::create_directories(ws);
  testing::Sandbox box;
  // The stubs come first in PATH and hide real interpreters of the same names, while the system
  // directories after them still provide sleep and true.
  auto host = box.start({{"PATH", stubs.string() + ":/usr/bin:/bin"}});
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(
      host->request(R"({"id":"y","method":"permission.set_yolo_mode","params":{"session_id":"s","enabled":true}})"),
      R"({"id":"y","result":{"enabled":true}})");
  // One call starts the program directly by its full path, the other goes through a terminal
  // command.
  const std::vector<Json> calls = {
      {{"mode", "direct"}, {"program", "/bin/true"}},
      {{"mode", "terminal"}, {"command", "true"}},
  };
  int n = 0;
  for (const Json& call : calls) {
    SCOPED_TRACE(base::dump(call));
    const std::string id = "x" + std::to_string(++n);
    const Json request = {
        {"id", id},
        {"method", "tool.execute"},
        {"params", {{"name", "run_process"}, {"params", call}, {"cwd", ws.string()}, {"session_id", "s"}}}};
    const auto sent = std::chrono::steady_clock::now();
    // The limit is far above the 1 s bound, so an answer held up by a 5 s stub still arrives and
    // the test fails on the measured time, not on a missing answer.
    auto answer = host->request(base::dump(request), nullptr, 20s);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
    ASSERT_TRUE(answer);
    // The default of true makes a result without an is_error field count as a failure.
    EXPECT_FALSE(result_of(answer).value("is_error", true)) << *answer;
  }
}

}  // namespace
}  // namespace vantorel::core
