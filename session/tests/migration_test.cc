/*
 * Tests the move of sessions, images and delete tombstones from a legacy store into the current
 * one, by laying out both directory trees on disk and running migrate_legacy_store over them. The
 * fixture fills one input with four directory paths; a test adds legacy files, and where it wants
 * a clash target files too, before it runs the migration. It then compares the returned id maps
 * and counters with what is on disk. The maps of one run can be put back into the same input,
 * which is how a repeated run is shown to copy nothing twice.
 */
#include "base/json.h"
#include "session/migration.h"
#include "session/tests/fixture.h"

namespace vantorel::session::test {
namespace {

class MigrationTest : public StoreTest {
 protected:
  void SetUp() override {
    // The base goes first because the paths below are built from root_, sessions_ and images_,
    // which come from StoreTest. Only path strings are set here; no legacy directory is created.
    StoreTest::SetUp();
    legacy_ = root_ / "legacy";
    input_.legacy_sessions_dir = (legacy_ / "sessions").string();
    input_.legacy_images_dir = (legacy_ / "images").string();
    input_.target_sessions_dir = sessions_.string();
    input_.target_images_dir = images_.string();
  }
  // A failure is recorded with its message and an empty result is returned, so the caller's later
  // checks still run instead of reading a value that is not there. Tests that expect an error call
  // migrate_legacy_store themselves.
  LegacyStoreMigrationResult run() {
    auto r = migrate_legacy_store(input_, options());
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : LegacyStoreMigrationResult{};
  }
  // Session s1 names its two images in different places: a.png in a transcript message, b.png only
  // in the displayText of the sidecar. The second record names a session `other` that has no
  // files, so a test can tell references to s1 from foreign ones.
  void legacy_s1() {
    write(legacy_ / "sessions" / "s1.jsonl",
          "{\"ts\":\"t\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"image\",\"source\":{\"type\":\"file_ref\","
          "\"media_type\":\"image/png\",\"ref\":\"vantorel-image://s1/a.png\"}}]}}\n\n"
          "{\"ts\":\"t2\",\"message\":{\"role\":\"user\",\"content\":\"vantorel-image://other/x.png\"}}\n");
    write(legacy_ / "sessions" / "s1.meta.json", R"({"messages":{"r":{"displayText":"vantorel-image://s1/b.png"}}})");
    write(legacy_ / "images" / "s1" / "a.png", "A");
    write(legacy_ / "images" / "s1" / "b.png", "B");
  }
  fs::path legacy_;
  LegacyStoreMigrationInput input_;
};

TEST_F(MigrationTest, ConflictIds) {
  // The ids are pinned as literals because they must depend on the given id alone: a map kept from
  // one run has to name the same target in the next. The hash follows a session id but precedes a
  // tombstone id.
  EXPECT_EQ(build_conflict_session_id("abc"), "abc__legacy_2e2b954d");
  EXPECT_EQ(build_conflict_session_id("s1"), "s1__legacy_54f95b7f");
  EXPECT_EQ(build_conflict_tombstone_id("abc"), "legacy-bb45ae80-abc");
}

TEST_F(MigrationTest, ReadingTheInput) {
  auto missing = base::record::read<LegacyStoreMigrationInput>(
      Json::parse(R"({"legacy_sessions_dir":"a","target_sessions_dir":"b","target_images_dir":"c"})"));
  EXPECT_EQ(missing.error().message, "missing field `legacy_images_dir`");
  auto wrong = base::record::read<LegacyStoreMigrationInput>(Json(5));
  EXPECT_NE(wrong.error().message.find("struct LegacyStoreMigrationInput"), std::string::npos);
  // Two spaces count as missing. The check comes before any directory is made, so images_ must
  // still not exist after the failure.
  input_.target_sessions_dir = "  ";
  auto blank = migrate_legacy_store(input_, options());
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "Invalid input: missing target_sessions_dir");
  EXPECT_FALSE(fs::exists(images_));
}

TEST_F(MigrationTest, AnEmptyLegacyStore) {
  auto r = run();
  EXPECT_TRUE(r.completed);
  // The whole result is compared as text: an unset id is written as null and an empty map as {},
  // neither is left out.
  EXPECT_EQ(base::dump(Json(r)),
            R"({"account_scope_id":null,"completed":true,"migration_id":null,"session_id_map":{},"stats":{"conflicts":0,"migrated_images":0,"migrated_sessions":0,"migrated_tombstones":0,"skipped_sessions":0},"tombstone_id_map":{}})");
  EXPECT_TRUE(fs::is_directory(sessions_));
  EXPECT_TRUE(fs::is_directory(images_));
}

TEST_F(MigrationTest, CopiesASessionWithItsImages) {
  legacy_s1();
  auto r = run();
  EXPECT_EQ(r.session_id_map, (std::map<std::string, std::string>{{"s1", "s1"}}));
  EXPECT_EQ(base::dump(Json(r.stats)),
            R"({"conflicts":0,"migrated_images":2,"migrated_sessions":1,"migrated_tombstones":0,"skipped_sessions":0})");
  std::string copied = read(sessions_ / "s1.jsonl");
  EXPECT_NE(copied.find("vantorel-image://s1/a.png"), std::string::npos);
  // The source has three newlines, two that end records and one blank line; the copy has two, so
  // the blank line is not carried over.
  EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 2);
  EXPECT_EQ(read(images_ / "s1" / "a.png"), "A");
  auto loaded = store().load("s1");
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->size(), 2u);
}

// A legacy entry whose name is not UTF-8 has no id that leads back to it:
// it is named in a warning and left where it is, neither copied nor counted.
TEST_F(MigrationTest, ANameThatIsNotUtf8IsLeftWhereItIsAndNamed) {
  legacy_s1();
  write(legacy_ / "sessions" / "caf\xe9.jsonl", "{\"ts\":\"t\",\"message\":{\"role\":\"user\",\"content\":\"x\"}}\n");
  write(legacy_ / "images" / "caf\xe9" / "a.png", "C");
  ::testing::internal::CaptureStderr();
  auto r = run();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.session_id_map, (std::map<std::string, std::string>{{"s1", "s1"}}));
  EXPECT_EQ(
      base::dump(Json(r.stats)),
      R"({"conflicts":0,"migrated_images":2,"migrated_sessions":1,"migrated_tombstones":0,"skipped_sessions":0})");
  EXPECT_EQ(names(sessions_), (std::vector<std::string>{"s1.jsonl", "s1.meta.json"}));
  EXPECT_EQ(names(images_), (std::vector<std::string>{"s1"}));
  for (const char* where : {"sessions", "images"}) {
    // The warning shows the path in its lossy form, so the raw bytes would not be found in it. The
    // searched text stops after the entry's stem and therefore matches both the .jsonl file and
    // the image directory.
    const std::string path = base::lossy_utf8((legacy_ / where / "caf\xe9").string());
    EXPECT_NE(err.find(path), std::string::npos) << where << "\n" << err;
  }
  EXPECT_NE(err.find("not migrating an entry whose name is not UTF-8"), std::string::npos) << err;
}

TEST_F(MigrationTest, ConflictsAndReRuns) {
  legacy_s1();
  // There is no s1.jsonl in the target, yet a lone compaction file already makes the id taken.
  // Reusing it would pair the copied transcript with a compaction that is not its own.
  write(sessions_ / "s1.compaction.json", "{}");
  write(legacy_ / "images" / "onlyimages" / "x.png", "X");
  auto first = run();
  const std::string conflict = "s1__legacy_54f95b7f";
  EXPECT_EQ(first.session_id_map["s1"], conflict);
  EXPECT_EQ(first.stats.conflicts, 1u);
  EXPECT_EQ(first.stats.migrated_sessions, 1u);
  EXPECT_EQ(first.stats.skipped_sessions, 1u);  // "onlyimages"
  // a.png, b.png and x.png: images without a transcript are copied although their session counts
  // as skipped.
  EXPECT_EQ(first.stats.migrated_images, 3u);
  std::string copied = read(sessions_ / (conflict + ".jsonl"));
  EXPECT_NE(copied.find("vantorel-image://" + conflict + "/a.png"), std::string::npos);
  // Only references to the renamed session follow it to the new id.
  EXPECT_NE(copied.find("vantorel-image://other/x.png"), std::string::npos);
  EXPECT_NE(read(sessions_ / (conflict + ".meta.json")).find("vantorel-image://" + conflict + "/b.png"),
            std::string::npos);
  EXPECT_EQ(read(images_ / conflict / "b.png"), "B");

  // With both maps handed back, s1 and onlyimages are recognised as done, which gives the two
  // skipped sessions below.
  input_.session_id_map = first.session_id_map;
  input_.tombstone_id_map = first.tombstone_id_map;
  auto second = run();
  EXPECT_EQ(second.stats.skipped_sessions, 2u);
  EXPECT_EQ(second.stats.migrated_sessions, 0u);
  EXPECT_EQ(second.stats.migrated_images, 0u);
  EXPECT_EQ(second.stats.migrated_tombstones, 0u);
}

TEST_F(MigrationTest, Tombstones) {
  SessionDeleteTombstone same;
  same.tombstone_id = "same";
  same.session_ids = {"x"};
  SessionDeleteTombstone differs = same;
  differs.tombstone_id = "diff";
  write(legacy_ / "sessions" / ".delete-tombstones" / "same.json", tombstone_file_text(same));
  write(legacy_ / "sessions" / ".delete-tombstones" / "diff.json", tombstone_file_text(differs));
  // Parsing and dumping again may change layout and key order, so the two files have to be
  // compared by value and not by bytes.
  write(sessions_ / ".delete-tombstones" / "same.json", base::dump(Json::parse(tombstone_file_text(same))));
  // Changed after the legacy copy was written, so the two diff.json files disagree in this field
  // alone.
  differs.retry_count = 2;
  write(sessions_ / ".delete-tombstones" / "diff.json", tombstone_file_text(differs));
  auto r = run();
  EXPECT_EQ(r.tombstone_id_map["same"], "same");
  EXPECT_EQ(r.tombstone_id_map["diff"], build_conflict_tombstone_id("diff"));
  // Only `diff` is written, under its new id. `same` is already there and counts neither as
  // migrated nor as a conflict.
  EXPECT_EQ(r.stats.migrated_tombstones, 1u);
  EXPECT_EQ(r.stats.conflicts, 1u);
  EXPECT_TRUE(fs::exists(sessions_ / ".delete-tombstones" / (build_conflict_tombstone_id("diff") + ".json")));
  EXPECT_EQ(r.session_id_map["x"], "x");  // collected from the tombstones
}

TEST_F(MigrationTest, NothingIsWrittenThroughOrOutside) {
  // The stem of this name is empty, so it would give a session with the id "".
  write(legacy_ / "sessions" / ".jsonl", "{\"ts\":\"t\",\"message\":1}\n");
  write(legacy_ / "images" / "loose.png", "L");
  legacy_s1();
  fs::create_directories(sessions_);
  // The link's target does not exist, so a test that follows links would call the name free and a
  // write would create outside.jsonl. The link itself has to count as taken, which sends s1 to its
  // conflict id.
  fs::create_symlink(root_ / "outside.jsonl", sessions_ / "s1.jsonl");
  auto r = run();
  EXPECT_FALSE(r.session_id_map.contains(""));
  EXPECT_FALSE(fs::exists(root_ / "outside.jsonl"));
  EXPECT_TRUE(fs::is_symlink(sessions_ / "s1.jsonl"));
  EXPECT_FALSE(fs::exists(images_ / "loose.png"));
  EXPECT_EQ(r.session_id_map["s1"], "s1__legacy_54f95b7f");

  // A mapped id becomes part of a file name; this one would climb out of the tombstone directory,
  // so the input is refused.
  input_.tombstone_id_map = {{"t", "../x"}};
  auto bad = migrate_legacy_store(input_, options());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("Invalid input: ")) << bad.error().message;
}

}  // namespace
}  // namespace vantorel::session::test
