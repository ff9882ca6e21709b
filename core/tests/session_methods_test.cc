// The "session." and "images." methods through the real binary: a stdio
// process in a sandbox (temporary HOME), sessions and images in directories
// inside it, real files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/input_limits.h"
#include "base/json.h"
#include "session/store.h"
#include "testing/machine.h"
#include "testing/sandbox.h"
#include "testing/scripted_http_server.h"

namespace vantorel::core {
namespace {

using base::Json;
using namespace std::chrono_literals;

// Reads in binary mode so that the tests compare the bytes as stored. A file that cannot be opened
// gives "" just as an empty one does, so a test that expects "" must also check that the file
// exists.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits at "\n" and drops it. A final newline adds no empty element, so "a\nb\n" gives two lines
// and the count equals the number of records in a session file.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own sandbox, its own
// process and request ids from "1". State that a test needs to carry over, such as the policy
// state or a pending deletion, must be made within that test.
class SessionMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = box_.start();
    // A fatal failure in SetUp keeps the test body from running, so the tests use host_ without
    // checking it again.
    ASSERT_TRUE(host_);
  }

  std::string sessions() const { return (box_.home() / "S").string(); }
  std::string images() const { return (box_.home() / "I").string(); }

  // One request with the store's two directories added to object params;
  // the parsed answer line.
  // `timeout`: how long the answer may take (a request that reads or writes
  // a session of hundreds of megabytes takes seconds on a busy machine).
  Json call(const std::string& method, Json params = Json::object(), bool with_dirs = true,
            std::chrono::milliseconds timeout = 10s) {
    // Null and scalar params pass through unchanged, which lets a test send them as they are. For
    // an object, the assignments overwrite directories the caller has set; a test that needs other
    // directories must pass with_dirs = false or build its own line.
    if (with_dirs && params.is_object()) {
      params["sessions_dir"] = sessions();
      params["images_dir"] = images();
    }
    const std::string id = std::to_string(++next_id_);
    Json line{{"id", id}, {"method", method}};
    // Null params leave the member out of the request altogether, so a nullptr case tests absent
    // params and not "params": null.
    if (!params.is_null()) line["params"] = params;
    auto answer = host_->request(base::dump(line), nullptr, timeout);
    // A non-fatal check, because the ASSERT macros cannot be used in a function that returns a
    // value. Without an answer the caller gets a null Json, which holds neither "result" nor
    // "error".
    EXPECT_TRUE(answer) << method;
    return answer ? Json::parse(*answer) : Json();
  }
  // For calls that must succeed: an error answer fails the test here and prints the whole answer.
  // It takes no with_dirs, so these requests go out with the fixture's two directories.
  Json result(const std::string& method, Json params = Json::object(), std::chrono::milliseconds timeout = 10s) {
    Json answer = call(method, std::move(params), true, timeout);
    EXPECT_TRUE(answer.contains("result")) << method << ": " << answer.dump();
    return answer.value("result", Json());
  }
  // The expected error object in full. Comparing against it also fails when the answer's error
  // carries a further member, not just when code or message differ.
  static Json error(int code, const std::string& message) { return Json{{"code", code}, {"message", message}}; }
  // User text is a plain string while assistant text is an array of blocks, so sessions made from
  // both helpers cover the two forms of "content".
  static Json user(const std::string& text) { return Json{{"role", "user"}, {"content", text}}; }
  static Json assistant(const std::string& text) {
    return Json{{"role", "assistant"}, {"content", Json::array({Json{{"type", "text"}, {"text", text}}})}};
  }
  // Stores the messages in one batch. In a new session the position in the vector is the index
  // that load, edit, delete and fork use later.
  void put(const std::string& session, std::vector<Json> messages) {
    result("session.append-all", {{"session_id", session}, {"messages", messages}});
  }

  testing::Sandbox box_;
  // Declared after box_ and therefore destroyed before it: the host object goes while the sandbox
  // directories still exist.
  std::unique_ptr<testing::StdioHost> host_;
  // Incremented before use, so the first request has the id "1" and no two requests made through
  // call() in a test share one.
  int next_id_ = 0;
};

TEST_F(SessionMethods, AppendWritesOneRecordPerMessage) {
  // The id holds a space, a slash and a non-ASCII letter. Each becomes one underscore in the file
  // name, so "chat 1/ü" is stored as "chat_1__.jsonl"; the two-byte "ü" counts as one character.
  Json answer = result("session.append", {{"session_id", "chat 1/ü"}, {"message", user("hi")}});
  const std::string id = answer["record_id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(answer.size(), 1u);
  const std::string text = read_text(std::filesystem::path(sessions()) / "chat_1__.jsonl");
  // Fixes the order of the record's own keys (record_id, ts, message), while the message's keys
  // come out sorted, content before role, although user() names role first. regex_match must cover
  // the whole text, so this also proves there is exactly one line and that it ends in a newline.
  const std::regex line("^\\{\"record_id\":\"" + id +
                        "\",\"ts\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\",\"message\":\\{\"content\":"
                        "\"hi\",\"role\":\"user\"\\}\\}\n$");
  EXPECT_TRUE(std::regex_match(text, line)) << text;

  answer =
      result("session.append-all", {{"session_id", "three"}, {"messages", {user("a"), assistant("b"), user("c")}}});
  EXPECT_EQ(answer["appended"], 3);
  ASSERT_EQ(answer["record_ids"].size(), 3u);
  auto stored = lines_of(read_text(std::filesystem::path(sessions()) / "three.jsonl"));
  ASSERT_EQ(stored.size(), 3u);
  std::set<std::string> ids;
  // The returned ids must be in the order of the stored lines, since callers match them to their
  // messages by position. The set then shows that the three differ.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Json::parse(stored[i])["record_id"], answer["record_ids"][i]);
    ids.insert(answer["record_ids"][i].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 3u);

  // An empty batch is a success and still creates the session file. The existence check below is
  // what tells this apart from no file, for which read_text also gives "".
  answer = result("session.append-all", {{"session_id", "empty"}, {"messages", Json::array()}});
  EXPECT_EQ(answer, (Json{{"appended", 0}, {"record_ids", Json::array()}}));
  EXPECT_EQ(read_text(std::filesystem::path(sessions()) / "empty.jsonl"), "");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(sessions()) / "empty.jsonl"));
}

TEST_F(SessionMethods, LoadPagesEditAndDelete) {
  put("s", {user("m0"), assistant("m1"), user("m2"), assistant("m3"), user("m4")});
  // Without a limit the answer reports 5, the session's total here, and not the 2 messages that
  // are left from offset 3.
  Json page = result("session.load", {{"session_id", "s"}, {"offset", 3}});
  EXPECT_EQ(page["limit"], 5);
  EXPECT_EQ(page["offset"], 3);
  EXPECT_EQ(page["total"], 5);
  ASSERT_EQ(page["messages"].size(), 2u);
  EXPECT_EQ(page["messages"][1], user("m4"));
  // An offset past the end is no error: the page is empty and the offset comes back as sent, 9. A
  // negative one, as in the next check, is raised to 0.
  EXPECT_EQ(result("session.load", {{"session_id", "s"}, {"offset", 9}, {"limit", 2}}),
            (Json{{"limit", 2}, {"messages", Json::array()}, {"offset", 9}, {"total", 5}}));
  EXPECT_EQ(result("session.load", {{"session_id", "s"}, {"offset", -1}})["offset"], 0);
  EXPECT_EQ(result("session.exists", {{"session_id", "s"}}), Json(true));
  EXPECT_EQ(result("session.exists", {{"session_id", "nope"}}), Json(false));

  Json records = result("session.load-records", {{"session_id", "s"}, {"offset", 4}});
  ASSERT_EQ(records["records"].size(), 1u);
  // A copy taken before the edit, to show that editing replaces the message but keeps the record's
  // id.
  const Json last = records["records"][0];
  EXPECT_EQ(result("session.edit-message", {{"session_id", "s"}, {"index", 4}, {"message", user("new")}}), "ok");
  Json edited = result("session.load-records", {{"session_id", "s"}, {"offset", 4}})["records"][0];
  EXPECT_EQ(edited["record_id"], last["record_id"]);
  EXPECT_EQ(edited["message"], user("new"));

  // 1.0 is a floating-point number in JSON. It is not converted to 1 but treated as if the index
  // were absent.
  EXPECT_EQ(call("session.edit-message", {{"session_id", "s"}, {"index", 1.0}, {"message", user("x")}})["error"],
            error(-2, "missing params.index"));
  // With five messages the valid indexes are 0 to 4, so 5, the length itself, is the first one
  // refused.
  EXPECT_EQ(call("session.delete-message", {{"session_id", "s"}, {"index", 5}})["error"],
            error(-3, "Index 5 out of bounds (len=5)"));
  // Deleting cuts the session at the index: of messages 0 to 4, removing 3 also removes 4, which
  // leaves a total of 3 and not 4.
  EXPECT_EQ(result("session.delete-message", {{"session_id", "s"}, {"index", 3}}), "ok");
  EXPECT_EQ(result("session.load", {{"session_id", "s"}})["total"], 3);

  // A record without an id gets one when a later message is edited.
  {
    // The unnamed stream is closed at the end of the statement, so both lines are on disk before
    // the binary reads them.
    std::ofstream(std::filesystem::path(sessions()) / "old.jsonl")
        << R"({"ts":"2025-01-01T00:00:00.000Z","message":{"content":"a","role":"user"}})"
           "\n"
        << R"({"ts":"2025-01-01T00:00:01.000Z","message":{"content":"b","role":"user"}})"
           "\n";
  }
  EXPECT_EQ(result("session.edit-message", {{"session_id", "old"}, {"index", 1}, {"message", user("c")}}), "ok");
  auto old_lines = lines_of(read_text(std::filesystem::path(sessions()) / "old.jsonl"));
  ASSERT_EQ(old_lines.size(), 2u);
  EXPECT_EQ(Json::parse(old_lines[0])["record_id"].get<std::string>().size(), 36u);
}

TEST_F(SessionMethods, ParameterChecks) {
  // One bad request and the error it must give. In this table -1 stands for an unknown method, -2
  // for missing or malformed params and -3 for a request that was well formed but failed when
  // carried out.
  struct Case {
    std::string method;
    Json params;
    int code;
    std::string message;
    // When set, only the start of the message is compared; the text after it describes the parse
    // failure and is not fixed here.
    bool prefix = false;
  };
  // The wording for absent params depends on the method: "session.append" reports "missing
  // params", while "session.load" names the first member it needs. The images.save case with a
  // numeric conversation_id also lacks media_type and data, which shows that conversation_id is
  // checked first.
  const std::vector<Case> cases = {
      {"session.append", nullptr, -2, "missing params"},
      {"session.append", {{"session_id", "s"}}, -2, "missing params.message"},
      {"session.append", {{"session_id", "s"}, {"message", nullptr}}, -2, "invalid message: ", true},
      {"session.append-all", {{"session_id", "s"}}, -2, "missing params.messages"},
      {"session.append-all", {{"session_id", "s"}, {"messages", 5}}, -2, "invalid messages: ", true},
      {"session.load", {{"session_id", 7}}, -2, "missing params.session_id"},
      {"session.load", nullptr, -2, "missing params.session_id"},
      {"session.rename", Json::object(), -1, "unknown session method: session.rename"},
      {"session.save-compaction",
       {{"session_id", "s"}, {"summary", "S"}, {"covered_message_count", "12"}},
       -2,
       "missing params.covered_message_count"},
      {"session.save-compaction", {{"session_id", "s"}, {"covered_message_count", 1}}, -2, "missing params.summary"},
      {"session.fork", {{"session_id", "s"}}, -2, "missing params.from_index"},
      {"session.delete", Json::object(), -2, "missing params.session_id"},
      {"session.delete-intent", Json::object(), -2, "missing params.session_ids"},
      {"session.delete-intent",
       {{"session_ids", Json::array()}},
       -3,
       "Delete error: invalid delete intent: missing session_ids"},
      {"session.list-delete-states", {{"session_ids", "a"}}, -2, "invalid params.session_ids: ", true},
      {"session.prompt-history-step", Json::object(), -2, "missing params.direction"},
      {"session.prompt-history-step", {{"direction", "up"}}, -2, "invalid params.direction: ", true},
      {"session.prompt-history-step",
       {{"direction", "older"}, {"cursor", nullptr}},
       -2,
       "invalid params.cursor: ",
       true},
      {"session.backfill-record-ids", nullptr, -2, "missing params.session_ids"},
      {"session.migrate-legacy-store", nullptr, -2, "missing params"},
      {"session.migrate-legacy-store", 5, -2, "invalid params: ", true},
      {"images.save", nullptr, -2, "missing params"},
      {"images.save", {{"conversation_id", "c1"}, {"media_type", "image/png"}}, -2, "missing params.data"},
      {"images.save", {{"conversation_id", 1}}, -2, "missing params.conversation_id"},
      {"images.resolve-ref", Json::object(), -2, "missing params.ref"},
      {"images.rename", Json::object(), -1, "unknown images method: images.rename"},
  };
  for (const auto& c : cases) {
    // Empty objects are sent without the two directories. The answers for those cases therefore
    // show that the missing member, or the unknown method, is reported before any missing
    // directory.
    Json answer = call(c.method, c.params, c.params.is_object() && !c.params.empty());
    // Fatal, because the lines below read code and message out of the error object.
    ASSERT_TRUE(answer.contains("error")) << c.method << " " << c.params.dump() << ": " << answer.dump();
    EXPECT_EQ(answer["error"]["code"], c.code) << c.method;
    const std::string message = answer["error"]["message"];
    if (c.prefix) {
      EXPECT_TRUE(message.starts_with(c.message)) << c.method << ": " << message;
    } else {
      EXPECT_EQ(message, c.message) << c.method << " " << c.params.dump();
    }
  }
  const std::string migrate_type = call("session.migrate-legacy-store", 5)["error"]["message"];
  EXPECT_NE(migrate_type.find("struct LegacyStoreMigrationInput"), std::string::npos) << migrate_type;
}

TEST_F(SessionMethods, ImagesSaveResolveAndRestore) {
  // The message gives the offending character by its code and position: "!" is 33 in ASCII and the
  // first one stands at offset 0.
  EXPECT_EQ(call("images.save", {{"conversation_id", "c1"}, {"media_type", "image/png"}, {"data", "!!!!"}})["error"],
            error(-3, "Base64 decode error: Invalid symbol 33, offset 0."));
  const Json save{{"conversation_id", "c1"}, {"media_type", "image/jpeg"}, {"data", "aGVsbG8="}};
  // A ref is made of the conversation id, a file name and an extension chosen from the media type,
  // here jpg for image/jpeg. Saving the same data twice must give the same ref.
  const std::string ref = "vantorel-image://c1/2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824.jpg";
  EXPECT_EQ(result("images.save", save), (Json{{"ref", ref}}));
  EXPECT_EQ(result("images.save", save), (Json{{"ref", ref}}));
  // Counts the directory entries to show that the second save left no second file beside the
  // first.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(images()) / "c1")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);

  EXPECT_EQ(call("images.resolve-ref", {{"ref", "vantorel-image://x"}})["error"],
            error(-3, "Invalid image ref: vantorel-image://x"));
  // ".." in place of the conversation id would lead out of the images directory, so the ref is
  // refused as invalid and no path is returned.
  EXPECT_EQ(call("images.resolve-ref", {{"ref", "vantorel-image://../config.toml"}})["error"],
            error(-3, "Invalid image ref: vantorel-image://../config.toml"));
  // Sent without the fixture's directories, because call() would replace "/data/img". Nothing here
  // creates that directory: the path is put together from images_dir and the ref, without the
  // image having to exist.
  EXPECT_EQ(
      call("images.resolve-ref", {{"ref", "vantorel-image://c1/f.png"}, {"images_dir", "/data/img"}}, false)["result"],
      (Json{{"path", "/data/img/c1/f.png"}}));

  // An image block with a reference is stored as the reference and restored
  // on load.
  const std::string png_ref =
      result("images.save", {{"conversation_id", "s"}, {"media_type", "image/png"}, {"data", "aGVsbG8="}})["ref"];
  Json image{{"type", "image"},
             {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "aGVsbG8="}, {"ref", png_ref}}}};
  result("session.append", {{"session_id", "s"}, {"message", {{"role", "user"}, {"content", Json::array({image})}}}});
  // The whole file parses as a single JSON value because this session holds exactly one record.
  const Json stored = Json::parse(read_text(std::filesystem::path(sessions()) / "s.jsonl"));
  // In the file the source keeps media_type and ref, loses the data and has its type changed to
  // "file_ref". Loading reverses this: data is read back from the image, the type is "base64"
  // again and the ref stays.
  EXPECT_EQ(base::dump(stored["message"]["content"][0]),
            R"({"source":{"media_type":"image/png","ref":")" + png_ref + R"(","type":"file_ref"},"type":"image"})");
  Json loaded = result("session.load-records", {{"session_id", "s"}})["records"][0]["message"]["content"][0];
  EXPECT_EQ(loaded["source"]["type"], "base64");
  EXPECT_EQ(loaded["source"]["data"], "aGVsbG8=");
  EXPECT_EQ(loaded["source"]["ref"], png_ref);

  // Removes the conversation's directory itself and not just the files in it.
  EXPECT_EQ(result("images.delete-conversation", {{"conversation_id", "c1"}}), "ok");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(images()) / "c1"));
}

TEST_F(SessionMethods, CompactionSideFile) {
  // A session without a summary answers with a null result, not an error, so callers must check
  // for null before they read the members.
  EXPECT_EQ(result("session.load-compaction", {{"session_id", "s"}}), Json(nullptr));
  // No message was ever stored for "s" in this test: the count of 12 is saved as given, without
  // being compared with the session.
  EXPECT_EQ(result("session.save-compaction", {{"session_id", "s"}, {"summary", "S"}, {"covered_message_count", 12}}),
            "ok");
  const std::string text = read_text(std::filesystem::path(sessions()) / "s.compaction.json");
  // The side file is indented by two spaces, keeps summary, covered_message_count and updated_at
  // in that order and has no newline at the end. The captured time is then compared with what a
  // load returns.
  const std::regex file(
      "^\\{\n  \"summary\": \"S\",\n  \"covered_message_count\": 12,\n  \"updated_at\": \"([^\"]+)\"\n\\}$");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(text, match, file)) << text;
  EXPECT_EQ(result("session.load-compaction", {{"session_id", "s"}}),
            (Json{{"covered_message_count", 12}, {"summary", "S"}, {"updated_at", match[1].str()}}));
}

TEST_F(SessionMethods, DeleteIntentHidesAndPurges) {
  // Gives both sessions one of each thing a purge must remove: the session file, the compaction
  // side file, the meta file and an image directory.
  for (const std::string id : {"a", "b"}) {
    put(id, {user("hi " + id)});
    result("session.save-compaction", {{"session_id", id}, {"summary", "S"}, {"covered_message_count", 1}});
    std::ofstream(std::filesystem::path(sessions()) / (id + ".meta.json")) << "{}";
    result("images.save", {{"conversation_id", id}, {"media_type", "image/png"}, {"data", "aGVsbG8="}});
  }
  Json status =
      result("session.delete-intent",
             {{"session_ids", {" a ", "a"}}, {"linked_session_id", "b"}, {"channel_patch", {{"channel_ref", "r"}}}});
  // The ids are trimmed and duplicates dropped, so " a " and "a" become one "a"; the linked
  // session "b" is then added to the list.
  EXPECT_EQ(status["session_ids"], (Json{"a", "b"}));
  EXPECT_EQ(status["linked_session_id"], "b");
  EXPECT_EQ(status["retry_count"], 0);
  EXPECT_EQ(status["channel_patch"], (Json{{"channel_ref", "r"}}));
  EXPECT_EQ(status["tombstone_id"].get<std::string>().size(), 36u);
  // Right after the intent the sessions are gated, whatever state the
  // background processing has reached.
  EXPECT_EQ(call("session.append", {{"session_id", "a"}, {"message", user("x")}})["error"],
            error(-3, "Session 'a' is pending deletion"));
  // The session counts as gone from the moment of the intent, even if its files have not been
  // removed yet.
  EXPECT_EQ(result("session.exists", {{"session_id", "a"}}), Json(false));

  Json states;
  // Waits at most 200 times 50 ms, about 10 seconds plus the requests. Running out of tries is
  // caught by the check of the state after the loop.
  for (int i = 0; i < 200; ++i) {
    states = result("session.list-delete-states", {{"session_ids", {"a"}}});
    ASSERT_EQ(states["items"].size(), 1u);
    if (states["items"][0]["state"] == "purged") break;
    std::this_thread::sleep_for(50ms);  // polling the binary's background task; no clock to step here
  }
  EXPECT_EQ(states["items"][0]["state"], "purged");
  EXPECT_TRUE(states["items"][0].contains("purged_at"));
  for (const std::string id : {"a", "b"}) {
    for (const std::string suffix : {".jsonl", ".compaction.json", ".meta.json"}) {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(sessions()) / (id + suffix))) << id << suffix;
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(images()) / id)) << id;
  }

  // A second intent for "a" before its tombstone is collected answers the
  // same tombstone; a patch with neither member is not stored.
  Json again = result("session.delete-intent", {{"session_ids", {"a"}}, {"channel_patch", 5}});
  // A channel_patch that is not an object, 5 here, does not make the request fail.
  EXPECT_EQ(again["tombstone_id"], status["tombstone_id"]);
  // An empty session_ids is accepted here because a linked session is given. With neither, the
  // same method answers "missing session_ids", as ParameterChecks shows.
  Json linked_only =
      result("session.delete-intent",
             {{"session_ids", Json::array()}, {"linked_session_id", "c"}, {"channel_patch", Json::object()}});
  EXPECT_FALSE(linked_only.contains("channel_patch"));
}

// Pending deletions the sessions folder cannot list (their folder a file
// here, which refuses root too) fail the methods that only check them with
// the listing, its path and the system's reason; the deletion methods say
// it is a deletion's.
TEST_F(SessionMethods, PendingDeletionsThatCannotBeListedAreNamedInTheError) {
  put("s", {user("hi")});
  const std::filesystem::path folder = std::filesystem::path(sessions()) / ".delete-tombstones";
  // The store may already have made this folder. It has to go first, or the plain file below could
  // not take its name.
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "not a folder";
  const std::string listing = "IO error: cannot list " + folder.string() + ": Not a directory";
  EXPECT_EQ(call("session.append", {{"session_id", "s"}, {"message", user("x")}})["error"], error(-3, listing));
  EXPECT_EQ(call("session.load", {{"session_id", "s"}})["error"], error(-3, listing));
  EXPECT_EQ(call("session.list")["error"], error(-3, listing));
  EXPECT_EQ(call("session.list-delete-states")["error"], error(-3, "Delete error: " + listing));
  // With the file gone the folder does not exist at all, which counts as no pending deletions, so
  // loading works again. The single message also shows that the refused append stored nothing.
  std::filesystem::remove(folder);
  EXPECT_EQ(result("session.load", {{"session_id", "s"}})["messages"].size(), 1u);
}

TEST_F(SessionMethods, DeleteClearsThePolicyState) {
  // Sent through host_ directly, as call() would add the two directories to params. Both
  // permission requests must reach the same process as the delete between them.
  Json line{{"id", "y"}, {"method", "permission.set_yolo_mode"}, {"params", {{"session_id", "x"}, {"enabled", true}}}};
  ASSERT_TRUE(host_->request(base::dump(line)));
  // "x" has no stored messages, yet the delete answers "ok" and still clears the state kept for
  // that id.
  EXPECT_EQ(result("session.delete", {{"session_id", "x"}}), "ok");
  line = Json{{"id", "g"}, {"method", "permission.get_yolo_mode"}, {"params", {{"session_id", "x"}}}};
  EXPECT_EQ(Json::parse(*host_->request(base::dump(line)))["result"], (Json{{"enabled", false}}));
}

// A session 3,000 bytes under the bound of a session file, through every
// method that stores into it: a write that would carry the file past the
// bound is refused naming it, and the file stays as it was. A session that
// another program carried past the bound stays listed, is refused whole by
// a load and an append, forks from the part that can be read and is
// deleted.
TEST_F(SessionMethods, AStoreIsJudgedByTheFileItWouldLeave) {
  // The sizes below are derived from this constant, so the test follows if the bound changes,
  // provided it leaves room for the 25 large messages.
  constexpr std::uint64_t kBound = base::kMaxStoredFileBytes;
  // Each request here may read or write the whole session.
  constexpr auto kWhole = 120s;
  const std::filesystem::path file = std::filesystem::path(sessions()) / "near.jsonl";
  auto size = [&] { return std::filesystem::file_size(file); };
  std::uint64_t filler = 0;
  {
    // The store is used inside the test process, on the same directory as the binary. The block
    // ends its life before the first request is sent.
    const session::SessionStore store(sessions(), std::nullopt, session::StoreOptions{testing::machine_with()});
    const std::string ten_mib(std::size_t{10} << 20, 'w');
    for (int i = 0; i < 25; ++i)
      ASSERT_TRUE(store.append("near", ai::types::Message::user(ten_mib + std::to_string(i))));
    // Measures what one record adds besides its text: the growth caused by "probe" less its 5
    // characters. If the file then had 1,000 bytes, the overhead were 150 and the bound 10,000,
    // filler would be 10,000 - 3,000 - 1,000 - 150 = 5,850 and the file would end at 7,000. This
    // holds because "f" takes one byte in JSON, without escaping.
    const std::uint64_t before_probe = size();
    ASSERT_TRUE(store.append("near", ai::types::Message::user("probe")));
    const std::uint64_t overhead = size() - before_probe - 5;
    filler = kBound - 3000 - size() - overhead;
    ASSERT_TRUE(store.append("near", ai::types::Message::user(std::string(filler, 'f'))));
  }
  // Fatal, because the refusals below depend on exactly 3,000 bytes being left.
  ASSERT_EQ(size(), kBound - 3000);
  // Reads the last mebibyte, where an append or an edit of the last message would show. Together
  // with the size it stands in for comparing the whole file.
  auto tail = [&] {
    std::ifstream in(file, std::ios::binary);
    in.seekg(-(1 << 20), std::ios::end);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string tail_before = tail();

  const std::string six_kib(6 * 1024, 's');
  // An edit replaces its message and drops the later ones: the last one,
  // grown.
  const std::string grown(filler + 6000, 'e');
  // The 6 KiB message is larger than the 3,000 bytes left. In the batch "a" alone would fit, but
  // the batch is refused as a whole. Index 26 is the filler message, after 25 large ones and the
  // probe; growing it by 6,000 bytes leads about 3,000 past the bound.
  const std::pair<std::string, Json> stores[] = {
      {"session.append", {{"session_id", "near"}, {"message", user(six_kib)}}},
      {"session.append-all", {{"session_id", "near"}, {"messages", {user("a"), user(six_kib)}}}},
      {"session.edit-message", {{"session_id", "near"}, {"index", 26}, {"message", user(grown)}}},
  };
  for (const auto& [method, params] : stores) {
    SCOPED_TRACE(method);
    const Json answer = call(method, params, true, kWhole);
    // The answer is cut to 300 characters in the failure text, since an unexpected success could
    // carry a very long one.
    ASSERT_TRUE(answer.contains("error")) << answer.dump().substr(0, 300);
    const std::string message = answer["error"]["message"];
    EXPECT_TRUE(message.starts_with("IO error: cannot ")) << message;
    EXPECT_NE(message.find(file.string() + ": the file would be "), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with(" bytes, past its bound of " + std::to_string(kBound) + " bytes")) << message;
    EXPECT_EQ(size(), kBound - 3000);
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of a mebibyte each.
    EXPECT_TRUE(tail() == tail_before);
  }

  // Another program adds a line past the bound.
  {
    // The pad of 6 KiB is more than the 3,000 bytes left, so this one line carries the file over.
    // It is valid JSON but has no message.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << base::dump(Json{{"written_by", "another program"}, {"pad", six_kib}}) << '\n';
  }
  ASSERT_GT(size(), kBound);
  const std::string too_large = "file is larger than " + std::to_string(kBound) + " bytes";
  // stores[0] is the append from above. Now the file is already too large when it is read, so the
  // error differs from the earlier one, which spoke of the size the file would have.
  for (const auto& [method, params] :
       {std::pair<std::string, Json>{"session.load", {{"session_id", "near"}}}, stores[0]}) {
    SCOPED_TRACE(method);
    const Json answer = call(method, params, true, kWhole);
    ASSERT_TRUE(answer.contains("error"));
    EXPECT_TRUE(answer["error"]["message"].get<std::string>().ends_with(too_large)) << answer["error"];
  }
  // A from_index beyond the end copies all the messages there are, 27 here.
  const Json forked = result("session.fork", {{"session_id", "near"}, {"from_index", 1000}}, kWhole);
  const std::string copy = forked.value("new_session_id", "");
  std::map<std::string, std::uint64_t> counts;
  const Json listing = result("session.list", Json::object(), kWhole);
  for (const Json& item : listing["items"]) counts[item["session_id"]] = item["message_count"];
  // Comparing the whole map also shows that no other session is listed. The foreign line is not
  // counted as a message, so "near" still has 27.
  EXPECT_EQ(counts, (std::map<std::string, std::uint64_t>{{"near", 27}, {copy, 27}})) << listing;
  // The copy has the size the source had before the foreign line was added: the 27 records came
  // over in full and that line was left out.
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(sessions()) / (copy + ".jsonl")), kBound - 3000);

  result("session.delete-intent", {{"session_ids", {"near"}}}, kWhole);
  // At most 2,400 times 50 ms, two minutes in all, the same allowance that kWhole gives a single
  // request. Afterwards only the fork is listed.
  for (int i = 0; i < 2400 && std::filesystem::exists(file); ++i) {
    std::this_thread::sleep_for(50ms);  // polling the binary's background task; no clock to step here
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(result("session.list", Json::object(), kWhole)["total"], 1);
}

TEST_F(SessionMethods, ListingAndPromptHistory) {
  // Defaults when no paging is given: pages count from 1 and hold 20 items. An empty store is a
  // normal answer.
  EXPECT_EQ(result("session.list"), (Json{{"items", Json::array()}, {"page", 1}, {"per_page", 20}, {"total", 0}}));
  put("older", {user("first"), assistant("r"), user("second")});
  put("newer", {user("third"), assistant("r")});
  // Distinct modification times: "newer" is the newest.
  auto set_time = [&](const std::string& id, int seconds) {
    auto path = std::filesystem::path(sessions()) / (id + ".jsonl");
    std::filesystem::last_write_time(path,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds));
  };
  set_time("older", 100);
  set_time("newer", 10);
  // The files' times changed behind the store's back: a write drops the cache.
  result("session.save-compaction", {{"session_id", "zz"}, {"summary", "S"}, {"covered_message_count", 0}});

  // The newest session comes first, so with one item per page the second page holds "older".
  Json list = result("session.list", {{"per_page", 1}, {"page", 2}});
  // Still 2: "zz" has a compaction file but no session file and is not listed.
  EXPECT_EQ(list["total"], 2);
  ASSERT_EQ(list["items"].size(), 1u);
  EXPECT_EQ(list["items"][0]["session_id"], "older");
  EXPECT_EQ(list["items"][0]["message_count"], 3);

  // Without a cursor the step starts at the newest prompt. Each returned cursor is passed back to
  // go one further: "third" is the only prompt in "newer", so the next step moves on to the last
  // prompt of "older", skipping the assistant replies.
  Json step = result("session.prompt-history-step", {{"direction", "older"}})["item"];
  EXPECT_EQ(step["value"], "third");
  EXPECT_EQ(step["cursor"]["session_id"], "newer");
  EXPECT_EQ(step["cursor"]["offset"], 0);
  step = result("session.prompt-history-step", {{"direction", "older"}, {"cursor", step["cursor"]}})["item"];
  EXPECT_EQ(step["value"], "second");
  step = result("session.prompt-history-step", {{"direction", "older"}, {"cursor", step["cursor"]}})["item"];
  EXPECT_EQ(step["value"], "first");
  // Without a cursor the position is already the newest, so a step towards newer finds nothing and
  // gives a null item.
  EXPECT_EQ(result("session.prompt-history-step", {{"direction", "newer"}}), (Json{{"item", nullptr}}));

  // Editing a session shorter shows at once in the next listing.
  EXPECT_EQ(result("session.delete-message", {{"session_id", "older"}, {"index", 1}}), "ok");
  // "older" had three messages; deleting index 1 also dropped index 2, which leaves 1. The items
  // are matched by id and not by position, as the write also renews the file's modification time.
  list = result("session.list");
  ASSERT_EQ(list["items"].size(), 2u);
  for (const Json& item : list["items"]) {
    EXPECT_EQ(item["message_count"], item["session_id"] == "older" ? 1 : 2) << item.dump();
  }
}

TEST_F(SessionMethods, ForkAndBackfill) {
  put("src", {user("0"), assistant("1"), user("2"), assistant("3"), user("4")});
  const auto src_path = std::filesystem::path(sessions()) / "src.jsonl";
  auto source = lines_of(read_text(src_path));
  // from_index is exclusive: 2 copies messages 0 and 1.
  Json fork = result("session.fork", {{"session_id", "src"}, {"from_index", 2}});
  const std::string new_id = fork["new_session_id"];
  EXPECT_EQ(new_id.size(), 36u);
  auto forked = lines_of(read_text(std::filesystem::path(sessions()) / (new_id + ".jsonl")));
  // A fork copies the records as they are, out of the batch they were written in.
  auto unbatched = [](std::string line) {
    // Removes the batch member and, where it follows, the commit mark:
    // ',"batch":"x","commit":true' disappears entirely. The rest must match exactly, so the copies
    // keep the record ids and times of the source.
    return std::regex_replace(line, std::regex(R"(,"batch":"[^"]*"(,"commit":true)?)"), "");
  };
  EXPECT_EQ(forked, (std::vector<std::string>{unbatched(source[0]), unbatched(source[1])}));
  EXPECT_EQ(lines_of(read_text(src_path)).size(), 5u);
  // Forking a session that does not exist is no error and creates a new session file.
  const std::string empty_id = result("session.fork", {{"session_id", "missing"}, {"from_index", 0}})["new_session_id"];
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(sessions()) / (empty_id + ".jsonl")));

  {
    std::ofstream out(std::filesystem::path(sessions()) / "a.jsonl");
    for (int i = 0; i < 3; ++i)
      out << R"({"ts":"2025-01-01T00:00:00.000Z","message":{"content":"a","role":"user"}})"
             "\n";
  }
  // "a" is named twice on purpose. The first pass gives its three records ids and counts as
  // updated; the second finds nothing left to do and counts as unchanged. "nope" has no file and
  // counts as missing.
  EXPECT_EQ(result("session.backfill-record-ids", {{"session_ids", {"a", "nope", "a"}}}),
            (Json{{"skipped_missing_session", 1}, {"skipped_unchanged", 1}, {"updated", 1}, {"updated_records", 3}}));
  EXPECT_EQ(result("session.backfill-record-ids", {{"session_ids", Json::array()}}),
            (Json{{"skipped_missing_session", 0}, {"skipped_unchanged", 0}, {"updated", 0}, {"updated_records", 0}}));
}

// One stdio process from the first append to the migration of the store.
TEST_F(SessionMethods, WholeStoreEndToEnd) {
  for (const std::string id : {"one", "two"}) {
    // The image is saved before the message is appended because the message carries the ref that
    // the save returns.
    const std::string ref =
        result("images.save", {{"conversation_id", id}, {"media_type", "image/png"}, {"data", "aGVsbG8="}})["ref"];
    Json image{{"type", "image"},
               {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "aGVsbG8="}, {"ref", ref}}}};
    result("session.append",
           {{"session_id", id},
            {"message",
             {{"role", "user"}, {"content", Json::array({Json{{"type", "text"}, {"text", "ask " + id}}, image})}}}});
    result("session.append", {{"session_id", id}, {"message", assistant("answer")}});
  }
  EXPECT_EQ(result("session.list")["total"], 2);
  Json step = result("session.prompt-history-step", {{"direction", "older"}})["item"];
  ASSERT_TRUE(step.is_object());
  // The two sessions are written right after each other, so either may count as the newest. The
  // value is the text of the prompt alone, without the image block.
  EXPECT_TRUE(step["value"] == "ask one" || step["value"] == "ask two") << step.dump();
  const std::string fork_id = result("session.fork", {{"session_id", "one"}, {"from_index", 1}})["new_session_id"];

  result("session.delete-intent", {{"session_ids", {"two"}}});
  Json states;
  // Waits for the purge to finish so that the migration does not run while the files of "two" are
  // still being removed.
  for (int i = 0; i < 200; ++i) {
    states = result("session.list-delete-states", {{"session_ids", {"two"}}});
    if (states["items"][0]["state"] == "purged") break;
    std::this_thread::sleep_for(50ms);  // the binary's own background task
  }
  EXPECT_EQ(states["items"][0]["state"], "purged");

  const std::string target_sessions = (box_.home() / "T" / "sessions").string();
  const std::string target_images = (box_.home() / "T" / "images").string();
  // With empty targets there is nothing to collide with: both sessions, the fork included, keep
  // their ids and the conflicts stay at 0.
  Json migrated = result("session.migrate-legacy-store", {{"legacy_sessions_dir", sessions()},
                                                          {"legacy_images_dir", images()},
                                                          {"target_sessions_dir", target_sessions},
                                                          {"target_images_dir", target_images}});
  EXPECT_EQ(migrated["completed"], true);
  EXPECT_EQ(migrated["session_id_map"]["one"], "one");
  EXPECT_EQ(migrated["session_id_map"][fork_id], fork_id);
  EXPECT_EQ(migrated["stats"]["conflicts"], 0);

  // Built by hand because call() would put the old directories in place of the targets.
  Json line{{"id", "L"},
            {"method", "session.load-records"},
            {"params", {{"session_id", "one"}, {"sessions_dir", target_sessions}, {"images_dir", target_images}}}};
  Json loaded = Json::parse(*host_->request(base::dump(line)));
  ASSERT_TRUE(loaded.contains("result")) << loaded.dump();
  ASSERT_EQ(loaded["result"]["total"], 2);
  // Element 0 is the text, element 1 the image. Getting its data back shows that the image file
  // was migrated too, since images_dir now points at the target.
  Json image = loaded["result"]["records"][0]["message"]["content"][1];
  EXPECT_EQ(image["source"]["type"], "base64");
  EXPECT_EQ(image["source"]["data"], "aGVsbG8=");
}

// "agent.compact" on a stored session through the binary, the model a
// scripted server.
TEST_F(SessionMethods, CompactRunsOnTheStoredSession) {
  std::vector<Json> messages;
  // Six messages of 20,000 characters each, 120,000 in all, long enough that the cut leaves some
  // of them to be summarized.
  for (int i = 0; i < 6; ++i) {
    const std::string body(20000, static_cast<char>('a' + i));
    messages.push_back(i % 2 == 0 ? user(body) : assistant(body));
  }
  put("s1", messages);
  // Builds the two stream events of one text block, its start and a single delta. The text is
  // pasted into the JSON as it is, so it must not need escaping.
  auto block = [](int index, const std::string& text) {
    return std::vector<testing::SseEvent>{
        {"content_block_start",
         R"({"type":"content_block_start","index":)" + std::to_string(index) + R"(,"content_block":{"type":"text"}})"},
        {"content_block_delta", R"({"type":"content_block_delta","index":)" + std::to_string(index) +
                                    R"(,"delta":{"type":"text_delta","text":")" + text + "\"}}"}};
  };
  // The summary arrives in two blocks, "ab" and "c". Joined they have 3 characters, the
  // summary_length expected below.
  auto events = block(0, "ab");
  for (auto& e : block(1, "c")) events.push_back(e);
  testing::ScriptedHttpServer server;
  // Replies are used in the order they are queued: the first for "s1", the second for "s2". The
  // repeated request for "s1" must not use one up, or "s2" would get the wrong reply.
  server.enqueue(testing::sse_response(events));
  server.enqueue(testing::sse_response(
      {{"content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking"}})"}}));
  Json params{{"session_id", "s1"},
              {"api_key", "k"},
              {"provider_type", "anthropic"},
              {"model", "m"},
              {"base_url", server.base_url()},
              {"sessions_dir", sessions()}};
  auto compact = [&](const Json& p) {
    Json line{{"id", "c1"}, {"method", "agent.compact"}, {"params", p}};
    auto answer = host_->request(base::dump(line));
    EXPECT_TRUE(answer);
    return answer.value_or("");
  };
  const std::string first = compact(params);
  // The two counts are left open, as they depend on where the cut falls. The captured one must
  // equal the count saved with the summary.
  const std::regex shape(
      R"re(^\{"id":"c1","result":\{"compacted_message_count":(\d+),"recent_message_count":(\d+),"session_id":"s1","summary_length":3\}\}$)re");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first, match, shape)) << first;
  const int compacted = std::stoi(match[1].str());
  EXPECT_GT(compacted, 0);
  EXPECT_EQ(result("session.load-compaction", {{"session_id", "s1"}})["covered_message_count"], compacted);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["system"], "You are a summarization assistant.");
  EXPECT_EQ(body["max_tokens"], 4096);

  // Unchanged session: the stored summary covers the cut, no model call.
  EXPECT_EQ(compact(params), first);
  EXPECT_EQ(server.requests().size(), 1u);

  // A reply of reasoning only: the summarizer's error (fresh session, so
  // there is no summary to reuse).
  put("s2", messages);
  params["session_id"] = "s2";
  EXPECT_EQ(compact(params),
            R"({"error":{"code":-3,"message":"compaction failed: summarizer returned empty result"},"id":"c1"})");
  // Nothing was ever stored under "none". The code is -2 here, unlike the -3 for a summary that
  // failed.
  params["session_id"] = "none";
  EXPECT_EQ(compact(params), R"({"error":{"code":-2,"message":"session is empty, nothing to compact"},"id":"c1"})");
}

}  // namespace
}  // namespace vantorel::core
