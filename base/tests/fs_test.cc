#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/text.h"
#include "testing/faulty_fs.h"

namespace vantorel::base {
namespace {

namespace fs = std::filesystem;

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantorel-fs-" + uuid_v4());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  fs::path dir_;
  PosixFileSystem real_;
};

TEST_F(FileSystemTest, AtomicWriteReplacesAndAppliesTheMode) {
  auto path = dir_ / "a.txt";
  ASSERT_TRUE(real_.atomic_write(path, "one", {.mode = 0600}));
  ASSERT_TRUE(real_.atomic_write(path, "two", {.mode = 0600}));
  EXPECT_EQ(*real_.read_file(path), "two");
  EXPECT_EQ(real_.stat(path)->mode, 0600u);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileSystemTest, NoReplaceRefusesAnyEntryEvenADanglingLink) {
  auto path = dir_ / "a.json";
  fs::create_symlink(dir_ / "nowhere", path);
  auto r = real_.atomic_write(path, "x", {.replace = false});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().already_exists());
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(entries(), 1u);
  ASSERT_TRUE(real_.atomic_write(dir_ / "b.json", "y", {.replace = false}));
  EXPECT_EQ(*real_.read_file(dir_ / "b.json"), "y");
}

TEST_F(FileSystemTest, FailedSyncOrRenameLeavesTheOldFileAndNoTemporary) {
  testing::FaultyFileSystem faulty;
  auto path = dir_ / "c.toml";
  ASSERT_TRUE(faulty.atomic_write(path, "old"));
  for (int which = 0; which < 3; ++which) {
    if (which == 0) faulty.fail_nth_write(1);
    if (which == 1) faulty.fail_nth_sync(1);
    if (which == 2) faulty.fail_nth_rename(1);
    auto r = faulty.atomic_write(path, "new");
    ASSERT_FALSE(r) << which;
    EXPECT_EQ(*faulty.read_file(path), "old") << which;
    EXPECT_EQ(entries(), 1u) << which;
  }
}

TEST_F(FileSystemTest, CutWriteLeavesAPrefix) {
  testing::FaultyFileSystem faulty;
  auto path = dir_ / "s.jsonl";
  ASSERT_TRUE(faulty.append(path, "line1\n"));
  faulty.cut_next_write_at(3);
  EXPECT_FALSE(faulty.append(path, "line2\n"));
  EXPECT_EQ(*faulty.read_file(path), "line1\nlin");
  ASSERT_TRUE(faulty.truncate(path, 6));
  EXPECT_EQ(*faulty.read_file(path), "line1\n");
}

TEST_F(FileSystemTest, ReadRefusesSpecialFilesWithoutBlockingAndHonoursTheLimit) {
  auto fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(real_.read_file(fifo));
  EXPECT_FALSE(real_.read_file("/dev/zero"));
  EXPECT_EQ(real_.read_file(dir_).error().code, EISDIR);
  EXPECT_TRUE(real_.read_file(dir_ / "missing").error().not_found());
  ASSERT_TRUE(real_.atomic_write(dir_ / "big", std::string(100, 'x')));
  EXPECT_TRUE(real_.read_file(dir_ / "big", 100));
  EXPECT_EQ(real_.read_file(dir_ / "big", 99).error().code, EFBIG);
  EXPECT_FALSE(real_.lock(fifo));
}

// Bytes this process has read through system calls so far.
std::uint64_t bytes_read_so_far() {
  auto io = PosixFileSystem().read_file("/proc/self/io");
  if (!io) return 0;
  auto at = io->find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(io->substr(at + 7));
}

// A capped read refuses a file over the cap by its size, unread, and never
// reads more than one byte past the cap from a file that reports no size.
TEST_F(FileSystemTest, CappedReadChecksTheSizeFirstAndReadsAtMostOneBytePastTheCap) {
  const auto sparse = dir_ / "sparse";
  {
    Fd fd(::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::ftruncate(fd.get(), off_t{3} << 29), 0);  // 1.5 GiB, no block written
  }
  const std::uint64_t before = bytes_read_so_far();
  const auto started = std::chrono::steady_clock::now();
  auto read = real_.read_file(sparse, 1 << 20);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, EFBIG);
  EXPECT_EQ(read.error().message, "file is larger than 1048576 bytes");
  EXPECT_FALSE(real_.read_file_at(Fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), "sparse", 1 << 20));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_LT(bytes_read_so_far() - before, std::uint64_t{1} << 20);

  // /proc files report a size of 0 and are read up to the cap and one byte.
  auto whole = real_.read_file("/proc/self/maps");
  ASSERT_TRUE(whole);
  ASSERT_GT(whole->size(), 100u);
  EXPECT_EQ(real_.read_file("/proc/self/maps", 10).error().code, EFBIG);
  EXPECT_TRUE(real_.read_file("/proc/self/maps", 1 << 30));

  // A file at the cap is read whole; an empty one too.
  ASSERT_TRUE(real_.atomic_write(dir_ / "exact", std::string(200000, 'y')));
  auto exact = real_.read_file(dir_ / "exact", 200000);
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, std::string(200000, 'y'));
  ASSERT_TRUE(real_.atomic_write(dir_ / "empty", ""));
  EXPECT_EQ(real_.read_file(dir_ / "empty", 0).value_or("x"), "");
}

TEST_F(FileSystemTest, StaleTemporariesOfADirectoryGoByTheirWrittenNameAndAge) {
  const auto now = std::chrono::system_clock::now();
  auto file = [&](const std::string& name, std::chrono::seconds age) {
    EXPECT_TRUE(real_.atomic_write(dir_ / name, "x"));
    fs::last_write_time(dir_ / name, fs::file_time_type::clock::from_sys(now - age));
    return dir_ / name;
  };
  const auto old = std::chrono::hours(2);
  const auto recent = std::chrono::minutes(10);
  const auto gone = file(".a.jsonl." + uuid_v4() + ".tmp", old);
  const auto of_dotted_name = file("..b.c.jsonl." + uuid_v4() + ".tmp", old);
  const std::vector<fs::path> kept = {
      file(".a.jsonl." + uuid_v4() + ".tmp", recent),  // a write may still own it
      file(".a.compaction.json." + uuid_v4() + ".tmp", old),
      file(".a.jsonl.notauuid.tmp", old),
      file("a.jsonl", old),
      file(".jsonl." + uuid_v4() + ".tmp", old),
  };
  const auto cut_off =
      std::chrono::duration_cast<std::chrono::seconds>((now - std::chrono::hours(1)).time_since_epoch());
  EXPECT_EQ(remove_stale_temporaries_in(real_, dir_, ".jsonl", cut_off.count()), 2u);
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_FALSE(fs::exists(of_dotted_name));
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST_F(FileSystemTest, LockIsExclusiveAcrossHolders) {
  auto path = dir_ / "x.lock";
  auto first = real_.lock(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(real_.stat(path)->mode, 0600u);
  auto second = real_.lock(path, {.wait = false});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, EWOULDBLOCK);
  first->reset();
  EXPECT_TRUE(real_.lock(path, {.wait = false}));
}

TEST_F(FileSystemTest, RandomAccessAndListingAndRemoval) {
  ASSERT_TRUE(real_.create_dirs(dir_ / "a" / "b", 0700));
  EXPECT_EQ(real_.stat(dir_ / "a")->mode, 0700u);
  ASSERT_TRUE(real_.atomic_write(dir_ / "a" / "f", "0123456789"));
  fs::create_symlink(dir_ / "a", dir_ / "link");
  auto file = real_.open_read(dir_ / "a" / "f");
  ASSERT_TRUE(file);
  std::string out;
  ASSERT_TRUE((*file)->read_at(7, 10, out));
  EXPECT_EQ(out, "789");
  ASSERT_TRUE(real_.atomic_write(dir_ / "r", "x"));
  ASSERT_EQ(::mkfifo((dir_ / "p").c_str(), 0600), 0);
  auto listed = real_.list(dir_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 4u);
  const std::map<std::string, FileType> types = {{"a", FileType::kDirectory},
                                                 {"link", FileType::kSymlink},
                                                 {"r", FileType::kRegular},
                                                 {"p", FileType::kOther}};
  for (auto& e : *listed) EXPECT_EQ(e.type, types.at(e.name)) << e.name;
  ASSERT_TRUE(real_.remove_all(dir_ / "link"));
  EXPECT_TRUE(fs::exists(dir_ / "a" / "f"));
  EXPECT_EQ(real_.lstat(dir_ / "a" / "f")->size, 10u);
}

// A copy from an open file takes every byte, in the kernel or through
// reads and writes: files empty, small and larger than one piece, from a
// file opened here and from one with no descriptor of its own, with the
// mode asked for and no temporary left behind.
TEST_F(FileSystemTest, AtomicWriteFromCopiesEveryByte) {
  class InMemory final : public RandomAccessFile {
   public:
    explicit InMemory(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    FileStat stat() const override { return FileStat{}; }
    FsResult<void> read_at(std::uint64_t offset, std::size_t n, std::string& out) override {
      out = offset >= bytes_.size() ? std::string() : bytes_.substr(offset, n);
      return {};
    }

   private:
    std::string bytes_;
  };
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4097}, std::size_t{3} << 20}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    const auto from = dir_ / "from.bin";
    ASSERT_TRUE(real_.atomic_write(from, bytes));
    auto source = real_.open_read(from);
    ASSERT_TRUE(source);
    EXPECT_GE((*source)->descriptor(), 0);
    ASSERT_TRUE(real_.atomic_write_from(dir_ / "to.bin", **source, {.mode = 0640}));
    EXPECT_EQ(*real_.read_file(dir_ / "to.bin"), bytes) << size;
    EXPECT_EQ(real_.stat(dir_ / "to.bin")->mode, 0640u);
    InMemory memory(bytes);
    ASSERT_TRUE(real_.atomic_write_from(dir_ / "mem.bin", memory));
    EXPECT_EQ(*real_.read_file(dir_ / "mem.bin"), bytes) << size;
    EXPECT_EQ(entries(), 3u);
  }
}

// A fault-injecting file system sees the writes of a copy, so a copy can be
// failed like any other write; the old file stays.
TEST_F(FileSystemTest, CopiesFailLikeWritesUnderFaults) {
  testing::FaultyFileSystem faulty;
  const auto from = dir_ / "from.bin";
  const auto to = dir_ / "to.bin";
  ASSERT_TRUE(faulty.atomic_write(from, std::string(300000, 'n')));
  ASSERT_TRUE(faulty.atomic_write(to, "old"));
  auto source = faulty.open_read(from);
  ASSERT_TRUE(source);
  const int writes = faulty.writes();
  faulty.fail_nth_write(2);
  EXPECT_FALSE(faulty.atomic_write_from(to, **source));
  EXPECT_EQ(faulty.writes() - writes, 2);
  EXPECT_EQ(*faulty.read_file(to), "old");
  EXPECT_EQ(entries(), 2u);
}

TEST_F(FileSystemTest, SymlinkHoldsItsTargetAsGivenAndNeverReplacesAnEntry) {
  ASSERT_TRUE(real_.symlink("no/such/target", dir_ / "dangling"));
  EXPECT_EQ(real_.read_link(dir_ / "dangling").value(), fs::path("no/such/target"));
  EXPECT_EQ(real_.lstat(dir_ / "dangling")->type, FileType::kSymlink);
  ASSERT_TRUE(real_.atomic_write(dir_ / "file", "x"));
  for (const char* taken : {"dangling", "file"}) {
    auto again = real_.symlink(dir_ / "file", dir_ / taken);
    ASSERT_FALSE(again) << taken;
    EXPECT_TRUE(again.error().already_exists()) << taken;
  }
  EXPECT_EQ(*real_.read_file(dir_ / "file"), "x");
  EXPECT_FALSE(real_.symlink(dir_ / "file", dir_ / "missing-dir" / "link"));

  testing::FaultyFileSystem faulty;
  faulty.fail_nth_symlink(2);
  ASSERT_TRUE(faulty.symlink(dir_ / "file", dir_ / "one"));
  auto failed = faulty.symlink(dir_ / "file", dir_ / "two");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, EIO);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "two")));
  ASSERT_TRUE(faulty.symlink(dir_ / "file", dir_ / "two"));
}

}  // namespace
}  // namespace vantorel::base
