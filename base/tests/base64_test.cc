/*
 * Pins the base64 codec from both sides: one table encodes bytes and decodes them back, the other
 * compares the exact error text for malformed input.
 */
#include <gtest/gtest.h>

#include "base/base64.h"

namespace vantorel::base {
namespace {

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
  // The case holding a NUL passes its length, since a plain literal would end there.
  struct Case {
    std::string bytes, text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"hello", "aGVsbG8="},
               {std::string("\xff\xfe\x00", 3), "//4A"}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    auto back = base64_decode(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error();
    EXPECT_EQ(*back, c.bytes);
  }
}

// Symbols are reported as decimal character codes and offsets count from zero. In "QR==", R stands
// for 17 (010001): one byte needs only its top two bits, and the four left over are not zero, so
// it is refused.
TEST(Base64, ReportsTheFirstFault) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"!!!!", "Invalid symbol 33, offset 0."},
      {"aGVsbG8=\n", "Invalid symbol 10, offset 8."},
      {"aGVs bG8=", "Invalid symbol 32, offset 4."},
      {"QQ==QQ==", "Invalid symbol 61, offset 2."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"QQ=A", "Invalid symbol 61, offset 2."},
      {"=QQQ", "Invalid symbol 61, offset 0."},
      {"QUJDRA=", "Invalid padding"},
      {"QUJDRA", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"Q", "Invalid input length: 1"},
      {"QUJDR", "Invalid input length: 5"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {"data:image/png;base64,AAAA", "Invalid symbol 58, offset 4."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace vantorel::base
