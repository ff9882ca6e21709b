/*
 * Checks what is left on disk when writes to a session file fail partway, are cancelled, race with
 * one another, or die with their process. The tests work through the fixture's store() and read
 * the files in sessions_ directly, so they judge the bytes and file names as well as the returned
 * results. Faults and hooks are armed on fs_ just before the call that should meet them. The last
 * test forks a separate program, kills it at random moments and loads what it left behind.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "session/records.h"
#include "session/tests/fixture.h"
#include "session/writer_lock.h"

namespace vantorel::session::test {
namespace {

// A failed load is recorded as a test failure and gives an empty list, so the caller's comparison
// runs on without touching a missing value. EXPECT is used because gtest's ASSERT macros need a
// function that returns void.
std::vector<std::string> contents(const SessionStore& store, std::string_view id) {
  std::vector<std::string> out;
  auto records = store.load_stored_records(id);
  EXPECT_TRUE(records) << records.error().message;
  if (!records) return out;
  for (const auto& r : *records) out.push_back(r.message["content"].get<std::string>());
  return out;
}

TEST_F(StoreTest, ARewriteThatFailsLeavesTheFileAsItWas) {
  ASSERT_TRUE(store().append_all("s", {user("a"), user("b"), user("c")}));
  const std::string before = read(sessions_ / "s.jsonl");
  // Kept as functions so that each fault is armed inside the loop, after the setup append has gone
  // through and right before the edit that must fail.
  std::vector<std::function<void()>> faults = {[&] { fs_.fail_nth_rename(1); }, [&] { fs_.fail_nth_sync(1); },
                                               [&] { fs_.fail_nth_write(1); }, [&] { fs_.cut_next_write_at(5); }};
  for (auto& arm : faults) {
    arm();
    auto r = store().edit_message("s", 1, user("B"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("IO error: ")) << r.error().message;
    EXPECT_EQ(read(sessions_ / "s.jsonl"), before);
    // The listing must hold the session file alone; a temporary left by the failed rewrite would
    // show up as a second name.
    EXPECT_EQ(names(sessions_), std::vector<std::string>{"s.jsonl"});
  }
  // The compaction is also put in place by a rename. When that fails, neither its file nor a
  // temporary may remain.
  fs_.fail_nth_rename(1);
  ASSERT_FALSE(store().save_compaction("s", CompactionData{"x", 1, {}}));
  EXPECT_EQ(names(sessions_), std::vector<std::string>{"s.jsonl"});
}

TEST_F(StoreTest, AHalfWrittenLastLineIsSkippedThenRepaired) {
  ASSERT_TRUE(store().append_all("s", {user("a"), user("b")}));
  std::string whole = read(sessions_ / "s.jsonl");
  // The added text has no closing brace and no line feed, like an append cut off in the middle of
  // a record.
  write(sessions_ / "s.jsonl", whole + "{\"record_id\":\"x\",\"ts\":\"2026-");
  EXPECT_EQ(contents(store(), "s"), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(store().append("s", user("c")));
  std::string after = read(sessions_ / "s.jsonl");
  // The append must remove the fragment and nothing before it, so the bytes of the first two
  // records stay the same.
  EXPECT_TRUE(after.starts_with(whole));
  EXPECT_EQ(contents(store(), "s"), (std::vector<std::string>{"a", "b", "c"}));
  auto parsed = parse_session_text(after);
  EXPECT_FALSE(parsed.torn_tail_bytes);
  EXPECT_TRUE(after.ends_with("\n"));

  // A complete record that only lacks its line feed keeps its place.
  std::string line = whole.substr(0, whole.find('\n'));
  // Taken out of its batch, so that it stands as a record of its own.
  line = std::regex_replace(line, std::regex(R"(,"batch":"[^"]*")"), "");
  // The text stops just before its line feed. The next append has to end that line first, or "a"
  // and "z" would share one line and not read back as two records.
  write(sessions_ / "t.jsonl", line);
  ASSERT_TRUE(store().append("t", user("z")));
  EXPECT_EQ(contents(store(), "t"), (std::vector<std::string>{"a", "z"}));

  // Nothing but a fragment: the file is cut to nothing first.
  write(sessions_ / "u.jsonl", "{\"rec");
  ASSERT_TRUE(store().append("u", user("only")));
  EXPECT_EQ(contents(store(), "u"), (std::vector<std::string>{"only"}));
}

TEST_F(StoreTest, AFailedAppendLeavesTheFileAtItsEarlierLength) {
  ASSERT_TRUE(store().append_all("s", {user("a"), user("b")}));
  const std::string before = read(sessions_ / "s.jsonl");
  // The cut falls inside the new line, so part of it may already be in the file when the append
  // fails. Equality with the earlier bytes requires that part to be gone.
  fs_.cut_next_write_at(17);
  auto r = store().append("s", user("c"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("IO error: "));
  EXPECT_EQ(read(sessions_ / "s.jsonl"), before);
  // Here the sync fails, after the write, so both whole lines may already be in the file. They
  // must go too, since the caller was told that the batch failed.
  fs_.fail_nth_sync(1);
  ASSERT_FALSE(store().append_all("s", {user("c"), user("d")}));
  EXPECT_EQ(read(sessions_ / "s.jsonl"), before);
  ASSERT_TRUE(store().append("s", user("e")));
  EXPECT_EQ(contents(store(), "s"), (std::vector<std::string>{"a", "b", "e"}));
}

TEST_F(StoreTest, AnAppendDuringAnEditWaitsForTheRenameAndSurvives) {
  ASSERT_TRUE(store().append_all("s", {user("a"), user("b"), user("c")}));
  std::thread appender;
  std::atomic<bool> hooked{false};
  fs_.on_rename([&](const fs::path&, const fs::path& to) {
    // Only the first rename onto s.jsonl starts the appender. Assigning to a std::thread that is
    // still joinable would end the process.
    if (to.filename() != "s.jsonl" || hooked.exchange(true)) return;
    // The edit has read the file and is about to rename its new version in.
    appender = std::thread([this] { EXPECT_TRUE(store().append("s", user("late"))); });
    // The hook runs inside the edit, so staying here until a waiter is counted proves that the
    // append met a lock still held. Without this wait it could start after the rename and test
    // nothing.
    EXPECT_TRUE(eventually([] { return session_lock_waiters() >= 1; }));
  });
  ASSERT_TRUE(store().edit_message("s", 1, user("B")));
  appender.join();
  fs_.on_rename(nullptr);
  // The edit replaced "b" and cut "c", which followed it. "late" is present only if the append
  // went to the renamed file and not to the one it replaced.
  EXPECT_EQ(contents(store(), "s"), (std::vector<std::string>{"a", "B", "late"}));
}

TEST_F(StoreTest, ConcurrentAppendsAndRewritesKeepEveryLineWhole) {
  ASSERT_TRUE(store().append("s", user("first")));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(store().append("s", user(fmt::format("{}-{}", t, i))));
    });
  }
  threads.emplace_back([this] {
    // Message 0 is rewritten with the same text, so the front record is "first" however the
    // threads interleave. The number of records left depends on timing and is not checked.
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(store().edit_message("s", 0, user("first")));
  });
  for (auto& th : threads) th.join();
  auto records = store().load_stored_records("s");
  ASSERT_TRUE(records);
  // Each edit of message 0 cuts everything after it; what is left is whole.
  auto parsed = parse_session_text(read(sessions_ / "s.jsonl"));
  EXPECT_FALSE(parsed.torn_tail_bytes);
  EXPECT_EQ(records->front().message["content"], "first");
}

TEST_F(StoreTest, ManyWritersOnOneSessionLoseNoAppend) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([this, t] {
      // A failed ASSERT returns from this lambda only: the thread stops its loop, the others carry
      // on, and the join below still runs.
      for (int i = 0; i < 30; ++i) ASSERT_TRUE(store().append_all("s", {user(fmt::format("{}-{}", t, i))}));
    });
  }
  for (auto& th : threads) th.join();
  auto all = contents(store(), "s");
  EXPECT_EQ(all.size(), 180u);
  std::set<std::string> unique(all.begin(), all.end());
  // 6 threads times 30 appends give 180 distinct texts. The size alone would miss one lost record
  // hidden by a doubled one: 180 records, but 179 unique.
  EXPECT_EQ(unique.size(), 180u);
}

// A rewrite cancelled before it begins writes nothing. The appends and the
// summary, which a run makes after its host stopped it, take a free lock
// whatever the token says, and give up at once on one another holder has.
TEST_F(StoreTest, ACancelledWriteWritesNothing) {
  base::CancellationToken token;
  token.cancel();
  ASSERT_TRUE(store().append("s", user("a")));
  const std::string before = read(sessions_ / "s.jsonl");
  EXPECT_EQ(store().edit_message("s", 0, user("b"), &token).error().kind, SessionError::Kind::kCancelled);
  EXPECT_EQ(store().delete_message("s", 0, &token).error().kind, SessionError::Kind::kCancelled);
  EXPECT_EQ(read(sessions_ / "s.jsonl"), before);

  {
    // The lock lives in this inner block because the writes after it need the lock free again.
    auto held = base::default_file_system().lock(sessions_ / "s.jsonl", {.mode = 0644});
    ASSERT_TRUE(held);
    // This thread holds the lock itself, so a call that waited for it to come free would not
    // finish within the limit.
    const auto began = std::chrono::steady_clock::now();
    auto appended = store().append_all("s", {user("b"), user("c")}, &token);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().kind, SessionError::Kind::kCancelled);
    EXPECT_EQ(store().save_compaction("s", {"x", 1, {}}, &token).error().kind, SessionError::Kind::kCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    EXPECT_EQ(read(sessions_ / "s.jsonl"), before);
    EXPECT_FALSE(fs::exists(sessions_ / "s.compaction.json"));
  }

  // The token is still cancelled, but the lock is now free, so both writes must succeed.
  ASSERT_TRUE(store().append_all("s", {user("b")}, &token));
  ASSERT_TRUE(store().save_compaction("s", {"x", 1, {}}, &token));
  EXPECT_EQ(store().load("s")->size(), 2u);
  EXPECT_TRUE(fs::exists(sessions_ / "s.compaction.json"));
}

// A write waiting for the lock another holder has ends as soon as its
// token is cancelled, with nothing written.
TEST_F(StoreTest, ACancelEndsTheWaitForALockAnotherHolderHas) {
  ASSERT_TRUE(store().append("s", user("a")));
  const std::string before = read(sessions_ / "s.jsonl");
  auto held = base::default_file_system().lock(sessions_ / "s.jsonl", {.mode = 0644});
  ASSERT_TRUE(held);
  using Write = std::function<SessionResult<void>(const base::CancellationToken*)>;
  // The writes are brought to one signature so that a single loop can drive them. For the two
  // appends the wrapper passes an error on and turns success into an empty result.
  const std::vector<std::pair<const char*, Write>> writes = {
      {"append",
       [&](const base::CancellationToken* t) -> SessionResult<void> {
         auto r = store().append("s", user("b"), t);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"append_all",
       [&](const base::CancellationToken* t) -> SessionResult<void> {
         auto r = store().append_all("s", {user("b"), user("c")}, t);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"save_compaction",
       [&](const base::CancellationToken* t) {
         return store().save_compaction("s", {"x", 1, {}}, t);
       }},
      {"edit_message", [&](const base::CancellationToken* t) { return store().edit_message("s", 0, user("b"), t); }},
      {"delete_message", [&](const base::CancellationToken* t) { return store().delete_message("s", 0, t); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    base::CancellationToken token;
    // Filled by the writer thread and read only after the join, so it needs no lock of its own.
    std::optional<SessionResult<void>> result;
    std::thread writer([&] { result = write(&token); });
    // Most often the cancel finds the write waiting; sooner, it ends the
    // same way.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The clock starts after the sleep, so the limit measures only how long the write takes to
    // notice the cancel.
    const auto cancelled = std::chrono::steady_clock::now();
    token.cancel();
    writer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().kind, SessionError::Kind::kCancelled);
  }
  EXPECT_EQ(read(sessions_ / "s.jsonl"), before);
  EXPECT_FALSE(fs::exists(sessions_ / "s.compaction.json"));
}

TEST_F(StoreTest, AKilledRewriteLeavesTheOldOrTheNewRecords) {
  const std::string child = std::string(VANTOREL_BUILD_DIR) + "/session/session_rewrite_child";
  ASSERT_TRUE(fs::exists(child)) << child;
  SessionStore real(sessions_, images_, StoreOptions{vantorel::testing::machine_with()});
  constexpr int kRecords = 300;
  std::vector<StoredSessionRecord> old_records;
  // The ids carry the set and the position, "old-0" to "old-299", which the checks below rely on.
  // The 1000 filler characters bring the file to over 300,000 bytes, giving a kill more time to
  // land inside a rewrite.
  for (int i = 0; i < kRecords; ++i) {
    old_records.push_back({"old-" + std::to_string(i), "2026-01-01T00:00:00.000Z",
                           Json{{"role", "user"}, {"content", "old" + std::string(1000, 'x')}}});
  }
  ASSERT_TRUE(real.rewrite("big", old_records));

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 40000);
  int saw_old = 0, saw_new = 0;
  // The old records are not written back between rounds, so each child starts from whatever the
  // previous kill left.
  for (int round = 0; round < 25; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // From here on this is the child process. _exit is reached only if execl fails, and it skips
      // the exit handlers and buffered output copied from the parent.
      std::string count = std::to_string(kRecords), payload = "1000";
      ::execl(child.c_str(), child.c_str(), sessions_.c_str(), "big", count.c_str(), payload.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The moment of the kill is what is random here, not what the test waits for.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child has to be still running when the signal comes, or the round proves nothing. The
    // printed status is the raw wait value: on Linux, exit code 127 shows as 32512.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with " << status;

    auto records = real.load_stored_records("big");
    ASSERT_TRUE(records) << records.error().message;
    ASSERT_FALSE(records->empty());
    // The first four characters name the set: "old-0" gives "old-", and anything else counts as
    // the child's set. The sets differ in size, 300 against 307, so a shortened or mixed file
    // fails on its count or on an id below.
    const std::string prefix = records->front().record_id->substr(0, 4);
    const std::size_t expected = prefix == "old-" ? kRecords : kRecords + 7;
    ASSERT_EQ(records->size(), expected) << "round " << round;
    for (std::size_t i = 0; i < records->size(); ++i) {
      ASSERT_EQ(*(*records)[i].record_id, prefix + std::to_string(i));
    }
    (prefix == "old-" ? saw_old : saw_new) += 1;
  }
  // How the rounds split between old and new depends on when the kills land, so only the sum is
  // checked.
  EXPECT_EQ(saw_old + saw_new, 25);
  // A kill in the middle of a write leaves its temporary: readable by the
  // owner only, and collected by the next rewrite under the lock.
  for (const auto& name : names(sessions_)) {
    if (!name.ends_with(".tmp")) continue;
    // The mask keeps just the permission bits, which must equal 0600. The loop also passes when no
    // kill left a temporary.
    EXPECT_EQ(fs::status(sessions_ / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
  ASSERT_TRUE(real.rewrite("big", old_records));
  EXPECT_EQ(names(sessions_), std::vector<std::string>{"big.jsonl"});
}

}  // namespace
}  // namespace vantorel::session::test
