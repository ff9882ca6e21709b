// Opening below a judged directory without following links: the platform's
// native form and the portable walk, each refusing a link at any step.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/fs_beneath.h"
#include "base/text.h"
#include "testing/faulty_fs.h"

namespace vantorel::base {
namespace {

namespace fs = std::filesystem;

class FsBeneathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantorel-beneath-" + uuid_v4());
    fs::create_directories(dir_ / "root" / "a" / "b");
    fs::create_directories(dir_ / "outside");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "root" / "a" / "link");
    fs::create_directory_symlink("b", dir_ / "root" / "a" / "relative_link");
    std::ofstream(dir_ / "root" / "a" / "file") << "f";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path root() const { return dir_ / "root"; }
  Fd root_fd() const { return Fd(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

  fs::path dir_;
  PosixFileSystem real_;
};

// Both forms: a plain path opens; a link at the last or a middle step, a
// relative one included, fails; a file at a step fails.
TEST_F(FsBeneathTest, NativeAndPortableRefuseALinkAtAnyStep) {
  using Open = std::function<FsResult<Fd>(int, const fs::path&)>;
  const std::vector<std::pair<const char*, Open>> forms = {
      {"native", [](int fd, const fs::path& p) { return fs_beneath::open_dir_native(fd, p); }},
      {"portable", [](int fd, const fs::path& p) { return fs_beneath::open_dir_portable(fd, p, false, 0755); }},
  };
  for (const auto& [name, open] : forms) {
    SCOPED_TRACE(name);
    Fd top = root_fd();
    ASSERT_TRUE(top.valid());
    auto plain = open(top.get(), "a/b");
    ASSERT_TRUE(plain) << plain.error().message;
    struct stat opened {}, expected {};
    ASSERT_EQ(::fstat(plain->get(), &opened), 0);
    ASSERT_EQ(::stat((root() / "a" / "b").c_str(), &expected), 0);
    EXPECT_EQ(opened.st_ino, expected.st_ino);
    EXPECT_TRUE(open(top.get(), ""));

    for (const char* linked : {"a/link", "a/link/x", "a/relative_link"}) {
      auto refused = open(top.get(), linked);
      ASSERT_FALSE(refused) << linked;
      EXPECT_EQ(refused.error().code, ELOOP) << linked << ": " << refused.error().message;
    }
    auto through_file = open(top.get(), "a/file");
    ASSERT_FALSE(through_file);
    EXPECT_EQ(through_file.error().code, ENOTDIR);
    EXPECT_EQ(open(top.get(), "a/missing").error().code, ENOENT);
  }
}

TEST_F(FsBeneathTest, OpenDirBeneathCreatesStepByStepAndRefusesClimbing) {
  auto made = real_.open_dir_beneath(root(), "a/new/deeper", /*create=*/true);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(fs::is_directory(root() / "a" / "new" / "deeper"));
  // Never through a link, even to create below it.
  auto via_link = real_.open_dir_beneath(root(), "a/link/new", /*create=*/true);
  ASSERT_FALSE(via_link);
  EXPECT_EQ(via_link.error().code, ELOOP);
  EXPECT_FALSE(fs::exists(dir_ / "outside" / "new"));
  for (const char* bad : {"../outside", "a/../../outside", "/etc"}) {
    auto refused = real_.open_dir_beneath(root(), bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().code, EINVAL) << bad;
  }
}

// The entry operations never follow a link at the name itself.
TEST_F(FsBeneathTest, EntryOperationsDoNotFollowALinkAtTheName) {
  std::ofstream(dir_ / "outside" / "secret") << "secret";
  fs::create_symlink(dir_ / "outside" / "secret", root() / "a" / "planted");
  auto dir = real_.open_dir_beneath(root(), "a");
  ASSERT_TRUE(dir);

  auto written = real_.overwrite_at(*dir, "planted", "new", 0666, root() / "a" / "planted");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, ELOOP);
  auto read = real_.read_file_at(*dir, "planted");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ELOOP);
  EXPECT_EQ(real_.lstat_at(*dir, "planted")->type, FileType::kSymlink);
  auto opened = real_.open_read_at(*dir, "planted");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, ELOOP);
  // A FIFO is refused at once, not waited on for a writer.
  ASSERT_EQ(::mkfifo((root() / "a" / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(real_.open_read_at(*dir, "fifo"));
  EXPECT_EQ(real_.open_read_at(*dir, "x/file").error().code, EINVAL);
  auto file = real_.open_read_at(*dir, "file");
  ASSERT_TRUE(file);
  std::string block;
  ASSERT_TRUE((*file)->read_at(0, 16, block));
  EXPECT_EQ(block, "f");

  auto source = real_.open_read(root() / "a" / "file");
  ASSERT_TRUE(source);
  ASSERT_TRUE(real_.atomic_write_from_at(*dir, "planted", **source, {.mode = 0640}, root() / "a" / "planted"));
  EXPECT_FALSE(fs::is_symlink(root() / "a" / "planted"));
  EXPECT_EQ(*real_.read_file(root() / "a" / "planted"), "f");
  EXPECT_EQ(*real_.read_file(dir_ / "outside" / "secret"), "secret");

  ASSERT_TRUE(real_.overwrite_at(*dir, "fresh", "hello", 0600, root() / "a" / "fresh"));
  EXPECT_EQ(*real_.read_file_at(*dir, "fresh"), "hello");
  ASSERT_TRUE(real_.remove_at(*dir, "fresh"));
  EXPECT_FALSE(fs::exists(root() / "a" / "fresh"));
  EXPECT_EQ(real_.overwrite_at(*dir, "x/y", "", 0600, "x/y").error().code, EINVAL);
}

// A write staged elsewhere keeps its temporary in the staging directory,
// never beside the file, and the file gets its mode; with the staging
// directory on another file system the temporary stands beside the file.
TEST_F(FsBeneathTest, AStagedWriteKeepsItsTemporaryOutOfTheFilesDirectory) {
  auto names = [](const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  testing::FaultyFileSystem files;
  const fs::path target = root() / "a";
  const std::vector<std::string> before = names(target);
  fs::path renamed_from;
  std::vector<std::string> in_target, in_stage;
  fs::path stage_path = dir_ / "stage";
  files.on_rename([&](const fs::path& from, const fs::path&) {
    renamed_from = from;
    in_target = names(target);
    in_stage = names(stage_path);
  });
  auto write_staged = [&](const std::string& name) {
    auto dir = files.open_dir_beneath(root(), "a");
    auto stage = files.open_dir_beneath(stage_path.parent_path(), stage_path.filename());
    auto source = files.open_read(target / "file");
    ASSERT_TRUE(dir && stage && source);
    AtomicWriteOptions options{.mode = 0640};
    options.staging = &*stage;
    options.staging_shown = stage_path;
    ASSERT_TRUE(files.atomic_write_from_at(*dir, name, **source, options, target / name));
    EXPECT_EQ(*files.read_file(target / name), "f");
    EXPECT_EQ(files.stat(target / name)->mode & 0777, 0640u);
    EXPECT_TRUE(fs::is_empty(stage_path));
  };

  fs::create_directories(stage_path);
  write_staged("copy");
  EXPECT_EQ(renamed_from.parent_path(), stage_path);
  EXPECT_EQ(in_target, before);
  ASSERT_EQ(in_stage.size(), 1u);
  EXPECT_TRUE(in_stage[0].starts_with(".copy.") && in_stage[0].ends_with(".tmp")) << in_stage[0];

  // Another file system, where there is one at hand.
  struct stat here {};
  struct stat there {};
  if (::stat("/dev/shm", &there) != 0 || ::stat(dir_.c_str(), &here) != 0 || here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system";
  }
  stage_path = fs::path("/dev/shm") / ("vantorel-stage-" + uuid_v4());
  fs::create_directories(stage_path);
  write_staged("other");
  EXPECT_EQ(renamed_from.parent_path(), target);
  EXPECT_TRUE(in_stage.empty());
  fs::remove_all(stage_path);
}

#if defined(__linux__)
// The usual Linux volume (the test's temporary directory) tells case apart.
TEST_F(FsBeneathTest, CaseSensitivityOfATemporaryDirectory) {
  EXPECT_TRUE(fs_beneath::names_are_case_sensitive(root() / "a"));
  EXPECT_TRUE(fs_beneath::names_are_case_sensitive(root() / "missing"));
}
#endif

}  // namespace
}  // namespace vantorel::base
