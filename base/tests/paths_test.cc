#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/debug_text.h"
#include "base/json_member.h"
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

// Sets or removes HOME for one test and puts the old value back.
class HomeVariable {
 public:
  HomeVariable() {
    if (const char* home = std::getenv("HOME")) saved_ = home;
  }
  ~HomeVariable() {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  void set(const char* value) { value ? ::setenv("HOME", value, 1) : ::unsetenv("HOME"); }

 private:
  std::optional<std::string> saved_;
};

TEST(HomeDir, FallsBackToTheAccountDatabaseWithoutHome) {
  const struct passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  ASSERT_NE(std::string(account->pw_dir), "");
  const fs::path account_home = account->pw_dir;

  HomeVariable home;
  home.set("/somewhere/else");
  EXPECT_EQ(home_dir(), fs::path("/somewhere/else"));
  EXPECT_EQ(user_dir_path(), fs::path("/somewhere/else/.vantorel"));
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    home.set(unset);
    EXPECT_EQ(home_dir(), account_home);
    // The configuration and the lock follow it instead of the shared /tmp.
    EXPECT_EQ(user_dir_path(), account_home / ".vantorel");
  }
}

class PrivateDir : public ReadFile {};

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

TEST(JsonMember, StringOnlyFromAnObject) {
  Json params = Json::parse(R"({"a":"x","n":1,"z":null})");
  EXPECT_EQ(string_member(params, "a"), "x");
  EXPECT_EQ(string_member(params, "n"), std::nullopt);
  EXPECT_EQ(string_member(params, "z"), std::nullopt);
  EXPECT_EQ(string_member(params, "missing"), std::nullopt);
  EXPECT_EQ(string_member(Json::array({"a"}), "a"), std::nullopt);
  EXPECT_EQ(string_member(Json("a"), "a"), std::nullopt);
}

TEST(JsonMember, UnsignedOnlyFromNonNegativeIntegers) {
  Json params = Json::parse(
      R"({"zero":0,"five":5,"big":18446744073709551615,"neg":-3,"float":2.0,"frac":2.5,)"
      R"("exp":1e3,"huge":18446744073709551616,"text":"5","null":null})");
  EXPECT_EQ(unsigned_member(params, "zero"), 0u);
  EXPECT_EQ(unsigned_member(params, "five"), 5u);
  EXPECT_EQ(unsigned_member(params, "big"), 18446744073709551615ull);
  for (const char* absent : {"neg", "float", "frac", "exp", "huge", "text", "null", "missing"}) {
    EXPECT_EQ(unsigned_member(params, absent), std::nullopt) << absent;
  }
  EXPECT_EQ(unsigned_member(Json::array({1}), "0"), std::nullopt);
}

TEST(JsonMember, TrueOnlyForJsonTrue) {
  Json params = Json::parse(R"({"t":true,"f":false,"s":"true","n":1,"z":null})");
  EXPECT_TRUE(true_member(params, "t"));
  for (const char* other : {"f", "s", "n", "z", "missing"}) EXPECT_FALSE(true_member(params, other)) << other;
  EXPECT_FALSE(true_member(Json(true), "t"));
}

TEST(JsonMember, AnyValueIncludingNull) {
  Json params = Json::parse(R"({"z":null,"a":[1]})");
  ASSERT_NE(any_member(params, "z"), nullptr);
  EXPECT_TRUE(any_member(params, "z")->is_null());
  EXPECT_EQ(*any_member(params, "a"), Json::array({1}));
  EXPECT_EQ(any_member(params, "missing"), nullptr);
  EXPECT_EQ(any_member(Json("a"), "a"), nullptr);
}

TEST(DebugQuoted, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(debug_quoted("plain é"), "\"plain é\"");
  EXPECT_EQ(debug_quoted(std::string("a\"b\\c\n\r\t\0", 9)), R"("a\"b\\c\n\r\t\0")");
  EXPECT_EQ(debug_quoted("\x01\x1f\x7f"), R"("\u{1}\u{1f}\u{7f}")");
}

}  // namespace
}  // namespace vantorel::base
