// The "session" subcommands through the real binary.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "cli/tests/cli_run.h"

namespace vantorel {
namespace {

using base::Json;
using cli_test::out_text;
using cli_test::write_text;

// GoogleTest builds a new fixture for each test, so no test sees another's cli_. The runs inside
// one test share the store directory "s", which is how a later exists or load sees what an earlier
// append wrote.
class SessionCommands : public ::testing::Test {
 protected:
  // The subcommand with "--sessions-dir $T/s" at the end.
  testing::RunResult run(std::vector<std::string> args) {
    // The option follows the caller's own arguments and "session" goes in front last, so
    // {"exists", "s1"} becomes session exists s1 --sessions-dir and the path of "s".
    args.push_back("--sessions-dir");
    args.push_back(cli_.at("s"));
    args.insert(args.begin(), "session");
    return cli_.run(std::move(args));
  }
  Json json_out(const testing::RunResult& r) {
    auto parsed = base::parse(out_text(r));
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void. After a failed
    // parse the caller goes on with an empty Json.
    EXPECT_TRUE(parsed) << out_text(r) << r.stderr_text;
    return parsed ? *parsed : Json();
  }

  cli_test::CliRuns cli_;
};

TEST_F(SessionCommands, ListAppendLoadDelete) {
  auto r = run({"list"});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  // Exact lines, because they pin the defaults for page and per_page, the key order and the
  // indentation, even with no session stored.
  EXPECT_EQ(r.stdout_lines,
            (std::vector<std::string>{"{", "  \"items\": [],", "  \"page\": 1,", "  \"per_page\": 20,", "  \"total\": 0", "}"}));

  write_text(cli_.at("m.json"), R"({"role":"user","content":"hi"})");
  r = run({"append", "s1", "--file", cli_.at("m.json")});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_TRUE(json_out(r).contains("record_id")) << out_text(r);
  // The same file again is a second append, not a refused duplicate.
  r = run({"append", "s1", "--file", cli_.at("m.json")});
  EXPECT_EQ(r.status, 0) << r.stderr_text;

  r = run({"exists", "s1"});
  EXPECT_EQ(out_text(r), "true\n");
  r = run({"exists", "s2"});
  EXPECT_EQ(out_text(r), "false\n");

  // "--offset 0" is sent as the number 0, not left out.
  r = run({"load", "s1", "--offset", "0", "--limit", "1"});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  Json loaded = json_out(r);
  EXPECT_EQ(loaded["offset"], 0) << out_text(r);
  EXPECT_EQ(loaded["limit"], 1) << out_text(r);
  // The parsed checks above cannot see layout; this one pins the two-space indentation and the
  // unquoted 0.
  EXPECT_NE(out_text(r).find("  \"offset\": 0"), std::string::npos) << out_text(r);

  // The page size is 2^64 - 1, the largest 64-bit unsigned value, and must be accepted as given.
  // The total is 1 although s1 took two appends: sessions are counted, not messages.
  r = run({"list", "--page", "1", "--per-page", "18446744073709551615"});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(json_out(r)["total"], 1) << out_text(r);

  r = run({"delete", "s1"});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(out_text(r), "ok\n");
  r = run({"exists", "s1"});
  EXPECT_EQ(out_text(r), "false\n");
}

TEST_F(SessionCommands, EditForkAndCompactionRecords) {
  write_text(cli_.at("all.json"),
             R"([{"role":"user","content":"a"},{"role":"user","content":"b"},{"role":"user","content":"c"}])");
  auto r = run({"append-all", "s1", "--file", cli_.at("all.json")});
  EXPECT_EQ(r.status, 0) << r.stderr_text;

  write_text(cli_.at("new.json"), R"({"role":"user","content":"B"})");
  // Editing index 1 replaces "b" and also drops what came after it, so "c" is gone from the next
  // load. The searches include the quotes, as a bare c would match the key "content".
  r = run({"edit-message", "s1", "--index", "1", "--file", cli_.at("new.json")});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(out_text(r), "ok\n");
  r = run({"load", "s1"});
  EXPECT_NE(out_text(r).find("\"B\""), std::string::npos) << out_text(r);
  EXPECT_EQ(out_text(r).find("\"c\""), std::string::npos) << out_text(r);

  r = run({"fork", "s1", "--from-index", "0"});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_FALSE(r.stdout_lines.empty());

  // After the edit, index 1 is the last message, the new "B".
  r = run({"delete-message", "s1", "--index", "1"});
  EXPECT_EQ(out_text(r), "ok\n");

  r = run({"save-compaction", "s1", "--summary", "sum", "--covered-message-count", "1"});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(out_text(r), "ok\n");
  r = run({"load-compaction", "s1"});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_NE(out_text(r).find("\"sum\""), std::string::npos) << out_text(r);
}

// What the store refuses and files that cannot be read end with status 1
// and the message on standard error alone.
TEST_F(SessionCommands, RefusalsEndWithStatusOne) {
  // Valid JSON but not a message, so it passes the parser and is refused one step later than
  // bad.json below.
  write_text(cli_.at("list.json"), "[1]");
  auto r = run({"append", "s1", "--file", cli_.at("list.json")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.stdout_lines.empty());
  // rfind with position 0 can match only at the start, so this is a test for a prefix.
  EXPECT_EQ(r.stderr_text.rfind("error: invalid message: ", 0), 0u) << r.stderr_text;

  const std::string none = cli_.at("none.json");
  r = run({"edit-message", "s1", "--index", "0", "--file", none});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.stdout_lines.empty());
  EXPECT_EQ(r.stderr_text.rfind("error: cannot read file " + none + ": ", 0), 0u) << r.stderr_text;
  // The first line break is the last character, so the message is one line. Empty text would pass
  // here too, as both sides would be npos; the prefix check before it rules that out.
  EXPECT_EQ(r.stderr_text.find('\n'), r.stderr_text.size() - 1) << r.stderr_text;

  write_text(cli_.at("bad.json"), "{\"role\":");
  r = run({"append", "s1", "--file", cli_.at("bad.json")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.stderr_text.rfind("error: invalid JSON in " + cli_.at("bad.json") + ": ", 0), 0u) << r.stderr_text;

  // Nothing reached the store.
  r = run({"exists", "s1"});
  // Two of the refused commands were appends to s1, and either would have created it.
  EXPECT_EQ(out_text(r), "false\n");
}

}  // namespace
}  // namespace vantorel
