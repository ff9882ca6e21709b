#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/faulty_fs.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"
#include "python/files.h"

namespace vantorel::python {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(WriteIfChanged, WritesNewAndChangedFilesOnlyAndMakesParents) {
  testing::TempDir dir;
  base::PosixFileSystem real;
  testing::FaultyFileSystem counted;
  const fs::path path = dir.path() / "a" / "b" / "state.txt";

  auto first = write_if_changed_with_status(counted, path, "one\n");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(*first);
  EXPECT_EQ(read_text(path), "one\n");
  const int writes = counted.writes();

  auto same = write_if_changed_with_status(counted, path, "one\n");
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(*same);
  EXPECT_EQ(counted.writes(), writes) << "an unchanged file is not written again";

  auto other = write_if_changed_with_status(real, path, "two\n");
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(*other);
  EXPECT_EQ(read_text(path), "two\n");
}

// A file of another size is replaced without being read: an oversized
// state file costs nothing.
TEST(WriteIfChanged, AnOversizedFileIsReplacedUnread) {
  testing::TempDir dir;
  base::PosixFileSystem real;
  const fs::path path = dir.path() / "pypi-index-health.json";
  put(path, "");
  fs::resize_file(path, std::uintmax_t{3} << 29);  // 1.5 GiB, sparse
  const auto started = std::chrono::steady_clock::now();
  auto written = write_if_changed_with_status(real, path, "{}\n");
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_TRUE(*written);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(read_text(path), "{}\n");
  // Of the same size but other bytes: read and replaced.
  put(path, "[]\n");
  written = write_if_changed_with_status(real, path, "{}\n");
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(*written);
  EXPECT_EQ(read_text(path), "{}\n");
}

TEST(WriteIfChanged, KeepsTheModeOfTheFileItReplaces) {
  testing::TempDir dir;
  base::PosixFileSystem real;
  const fs::path path = dir.path() / "exclude";
  put(path, "old\n");
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(write_if_changed_with_status(real, path, "new\n").value());
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_text(path), "new\n");
}

TEST(WriteIfChanged, FailuresNameWhatFailedAndLeaveTheOldFile) {
  testing::TempDir dir;
  base::PosixFileSystem real;
  put(dir.path() / "plain", "x");
  auto parent = write_if_changed_with_status(real, dir.path() / "plain" / "child" / "f", "y");
  ASSERT_FALSE(parent.has_value());
  EXPECT_TRUE(parent.error().starts_with("failed to create parent dir: ")) << parent.error();

  testing::FaultyFileSystem faulty;
  const fs::path path = dir.path() / "kept";
  put(path, "old");
  faulty.fail_nth_write(1);
  auto written = write_if_changed_with_status(faulty, path, "new");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().starts_with("failed to write " + path.string() + ": ")) << written.error();
  EXPECT_EQ(read_text(path), "old");
}

TEST(JsonFiles, ReadGivesNothingForMissingOrBrokenFiles) {
  testing::TempDir dir;
  base::PosixFileSystem real;
  EXPECT_FALSE(read_json_file(real, dir.path() / "missing.json").has_value());
  put(dir.path() / "broken.json", "{\"a\":");
  EXPECT_FALSE(read_json_file(real, dir.path() / "broken.json").has_value());
  put(dir.path() / "good.json", "{\"a\": [1, 2]}");
  auto good = read_json_file(real, dir.path() / "good.json");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ((*good)["a"][1], 2);
}

TEST(JsonFiles, WriteIsIndentedByTwoWithAFinalLineFeedInDeclaredOrder) {
  testing::TempDir dir;
  base::PosixFileSystem real;
  const fs::path path = dir.path() / "state" / "health.json";
  base::OrderedJson record = base::OrderedJson::object();
  record["version"] = 1;
  record["probed_at"] = nullptr;
  record["sources"] = base::OrderedJson::array({"a"});
  ASSERT_TRUE(write_json_file(real, path, record).has_value());
  EXPECT_EQ(read_text(path), "{\n  \"version\": 1,\n  \"probed_at\": null,\n  \"sources\": [\n    \"a\"\n  ]\n}\n");
  auto back = read_json_file(real, path);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)["version"], 1);

  testing::FaultyFileSystem counted;
  ASSERT_TRUE(write_json_file(counted, path, record).has_value());
  EXPECT_EQ(counted.writes(), 0) << "the same record is not written again";
}

TEST(NowUnixSecs, WholeSecondsAndZeroBeforeTheEpoch) {
  testing::ManualClock clock;
  clock.set_system_now(base::Clock::SystemTime(std::chrono::milliseconds(1'700'000'000'999)));
  EXPECT_EQ(now_unix_secs(clock), 1'700'000'000u);
  clock.set_system_now(base::Clock::SystemTime(std::chrono::seconds(-5)));
  EXPECT_EQ(now_unix_secs(clock), 0u);
}

}  // namespace
}  // namespace vantorel::python

namespace vantorel::python {
namespace {

// A lock held elsewhere is waited for, on the given clock, as long as the
// token is not cancelled; a cancel ends the wait at once.
TEST(LockUnlessCancelled, WaitsForTheHolderAndStopsAtACancel) {
  vantorel::testing::TempDir dir;
  base::PosixFileSystem fs;
  vantorel::testing::ManualClock clock;
  const std::filesystem::path path = dir.path() / "x.lock";

  auto first = lock_unless_cancelled(fs, clock, path, std::nullopt);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_FALSE(first->waited);

  // Held: the second waits, retrying on the clock, until the holder lets go.
  std::optional<std::expected<HeldLock, std::string>> second;
  std::thread waiter([&] { second = lock_unless_cancelled(fs, clock, path, base::CancellationToken()); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  first->lock.reset();
  clock.advance(kLockRetryInterval);
  waiter.join();
  ASSERT_TRUE(second && second->has_value());
  EXPECT_TRUE((*second)->waited);

  // Held again: a cancel ends the wait without the clock moving.
  base::CancellationToken token;
  std::optional<std::expected<HeldLock, std::string>> third;
  std::thread cancelled([&] { third = lock_unless_cancelled(fs, clock, path, token); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  token.cancel();
  cancelled.join();
  ASSERT_TRUE(third && !third->has_value());
  EXPECT_EQ(third->error(), "cancelled");
  // A token cancelled before the call takes nothing, even a free lock.
  (*second)->lock.reset();
  EXPECT_EQ(lock_unless_cancelled(fs, clock, path, token).error(), "cancelled");
}

}  // namespace
}  // namespace vantorel::python
