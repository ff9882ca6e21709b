// A line of a session file that cannot be read (no record, or a record
// whose message this version cannot decode) is skipped by readers and kept
// by every writer: each rewrite of the session puts it back byte for byte
// between the same records, and none writes fewer such lines than it read.
// Every index (edit, delete, fork) counts the messages a load shows.

#include <functional>

#include "base/json.h"
#include "session/migration.h"
#include "session/records.h"
#include "session/tests/fixture.h"

namespace vantorel::session::test {
namespace {

std::string good(std::string_view id, std::string_view text) {
  std::string line = "{";
  if (!id.empty()) line += "\"record_id\":\"" + std::string(id) + "\",";
  return line + "\"ts\":\"t-" + std::string(text) + "\",\"message\":{\"content\":\"" + std::string(text) +
         "\",\"role\":\"user\"}}";
}

std::string too_deep() {
  std::size_t depth = kMaxStoredRecordDepth + 4;
  return "{\"ts\":\"t\",\"message\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

struct Bad {
  const char* name;
  std::string line;
};

std::vector<Bad> bad_lines() {
  return {
      {"invalid JSON", "{broken"},
      {"repeated key", "{\"ts\":\"a\",\"ts\":\"b\",\"message\":{\"content\":\"x\",\"role\":\"user\"}}"},
      {"nesting past the cap", too_deep()},
      {"invalid UTF-8 with CR", "\xff\xfe not text\r"},
      // A raw control character past a string's first block, once read as
      // a record (and escaped by the next rewrite).
      {"raw control character in a string", "{\"record_id\":\"rx\",\"ts\":\"t-x\",\"message\":{\"content\":\"" +
                                                std::string(40, 'x') + "\x1b" + "yyy\",\"role\":\"user\"}}"},
      // Records of a newer version (or a hand edit): whole records whose
      // message does not decode, with and without an id.
      {"unknown role", "{\"record_id\":\"rx\",\"ts\":\"t-x\",\"message\":{\"content\":\"x\",\"role\":\"tool\"}}"},
      {"unknown block type",
       "{\"ts\":\"t-x\",\"message\":{\"content\":[{\"text\":\"x\",\"type\":\"text\"},{\"type\":\"document\"}],"
       "\"role\":\"user\"}}"},
      {"message not an object", "{\"record_id\":\"rx\",\"ts\":\"t-x\",\"message\":1}"},
      // Framed records of a newer version: a batch that never committed
      // stays one, and a batch of one line that commits itself stays whole.
      {"batch never committed",
       "{\"record_id\":\"rx\",\"ts\":\"t-x\",\"message\":{\"content\":\"x\",\"role\":\"tool\"},\"batch\":\"B\"}"},
      {"batch committed by itself",
       "{\"ts\":\"t-x\",\"message\":{\"content\":\"x\",\"role\":\"tool\"},\"batch\":\"B\",\"commit\":true}"},
  };
}

// Where the bad line stands: after how many of the three good records.
constexpr std::size_t kPlaces[] = {0, 1, 2, 3};

// Three records; the middle one has no id, so the backfill rewrites.
std::string file_with(const std::string& bad, std::size_t place) {
  std::vector<std::string> lines = {good("r0", "m0"), good("", "m1"), good("r2", "m2")};
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(place), bad);
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

class UnreadableLineTest : public StoreTest {
 protected:
  // Reads the file as it is now; expects exactly one skipped line, `bad`,
  // after `after` records, and gives the records.
  std::vector<StoredSessionRecord> expect_kept(const std::string& bad, std::size_t after, const std::string& what) {
    std::string text = read(sessions_ / "s.jsonl");
    ParsedSession parsed = parse_session_text(text, ReadOptions{.messages = true});
    EXPECT_EQ(parsed.skipped.size(), 1u) << what << "\n" << text;
    if (parsed.skipped.size() == 1) {
      EXPECT_EQ(parsed.skipped[0].text, bad) << what;
      EXPECT_EQ(parsed.skipped[0].after_records, after) << what << "\n" << text;
    }
    EXPECT_NE(text.find(bad + "\n"), std::string::npos) << what;
    return parsed.records;
  }
};

TEST_F(UnreadableLineTest, EveryRewriteKeepsTheLineInItsPlace) {
  for (const auto& b : bad_lines()) {
    for (std::size_t place : kPlaces) {
      std::string what = std::string(b.name) + " after " + std::to_string(place) + " records";
      std::string original = file_with(b.line, place);

      // A load shows the three messages, whatever stands between them.
      write(sessions_ / "s.jsonl", original);
      auto shown = store().load("s");
      ASSERT_TRUE(shown) << what;
      ASSERT_EQ(shown->size(), 3u) << what;
      EXPECT_EQ((*shown)[2], user("m2")) << what;
      EXPECT_EQ(store().load_ui_page("s", 2, 5)->records.at(0).record_id, "r2") << what;

      // Edit of message 1: records 0 and the new 1; a line after the cut
      // follows the new last record.
      write(sessions_ / "s.jsonl", original);
      ASSERT_TRUE(store().edit_message("s", 1, user("edited"))) << what;
      auto records = expect_kept(b.line, std::min<std::size_t>(place, 2), what + " (edit)");
      ASSERT_EQ(records.size(), 2u) << what;
      EXPECT_EQ(records[0].record_id, "r0");
      EXPECT_EQ(records[0].ts, "t-m0");
      EXPECT_EQ(records[1].message["content"], "edited");
      EXPECT_EQ(records[1].record_id->size(), 36u);

      // Deleting message 1 keeps message 0 only.
      write(sessions_ / "s.jsonl", original);
      ASSERT_TRUE(store().delete_message("s", 1)) << what;
      records = expect_kept(b.line, std::min<std::size_t>(place, 1), what + " (delete)");
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].record_id, "r0");

      // Deleting the last message keeps the two before it.
      write(sessions_ / "s.jsonl", original);
      ASSERT_TRUE(store().delete_message("s", 2)) << what;
      records = expect_kept(b.line, std::min<std::size_t>(place, 2), what + " (delete last)");
      ASSERT_EQ(records.size(), 2u) << what;
      EXPECT_EQ(records[1].message["content"], "m1");
      EXPECT_EQ(store().delete_message("s", 2).error().message, "Index 2 out of bounds (len=2)");

      // Deleting every message leaves the line alone in the file.
      write(sessions_ / "s.jsonl", original);
      ASSERT_TRUE(store().delete_message("s", 0)) << what;
      EXPECT_EQ(read(sessions_ / "s.jsonl"), b.line + "\n") << what;

      // The backfill fills the middle id; everything else stays as it was.
      write(sessions_ / "s.jsonl", original);
      auto filled = store().backfill_record_ids("s");
      ASSERT_TRUE(filled) << what;
      EXPECT_EQ(*filled, 1u);
      records = expect_kept(b.line, place, what + " (backfill)");
      ASSERT_EQ(records.size(), 3u);
      EXPECT_EQ(records[1].record_id->size(), 36u);
      std::string expected = original;
      std::string no_id = good("", "m1");
      expected.replace(expected.find(no_id), no_id.size(), good(*records[1].record_id, "m1"));
      EXPECT_EQ(read(sessions_ / "s.jsonl"), expected) << what;

      // A whole rewrite from what was read writes the same file back.
      ASSERT_TRUE(store().rewrite("s", *store().load_stored_records("s")));
      EXPECT_EQ(read(sessions_ / "s.jsonl"), expected) << what;

      // The compaction side file never touches the session file.
      ASSERT_TRUE(store().save_compaction("s", CompactionData{"sum", 2, {}})) << what;
      EXPECT_EQ(read(sessions_ / "s.jsonl"), expected) << what;

      // An append after it keeps it too.
      ASSERT_TRUE(store().append("s", user("more")));
      EXPECT_TRUE(read(sessions_ / "s.jsonl").starts_with(expected)) << what;

      // A fork copies records only: as many messages as it is asked for.
      ASSERT_TRUE(store().fork("s", "f", 99)) << what;
      ParsedSession forked = parse_session_text(read(sessions_ / "f.jsonl"), ReadOptions{.messages = true});
      EXPECT_TRUE(forked.skipped.empty()) << what;
      EXPECT_EQ(forked.records.size(), 4u) << what;
      ASSERT_TRUE(store().fork("s", "g", 3)) << what;
      forked = parse_session_text(read(sessions_ / "g.jsonl"), ReadOptions{.messages = true});
      ASSERT_EQ(forked.records.size(), 3u) << what;
      EXPECT_EQ(forked.records[0].record_id, "r0") << what;
      EXPECT_EQ(forked.records[2].record_id, "r2") << what;
    }
  }
}

TEST_F(UnreadableLineTest, SeveralLinesKeepTheirOrderAndPlaces) {
  std::string text = "{broken\n" + good("r0", "m0") + "\n" + "[1]\n" + "also broken\n" + good("r1", "m1") + "\n" +
                     good("r2", "m2") + "\nlast\n";
  write(sessions_ / "s.jsonl", text);
  ASSERT_TRUE(store().delete_message("s", 1));
  EXPECT_EQ(read(sessions_ / "s.jsonl"), "{broken\n" + good("r0", "m0") + "\n[1]\nalso broken\nlast\n");
  ASSERT_TRUE(store().edit_message("s", 0, user("e")));
  auto after = parse_session_text(read(sessions_ / "s.jsonl"));
  ASSERT_EQ(after.skipped.size(), 4u);
  EXPECT_EQ(after.skipped[0].after_records, 0u);
  EXPECT_EQ(after.skipped[1].text, "[1]");
  EXPECT_EQ(after.skipped[1].after_records, 1u);
  EXPECT_EQ(after.skipped[3].text, "last");
}

TEST_F(UnreadableLineTest, ALineInsideABatchNeverCommittedIsNotCutOffWithIt) {
  // A batch that a crash left without its commit line is cut off before the
  // next append, but a line that cannot be read among its lines stays.
  std::string open =
      "{\"record_id\":\"b0\",\"ts\":\"t\",\"message\":{\"content\":\"x\",\"role\":\"user\"},\"batch\":\"B\"}";
  std::string bad = "{\"ts\":\"a\",\"ts\":\"b\",\"message\":1,\"batch\":\"B\"}";
  write(sessions_ / "s.jsonl", good("r0", "m0") + "\n" + open + "\n" + bad + "\n");
  ASSERT_TRUE(store().append("s", user("next")));
  std::string text = read(sessions_ / "s.jsonl");
  EXPECT_NE(text.find(bad + "\n"), std::string::npos) << text;
  auto records = *store().load_stored_records("s");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].message["content"], "next");
}

TEST_F(UnreadableLineTest, ARecordOfABatchThatCannotBeReadOutlivesItsBatch) {
  // A committed batch of three whose middle record is of a newer version.
  // Rewrites write the batch's readable records without their frame, and
  // the line that cannot be read without its own: it is then a whole record
  // to every version, and still kept by every later writer.
  auto framed = [](std::string id, std::string message, bool commit) {
    return "{\"record_id\":\"" + id + "\",\"ts\":\"t\",\"message\":" + message + ",\"batch\":\"Q\"" +
           (commit ? ",\"commit\":true}" : "}");
  };
  const std::string x = "{\"record_id\":\"bx\",\"ts\":\"t\",\"message\":{\"content\":\"?\",\"role\":\"tool\"}}";
  write(sessions_ / "s.jsonl", good("r0", "m0") + "\n" + framed("b1", R"({"content":"m1","role":"user"})", false) +
                                   "\n" + framed("bx", R"({"content":"?","role":"tool"})", false) + "\n" +
                                   framed("b2", R"({"content":"m2","role":"user"})", true) + "\n");
  auto shown = store().load("s");
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->size(), 3u);
  EXPECT_EQ((*shown)[2], user("m2"));

  ASSERT_TRUE(store().delete_message("s", 2));
  EXPECT_EQ(read(sessions_ / "s.jsonl"), good("r0", "m0") + "\n" +
                                             "{\"record_id\":\"b1\",\"ts\":\"t\",\"message\":{\"content\":\"m1\","
                                             "\"role\":\"user\"}}\n" +
                                             x + "\n");
  ASSERT_TRUE(store().append("s", user("m3")));
  shown = store().load("s");
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->size(), 3u);
  EXPECT_EQ((*shown)[2], user("m3"));
  ASSERT_TRUE(store().edit_message("s", 2, user("m3'")));
  ASSERT_TRUE(store().backfill_record_ids("s"));
  std::string text = read(sessions_ / "s.jsonl");
  EXPECT_NE(text.find("\n" + x + "\n"), std::string::npos) << text;
  shown = store().load("s");
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, (std::vector<ai::types::Message>{user("m0"), user("m1"), user("m3'")}));
}

// A record this version cannot decode, kept by a rewrite while its batch's
// commit line goes, is written without its frame, every other byte as it
// was; a reader that can decode it (here: one that does not decode
// messages) then reads it as a whole record. Where the new text still
// commits its batch, or the batch never committed, the line stays as it was.
TEST_F(UnreadableLineTest, AKeptRecordLosesTheFrameOfABatchLeftWithoutItsCommitLine) {
  auto line = [](std::string id, std::string role, std::string frame) {
    return "{\"record_id\":\"" + id + "\",\"ts\":\"t\",\"message\":{\"content\":\"" + id + "\",\"role\":\"" + role +
           "\"}" + frame + "}\n";
  };
  const std::string q = ",\"batch\":\"Q\"";
  const std::string qc = ",\"batch\":\"Q\",\"commit\":true";
  // Spaces and another order of members are kept as they stand.
  const std::string spaced =
      "{ \"batch\" : \"Q\" , \"record_id\":\"y\", \"message\":{\"content\":\"y\",\"role\":\"tool\"},"
      "\"commit\" :false,\"ts\":\"t\" }\n";
  struct Case {
    const char* name;
    std::string file;
    std::function<SessionResult<void>(const SessionStore&)> rewrite;
    std::string expected;  // "A2\n" stands for a rewritten first record
  } cases[] = {
      {"edit of the first record of A, X, B", line("a", "user", q) + line("x", "tool", q) + line("b", "user", qc),
       [](const SessionStore& s) { return s.edit_message("s", 0, user("a2")); }, "A2\n" + line("x", "tool", "")},
      {"delete of the commit line", line("a", "user", q) + line("x", "tool", q) + line("b", "user", qc),
       [](const SessionStore& s) { return s.delete_message("s", 1); }, line("a", "user", "") + line("x", "tool", "")},
      {"two kept lines, the commit line gone",
       line("a", "user", q) + line("x", "tool", q) + line("y", "tool", q) + line("b", "user", qc),
       [](const SessionStore& s) { return s.delete_message("s", 1); },
       line("a", "user", "") + line("x", "tool", "") + line("y", "tool", "")},
      {"spaced members, committed by a readable line", line("a", "user", q) + spaced + line("b", "user", qc),
       [](const SessionStore& s) { return s.delete_message("s", 1); },
       line("a", "user", "") +
           "{ \"record_id\":\"y\", \"message\":{\"content\":\"y\",\"role\":\"tool\"},\"ts\":\"t\" }\n"},
      {"the kept lines still commit their batch", line("a", "user", q) + line("x", "tool", q) + line("y", "tool", qc),
       [](const SessionStore& s) { return s.edit_message("s", 0, user("a2")); },
       "A2\n" + line("x", "tool", q) + line("y", "tool", qc)},
      {"a batch that never committed", line("r", "user", "") + line("a", "user", q) + line("x", "tool", q),
       [](const SessionStore& s) { return s.edit_message("s", 0, user("a2")); }, "A2\n" + line("x", "tool", q)},
  };
  for (const auto& c : cases) {
    write(sessions_ / "s.jsonl", c.file);
    ASSERT_TRUE(c.rewrite(store())) << c.name;
    std::string text = read(sessions_ / "s.jsonl");
    // The rewritten first record gets a fresh id and time: compared apart.
    std::string expected = c.expected;
    if (expected.starts_with("A2\n")) {
      const std::size_t first_end = text.find('\n') + 1;
      auto first = parse_record_line(text.substr(0, first_end));
      ASSERT_TRUE(first && *first) << c.name << "\n" << text;
      EXPECT_EQ((**first).message, Json(user("a2"))) << c.name;
      expected = text.substr(0, first_end) + expected.substr(3);
    }
    EXPECT_EQ(text, expected) << c.name;
    // This version shows the readable records and keeps the line.
    auto shown = parse_session_text(text, ReadOptions{.messages = true});
    EXPECT_EQ(shown.uncommitted_records, 0u) << c.name;
    const bool never_committed = std::string_view(c.name) == "a batch that never committed";
    // A version that decodes every message reads every kept line as a
    // record of a committed batch, or (never committed) none of the batch.
    auto later = parse_session_text(text);
    EXPECT_EQ(later.uncommitted_records, never_committed ? 1u : 0u) << c.name;
    EXPECT_EQ(later.records.size() + later.uncommitted_records, shown.records.size() + shown.skipped.size()) << c.name;
  }
}

// The last line of a file without its line feed: a write cut short leaves
// the beginning of one JSON value and nothing else, so only such a line is
// cut (by the next append) and left out (by every rewrite); any other is a
// line of the file that lacks only its line feed, which every writer gives
// it, keeping it where it stands.
TEST_F(UnreadableLineTest, ALastLineWithoutItsLineFeedIsKeptUnlessAWriteCutItShort) {
  enum class Kind { kRecord, kKept, kCutShort };
  struct LastLine {
    const char* name;
    std::string text;
    Kind kind;
  };
  const std::vector<LastLine> last_lines = {
      {"a whole record", good("r9", "m9"), Kind::kRecord},
      {"JSON that is no record", R"({"note":"a line that is not a record, kept by rewrites"})", Kind::kKept},
      {"a JSON array", "[1,2]", Kind::kKept},
      {"a whole value and more", "{\"a\":1} and more", Kind::kKept},
      {"no JSON at all", "a line written by hand", Kind::kKept},
      {"not UTF-8", "\xff\xfe not text", Kind::kKept},
      {"a record cut short", "{\"record_id\":\"x\",\"ts\":\"2026-", Kind::kCutShort},
      {"cut after a member", "{\"ts\":\"t\",\"message\":{\"content\":\"x\",\"role\":\"user\"}", Kind::kCutShort},
      {"cut inside a character", "{\"ts\":\"t\",\"message\":{\"content\":\"\xe4\xb8", Kind::kCutShort},
      {"cut inside an escape", "{\"ts\":\"t\",\"message\":{\"content\":\"\\u00", Kind::kCutShort},
  };
  // Two records, the second without an id (so that the backfill rewrites),
  // then the last line.
  const std::string head = good("r0", "m0") + "\n" + good("", "m1") + "\n";

  // Each writer of a session file, and the messages a load shows after it
  // (the last line's own, m9, where it is a record the writer kept).
  struct Writer {
    const char* name;
    std::function<void(const SessionStore&)> write;
    std::vector<std::string> shown;  // "m9" is left out when the last line is no record
    bool keeps_records_only = false;  // a fork: a new file of records
    bool leaves_the_file = false;     // the file is not written
  };
  auto contents = [](const SessionStore& store, std::string_view id) {
    std::vector<std::string> out;
    auto loaded = store.load(id);
    EXPECT_TRUE(loaded) << loaded.error().message;
    if (loaded) {
      for (const auto& m : *loaded) out.push_back(Json(m)["content"].get<std::string>());
    }
    return out;
  };
  const std::vector<Writer> writers = {
      {"append", [](const SessionStore& s) { ASSERT_TRUE(s.append("s", user("more"))); },
       {"m0", "m1", "m9", "more"}},
      {"append of a batch",
       [](const SessionStore& s) { ASSERT_TRUE(s.append_all("s", {user("a"), user("b")})); },
       {"m0", "m1", "m9", "a", "b"}},
      {"edit", [](const SessionStore& s) { ASSERT_TRUE(s.edit_message("s", 1, user("e"))); }, {"m0", "e"}},
      {"delete of messages", [](const SessionStore& s) { ASSERT_TRUE(s.delete_message("s", 1)); }, {"m0"}},
      {"record-id backfill", [](const SessionStore& s) { ASSERT_TRUE(s.backfill_record_ids("s")); },
       {"m0", "m1", "m9"}},
      {"whole rewrite",
       [](const SessionStore& s) { ASSERT_TRUE(s.rewrite("s", *s.load_stored_records("s"))); },
       {"m0", "m1", "m9"}},
      {"summary record",
       [](const SessionStore& s) { ASSERT_TRUE(s.save_compaction("s", CompactionData{"sum", 1, {}})); },
       {"m0", "m1", "m9"},
       false,
       true},
      {"fork", [](const SessionStore& s) { ASSERT_TRUE(s.fork("s", "f", 9)); }, {"m0", "m1", "m9"}, true},
  };

  for (const auto& last : last_lines) {
    const std::string original = head + last.text;
    for (const auto& writer : writers) {
      const std::string what = std::string(last.name) + ", " + writer.name;
      fs::remove_all(sessions_);
      write(sessions_ / "s.jsonl", original);
      // Before any writer: a load shows the records; the line is skipped.
      std::vector<std::string> before = {"m0", "m1"};
      if (last.kind == Kind::kRecord) before.push_back("m9");
      EXPECT_EQ(contents(store(), "s"), before) << what;

      writer.write(store());
      std::vector<std::string> shown = writer.shown;
      if (last.kind != Kind::kRecord) std::erase(shown, "m9");
      const std::string id = writer.keeps_records_only ? "f" : "s";
      EXPECT_EQ(contents(store(), id), shown) << what;
      const std::string text = read(sessions_ / (id + ".jsonl"));
      if (writer.leaves_the_file) {
        EXPECT_EQ(text, original) << what;
        continue;
      }
      // Every line whole; the cut line nowhere; a kept one whole and in
      // its place, after the records that stood before it.
      EXPECT_TRUE(text.ends_with("\n")) << what << "\n" << text;
      const ParsedSession parsed = parse_session_text(text, ReadOptions{.messages = true});
      EXPECT_FALSE(parsed.torn_tail_bytes) << what;
      if (last.kind == Kind::kKept && !writer.keeps_records_only) {
        ASSERT_EQ(parsed.skipped.size(), 1u) << what << "\n" << text;
        EXPECT_EQ(parsed.skipped[0].text, last.text) << what;
        EXPECT_EQ(parsed.skipped[0].after_records, std::min<std::size_t>(2, parsed.records.size())) << what;
        EXPECT_NE(text.find(last.text + "\n"), std::string::npos) << what;
      } else {
        EXPECT_TRUE(parsed.skipped.empty()) << what << "\n" << text;
      }
      if (last.kind == Kind::kCutShort) {
        EXPECT_EQ(text.find(last.text), std::string::npos) << what;
      }
    }

    // A migration writes every line of the old store again, each read as
    // one JSON value: one that reads (a record or not) comes over with its
    // line feed, and is kept by the next append; with any other it refuses
    // the session whole and writes nothing, wherever the line stands.
    fs::remove_all(sessions_);
    const fs::path legacy = root_ / "legacy";
    fs::remove_all(legacy);
    write(legacy / "sessions" / "s.jsonl", original);
    LegacyStoreMigrationInput input;
    input.legacy_sessions_dir = (legacy / "sessions").string();
    input.legacy_images_dir = (legacy / "images").string();
    input.target_sessions_dir = sessions_.string();
    input.target_images_dir = images_.string();
    std::optional<Json> value;
    if (auto parsed = base::parse(last.text); parsed && base::is_valid_utf8(last.text)) value = std::move(*parsed);
    const auto migrated = migrate_legacy_store(input, options());
    if (!value) {
      EXPECT_FALSE(migrated) << last.name;
      EXPECT_FALSE(fs::exists(sessions_ / "s.jsonl")) << last.name;
      continue;
    }
    ASSERT_TRUE(migrated) << last.name;
    const std::string copied = read(sessions_ / "s.jsonl");
    EXPECT_TRUE(copied.ends_with("\n" + base::dump(*value) + "\n")) << last.name << "\n" << copied;
    ASSERT_TRUE(store().append("s", user("more")));
    EXPECT_TRUE(read(sessions_ / "s.jsonl").starts_with(copied)) << last.name;
  }
}

TEST_F(UnreadableLineTest, TheWarningNamesTheSessionAndTheLine) {
  write(sessions_ / "chat-7.jsonl", good("r0", "m0") + "\n{broken\n");
  ::testing::internal::CaptureStderr();
  auto records = store().load_stored_records("chat-7");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 1u);
  EXPECT_NE(err.find("session=chat-7"), std::string::npos) << err;
  EXPECT_NE(err.find("line=2"), std::string::npos) << err;
}

}  // namespace
}  // namespace vantorel::session::test
