#include <sys/stat.h>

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
