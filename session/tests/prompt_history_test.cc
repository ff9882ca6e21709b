/*
 * Tests stepping through earlier user prompts one at a time, older or newer, within a session file
 * and across files. Each step returns a text and a cursor, the session id with the byte offset
 * where the prompt's line starts, and the next step continues from that cursor. Sessions are
 * ordered by file modification time and that order is cached against a manual clock, so the tests
 * set the times themselves and advance the clock when a new file must be seen. The line parser and
 * the backward line reader are also tested on their own.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/json.h"
#include "session/prompt_history.h"
#include "session/tests/fixture.h"

namespace vantorel::session::test {
namespace {

using Direction = PromptHistoryDirection;

// The content goes in unquoted, so callers pass ready JSON: a quoted string or an array of blocks.
// Doubled braces are how fmt writes a literal brace. record_id stays the first key because
// offset_in_new counts on it.
std::string user_line(const std::string& id, const std::string& content_json) {
  return fmt::format(R"({{"record_id":"{}","ts":"t","message":{{"content":{},"role":"user"}}}})", id, content_json) +
         "\n";
}
std::string user_text(const std::string& id, const std::string& text) { return user_line(id, Json(text).dump()); }
// Stands between prompts as a line the walk must pass over. It has no record_id and ends in a
// newline like the user lines, so byte offsets can be added up from line sizes.
std::string assistant_line() {
  return R"({"ts":"t","message":{"content":[{"type":"text","text":"answer"}],"role":"assistant","stop_reason":null}})"
         "\n";
}

class PromptHistoryTest : public StoreTest {
 protected:
  // The modification time is set by hand because files written in quick succession could share
  // one, and the order of the sessions would then be left to chance. Writing an id again replaces
  // its file.
  void session_file(const std::string& id, const std::string& text, std::int64_t mtime) {
    fs::path path = sessions_ / (id + ".jsonl");
    write(path, text);
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  // Start and stop are session ids, skip is a prompt text. An error fails the test here and then
  // looks like the end of the walk, so a test that expects an error has to call
  // prompt_history_step itself.
  std::optional<PromptHistoryEntry> step(Direction d, std::optional<PromptHistoryCursor> cursor = std::nullopt,
                                         std::optional<std::string> start = std::nullopt,
                                         std::optional<std::string> stop = std::nullopt,
                                         std::optional<std::string> skip = std::nullopt) {
    auto r = store().prompt_history_step(d, cursor, start, stop, skip);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::nullopt;
  }
  // Two sessions: "old" (prompts o1, o2) and the newer "new" (n1, n2).
  void two_sessions() {
    session_file("old", user_text("a", "o1") + assistant_line() + user_text("b", "o2") + assistant_line(), 1700000000);
    new_text_ = user_text("c", "n1") + assistant_line() + user_text("d", "n2") + assistant_line();
    session_file("new", new_text_, 1700000100);
  }
  // The match begins at the quote before record_id, one byte after the line's opening brace;
  // subtracting 1 gives the start of the line. The id must occur in new_text_, since a failed
  // search would yield a huge offset.
  std::uint64_t offset_in_new(const std::string& id) { return new_text_.find("\"record_id\":\"" + id + "\"") - 1; }
  std::string new_text_;
};

// A file whose name is not UTF-8 has no id a request could load it by: its
// prompts are never offered.
TEST_F(PromptHistoryTest, AFileWhoseNameIsNotUtf8IsNotWalked) {
  two_sessions();
  // This file has the latest time of the three, so it would be offered first if it were walked at
  // all.
  session_file("caf\xe9", user_text("z", "hidden"), 1700000200);
  auto latest = step(Direction::kOlder);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->value, "n2");
  EXPECT_EQ(latest->cursor.session_id, "new");
}

TEST_F(PromptHistoryTest, WalksOlderAcrossSessionsThenNewerBack) {
  two_sessions();
  auto latest = step(Direction::kOlder);
  ASSERT_TRUE(latest);
  EXPECT_EQ(base::dump(Json(*latest)),
            fmt::format(R"({{"cursor":{{"offset":{},"session_id":"new"}},"value":"n2"}})", offset_in_new("d")));
  auto n1 = step(Direction::kOlder, latest->cursor);
  ASSERT_TRUE(n1);
  EXPECT_EQ(n1->value, "n1");
  // n1 is the first line of its file, so its cursor is offset 0. The next older step has nothing
  // left in this file and moves on to the last prompt of `old`.
  EXPECT_EQ(n1->cursor.offset, 0u);
  auto o2 = step(Direction::kOlder, n1->cursor);
  ASSERT_TRUE(o2);
  EXPECT_EQ(o2->value, "o2");
  EXPECT_EQ(o2->cursor.session_id, "old");
  auto o1 = step(Direction::kOlder, o2->cursor);
  ASSERT_TRUE(o1);
  EXPECT_EQ(o1->value, "o1");
  EXPECT_FALSE(step(Direction::kOlder, o1->cursor));

  // A step in the newer direction enters the next file at its oldest prompt: after o2 comes n1,
  // not n2. The cursor's own prompt is not returned again.
  EXPECT_EQ(step(Direction::kNewer, o1->cursor)->value, "o2");
  EXPECT_EQ(step(Direction::kNewer, o2->cursor)->value, "n1");
  EXPECT_EQ(step(Direction::kNewer, n1->cursor)->value, "n2");
  EXPECT_FALSE(step(Direction::kNewer, latest->cursor));
  // Without a cursor the walk stands at the newest end, so nothing newer can follow.
  EXPECT_FALSE(step(Direction::kNewer));
  // "newer" searches the stop session but nothing newer than it.
  EXPECT_FALSE(step(Direction::kNewer, o2->cursor, std::nullopt, std::string("old")));
  // A stop id that matches no session sets no limit, so the walk leaves `old` as usual.
  EXPECT_EQ(step(Direction::kNewer, o2->cursor, std::nullopt, std::string("nope"))->value, "n1");
}

TEST_F(PromptHistoryTest, StartSkipAndSupplements) {
  two_sessions();
  // A start id makes the walk begin at that session's newest prompt; an unknown one is ignored and
  // the walk begins at the newest session.
  EXPECT_EQ(step(Direction::kOlder, std::nullopt, std::string("old"))->value, "o2");
  EXPECT_EQ(step(Direction::kOlder, std::nullopt, std::string("nope"))->value, "n2");
  EXPECT_EQ(step(Direction::kOlder, std::nullopt, std::nullopt, std::nullopt, std::string("n2"))->value, "n1");

  // The file is newer than both others but appears only once the cached order has expired. Its
  // last two prompts are equal, so skipping `same` must pass over both and reach `other`.
  session_file("dup", user_text("x", "other") + user_text("y", "same") + user_text("z", "same"), 1700000200);
  // The order of the sessions is cached for less than 5 seconds.
  EXPECT_EQ(step(Direction::kOlder)->value, "n2");
  // Exactly five seconds is already enough for the order to be built again.
  clock_.advance(std::chrono::seconds(5));
  EXPECT_EQ(step(Direction::kOlder)->value, "same");
  auto skipped = step(Direction::kOlder, std::nullopt, std::nullopt, std::nullopt, std::string("same"));
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->value, "other");

  // The sidecar is keyed by record_id. For d the display text replaces n2 and is trimmed to
  // `shown`; for c it is blank, so the stored text n1 is used.
  write(sessions_ / "new.meta.json", R"({"messages":{"d":{"displayText":"  shown  "},"c":{"displayText":" "}}})");
  EXPECT_EQ(step(Direction::kOlder, std::nullopt, std::string("new"))->value, "shown");
  EXPECT_EQ(step(Direction::kOlder, PromptHistoryCursor{"new", offset_in_new("d")})->value, "n1");
  // Here messages is an array where an object belongs. The step does not fail, it falls back to
  // the stored text.
  write(sessions_ / "new.meta.json", R"({"messages":[1]})");
  EXPECT_EQ(step(Direction::kOlder, std::nullopt, std::string("new"))->value, "n2");
}

TEST_F(PromptHistoryTest, PromptTextFromContentBlocks) {
  PromptHistorySupplements none;
  // The dereference strips the error layer only. What remains is an optional, so the EXPECT_FALSE
  // lines below mean `read, but no prompt` and not `could not be read`.
  auto value = [&](const std::string& line) { return *parse_prompt_history_value(line, none); };
  const std::string image = R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":""}})";
  // Each text block is trimmed before the join, since trimming only the whole would leave `a `
  // before the newline. The image between the blocks adds neither text nor an empty line.
  EXPECT_EQ(value(user_line("a", R"([{"type":"text","text":" a "},)" + image + R"(,{"type":"text","text":"b"}])")),
            "a\nb");
  EXPECT_FALSE(value(user_line("a", "[" + image + "]")));
  // A message a load cannot read is no prompt either.
  EXPECT_FALSE(value(user_line("a", R"([{"type":"text","text":"a"},{"type":"image","source":{}}])")));
  EXPECT_FALSE(value(user_line("a", R"("   ")")));
  EXPECT_FALSE(value(assistant_line()));
  EXPECT_FALSE(value("   "));
  // A line that is no record at all is an error here. Passing over such lines is left to the walk.
  auto bad = parse_prompt_history_value("{\"ts\":1}", none);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("Deserialize error: ")) << bad.error().message;
}

TEST_F(PromptHistoryTest, FileEndsDoNotChangeTheResult) {
  // Blank and whitespace-only lines after the last record do not hide p2.
  session_file("a", user_text("a", "p1") + user_text("b", "p2") + "\n  \n", 1700000000);
  EXPECT_EQ(step(Direction::kOlder)->value, "p2");
  std::string no_newline = user_text("a", "p1") + user_text("b", "p2");
  // Without its newline the last line is still complete JSON, so it counts as a prompt in both
  // directions.
  no_newline.pop_back();
  session_file("a", no_newline, 1700000000);
  auto p2 = step(Direction::kOlder);
  EXPECT_EQ(p2->value, "p2");
  EXPECT_EQ(step(Direction::kNewer, PromptHistoryCursor{"a", 0})->value, "p2");
  // A line a crash cut short is skipped, as the loader skips it.
  session_file("a", user_text("a", "p1") + R"({"record_id":"b","ts":"t","mess)", 1700000000);
  EXPECT_EQ(step(Direction::kOlder)->value, "p1");
  // The cut line is no prompt in this direction either, so nothing follows p1.
  EXPECT_FALSE(step(Direction::kNewer, PromptHistoryCursor{"a", 0}));
}

TEST_F(PromptHistoryTest, AnOffsetInsideALineFails) {
  session_file("a", user_text("a", "p1") + "garbage\n" + user_text("b", "p2"), 1700000000);
  EXPECT_EQ(step(Direction::kOlder)->value, "p2");
  // Offset 5 lies in the middle of the first line. Such a cursor names no record, so the step
  // reports it instead of passing over the fragment as it would a bad line.
  auto inside = store().prompt_history_step(Direction::kOlder, PromptHistoryCursor{"a", 5}, std::nullopt, std::nullopt,
                                            std::nullopt);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().kind, SessionError::Kind::kDeserialize);
}

// The walk passes over every line a load passes over, wherever it stands,
// and reaches the oldest prompt both ways.
TEST_F(PromptHistoryTest, TheWalkPassesOverEveryLineALoadPassesOver) {
  // Four levels past the cap, and closed properly, so the depth alone makes the line unreadable.
  const std::string deep = std::string(kMaxStoredRecordDepth + 4, '[') + std::string(kMaxStoredRecordDepth + 4, ']');
  struct Bad {
    const char* name;
    std::string line;
  } bad[] = {
      {"invalid JSON", "{broken"},
      {"invalid UTF-8", "\xff\xfe not text"},
      {"invalid UTF-8 in a prompt", R"({"ts":"t","message":{"content":"bad )"
                                    "\xff"
                                    R"(","role":"user"}})"},
      {"repeated key", R"({"ts":"a","ts":"b","message":{"content":"dup","role":"user"}})"},
      {"not an object", "[1]"},
      {"nesting past the cap", R"({"ts":"t","message":)" + deep + "}"},
      {"unknown block type",
       R"({"ts":"t","message":{"content":[{"type":"text","text":"hidden"},{"type":"document"}],"role":"user"}})"},
      {"unknown role", R"({"ts":"t","message":{"content":"hidden","role":"system"}})"},
      {"batch never committed", R"({"ts":"t","message":{"content":"uncommitted","role":"user"},"batch":"Z"})"},
  };
  for (const auto& b : bad) {
    // The bad line follows each prompt, so it is met between records and as the last line of the
    // file, whichever way the walk goes.
    std::string text = user_text("a", "p1") + b.line + "\n" + user_text("b", "p2") + b.line + "\n" +
                       user_text("c", "p3") + b.line + "\n";
    session_file("s", text, 1700000000);
    // Lets the cached session order expire, so each case is walked with an order built after its
    // file was written.
    clock_.advance(std::chrono::seconds(5));
    auto shown = store().load("s");
    ASSERT_TRUE(shown) << b.name;
    EXPECT_EQ(shown->size(), 3u) << b.name;

    std::vector<std::string> seen;
    std::optional<PromptHistoryCursor> cursor;
    while (auto entry = step(Direction::kOlder, cursor)) {
      seen.push_back(entry->value);
      cursor = entry->cursor;
      // A cursor that stopped moving would loop for ever. Three prompts are expected, so a sixth
      // entry ends the loop and fails the comparison.
      if (seen.size() > 5) break;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"p3", "p2", "p1"})) << b.name;
    seen.clear();
    // Offset 0 is the line of p1 itself, so the newer walk begins after it and yields p2 and p3
    // only.
    cursor = PromptHistoryCursor{"s", 0};
    while (auto entry = step(Direction::kNewer, cursor)) {
      seen.push_back(entry->value);
      cursor = entry->cursor;
      if (seen.size() > 5) break;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"p2", "p3"})) << b.name;
  }
}

// A batch's prompts count once its commit line is there, from wherever the
// walk begins: the end of the file, a cursor inside the batch, a cursor
// before it.
TEST_F(PromptHistoryTest, BatchesCountWithTheirCommitLine) {
  // The commit key is written only on the line that closes the batch; the others carry just the
  // batch id.
  auto framed = [](const std::string& id, const std::string& role, const std::string& text, const std::string& batch,
                   bool commit) {
    return fmt::format(R"({{"record_id":"{}","ts":"t","message":{{"content":"{}","role":"{}"}},"batch":"{}"{}}})", id,
                       text, role, batch, commit ? R"(,"commit":true)" : "") +
           "\n";
  };
  const std::string head =
      user_text("a", "p0") + framed("b", "user", "u1", "B", false) + framed("c", "assistant", "x", "B", false);
  const std::string committed = head + framed("d", "user", "u2", "B", true);
  const std::string text = committed + framed("e", "user", "u3", "C", false);
  session_file("s", text, 1700000000);
  // Cursors must be exact line starts, so they are summed from the line sizes: 68 for u1, 148 for
  // x and 232 for u2.
  const std::uint64_t at_u1 = user_text("a", "p0").size();
  const std::uint64_t at_x = at_u1 + framed("b", "user", "u1", "B", false).size();
  const std::uint64_t at_u2 = head.size();

  auto latest = step(Direction::kOlder);
  ASSERT_TRUE(latest);
  // u3 is nearer the end of the file, but its batch C has no commit line.
  EXPECT_EQ(latest->value, "u2");
  EXPECT_EQ(latest->cursor.offset, at_u2);
  EXPECT_EQ(step(Direction::kOlder, PromptHistoryCursor{"s", at_u2})->value, "u1");
  // The cursor stands inside batch B, whose commit line lies behind it at 232. Whether u1 counts
  // depends on a line the older walk itself does not cross.
  EXPECT_EQ(step(Direction::kOlder, PromptHistoryCursor{"s", at_x})->value, "u1");
  EXPECT_EQ(step(Direction::kOlder, PromptHistoryCursor{"s", at_u1})->value, "p0");
  EXPECT_EQ(step(Direction::kNewer, PromptHistoryCursor{"s", 0})->value, "u1");
  EXPECT_EQ(step(Direction::kNewer, PromptHistoryCursor{"s", at_u1})->value, "u2");
  // Only u3 follows, and its batch is still open.
  EXPECT_FALSE(step(Direction::kNewer, PromptHistoryCursor{"s", at_u2}));

  // Without its commit line the batch is passed over, also from inside it.
  session_file("s", head + user_text("f", "p9"), 1700000000);
  EXPECT_EQ(step(Direction::kOlder, PromptHistoryCursor{"s", at_x})->value, "p0");
  EXPECT_EQ(step(Direction::kNewer, PromptHistoryCursor{"s", 0})->value, "p9");
}

TEST_F(PromptHistoryTest, SessionsPendingDeletionAreNeverVisited) {
  two_sessions();
  // This step fills the cache. The tombstone written next must count at once, without the clock
  // moving and even though its state is a failed cleanup.
  EXPECT_EQ(step(Direction::kOlder)->value, "n2");  // the order is cached now
  auto t = SessionDeleteTombstone{};
  t.tombstone_id = "t1";
  t.session_ids = {"new"};
  t.state = SessionDeleteState::kCleanupFailed;
  ASSERT_TRUE(controller().write_tombstone(t));
  EXPECT_EQ(step(Direction::kOlder)->value, "o2");
}

TEST_F(PromptHistoryTest, ReadingDirectionAndCursor) {
  EXPECT_EQ(*base::record::read<PromptHistoryDirection>(Json("newer")), Direction::kNewer);
  EXPECT_EQ(base::record::read<PromptHistoryDirection>(Json("up")).error().message,
            "unknown variant `up`, expected `older` or `newer`");
  EXPECT_EQ(base::record::read<PromptHistoryCursor>(Json(nullptr)).error().message,
            "invalid type: unit value, expected struct PromptHistoryCursor");
  // The array form gives the fields by position, session id first and offset second.
  EXPECT_EQ(*base::record::read<PromptHistoryCursor>(Json::parse(R"(["s",4])")), (PromptHistoryCursor{"s", 4}));
  EXPECT_EQ(base::record::read<PromptHistoryCursor>(Json::parse(R"({"session_id":"s"})")).error().message,
            "missing field `offset`");
}

TEST_F(StoreTest, ReverseLineReaderAcrossChunks) {
  std::string first(8190, 'a');
  std::string second(20, 'b');
  // The lines start at 0, 8192 and 8213: 8190 letters plus "\r\n", then 20 letters plus a newline.
  // The final c has no newline, which is what `unterminated` reports.
  std::string text = first + "\r\n" + second + "\n" + "c";
  write(root_ / "f", text);
  auto file = fs_.open_read(root_ / "f");
  ASSERT_TRUE(file);
  ReverseLineReader reader(**file, std::nullopt);
  // next_line wraps an optional in a result. The dereference removes the error layer, and an empty
  // optional marks the start of the file.
  auto c = *reader.next_line();
  EXPECT_EQ(c->text, "c");
  EXPECT_TRUE(c->unterminated);
  EXPECT_EQ(c->offset, text.size() - 1);
  auto b = *reader.next_line();
  EXPECT_EQ(b->text, second);  // straddles the chunk boundary
  EXPECT_EQ(b->offset, 8192u);
  EXPECT_FALSE(b->unterminated);
  auto a = *reader.next_line();
  EXPECT_EQ(a->text, first);  // "\r" removed
  EXPECT_EQ(a->offset, 0u);
  EXPECT_FALSE(*reader.next_line());

  // The second argument is where reading backwards begins. At 8192, a line start, the text before
  // the next boundary is empty, so one empty line comes before `first`.
  ReverseLineReader from_line(**file, 8192);
  EXPECT_EQ((*from_line.next_line())->text, "");  // the empty text before the line start
  EXPECT_EQ((*from_line.next_line())->text, first);
  // A start beyond the end of the file is reduced to its size and so reads like no start at all.
  ReverseLineReader clamped(**file, 1u << 30);
  EXPECT_EQ((*clamped.next_line())->text, "c");
}

}  // namespace
}  // namespace vantorel::session::test
