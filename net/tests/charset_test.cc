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

}  // namespace
}  // namespace vantorel::net
