#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "session/listing.h"
#include "session/records.h"
#include "session/registry.h"
#include "session/tests/fixture.h"
#include "session/writer_lock.h"

namespace vantorel::session::test {
namespace {

using Kind = AdvanceOutcome::Kind;

class DeletionTest : public StoreTest {
 protected:
  // A session with all four kinds of files.
  void make_session(const std::string& id) {
    ASSERT_TRUE(store().append(id, user("hello " + id)));
    ASSERT_TRUE(store().save_compaction(id, {"sum", 1, {}}));
    write(store().meta_path(id), "{}");
    ASSERT_TRUE(store().image_store().save(id, "image/png", "aGVsbG8="));
  }
  bool has_any_file(const std::string& id) {
    std::string stem = sanitize_session_id(id);
    return fs::exists(sessions_ / (stem + ".jsonl")) || fs::exists(sessions_ / (stem + ".compaction.json")) ||
           fs::exists(sessions_ / (stem + ".meta.json")) || fs::exists(images_ / stem);
  }
  SessionDeleteTombstone tombstone(std::string id, std::vector<std::string> sessions) {
    SessionDeleteTombstone t;
    t.tombstone_id = std::move(id);
    t.session_ids = std::move(sessions);
    t.requested_at = controller().now_ms();
    return t;
  }
  // The tombstone directory's entries but the rewrite lock file, which stays.
  static std::vector<std::string> tombstone_names(const SessionDeleteController& c) {
    auto all = names(c.tombstones_dir());
    std::erase(all, ".rewrite.lock");
    return all;
  }
  // Lets the processing tasks run to their end on the manual clock.
  void drain() {
    for (int i = 0; i < 100 && !default_registry().wait_idle(std::chrono::milliseconds(20)); ++i) {
      clock_.advance(std::chrono::seconds(5));
    }
  }
  void TearDown() override {
    drain();
    StoreTest::TearDown();
  }
};

TEST_F(DeletionTest, TombstoneFileFormat) {
  auto t = tombstone("t1", {"a", "b"});
  t.requested_at = 1700000000123;
  EXPECT_EQ(
      tombstone_file_text(t),
      "{\n  \"schema_version\": 1,\n  \"tombstone_id\": \"t1\",\n  \"session_ids\": [\n    \"a\",\n    \"b\"\n  ],\n"
      "  \"state\": \"pending\",\n  \"requested_at\": 1700000000123,\n  \"retry_count\": 0,\n"
      "  \"abandon_scratch\": false\n}");
  t.session_ids.clear();
  t.channel_patch = ChannelPatchSummary{};
  t.state = SessionDeleteState::kCleanupFailed;
  t.last_error = "IO error: x";
  t.purged_at = 5;
  std::string text = tombstone_file_text(t);
  EXPECT_NE(text.find("\"session_ids\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"channel_patch\": {},\n  \"purged_at\": 5\n}"), std::string::npos) << text;
  auto back = parse_tombstone(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->channel_patch, ChannelPatchSummary{});
  EXPECT_EQ(back->state, SessionDeleteState::kCleanupFailed);

  Json status = t.to_status();
  EXPECT_EQ(
      base::dump(status),
      R"({"channel_patch":{},"last_error":"IO error: x","purged_at":5,"requested_at":1700000000123,"retry_count":0,"session_ids":[],"state":"cleanup_failed","tombstone_id":"t1"})");
}

TEST_F(DeletionTest, TombstoneReadingRules) {
  const std::string base =
      R"("schema_version":7,"tombstone_id":"t","session_ids":["a"],"state":"pending","requested_at":1,"retry_count":0)";
  auto ok = parse_tombstone("{" + base + R"(,"unknown":1,"linked_session_id":null,"next_retry_at":null})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->abandon_scratch);
  EXPECT_FALSE(ok->linked_session_id);
  EXPECT_EQ(ok->schema_version, 7u);
  struct Bad {
    std::string text, error;
  } bad[] = {
      {R"({"schema_version":1,"tombstone_id":"t","session_ids":[],"state":"pending","requested_at":1})",
       "missing field `retry_count`"},
      {"{" + base + R"(,"state":"deleted"})", "duplicate key `state`"},
      {R"({"schema_version":1,"tombstone_id":"t","session_ids":[],"state":"deleted","requested_at":1,"retry_count":0})",
       "unknown variant `deleted`"},
      {"{" + base + R"(,"abandon_scratch":null})", "invalid type: unit value, expected a boolean"},
      {R"({"schema_version":1,"tombstone_id":"t","session_ids":[],"state":"pending","requested_at":1,"retry_count":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& b : bad) {
    auto r = parse_tombstone(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_TRUE(r.error().starts_with(b.error)) << r.error();
  }
}

TEST_F(DeletionTest, NormalisingIdsAndHelpers) {
  EXPECT_EQ(normalize_session_ids({" a", "b ", "a", "", "  ", "b"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sanitize_scratch_session_id("chat 1/a_b.c"), "chat-1-a_b.c");
  EXPECT_EQ(sanitize_session_id("chat 1/a_b.c"), "chat_1_a_b_c");
  struct Delay {
    std::uint32_t n;
    std::uint64_t ms;
  } delays[] = {{0, 5000}, {1, 5000}, {2, 10000}, {3, 20000}, {4, 40000}, {5, 60000}, {40, 60000}};
  for (const auto& d : delays) EXPECT_EQ(next_retry_delay_ms(d.n), d.ms) << d.n;
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) EXPECT_FALSE(is_safe_file_component(bad)) << bad;
  EXPECT_FALSE(is_safe_file_component(std::string("a\0b", 3)));
  EXPECT_TRUE(is_safe_file_component("..x"));
  clock_.set_system_now(std::chrono::system_clock::time_point{} - std::chrono::seconds(5));
  EXPECT_EQ(controller().now_ms(), 0u);
}

TEST_F(DeletionTest, ReadTombstonesSkipsWhatIsNotATombstoneFile) {
  auto c = controller();
  ASSERT_TRUE(c.write_tombstone(tombstone("t1", {"a"})));
  write(c.tombstones_dir() / "notes.txt", "hello");
  fs::create_directories(c.tombstones_dir() / "x.json");
  write(c.tombstones_dir() / ("X.tmp.123." + base::uuid_v4()), "{");
  write(c.tombstones_dir() / "Y.JSON", "{");
  write(c.tombstones_dir() / ".json", "{");
  auto all = c.read_tombstones();
  ASSERT_TRUE(all) << all.error().message;
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].tombstone_id, "t1");

  write(c.tombstones_dir() / "Y.json", "{not json");
  auto broken = store().append("other", user("x"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("Delete error: Serialize error: ")) << broken.error().message;
  EXPECT_FALSE(store().exists("a"));
  EXPECT_FALSE(store().list_delete_states(std::nullopt));
  fs::remove(c.tombstones_dir() / "Y.json");
  EXPECT_TRUE(store().append("other", user("x")));
}

TEST_F(DeletionTest, OneAdvancePurgesEverythingThenTheTombstoneIsCollected) {
  make_session("a");
  make_session("keep");
  auto c = controller();
  ASSERT_TRUE(c.write_tombstone(tombstone("t1", {"a"})));
  auto r = c.advance_tombstone_by_id("t1");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->kind, Kind::kFinished);
  EXPECT_FALSE(has_any_file("a"));
  EXPECT_TRUE(has_any_file("keep"));
  auto t = *c.load_tombstone("t1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->state, SessionDeleteState::kPurged);
  EXPECT_EQ(t->purged_at, c.now_ms());

  clock_.advance(std::chrono::seconds(59));
  EXPECT_EQ(c.advance_tombstone_by_id("t1")->kind, Kind::kIdle);
  EXPECT_FALSE(store().exists("a"));
  clock_.advance(std::chrono::seconds(1));
  EXPECT_EQ(c.advance_tombstone_by_id("t1")->kind, Kind::kFinished);
  EXPECT_FALSE(fs::exists(c.tombstone_path("t1")));
  EXPECT_EQ(c.advance_tombstone_by_id("t1")->kind, Kind::kMissing);
}

// The real file system, running a hook (once) before the next lock of a
// session file is taken.
class LockHookFileSystem : public base::PosixFileSystem {
 public:
  std::function<void()> before_session_lock;
  base::FsResult<std::unique_ptr<base::FileLock>> lock(const fs::path& path,
                                                       const base::LockOptions& options) override {
    if (path.extension() == ".jsonl") {
      if (auto hook = std::exchange(before_session_lock, nullptr)) hook();
    }
    return PosixFileSystem::lock(path, options);
  }
};

// An advance in another process (its own registry) may read a tombstone,
// then find that this one moved it on, purged it and collected it: it writes
// nothing back, so the tombstone neither goes back to an earlier state nor
// comes back once collected.
TEST_F(DeletionTest, AnAdvanceThatReadAnOlderTombstoneWritesNothingBack) {
  make_session("a");
  ASSERT_TRUE(controller().write_tombstone(tombstone("t1", {"a"})));

  auto other_tasks = make_background_task_set();
  Registry other_registry(*other_tasks);
  vantorel::testing::ManualClock other_clock;
  SessionDeleteController other(
      sessions_, images_, StoreOptions{vantorel::testing::machine_with({.clock = &other_clock}), &other_registry});
  LockHookFileSystem hooked;
  SessionDeleteController stale(sessions_, images_,
                                StoreOptions{vantorel::testing::machine_with({.fs = &hooked, .clock = &clock_})});
  std::vector<SessionDeleteState> seen;
  hooked.before_session_lock = [&] {
    // The stale advance has read the tombstone as pending and is about to
    // remove the session's file: the other one takes it to its end meanwhile.
    auto purged = other.advance_tombstone_by_id("t1");
    ASSERT_TRUE(purged) << purged.error().message;
    EXPECT_EQ(purged->kind, Kind::kFinished);
    seen.push_back((**other.load_tombstone("t1")).state);
    other_clock.advance(std::chrono::seconds(61));
    EXPECT_EQ(other.advance_tombstone_by_id("t1")->kind, Kind::kFinished);
  };
  auto r = stale.advance_tombstone_by_id("t1");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->kind, Kind::kBusy);
  EXPECT_EQ(seen, std::vector<SessionDeleteState>{SessionDeleteState::kPurged});
  EXPECT_FALSE(fs::exists(controller().tombstone_path("t1")));
  EXPECT_TRUE(tombstone_names(controller()).empty());
  EXPECT_FALSE(has_any_file("a"));
  EXPECT_TRUE(other_registry.wait_idle(std::chrono::seconds(10)));

  // A failed tombstone renewed by one process is not renewed over by a
  // second that read it before.
  auto failed = tombstone("t2", {"b"});
  failed.state = SessionDeleteState::kCleanupFailed;
  failed.retry_count = 3;
  ASSERT_TRUE(controller().write_tombstone(failed));
  auto read_before = controller().load_tombstone_text("t2");
  ASSERT_TRUE(read_before && *read_before);
  auto renewed = (*read_before)->tombstone;
  renewed.state = SessionDeleteState::kSecondaryPending;
  renewed.retry_count = 0;
  std::optional<std::string> expected = (*read_before)->text;
  ASSERT_TRUE(*controller().rewrite_tombstone_if(renewed, expected));
  std::optional<std::string> old_text = (*read_before)->text;
  EXPECT_FALSE(*controller().rewrite_tombstone_if(failed, old_text));
  EXPECT_EQ((**controller().load_tombstone("t2")).state, SessionDeleteState::kSecondaryPending);
  EXPECT_FALSE(*controller().remove_tombstone_if("t2", *old_text));
  EXPECT_TRUE(fs::exists(controller().tombstone_path("t2")));
}

TEST_F(DeletionTest, ACollectableTombstoneNoLongerGatesBeforeItsFileIsRemoved) {
  auto c = controller();
  auto t = tombstone("t1", {"a"});
  t.state = SessionDeleteState::kPurged;
  t.purged_at = c.now_ms() - 61000;
  ASSERT_TRUE(c.write_tombstone(t));
  EXPECT_TRUE(c.list_states(std::nullopt)->empty());
  // The gate reads the tombstones only; removing the file is the
  // background's, which the next opened store asks for.
  EXPECT_TRUE(store().append("a", user("again")));
  SessionStore::open(sessions_, images_, options());
  drain();
  EXPECT_FALSE(fs::exists(c.tombstone_path("t1")));
}

TEST_F(DeletionTest, RetriesAfterFiveThenTenSecondsThenGiveUp) {
  auto c = controller();
  // A non-empty directory where the session file should be cannot be removed.
  fs::create_directories(sessions_ / "a.jsonl" / "x");
  ASSERT_TRUE(c.write_tombstone(tombstone("t1", {"a"})));
  const std::uint64_t t0 = c.now_ms();

  auto r = c.advance_tombstone_by_id("t1");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (AdvanceOutcome{Kind::kRetryAt, t0 + 5000}));
  auto t = **c.load_tombstone("t1");
  EXPECT_EQ(t.retry_count, 1u);
  EXPECT_EQ(t.state, SessionDeleteState::kPending);
  EXPECT_TRUE(t.last_error->starts_with("IO error: ")) << *t.last_error;

  const std::string file_before = read(c.tombstone_path("t1"));
  clock_.advance(std::chrono::milliseconds(4999));
  EXPECT_EQ(*c.advance_tombstone_by_id("t1"), (AdvanceOutcome{Kind::kRetryAt, t0 + 5000}));
  EXPECT_EQ(read(c.tombstone_path("t1")), file_before);

  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(*c.advance_tombstone_by_id("t1"), (AdvanceOutcome{Kind::kRetryAt, t0 + 5000 + 10000}));
  EXPECT_EQ((*c.load_tombstone("t1"))->retry_count, 2u);

  clock_.advance(std::chrono::seconds(10));
  EXPECT_EQ(c.advance_tombstone_by_id("t1")->kind, Kind::kIdle);
  t = **c.load_tombstone("t1");
  EXPECT_EQ(t.state, SessionDeleteState::kCleanupFailed);
  EXPECT_EQ(t.retry_count, 3u);
  EXPECT_FALSE(t.next_retry_at);
  EXPECT_EQ(c.advance_tombstone_by_id("t1")->kind, Kind::kIdle);
}

TEST_F(DeletionTest, AProcessingTaskSleepsThroughBothRetriesAndEnds) {
  fs::create_directories(sessions_ / "a.jsonl" / "x");
  auto c = controller();
  ASSERT_TRUE(c.write_tombstone(tombstone("t1", {"a"})));
  c.start_processing("t1");
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  EXPECT_EQ((*c.load_tombstone("t1"))->retry_count, 1u);
  clock_.advance(std::chrono::seconds(5));
  ASSERT_TRUE(eventually([&] { return (*c.load_tombstone("t1"))->retry_count == 2; }));
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  clock_.advance(std::chrono::seconds(10));
  ASSERT_TRUE(default_registry().wait_idle(std::chrono::seconds(10)));
  auto t = **c.load_tombstone("t1");
  EXPECT_EQ(t.state, SessionDeleteState::kCleanupFailed);
  EXPECT_EQ(t.retry_count, 3u);
}

// A server's registry stops at shut-down: its processing task waiting for a
// retry time ends at once, the clock untouched, and the tombstone stays as
// written for the next reconciliation. Another registry's work goes on.
TEST_F(DeletionTest, AStoppedRegistryEndsAProcessingTaskWaitingForItsRetry) {
  fs::create_directories(sessions_ / "a.jsonl" / "x");
  const auto background = make_background_task_set();
  Registry registry(*background);
  StoreOptions own = options();
  own.registry = &registry;
  SessionDeleteController c(sessions_, images_, own);
  ASSERT_TRUE(c.write_tombstone(tombstone("t1", {"a"})));
  c.start_processing("t1");
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  const std::string waiting = read(c.tombstone_path("t1"));
  EXPECT_FALSE(registry.wait_idle(std::chrono::milliseconds(0)));
  EXPECT_TRUE(default_registry().wait_idle(std::chrono::milliseconds(0)));

  registry.stop();
  ASSERT_TRUE(registry.wait_idle(std::chrono::seconds(10)));
  EXPECT_EQ(read(c.tombstone_path("t1")), waiting);
  EXPECT_EQ((*c.load_tombstone("t1"))->retry_count, 1u);
}

TEST_F(DeletionTest, AFailedPrimaryThenASecondaryFailureShareTheRetries) {
  auto c = controller();
  fs::create_directories(sessions_ / "a.jsonl" / "x");
  ASSERT_TRUE(c.write_tombstone(tombstone("t1", {"a"})));
  EXPECT_EQ(c.advance_tombstone_by_id("t1")->kind, Kind::kRetryAt);
  fs::remove_all(sessions_ / "a.jsonl");
  fs::create_directories(sessions_ / "a.meta.json" / "x");
  clock_.advance(std::chrono::seconds(5));
  auto r = c.advance_tombstone_by_id("t1");
  EXPECT_EQ(*r, (AdvanceOutcome{Kind::kRetryAt, c.now_ms() + 10000}));
  auto t = **c.load_tombstone("t1");
  EXPECT_EQ(t.retry_count, 2u);
  EXPECT_EQ(t.state, SessionDeleteState::kSecondaryPending);
}

TEST_F(DeletionTest, TwoAdvancesOfOneTombstoneNeverOverlap) {
  auto c = controller();
  ASSERT_TRUE(c.write_tombstone(tombstone("t1", {"a"})));
  std::optional<AdvanceOutcome> inner;
  fs_.on_rename([&](const fs::path&, const fs::path& to) {
    if (!inner && to.filename() == "t1.json") inner = *c.advance_tombstone_by_id("t1");
  });
  EXPECT_EQ(c.advance_tombstone_by_id("t1")->kind, Kind::kFinished);
  fs_.on_rename(nullptr);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->kind, Kind::kBusy);
}

// A pass whose result is answered (listing the states) waits for an advance
// already running instead of skipping its tombstone: that advance may have
// read the tombstone before a change the caller must see.
TEST_F(DeletionTest, AnAnsweringPassWaitsForAnAdvanceInFlight) {
  auto c = controller();
  ASSERT_TRUE(c.write_tombstone(tombstone("t1", {"a"})));
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool released = false;
  fs_.on_rename([&](const fs::path&, const fs::path& to) {
    if (to.filename() != "t1.json") return;
    std::unique_lock lock(mutex);
    if (held) return;  // only the first rewrite is held
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  std::thread advance([&] { EXPECT_EQ(c.advance_tombstone_by_id("t1")->kind, Kind::kFinished); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return held; });
  }
  std::atomic<bool> answered{false};
  std::thread pass([&] {
    EXPECT_TRUE(c.reconcile_all(/*wait_if_busy=*/true));
    answered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(answered) << "the pass skipped the tombstone being advanced";
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  advance.join();
  pass.join();
  fs_.on_rename(nullptr);
  EXPECT_TRUE(answered);
  EXPECT_EQ((*c.load_tombstone("t1"))->state, SessionDeleteState::kPurged);
}

TEST_F(DeletionTest, WhatEachStageTouches) {
  auto c = controller();
  const fs::path scratch = root_ / "scratch";
  fs::create_directories(scratch / "a");
  fs::create_directories(scratch / "b");
  make_session("a");
  make_session("b");

  // No sessions: straight to purged, nothing touched.
  ASSERT_TRUE(c.write_tombstone(tombstone("none", {})));
  EXPECT_EQ(c.advance_tombstone_by_id("none")->kind, Kind::kFinished);
  EXPECT_TRUE(has_any_file("a"));

  auto without_root = tombstone("t1", {"a"});
  without_root.abandon_scratch = true;
  ASSERT_TRUE(c.write_tombstone(without_root));
  EXPECT_EQ(c.advance_tombstone_by_id("t1")->kind, Kind::kFinished);
  EXPECT_FALSE(has_any_file("a"));
  EXPECT_TRUE(fs::exists(scratch / "a"));

  auto not_abandoned = tombstone("t2", {"b"});
  not_abandoned.scratch_root = scratch.string();
  ASSERT_TRUE(c.write_tombstone(not_abandoned));
  EXPECT_EQ(c.advance_tombstone_by_id("t2")->kind, Kind::kFinished);
  EXPECT_TRUE(fs::exists(scratch / "b"));

  auto both = tombstone("t3", {"b", "a"});
  both.abandon_scratch = true;
  both.scratch_root = scratch.string();
  ASSERT_TRUE(c.write_tombstone(both));
  EXPECT_EQ(c.advance_tombstone_by_id("t3")->kind, Kind::kFinished);
  EXPECT_FALSE(fs::exists(scratch / "a"));
  EXPECT_FALSE(fs::exists(scratch / "b"));
  EXPECT_TRUE(fs::exists(scratch));
}

TEST_F(DeletionTest, IdsThatNameNoDirectoryOfTheirOwnRemoveNothingAbove) {
  auto c = controller();
  const fs::path scratch = root_ / "area" / "scratch";
  fs::create_directories(scratch / "inside");
  write(root_ / "area" / "sibling.txt", "x");
  make_session("other");
  write(images_ / "loose.png", "x");

  auto dots = tombstone("t1", {".", "..", ""});
  dots.abandon_scratch = true;
  dots.scratch_root = scratch.string();
  ASSERT_TRUE(c.write_tombstone(dots));
  EXPECT_EQ(c.advance_tombstone_by_id("t1")->kind, Kind::kFinished);
  EXPECT_TRUE(fs::exists(scratch / "inside"));
  EXPECT_TRUE(fs::exists(root_ / "area" / "sibling.txt"));
  EXPECT_TRUE(has_any_file("other"));
  EXPECT_TRUE(fs::exists(images_ / "loose.png"));
  EXPECT_EQ((**c.load_tombstone("t1")).state, SessionDeleteState::kPurged);
}

TEST_F(DeletionTest, ATombstoneIdThatClimbsOutIsNeverUsedAsAPath) {
  auto c = controller();
  make_session("v");
  // What "../x" would name from inside the tombstone directory.
  const fs::path victim = sessions_ / "x.json";
  auto planted = tombstone("t", {"v"});
  planted.state = SessionDeleteState::kPurged;
  planted.purged_at = 1;  // long collectable, if it were ever collected
  ASSERT_TRUE(c.write_tombstone(planted));
  write(victim, tombstone_file_text(planted));
  std::string evil = read(c.tombstone_path("t"));
  fs::remove(c.tombstone_path("t"));
  auto climbing = tombstone("../x", {"v"});
  write(c.tombstones_dir() / "copied.json", tombstone_file_text(climbing));
  const std::string victim_before = read(victim);

  EXPECT_TRUE(c.reconcile_all());
  EXPECT_EQ(c.advance_tombstone_by_id("../x")->kind, Kind::kMissing);
  auto gated = store().append("v", user("x"));
  ASSERT_FALSE(gated);
  EXPECT_EQ(gated.error().message, "Session 'v' is pending deletion");
  auto status = store().delete_intent({.session_ids = {"v"}});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->tombstone_id, "../x");
  EXPECT_TRUE(store().hidden_session_ids()->contains("v"));
  EXPECT_EQ(read(victim), victim_before);
  EXPECT_TRUE(has_any_file("v"));
  EXPECT_EQ(tombstone_names(c), std::vector<std::string>{"copied.json"});
}

TEST_F(DeletionTest, AnIntentHidesGatesAndThenPurges) {
  make_session("a");
  make_session("b");
  auto status = store().delete_intent({.session_ids = {" a ", "a"}, .linked_session_id = "b"});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->session_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(status->linked_session_id, "b");
  EXPECT_EQ(status->state, SessionDeleteState::kPending);
  EXPECT_EQ(status->retry_count, 0u);
  EXPECT_EQ(status->tombstone_id.size(), 36u);

  auto append = store().append("a", user("x"));
  ASSERT_FALSE(append);
  EXPECT_EQ(append.error().message, "Session 'a' is pending deletion");
  EXPECT_EQ(append.error().kind, SessionError::Kind::kPendingDeletion);
  EXPECT_FALSE(store().exists("a"));
  EXPECT_EQ(store().load("b").error().message, "Session 'b' is pending deletion");
  EXPECT_EQ(store().load_compaction("b").error().message, "Session 'b' is pending deletion");
  EXPECT_TRUE(store().ensure_session_not_deleted(" a"));
  EXPECT_EQ(store().list_delete_states(std::vector<std::string>{"a"})->size(), 1u);
  EXPECT_TRUE(store().list_delete_states(std::vector<std::string>{" "})->empty());
  EXPECT_EQ(*store().hidden_session_ids(), (std::set<std::string>{"a", "b"}));

  ASSERT_TRUE(default_registry().wait_idle(std::chrono::seconds(10)));
  auto states = store().list_delete_states(std::vector<std::string>{"a"});
  ASSERT_TRUE(states);
  ASSERT_EQ(states->size(), 1u);
  EXPECT_EQ((*states)[0].state, SessionDeleteState::kPurged);
  EXPECT_TRUE((*states)[0].purged_at);
  EXPECT_FALSE(has_any_file("a"));
  EXPECT_FALSE(has_any_file("b"));

  auto again = store().delete_intent({.session_ids = {"a"}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tombstone_id, status->tombstone_id);
  EXPECT_EQ(again->state, SessionDeleteState::kPurged);
}

TEST_F(DeletionTest, IntentInputs) {
  auto empty = store().delete_intent({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "Delete error: invalid delete intent: missing session_ids");
  EXPECT_EQ(store().delete_intent({.session_ids = {" ", ""}}).error().message,
            "Delete error: invalid delete intent: missing session_ids");
  EXPECT_FALSE(fs::exists(controller().tombstones_dir()));

  make_session("b");
  auto linked = store().delete_intent({.linked_session_id = "b", .channel_patch = ChannelPatchSummary{{}, "r"}});
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->session_ids, std::vector<std::string>{"b"});
  EXPECT_EQ(base::dump(Json(*linked->channel_patch)), R"({"channel_ref":"r"})");
  ASSERT_TRUE(default_registry().wait_idle(std::chrono::seconds(10)));
  EXPECT_FALSE(has_any_file("b"));

  clock_.advance(std::chrono::seconds(1));
  auto newer = store().delete_intent({.session_ids = {"c"}});
  ASSERT_TRUE(newer);
  auto all = store().list_delete_states(std::nullopt);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].tombstone_id, newer->tombstone_id);
}

TEST_F(DeletionTest, ACleanupFailedTombstoneIsRenewedByANewIntent) {
  auto c = controller();
  auto failed = tombstone("t1", {"a", "b"});
  failed.state = SessionDeleteState::kCleanupFailed;
  failed.retry_count = 3;
  failed.last_error = "IO error: x";
  ASSERT_TRUE(c.write_tombstone(failed));
  // The renewed tombstone is processed at once; keep its first stage failing.
  fs::create_directories(sessions_ / "b.compaction.json" / "x");
  auto renewed = store().delete_intent({.session_ids = {"b"}});
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->tombstone_id, "t1");
  EXPECT_EQ(renewed->state, SessionDeleteState::kPending);
  EXPECT_EQ(renewed->retry_count, 0u);
  EXPECT_FALSE(renewed->last_error);
  drain();

  fs::remove_all(sessions_ / "b.compaction.json");
  ASSERT_EQ((**c.load_tombstone("t1")).state, SessionDeleteState::kCleanupFailed);
  auto secondary = store().delete_intent({.session_ids = {"a"}});
  ASSERT_TRUE(secondary);
  EXPECT_EQ(secondary->state, SessionDeleteState::kSecondaryPending);
  drain();
  EXPECT_EQ((**c.load_tombstone("t1")).state, SessionDeleteState::kPurged);
}

TEST_F(DeletionTest, ADifferentlyNamedTombstoneGatesButIsNeverAdvanced) {
  auto c = controller();
  make_session("m");
  auto copied = tombstone("t9", {"m"});
  copied.state = SessionDeleteState::kCleanupFailed;
  write(c.tombstones_dir() / "legacy-0000-t9.json", tombstone_file_text(copied));
  const std::string before = read(c.tombstones_dir() / "legacy-0000-t9.json");
  EXPECT_EQ(c.advance_tombstone_by_id("t9")->kind, Kind::kMissing);
  EXPECT_EQ(store().append("m", user("x")).error().message, "Session 'm' is pending deletion");
  auto renewed = store().delete_intent({.session_ids = {"m"}});
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->tombstone_id, "t9");
  drain();
  EXPECT_EQ(read(c.tombstones_dir() / "legacy-0000-t9.json"), before);
  EXPECT_TRUE(fs::exists(c.tombstone_path("t9")));
  EXPECT_FALSE(has_any_file("m"));
}

TEST_F(DeletionTest, AFailedTombstoneWriteStartsNothing) {
  make_session("a");
  fs_.fail_nth_rename(1);
  auto r = store().delete_intent({.session_ids = {"a"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Delete error: IO error: ")) << r.error().message;
  EXPECT_TRUE(tombstone_names(controller()).empty());
  EXPECT_TRUE(store().exists("a"));
}

TEST_F(DeletionTest, StoresStartOneQueuedReconciliationPerDirectory) {
  make_session("a");
  auto t = tombstone("t1", {"a"});
  ASSERT_TRUE(controller().write_tombstone(t));
  for (int i = 0; i < 20; ++i) SessionStore::open(sessions_, images_, options());
  ASSERT_TRUE(default_registry().wait_idle(std::chrono::seconds(10)));
  EXPECT_FALSE(has_any_file("a"));
  EXPECT_EQ((**controller().load_tombstone("t1")).state, SessionDeleteState::kPurged);
}

// Lists every tombstone the real directory holds plus one that is gone by
// the time it is read, as when a collection removes it in between.
class VanishingTombstoneFs final : public base::PosixFileSystem {
 public:
  base::FsResult<std::vector<base::DirEntry>> list(const std::filesystem::path& dir) override {
    auto entries = base::PosixFileSystem::list(dir);
    if (entries && dir.filename() == ".delete-tombstones") {
      entries->push_back(base::DirEntry{"gone.json", base::FileType::kRegular});
    }
    return entries;
  }
};

TEST_F(DeletionTest, ATombstoneGoneBetweenListingAndReadingIsSkipped) {
  VanishingTombstoneFs files;
  SessionStore s(sessions_, images_, StoreOptions{vantorel::testing::machine_with({.fs = &files, .clock = &clock_})});
  SessionDeleteController c(sessions_, images_,
                            StoreOptions{vantorel::testing::machine_with({.fs = &files, .clock = &clock_})});
  ASSERT_TRUE(c.write_tombstone(tombstone("t1", {"a"})));
  auto all = c.read_tombstones();
  ASSERT_TRUE(all) << all.error().message;
  ASSERT_EQ(all->size(), 1u);
  EXPECT_TRUE(s.append("other", user("x")));
  EXPECT_EQ(s.append("a", user("x")).error().kind, SessionError::Kind::kPendingDeletion);
  // One that is there and cannot be read still fails the gate.
  write(c.tombstones_dir() / "bad.json", "{");
  EXPECT_EQ(s.append("other", user("y")).error().kind, SessionError::Kind::kDelete);
  // The passes the gates asked for use `files`.
  drain();
}

// Pending deletions that cannot be listed (their folder refused, as a
// sessions folder of mode 000 refuses its owner) fail every operation that
// only checks them with that operation's IO error, naming the listing, the
// folder and the system's reason; a deletion's own reading of them says it
// is a deletion's. With the folder readable again, each operation works.
TEST_F(DeletionTest, PendingDeletionsThatCannotBeListedFailEachCheckAsTheListing) {
  make_session("a");
  ASSERT_TRUE(store().append("a", user("second")));
  auto error_of = [](const auto& result) -> std::string { return result ? std::string() : result.error().message; };
  const std::vector<std::pair<std::string, std::function<std::string()>>> checks = {
      {"append", [&] { return error_of(store().append("a", user("x"))); }},
      {"append_all",
       [&] {
         return error_of(store().append_all("a", {user("y"), user("z")}));
       }},
      {"append to a new session", [&] { return error_of(store().append("new", user("x"))); }},
      {"load", [&] { return error_of(store().load("a")); }},
      {"load_stored_records", [&] { return error_of(store().load_stored_records("a")); }},
      {"load_ui_page", [&] { return error_of(store().load_ui_page("a", 0, std::nullopt)); }},
      {"load_compaction", [&] { return error_of(store().load_compaction("a")); }},
      {"save_compaction",
       [&] {
         return error_of(store().save_compaction("a", {"sum", 1, {}}));
       }},
      {"fork", [&] { return error_of(store().fork("a", "b", 1)); }},
      {"backfill_record_ids", [&] { return error_of(store().backfill_record_ids("a")); }},
      {"session listing", [&] { return error_of(list_sessions_page(store(), 1, 20)); }},
      {"prompt history", [&] { return error_of(store().list_prompt_history_sessions()); }},
      {"edit_message", [&] { return error_of(store().edit_message("a", 1, user("edited"))); }},
      {"delete_message", [&] { return error_of(store().delete_message("a", 1)); }},
  };
  const fs::path folder = controller().tombstones_dir();
  const std::string listing = "IO error: cannot list " + folder.string() + ": Permission denied";
  fs_.fail_lists_of(folder, EACCES);
  for (const auto& [name, check] : checks) EXPECT_EQ(check(), listing) << name;
  EXPECT_EQ(error_of(store().list_delete_states(std::nullopt)), "Delete error: " + listing);
  EXPECT_EQ(error_of(store().delete_intent({.session_ids = {"a"}})), "Delete error: " + listing);
  EXPECT_EQ(read(store().file_path("a")).find("\"x\""), std::string::npos);

  fs_.fail_lists_of({});
  for (const auto& [name, check] : checks) EXPECT_EQ(check(), "") << name;
  EXPECT_TRUE(store().list_delete_states(std::nullopt));
}

TEST_F(DeletionTest, AnAppendThatWaitedThroughTheCleanUpWritesNothing) {
  // Both ways the deletion can be seen after the wait: its tombstone, or
  // (collected already) only the missing file of a session that had one.
  for (bool collected : {false, true}) {
    SCOPED_TRACE(collected);
    const std::string id = collected ? "b" : "a";
    ASSERT_TRUE(store().append(id, user("hello")));
    std::optional<SessionWriteLock> held;
    {
      auto lock = store().lock_session(id, /*create=*/false);
      ASSERT_TRUE(lock);
      held.emplace(std::move(*lock));
    }
    std::optional<SessionResult<std::string>> late;
    // The append passes the gate, then waits for the lock the clean-up holds.
    std::thread appender([&] { late = store().append(id, user("late")); });
    ASSERT_TRUE(eventually([] { return session_lock_waiters() >= 1; }));
    if (!collected) {
      ASSERT_TRUE(controller().write_tombstone(tombstone("t-" + id, {id})));
    }
    fs::remove(store().file_path(id));
    held.reset();
    appender.join();
    ASSERT_TRUE(late && !*late);
    EXPECT_EQ(late->error().kind, SessionError::Kind::kPendingDeletion);
    EXPECT_FALSE(fs::exists(store().file_path(id)));
  }
  // A session that never had a file is new: the append makes it; unless the
  // writer knows it had one (a run that stored its user message).
  EXPECT_EQ(store().append_all("c", {user("run")}, nullptr, /*existing_only=*/true).error().kind,
            SessionError::Kind::kPendingDeletion);
  EXPECT_FALSE(fs::exists(store().file_path("c")));
  EXPECT_TRUE(store().append("c", user("new")));
  EXPECT_TRUE(fs::exists(store().file_path("c")));
}

TEST_F(DeletionTest, AppendsRacingDeletesNeverBringASessionBack) {
  constexpr int kSessions = 40;
  for (int i = 0; i < kSessions; ++i) ASSERT_TRUE(store().append("s" + std::to_string(i), user("first")));
  std::vector<std::thread> threads;
  std::atomic<int> failed_otherwise{0};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kSessions; ++i) {
        auto r = store().append("s" + std::to_string(i), user("more"));
        if (!r && r.error().kind != SessionError::Kind::kPendingDeletion) ++failed_otherwise;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kSessions; ++i) ASSERT_TRUE(store().delete_intent({.session_ids = {"s" + std::to_string(i)}}));
  });
  for (auto& th : threads) th.join();
  ASSERT_TRUE(default_registry().wait_idle(std::chrono::seconds(30)));
  ASSERT_TRUE(store().list_delete_states(std::nullopt));
  // Collected by the next pass: the gate no longer names them.
  clock_.advance(std::chrono::seconds(61));
  EXPECT_TRUE(store().list_delete_states(std::nullopt)->empty());
  SessionStore::open(sessions_, images_, options());
  ASSERT_TRUE(default_registry().wait_idle(std::chrono::seconds(30)));
  EXPECT_TRUE(tombstone_names(controller()).empty());
  EXPECT_EQ(failed_otherwise.load(), 0);
  for (int i = 0; i < kSessions; ++i) EXPECT_FALSE(has_any_file("s" + std::to_string(i))) << i;
}

TEST_F(DeletionTest, TemporariesOfInterruptedRewritesAreCollectedUnderTheLock) {
  ASSERT_TRUE(store().append_all("s", {user("a"), user("b")}));
  ASSERT_TRUE(store().append("other", user("o")));
  auto stale = [&](const fs::path& file) {
    fs::path tmp = file.parent_path() / ("." + file.filename().string() + "." + base::uuid_v4() + ".tmp");
    write(tmp, "a copy of the conversation");
    return tmp;
  };
  fs::path of_session = stale(store().file_path("s"));
  fs::path of_compaction = stale(store().compaction_path("s"));
  fs::path of_other = stale(store().file_path("other"));
  fs::path not_ours = sessions_ / ".s.jsonl.notauuid.tmp";
  write(not_ours, "x");
  ASSERT_TRUE(store().edit_message("s", 1, user("B")));
  EXPECT_FALSE(fs::exists(of_session));
  EXPECT_TRUE(fs::exists(of_compaction));
  ASSERT_TRUE(store().save_compaction("s", {"sum", 1, {}}));
  EXPECT_FALSE(fs::exists(of_compaction));
  EXPECT_TRUE(fs::exists(of_other));
  EXPECT_TRUE(fs::exists(not_ours));

  // The clean-up of a deleted session takes its copies with it. A copy of a
  // tombstone's rewrite goes only once it is an hour old by the store's
  // clock: another process may be writing a recent one.
  auto c = controller();
  ASSERT_TRUE(c.write_tombstone(tombstone("t1", {"other"})));
  auto modified_ago = [&](const fs::path& file, std::chrono::seconds age) {
    const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(clock_.unix_ms()));
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(now - age));
  };
  fs::path of_tombstone_recent = stale(c.tombstone_path("t1"));
  modified_ago(of_tombstone_recent, std::chrono::minutes(59));
  fs::path of_tombstone_old = stale(c.tombstone_path("t1"));
  modified_ago(of_tombstone_old, std::chrono::minutes(61));
  ASSERT_TRUE(c.advance_tombstone_by_id("t1"));
  EXPECT_FALSE(fs::exists(of_other));
  EXPECT_TRUE(fs::exists(of_tombstone_recent));
  EXPECT_FALSE(fs::exists(of_tombstone_old));
  EXPECT_TRUE(fs::exists(c.tombstone_path("t1")));
}

TEST_F(DeletionTest, TemporariesOfAGoneTombstoneAreCollectedWhenNoRewriteHoldsTheLock) {
  auto c = controller();
  ASSERT_TRUE(c.write_tombstone(tombstone("t1", {"x"})));
  ASSERT_TRUE(c.remove_tombstone_file("t1"));
  auto temporary = [&](std::string_view id, std::chrono::seconds age) {
    fs::path tmp = c.tombstones_dir() / ("." + std::string(id) + ".json." + base::uuid_v4() + ".tmp");
    write(tmp, "{}");
    const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(clock_.unix_ms()));
    fs::last_write_time(tmp, fs::file_time_type::clock::from_sys(now - age));
    return tmp;
  };
  fs::path old_gone = temporary("gone", std::chrono::minutes(61));
  fs::path old_t1 = temporary("t1", std::chrono::minutes(61));
  fs::path recent = temporary("gone", std::chrono::minutes(59));

  // A rewrite in flight (here: its lock held) keeps every temporary.
  {
    auto held = fs_.lock(c.tombstone_lock_path());
    ASSERT_TRUE(held);
    ASSERT_TRUE(c.reconcile_all());
    EXPECT_TRUE(fs::exists(old_gone));
    EXPECT_TRUE(fs::exists(old_t1));
  }
  // No tombstone is left, and the pass still collects the old ones.
  ASSERT_TRUE(c.reconcile_all());
  EXPECT_FALSE(fs::exists(old_gone));
  EXPECT_FALSE(fs::exists(old_t1));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_EQ(tombstone_names(c), std::vector<std::string>{recent.filename().string()});
}

TEST_F(DeletionTest, TwoProcessesRewritingOneTombstoneNeverTakeEachOthersTemporary) {
  const std::string child = std::string(VANTOREL_BUILD_DIR) + "/session/session_tombstone_child";
  ASSERT_TRUE(fs::exists(child)) << child;
  auto c = controller();
  ASSERT_TRUE(c.write_tombstone(tombstone("seed", {"x"})));
  ASSERT_TRUE(c.remove_tombstone_file("seed"));
  // Left by an interrupted rewrite long ago, of a tombstone that is gone.
  fs::path left = c.tombstones_dir() / (".gone.json." + base::uuid_v4() + ".tmp");
  write(left, "{}");
  fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(2));

  struct Child {
    pid_t pid;
    fs::path out;
  };
  std::vector<Child> children;
  for (int i = 0; i < 2; ++i) {
    fs::path out = root_ / ("child" + std::to_string(i) + ".out");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) ::dup2(fd, 1);
      ::execl(child.c_str(), child.c_str(), sessions_.c_str(), "500", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    children.push_back({pid, out});
  }
  for (const auto& ch : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(ch.pid, &status, 0), ch.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << read(ch.out);
    EXPECT_EQ(read(ch.out).find("No such file"), std::string::npos) << read(ch.out);
  }
  EXPECT_EQ(tombstone_names(c), std::vector<std::string>{"shared.json"});
  auto shared = c.load_tombstone("shared");
  ASSERT_TRUE(shared && *shared);
  EXPECT_EQ((*shared)->retry_count, 499u);
}

}  // namespace
}  // namespace vantorel::session::test
