#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/text.h"
#include "testing/scoped_env.h"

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
  vantorel::testing::ScopedEnv env;
  env.set("HOME", "/h").set("USERPROFILE", "/u");
  EXPECT_EQ(home_variable(), "/h");
  EXPECT_EQ(home_dir(), fs::path("/h"));
  env.set("HOME", "");
  EXPECT_EQ(home_variable(true), "");  // set but empty is still the home variable
  EXPECT_EQ(home_dir(), std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(home_variable(), std::nullopt);
  EXPECT_EQ(home_variable(true), "/u");
  EXPECT_EQ(user_dir_path(), fs::path("/tmp/.vantorel"));
}

}  // namespace
}  // namespace vantorel::base
