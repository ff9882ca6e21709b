#include "net/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel::net {
namespace {

TEST(DecodeBodyTest, ByteOrderMarkAndCharset) {
  using namespace std::string_literals;
  const std::string utf16le_bom = "\xFF\xFE" "h\0i\0\xAC\x20"s;  // "hi€"
  const std::string utf16be_bom = "\xFE\xFF" "\0h\0i"s;
  EXPECT_EQ(decode_body(utf16le_bom, std::nullopt), "hi\xE2\x82\xAC");
  EXPECT_EQ(decode_body(utf16be_bom, "text/plain; charset=utf-8"), "hi");  // the mark wins
  EXPECT_EQ(decode_body("\xEF\xBB\xBFok", std::nullopt), "ok");
  EXPECT_EQ(decode_body("h\0i\0"s, "application/json; charset=\"UTF-16LE\""), "hi");
  EXPECT_EQ(decode_body("caf\xE9", "text/plain;charset=ISO-8859-1"), "caf\xC3\xA9");
  EXPECT_EQ(decode_body("caf\xE9", "text/plain; charset=klingon"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(decode_body("a\xFF" "b", std::nullopt), "a\xEF\xBF\xBD" "b");
  // A lone surrogate and an odd trailing byte become U+FFFD.
  EXPECT_EQ(decode_body("\xFF\xFE\x00\xD8" "a\0x"s, std::nullopt), "\xEF\xBF\xBD" "a\xEF\xBF\xBD");
}

TEST(DecodeBodyTest, OtherCharsetsThroughTheSystemConverter) {
  const std::string nihao = "\xE4\xBD\xA0\xE5\xA5\xBD";  // 你好
  EXPECT_EQ(decode_body("\xC4\xE3\xBA\xC3", "application/json; charset=GBK"), nihao);
  EXPECT_EQ(decode_body("\xC4\xE3\xBA\xC3", "text/plain; charset=gb2312"), nihao);
  EXPECT_EQ(decode_body("\xC4\xE3\xBA\xC3", "text/plain; charset=GB18030"), nihao);
  EXPECT_EQ(decode_body("\xA7\x41\xA6\x6E", "text/plain; charset=Big5"), nihao);
  // A byte that does not convert becomes U+FFFD and the rest goes on.
  EXPECT_EQ(decode_body("a\xC4\xE3\xFF" "b", "text/plain; charset=gbk"), "a\xE4\xBD\xA0\xEF\xBF\xBD" "b");
  // Cut inside a character.
  EXPECT_EQ(decode_body("a\xC4", "text/plain; charset=gbk"), "a\xEF\xBF\xBD");
  // Converter options and unknown names are not passed on: UTF-8.
  EXPECT_EQ(decode_body("caf\xC3\xA9", "text/plain; charset=\"latin2//IGNORE\""), "caf\xC3\xA9");
  EXPECT_EQ(decode_body("caf\xE9", "text/plain; charset=x-unknown-9"), "caf\xEF\xBF\xBD");
  // A large body converts whole.
  std::string many;
  std::string want;
  for (int i = 0; i < 5000; ++i) {
    many += "\xC4\xE3";
    want += "\xE4\xBD\xA0";
  }
  EXPECT_EQ(decode_body(many, "text/plain; charset=gbk"), want);
}

}  // namespace
}  // namespace vantorel::net
