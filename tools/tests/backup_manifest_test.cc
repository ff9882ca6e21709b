#include <gtest/gtest.h>

#include "testing/faulty_fs.h"
#include "testing/manual_clock.h"
#include "tools/backup/manifest.h"
#include "tools/tests/backup_test_util.h"

namespace vantorel::tools::backup {
namespace {

namespace fs = std::filesystem;

using manifest::Change;
using manifest::ChangeOp;
using manifest::Manifest;

TEST(BackupManifest, WrittenIndentedInDeclaredOrder) {
  Manifest m{"7", "1767225600",
             {{ChangeOp::Modify, "/ws/a.rs", "originals/1adcf929784574eb.bak"}, {ChangeOp::Create, "/ws/c.py", {}}}};
  EXPECT_EQ(manifest::to_text(m),
            "{\n"
            "  \"turn_id\": \"7\",\n"
            "  \"started_at\": \"1767225600\",\n"
            "  \"changes\": [\n"
            "    {\n"
            "      \"op\": \"modify\",\n"
            "      \"path\": \"/ws/a.rs\",\n"
            "      \"backup\": \"originals/1adcf929784574eb.bak\"\n"
            "    },\n"
            "    {\n"
            "      \"op\": \"create\",\n"
            "      \"path\": \"/ws/c.py\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(manifest::to_text(Manifest{"x", "0", {}}),
            "{\n  \"turn_id\": \"x\",\n  \"started_at\": \"0\",\n  \"changes\": []\n}");
  auto back = manifest::parse(manifest::to_text(m));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
}

TEST(BackupManifest, ReadsLenientlyAndRefusesUnknownOps) {
  auto extra = manifest::parse(
      R"({"turn_id":"1","started_at":"5","extra":1,"changes":[{"op":"modify","path":"/a","backup":null,"x":2},)"
      R"({"op":"create","path":"/b"}]})");
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(extra->changes.size(), 2u);
  EXPECT_EQ(extra->changes[0].backup, std::nullopt);

  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"turn_id":"1","started_at":"5","changes":[{"op":"delete","path":"/a"}]})",
            "unknown variant `delete`, expected `modify` or `create`"},
           {R"({"turn_id":"1","started_at":"5","changes":[{"op":"create"}]})", "missing field `path`"},
           {R"({"turn_id":"1","changes":[]})", "missing field `started_at`"},
           {R"({"turn_id":"1","started_at":5,"changes":[]})", "invalid type: integer `5`, expected a string"}}) {
    auto parsed = manifest::parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
  EXPECT_FALSE(manifest::parse("{\"turn_id\":"));
}

class BackupManifestFile : public test::BackupTest {};

TEST_F(BackupManifestFile, AppendsStartTheManifestAtTheClockAndReportBadFiles) {
  testing::ManualClock clock;
  auto manager = open_session({.clock = &clock});
  fs::path turn = manager->session_dir() / "turn-a";
  ASSERT_TRUE(manager->append_to_manifest(turn, "a", {ChangeOp::Create, "/x", {}}));
  clock.advance(std::chrono::hours(1));
  ASSERT_TRUE(manager->append_to_manifest(turn, "a", {ChangeOp::Create, "/y", {}}));
  auto m = manager->read_manifest(turn);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->started_at, "1767225600");  // the first record's time, 2026-01-01
  ASSERT_EQ(m->changes.size(), 2u);
  EXPECT_EQ(m->changes[1].path, "/y");
  EXPECT_EQ(fs::status(turn / "manifest.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  test::write_file(turn / "manifest.json", R"({"turn_id":"a","started_at":"1","changes":[{"op":"delete","path":"/x"}]})");
  auto bad = manager->read_manifest(turn);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, BackupError::Kind::kInvalidData);
  EXPECT_EQ(bad.error().message, "invalid manifest: unknown variant `delete`, expected `modify` or `create`");
  auto append = manager->append_to_manifest(turn, "a", {ChangeOp::Create, "/z", {}});
  ASSERT_FALSE(append);
  EXPECT_TRUE(append.error().message.starts_with("invalid manifest: ")) << append.error().message;
  EXPECT_FALSE(manager->read_manifest(manager->session_dir() / "turn-none"));
}

TEST_F(BackupManifestFile, AFailedWriteLeavesTheOldManifestWhole) {
  testing::FaultyFileSystem faulty;
  auto manager = open_session({.fs = &faulty});
  ASSERT_TRUE(manager->begin_turn("1"));
  test::write_file(ws_ / "a.txt", "one");
  test::write_file(ws_ / "b.txt", "two");
  ASSERT_TRUE(manager->save_before_write(ws_ / "a.txt"));

  // A run that changes b.txt; its manifest write fails at the rename.
  auto snapshot = manager->snapshot_workspace(ws_);
  ASSERT_TRUE(snapshot);
  test::write_file(ws_ / "b.txt", "two, longer");
  faulty.fail_nth_rename(1);
  auto committed = manager->commit_snapshot(std::move(*snapshot), ws_);
  ASSERT_FALSE(committed);

  fs::path turn = manager->session_dir() / "turn-1";
  auto m = manager->read_manifest(turn);
  ASSERT_TRUE(m) << m.error().message;
  ASSERT_EQ(m->changes.size(), 1u);
  EXPECT_EQ(m->changes[0].path, (ws_ / "a.txt").string());
  // Nothing was recorded, so the staged copy of b.txt stays for a later run.
  EXPECT_EQ(test::read_file(turn / "originals" / copy_name(ws_ / "b.txt")), "two");
  // No temporary file is left beside the manifest.
  for (const auto& entry : fs::directory_iterator(turn)) {
    EXPECT_TRUE(entry.path().filename() == "manifest.json" || entry.path().filename() == "originals") << entry.path();
  }
}

}  // namespace
}  // namespace vantorel::tools::backup
