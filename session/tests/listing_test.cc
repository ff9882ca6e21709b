#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include <fmt/format.h>

#include "base/json.h"
#include "session/listing.h"
#include "session/tests/fixture.h"

namespace vantorel::session::test {
namespace {

void set_mtime(const fs::path& path, std::int64_t sec, long nsec) {
  struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string record(const std::string& ts, const std::string& text) {
  return fmt::format(R"({{"ts":"{}","message":{{"role":"user","content":"{}"}}}})", ts, text) + "\n";
}

class ListingTest : public StoreTest {
 protected:
  void session_file(const std::string& id, const std::string& text, std::int64_t mtime, long nsec = 0) {
    write(sessions_ / (id + ".jsonl"), text);
    set_mtime(sessions_ / (id + ".jsonl"), mtime, nsec);
  }
  SessionListPage page(std::optional<std::uint64_t> p, std::optional<std::uint64_t> per) {
    auto r = list_sessions_page(store(), p, per);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : SessionListPage{};
  }
};

TEST_F(ListingTest, PagesOverTheNewestFirst) {
  for (int i = 0; i < 45; ++i) session_file(fmt::format("s{:02}", i), record("t", "x"), 1700000000 + i);
  auto first = page(std::nullopt, std::nullopt);
  EXPECT_EQ(first.items.size(), 20u);
  EXPECT_EQ(first.page, 1u);
  EXPECT_EQ(first.per_page, 20u);
  EXPECT_EQ(first.total, 45u);
  EXPECT_EQ(first.items[0].session_id, "s44");
  auto third = page(3, std::nullopt);
  ASSERT_EQ(third.items.size(), 5u);
  EXPECT_EQ(third.items[4].session_id, "s00");
  EXPECT_EQ(page(0, std::nullopt).page, 1u);
  auto none = page(std::nullopt, 0);
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.total, 45u);
  EXPECT_TRUE(page(10, std::nullopt).items.empty());
  EXPECT_TRUE(page(UINT64_MAX, UINT64_MAX).items.empty());
}

TEST_F(ListingTest, AMissingDirectoryListsNothing) {
  auto empty = page(std::nullopt, std::nullopt);
  EXPECT_EQ(base::dump(Json(empty)), R"({"items":[],"page":1,"per_page":20,"total":0})");
}

TEST_F(ListingTest, Entries) {
  session_file("a", record("2025-01-02T03:04:05.000Z", "x") + "\n   \n" + record("t2", "y"), 1700000003);
  session_file("empty", "", 1700000002, 500000000);
  session_file("broken", "not json\n" + record("t", "x"), 1700000001);
  write(sessions_ / "a.compaction.json", "{}");
  write(sessions_ / "a.jsonl.jsonl", record("t", "x"));
  set_mtime(sessions_ / "a.jsonl.jsonl", 1600000000, 0);
  auto listing = store().scan_session_metas_from_fs();
  ASSERT_TRUE(listing) << listing.error().message;
  ASSERT_EQ(listing->size(), 4u);
  EXPECT_EQ(base::dump(Json((*listing)[0])),
            R"({"created_at":"2025-01-02T03:04:05.000Z","message_count":2,"session_id":"a","updated_at":"2023-11-14T22:13:23+00:00"})");
  EXPECT_EQ((*listing)[1].session_id, "empty");
  EXPECT_EQ((*listing)[1].message_count, 0u);
  EXPECT_EQ((*listing)[1].created_at, "2023-11-14T22:13:22.500+00:00");
  EXPECT_EQ((*listing)[1].created_at, (*listing)[1].updated_at);
  EXPECT_EQ((*listing)[2].message_count, 2u);
  EXPECT_EQ((*listing)[2].created_at, (*listing)[2].updated_at);
  EXPECT_EQ((*listing)[3].session_id, "a");
}

// Records longer than one read of the scan, split anywhere, still count once
// each, and the first one's "ts" is still found.
TEST_F(ListingTest, RecordsLongerThanOneReadAreCountedWhole) {
  std::string big = record("2024-05-06T07:08:09.000Z", std::string(200000, 'q'));
  big.insert(big.size() - 1, "\r");
  session_file("long", big + record("t2", std::string(70000, 'r')) + record("t3", "z").substr(0, 20), 1700000000);
  auto listing = store().scan_session_metas_from_fs();
  ASSERT_TRUE(listing) << listing.error().message;
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ((*listing)[0].message_count, 3u);
  EXPECT_EQ((*listing)[0].created_at, "2024-05-06T07:08:09.000Z");
}

TEST_F(ListingTest, ModificationTimesUseAsManyDigitsAsNeeded) {
  EXPECT_EQ(format_modification_time(1700000000, 0), "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(format_modification_time(1700000000, 7000000), "2023-11-14T22:13:20.007+00:00");
  EXPECT_EQ(format_modification_time(1700000000, 7000), "2023-11-14T22:13:20.000007+00:00");
  EXPECT_EQ(format_modification_time(1700000000, 123456789), "2023-11-14T22:13:20.123456789+00:00");
  session_file("n", "", 1700000000, 123456789);
  EXPECT_EQ((*store().scan_session_metas_from_fs())[0].updated_at, "2023-11-14T22:13:20.123456789+00:00");
}

// An entry that cannot be read as a session file is left out with one
// warning naming it; every readable session is listed all the same.
TEST_F(ListingTest, EntriesThatCannotBeReadAreLeftOutAndNamed) {
  session_file("ok", record("t", "x"), 1700000000);
  session_file("also", record("t", "x"), 1700000001);
  fs::create_symlink(sessions_ / "missing", sessions_ / "dangling.jsonl");
  fs::create_symlink(sessions_ / "loop.jsonl", sessions_ / "loop.jsonl");
  ASSERT_EQ(::mkfifo((sessions_ / "fifo.jsonl").c_str(), 0600), 0);
  fs::create_directories(sessions_ / "dir.jsonl");
  // No id a request can carry leads to a name that is not UTF-8.
  write(sessions_ / "caf\xe9.jsonl", record("t", "x"));
  const std::vector<std::string> stray = {"dangling.jsonl", "loop.jsonl", "fifo.jsonl", "dir.jsonl"};

  ::testing::internal::CaptureStderr();
  auto listed = list_sessions_page(store(), std::nullopt, std::nullopt);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->total, 2u);
  ASSERT_EQ(listed->items.size(), 2u) << base::dump(Json(listed->items)) << err;
  EXPECT_EQ(listed->items[0].session_id, "also");
  EXPECT_EQ(listed->items[1].session_id, "ok");
  const std::string warning = "leaving out of the listing an entry that cannot be read";
  std::size_t warnings = 0;
  for (std::size_t at = err.find(warning); at != std::string::npos; at = err.find(warning, at + 1)) ++warnings;
  EXPECT_EQ(warnings, stray.size() + 1) << err;
  for (const auto& name : stray)
    EXPECT_NE(err.find((sessions_ / name).string()), std::string::npos) << name << "\n" << err;
  EXPECT_NE(err.find(base::lossy_utf8((sessions_ / "caf\xe9.jsonl").string())), std::string::npos) << err;
  EXPECT_NE(err.find("its name is not UTF-8"), std::string::npos) << err;

  // A session written through the store is updated in the cached listing;
  // one whose file is gone leaves it.
  ASSERT_TRUE(store().append("also", user("more")));
  fs::remove(sessions_ / "ok.jsonl");
  note_session_written(options().registry->cache(), sessions_, sessions_ / "ok.jsonl");
  auto after = store().list();
  ASSERT_TRUE(after);
  ASSERT_EQ((*after)->size(), 1u);
  EXPECT_EQ((**after)[0].session_id, "also");
  EXPECT_EQ((**after)[0].message_count, 2u);
}

// A line that is not UTF-8 (an editor that wrote Latin-1) is one of the
// lines a load skips and keeps: the session is listed, counted as a load
// reads it, and loads, exists and gives its prompts like any other.
TEST_F(ListingTest, ALineThatIsNotUtf8CountsLikeAnyBrokenLine) {
  const std::string latin = "{\"ts\":\"t\",\"message\":{\"role\":\"user\",\"content\":\"caf\xe9\"}}\n";
  session_file("latin", record("2025-01-02T03:04:05.000Z", "first") + latin + record("t", "last"), 1700000000);
  session_file("first-bad", latin + record("t", "x"), 1700000001);

  ::testing::internal::CaptureStderr();
  auto listed = store().list();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(err.find("leaving out of the listing"), std::string::npos) << err;
  ASSERT_EQ((*listed)->size(), 2u);
  const SessionMeta& bad_first = (**listed)[0];
  EXPECT_EQ(bad_first.session_id, "first-bad");
  EXPECT_EQ(bad_first.message_count, 2u);
  EXPECT_EQ(bad_first.created_at, bad_first.updated_at);
  const SessionMeta& meta = (**listed)[1];
  EXPECT_EQ(meta.session_id, "latin");
  EXPECT_EQ(meta.message_count, 3u);
  EXPECT_EQ(meta.created_at, "2025-01-02T03:04:05.000Z");

  EXPECT_TRUE(store().exists("latin"));
  auto shown = store().load("latin");
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, (std::vector<ai::types::Message>{user("first"), user("last")}));
  // An append through the store updates the cached entry the same way.
  ASSERT_TRUE(store().append("latin", user("more")));
  auto after = store().list();
  ASSERT_TRUE(after);
  auto it =
      std::find_if((*after)->begin(), (*after)->end(), [](const SessionMeta& m) { return m.session_id == "latin"; });
  ASSERT_NE(it, (*after)->end());
  EXPECT_EQ(it->message_count, 4u);
}

TEST_F(ListingTest, TheCacheIsReusedFor29WholeSecondsAndDroppedByWrites) {
  ASSERT_TRUE(store().append_all("s", {user("a"), user("b"), user("c")}));
  auto before = listing_scan_count();
  EXPECT_EQ((**store().list())[0].message_count, 3u);
  clock_.advance(std::chrono::milliseconds(29999));
  EXPECT_EQ((**store().list())[0].message_count, 3u);
  EXPECT_EQ(listing_scan_count() - before, 1u);
  // A change behind the store's back shows once the entry is too old.
  write(sessions_ / "other.jsonl", record("t", "x"));
  EXPECT_EQ((*store().list())->size(), 1u);
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ((*store().list())->size(), 2u);
  EXPECT_EQ(listing_scan_count() - before, 2u);

  ASSERT_TRUE(store().edit_message("s", 0, user("A")));
  EXPECT_EQ(page(std::nullopt, std::nullopt).total, 2u);
  auto s = **store().list();
  auto it = std::find_if(s.begin(), s.end(), [](const SessionMeta& m) { return m.session_id == "s"; });
  ASSERT_NE(it, s.end());
  EXPECT_EQ(it->message_count, 1u);
}

TEST_F(ListingTest, HiddenSessionsLeaveCachedListingsAtOnce) {
  ASSERT_TRUE(store().append("keep", user("a")));
  ASSERT_TRUE(store().append("gone", user("a")));
  EXPECT_EQ(page(std::nullopt, std::nullopt).total, 2u);
  auto t = SessionDeleteTombstone{};
  t.tombstone_id = "t1";
  t.session_ids = {"gone"};
  t.state = SessionDeleteState::kCleanupFailed;  // keeps its files, stays hidden
  ASSERT_TRUE(controller().write_tombstone(t));
  auto visible = page(std::nullopt, std::nullopt);
  EXPECT_EQ(visible.total, 1u);
  ASSERT_EQ(visible.items.size(), 1u);
  EXPECT_EQ(visible.items[0].session_id, "keep");
  EXPECT_EQ((*store().list())->size(), 2u);  // the cached list itself is whole
}

TEST_F(ListingTest, ConcurrentListingsShareOneScan) {
  for (int i = 0; i < 30; ++i) session_file(fmt::format("s{}", i), record("t", "x"), 1700000000 + i);
  auto before = listing_scan_count();
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([this] {
      auto r = store().list();
      ASSERT_TRUE(r);
      EXPECT_EQ((*r)->size(), 30u);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(listing_scan_count() - before, 1u);
}

// A write through the store updates its own session's entry of the cached
// listing: the next listing runs no scan and opens none of the other files,
// and gives what a fresh scan gives. Appends, a new session, a message
// deleted and a session's file removed by its deletion all do.
TEST_F(ListingTest, AWriteUpdatesItsSessionsEntryWithoutAScan) {
  constexpr int kSessions = 40;
  for (int i = 0; i < kSessions; ++i) session_file(fmt::format("s{:02}", i), record("t", "x"), 1700000000 + i);
  ASSERT_TRUE(store().list());
  auto expect_fresh_without_scan = [&](const std::function<void()>& write, std::size_t size) {
    const auto scans = listing_scan_count();
    const int reads = fs_.reads();
    write();
    auto listing = store().list();
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_EQ(listing_scan_count(), scans);
    EXPECT_LT(fs_.reads() - reads, kSessions / 4);
    EXPECT_EQ((*listing)->size(), size);
    EXPECT_EQ(**listing, *store().scan_session_metas_from_fs());
  };
  expect_fresh_without_scan([&] { ASSERT_TRUE(store().append("s05", user("more"))); }, kSessions);
  EXPECT_EQ((**store().list())[0].session_id, "s05");
  EXPECT_EQ((**store().list())[0].message_count, 2u);
  expect_fresh_without_scan(
      [&] {
        ASSERT_TRUE(store().append_all("new", {user("a"), user("b"), user("c")}));
      },
      kSessions + 1);
  expect_fresh_without_scan([&] { ASSERT_TRUE(store().delete_message("new", 1)); }, kSessions + 1);
  EXPECT_EQ((**store().list())[0].message_count, 1u);
  expect_fresh_without_scan(
      [&] {
        SessionDeleteTombstone gone;
        gone.tombstone_id = "t1";
        gone.session_ids = {"s07"};
        ASSERT_TRUE(controller().cleanup_primary(gone));
      },
      kSessions);
  EXPECT_FALSE(fs::exists(sessions_ / "s07.jsonl"));
}

// A listing still held by a reader (a page being answered) is never changed
// under it by a later write; the next listing has the write.
TEST_F(ListingTest, AHeldListingStaysAsItWasWhenASessionIsWritten) {
  for (int i = 0; i < 5; ++i) session_file(fmt::format("s{}", i), record("t", "x"), 1700000000 + i);
  auto held = store().list();
  ASSERT_TRUE(held);
  const std::vector<SessionMeta> before = **held;
  // Two writes can fall in one tick of the file system's clock: the times
  // are set so that the order is certain.
  ASSERT_TRUE(store().append("s0", user("more")));
  set_mtime(sessions_ / "s0.jsonl", 1800000000, 0);
  auto after = store().list();
  ASSERT_TRUE(after);
  EXPECT_EQ(**held, before);
  EXPECT_EQ((**after)[0].session_id, "s0");
  EXPECT_EQ((**after)[0].message_count, 2u);
  // Once nobody holds it, the next write updates the cached list itself.
  held = {};
  const SessionMeta* const first = (*after)->data();
  after = {};
  ASSERT_TRUE(store().append("s1", user("more")));
  set_mtime(sessions_ / "s1.jsonl", 1800000001, 0);
  auto again = store().list();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->data(), first);
  EXPECT_EQ((**again)[0].session_id, "s1");
  EXPECT_EQ(**again, *store().scan_session_metas_from_fs());
}

// Sessions whose ids share one listed id ("a.jsonl" and "a.jsonl.jsonl" both
// list as "a") cannot be updated one by one: a write drops the listing and
// the next one scans again.
TEST_F(ListingTest, SharedListedIdsMakeWritesDropTheListing) {
  session_file("a", record("t", "x"), 1700000000);
  session_file("a.jsonl", record("t", "x"), 1700000001);
  ASSERT_EQ((*store().list())->size(), 2u);
  const auto scans = listing_scan_count();
  ASSERT_TRUE(store().append("a", user("more")));
  auto listing = store().list();
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing_scan_count(), scans + 1);
  EXPECT_EQ(**listing, *store().scan_session_metas_from_fs());
}

// A cold listing of many files read on several threads gives the order and
// entries of one read after the other.
TEST_F(ListingTest, ManyFilesListAsOneReaderWouldList) {
  for (int i = 0; i < 500; ++i) {
    session_file(fmt::format("m{:03}", i), record(fmt::format("ts{}", i), "x") + record("t", "y"), 1700000000 + i % 7,
                 i);
  }
  auto listing = store().scan_session_metas_from_fs();
  ASSERT_TRUE(listing) << listing.error().message;
  ASSERT_EQ(listing->size(), 500u);
  for (std::size_t i = 1; i < listing->size(); ++i) {
    EXPECT_GE((*listing)[i - 1].updated_at, (*listing)[i].updated_at);
  }
  for (const auto& meta : *listing) {
    EXPECT_EQ(meta.message_count, 2u);
    EXPECT_EQ(meta.created_at, "ts" + std::to_string(std::stoi(meta.session_id.substr(1))));
  }
}

// The first record's "ts" is read without building its tree, and is taken
// exactly where a strict parse of the line and a string "ts" member of the
// top object would give it; elsewhere the entry keeps its modification time.
TEST_F(ListingTest, TheFirstRecordsTsIsTakenWhereAStrictParseGivesIt) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const std::vector<std::string> lines = {
      R"({"ts":"2025-01-01T00:00:00Z","message":{"role":"user"}})",
      R"({"message":{"ts":"inner","content":[{"ts":1}]},"ts":"last"})",
      R"({"ts":"a\"b\u00e9"})",
      R"({"ts":"one","ts":"two"})",
      R"({"ts":"x","message":{"a":1,"a":2}})",
      R"({"message":{"a":1},"other":{"a":1},"ts":"keys may repeat across objects"})",
      R"({"ts":5})",
      R"({"ts":null})",
      R"({"ts":["x"]})",
      R"({"ts":{"ts":"x"}})",
      R"({"id":"no ts"})",
      R"(["ts","x"])",
      R"("ts")",
      R"({"ts":"x"} trailing)",
      R"({"ts":"x",})",
      R"({"ts":"x","deep":)" + deep + "}",
      R"({"ts":"x","deep":)" + std::string(400, '[') + std::string(400, ']') + "}",
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    session_file(fmt::format("f{:02}", i), lines[i] + "\n", 1700000000 + static_cast<std::int64_t>(i));
  }
  auto listing = store().scan_session_metas_from_fs();
  ASSERT_TRUE(listing) << listing.error().message;
  ASSERT_EQ(listing->size(), lines.size());
  for (const auto& meta : *listing) {
    const std::string& line = lines[std::stoul(meta.session_id.substr(1))];
    std::string expected = meta.updated_at;
    if (auto json = base::parse_strict(line);
        json && json->is_object() && json->contains("ts") && (*json)["ts"].is_string()) {
      expected = (*json)["ts"].get<std::string>();
    }
    EXPECT_EQ(meta.created_at, expected) << line.substr(0, 80);
  }
}

}  // namespace
}  // namespace vantorel::session::test
