#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/text.h"

namespace vantorel::base {
namespace {

namespace fs = std::filesystem;

class ReadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantorel-read-file-" + uuid_v4());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(ReadFile, ReturnsBytesExactlyAndRefusesWhatIsNotAFile) {
  std::string bytes("line\r\n\0\xff tail", 13);
  std::string big(200 * 1024, 'x');  // more than one read
  for (const std::string& content : {std::string(), bytes, big}) {
    fs::path file = dir_ / "f";
    ASSERT_TRUE(atomic_write(file, content).has_value());
    auto read = read_file(file);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, content);
  }

  // A directory opens like a file; reading it must fail, not yield "".
  auto dir = read_file(dir_);
  ASSERT_FALSE(dir.has_value());
  EXPECT_NE(dir.error().find(dir_.string()), std::string::npos) << dir.error();

  auto missing = read_file(dir_ / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

TEST(PathComponents, AsWrittenWithoutRepeatsOrDots) {
  using V = std::vector<std::string>;
  EXPECT_EQ(path_components("/w/a"), (V{"/", "w", "a"}));
  EXPECT_EQ(path_components("/w//./a/"), (V{"/", "w", "a"}));
  EXPECT_EQ(path_components("./a/./b"), (V{".", "a", "b"}));  // a leading "." stays
  EXPECT_EQ(path_components("w/b/../a"), (V{"w", "b", "..", "a"}));
  EXPECT_EQ(path_components("//"), (V{"/"}));
  EXPECT_EQ(path_components(""), V{});
}

TEST_F(ReadFile, PrivateDirectoriesAreMadeLevelByLevel) {
  fs::create_directories(dir_ / "open");
  fs::permissions(dir_ / "open", fs::perms::owner_all | fs::perms::group_read, fs::perm_options::replace);
  ASSERT_TRUE(create_private_dirs(dir_ / "open" / "a" / "b").has_value());
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(dir_ / "open" / "a"), fs::perms::owner_all);
  EXPECT_EQ(mode(dir_ / "open" / "a" / "b"), fs::perms::owner_all);
  EXPECT_EQ(mode(dir_ / "open"), fs::perms::owner_all | fs::perms::group_read);  // an existing level is kept
  EXPECT_TRUE(create_private_dirs(dir_ / "open").has_value());

  ASSERT_TRUE(atomic_write(dir_ / "file", "x").has_value());
  auto refused = create_private_dirs(dir_ / "file");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (dir_ / "file").string() + ": Not a directory");
}

TEST(HomeVariable, HomeThenUserProfileAndEmptyCounts) {
  Environment env({{"HOME", "/h"}, {"USERPROFILE", "/u"}});
  EXPECT_EQ(home_variable(env), "/h");
  EXPECT_EQ(home_dir(env), fs::path("/h"));
  env = env.with("HOME", "");
  EXPECT_EQ(home_variable(env, true), "");  // set but empty is still the home variable
  env = env.with("HOME", std::nullopt);
  EXPECT_EQ(home_variable(env), std::nullopt);
  EXPECT_EQ(home_variable(env, true), "/u");
}

TEST(HomeDir, FallsBackToTheAccountDatabaseWithoutHome) {
  const struct passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  ASSERT_NE(std::string(account->pw_dir), "");
  const fs::path account_home = account->pw_dir;

  const Environment elsewhere({{"HOME", "/somewhere/else"}});
  EXPECT_EQ(home_dir(elsewhere), fs::path("/somewhere/else"));
  EXPECT_EQ(user_dir_path(elsewhere), fs::path("/somewhere/else/.vantorel"));
  for (std::optional<std::string> unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const Environment without = elsewhere.with("HOME", unset);
    EXPECT_EQ(home_dir(without), account_home);
    // The configuration and the lock follow it instead of the shared /tmp.
    EXPECT_EQ(user_dir_path(without), account_home / ".vantorel");
  }
}

TEST(TempDirPath, FirstNonEmptyVariableInTheStandardOrderElseTmp) {
  struct Case {
    Environment env;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {Environment(), "/tmp"},
      {Environment({{"TMPDIR", "/a"}, {"TMP", "/b"}, {"TEMP", "/c"}, {"TEMPDIR", "/d"}}), "/a"},
      {Environment({{"TMPDIR", ""}, {"TMP", "/b"}}), "/b"},  // empty counts as unset
      {Environment({{"TEMP", "/c"}, {"TEMPDIR", "/d"}}), "/c"},
      {Environment({{"TEMPDIR", "/d"}}), "/d"},
      {Environment({{"TMPDIR", ""}}), "/tmp"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(temp_dir_path(cases[i].env), cases[i].expected) << "case " << i;
  }
}

class PrivateDir : public ReadFile {};

TEST_F(PrivateDir, UserDirectoryIsMadePrivateWhenOursAndRefusedWhenOthersCanWriteIt) {
  const Environment home({{"HOME", dir_.string()}});
  fs::path user_dir = dir_ / ".vantorel";
  ASSERT_EQ(::mkdir(user_dir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(user_dir.c_str(), 0755), 0);
  ASSERT_EQ(ensure_user_dir(home), user_dir);
  struct stat st {};
  ASSERT_EQ(::stat(user_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a directory someone else owns";
  ASSERT_EQ(::chown(user_dir.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(user_dir.c_str(), 0777), 0);
  auto refused = ensure_user_dir(home);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), user_dir.string() + ": refusing to use a shared directory not owned by this user");
  // Someone else's directory closed to writers is still used as it is.
  ASSERT_EQ(::chmod(user_dir.c_str(), 0755), 0);
  EXPECT_TRUE(ensure_user_dir(home).has_value());
  ASSERT_EQ(::stat(user_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Reports `dir` as another user's, so the checks on someone else's
// directory run without the privilege to make one; counts mode changes.
class ForeignOwner final : public PosixFileSystem {
 public:
  explicit ForeignOwner(fs::path dir) : dir_(std::move(dir)) {}
  FsResult<FileStat> stat(const fs::path& path) override { return foreign(path, PosixFileSystem::stat(path)); }
  FsResult<FileStat> lstat(const fs::path& path) override { return foreign(path, PosixFileSystem::lstat(path)); }
  FsResult<void> chmod(const fs::path& path, unsigned mode) override {
    ++chmods;
    return PosixFileSystem::chmod(path, mode);
  }
  int chmods = 0;

 private:
  FsResult<FileStat> foreign(const fs::path& path, FsResult<FileStat> st) const {
    if (st && path == dir_) st->uid = ::geteuid() + 1;
    return st;
  }
  fs::path dir_;
};

TEST_F(PrivateDir, ForeignUserDirectoryIsRefusedWhenOpenAndNeverChanged) {
  const Environment home({{"HOME", dir_.string()}});
  fs::path user_dir = dir_ / ".vantorel";
  ASSERT_EQ(::mkdir(user_dir.c_str(), 0700), 0);
  ForeignOwner files(user_dir);

  ASSERT_EQ(::chmod(user_dir.c_str(), 0777), 0);
  auto refused = ensure_user_dir(home, files);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), user_dir.string() + ": refusing to use a shared directory not owned by this user");

  ASSERT_EQ(::chmod(user_dir.c_str(), 0755), 0);
  EXPECT_EQ(ensure_user_dir(home, files), user_dir);
  struct stat st {};
  ASSERT_EQ(::stat(user_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(files.chmods, 0);

  // As the private directory of a run, however closed, it is not ours.
  ASSERT_EQ(::chmod(user_dir.c_str(), 0700), 0);
  EXPECT_FALSE(check_private_dir(user_dir, files).has_value());
}

TEST_F(PrivateDir, AcceptsOnlyAnOwnDirectoryClosedToOthersAndCreatesNothing) {
  fs::path own = dir_ / "own";
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
  EXPECT_TRUE(check_private_dir(own).has_value());

  for (mode_t open_mode : {0775, 0757, 0722, 0777}) {
    SCOPED_TRACE(open_mode);
    ASSERT_EQ(::chmod(own.c_str(), open_mode), 0);
    auto refused = check_private_dir(own);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), own.string() + ": refusing to use a shared directory not owned by this user");
    // Reported, never repaired.
    struct stat st {};
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, open_mode);
  }
  ASSERT_EQ(::chmod(own.c_str(), 0700), 0);

  // A link to a good directory is not the directory; a file is not one.
  fs::path link = dir_ / "link";
  fs::create_directory_symlink(own, link);
  EXPECT_FALSE(check_private_dir(link).has_value());
  ASSERT_TRUE(atomic_write(dir_ / "file", "x", 0600).has_value());
  EXPECT_FALSE(check_private_dir(dir_ / "file").has_value());

  // Another user's directory, however closed.
  fs::path foreign = dir_ / "foreign";
  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  } else {
    foreign = "/";  // owned by root
  }
  EXPECT_FALSE(check_private_dir(foreign).has_value());

  fs::path missing = dir_ / "missing";
  auto absent = check_private_dir(missing);
  ASSERT_FALSE(absent.has_value());
  EXPECT_NE(absent.error().find("No such file"), std::string::npos) << absent.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
}

TEST(VantorelUserDir, HomeThenUserprofileThenNothing) {
  using E = Environment;
  EXPECT_EQ(vantorel_user_dir(E({{"HOME", "/home/u"}, {"USERPROFILE", "/profile"}}), "checkpoints"),
            fs::path("/home/u/.vantorel/checkpoints"));
  EXPECT_EQ(vantorel_user_dir(E({{"USERPROFILE", "/profile"}}), "uv-cache"),
            fs::path("/profile/.vantorel/uv-cache"));
  // Set but empty still counts: the result is relative.
  EXPECT_EQ(vantorel_user_dir(E({{"HOME", ""}, {"USERPROFILE", "/profile"}}), "checkpoints"),
            fs::path(".vantorel/checkpoints"));
  EXPECT_EQ(vantorel_user_dir(E(), "checkpoints"), std::nullopt);
}

}  // namespace
}  // namespace vantorel::base
