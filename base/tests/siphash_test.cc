#include "base/siphash.h"

#include <gtest/gtest.h>

namespace vantorel::base {
namespace {

// Reference values of SipHash-1-3 under the zero key, across the block
// boundaries (shorter than, exactly, and longer than one 8-byte block).
TEST(SipHash13, KnownValuesUnderTheZeroKey) {
  struct Case {
    std::string_view data;
    std::uint64_t want;
  };
  const Case cases[] = {
      {"a", 0x407448d2b89b1813ULL},
      {"abcdefg", 0x6db12aae9070f506ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},
      {"\xff", 0x30406ea523c53defULL},
      {"testhost\xff", 0x1668d6a0f68bb0e4ULL},
      {"0123456789abcdefXYZ", 0x283e7687cd67183bULL},
      {std::string_view("\xff\xff\xfftesthost\xff"), 0x4e6620ef478464fcULL},
  };
  for (const Case& c : cases) EXPECT_EQ(siphash13(c.data), c.want) << c.data;
}

TEST(SipHash13, TheKeyChangesTheValue) {
  EXPECT_NE(siphash13("abc", 1, 0), siphash13("abc"));
  EXPECT_NE(siphash13("abc", 0, 1), siphash13("abc"));
  EXPECT_EQ(siphash13("abc", 5, 7), siphash13("abc", 5, 7));
}

}  // namespace
}  // namespace vantorel::base
