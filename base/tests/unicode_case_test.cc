#include "base/unicode_case.h"

#include <gtest/gtest.h>

namespace vantorel::base {
namespace {

TEST(UnicodeLower, MapsLikeTheUnicodeLowerCaseMapping) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"ABC/def-XYZ_09", "abc/def-xyz_09"},
      {"ÄRGER/x", "ärger/x"},
      {"ÀÉÎÕÜ ÇÑ", "àéîõü çñ"},
      {"ПРИВЕТ", "привет"},
      {"\xE2\x84\xAA", "k"},               // KELVIN SIGN
      {"\xE2\x84\xA6", "\xCF\x89"},        // OHM SIGN -> small omega
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // DESERET CAPITAL LONG I (4 bytes)
      {"\xC3\x9F", "\xC3\x9F"},            // sharp s has no lower-case change
      {"\xE1\xBA\x9E", "\xC3\x9F"},        // capital sharp s
      {"\xC4\xB0", "i\xCC\x87"},           // capital I with dot: two code points
      {"\xC7\x85", "\xC7\x86"},            // title-case DŽ
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

TEST(UnicodeLower, CapitalSigmaTakesTheFinalFormAtTheEndOfAWord) {
  EXPECT_EQ(unicode_lower("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(unicode_lower("ΟΔΟΣ/Χ"), "οδος/χ");
  EXPECT_EQ(unicode_lower("ΣΑ"), "σα");              // nothing cased before it
  EXPECT_EQ(unicode_lower("Σ"), "σ");
  EXPECT_EQ(unicode_lower("ΑΣΑ"), "ασα");            // cased letter follows
  EXPECT_EQ(unicode_lower("ΑΣ'Α"), "ασ'α");          // apostrophe is case-ignorable
  EXPECT_EQ(unicode_lower("ΑΣ' "), "ας' ");
}

TEST(UnicodeLower, KeepsInvalidBytesAndIsIdempotent) {
  std::string bad = "A\xFF" "B\xC3";
  EXPECT_EQ(unicode_lower(bad), "a\xFF" "b\xC3");
  for (const char* s : {"ÄRGER/ΟΔΟΣ/\xC4\xB0x", "Mixed Case ΣΑΣ"}) {
    std::string once = unicode_lower(s);
    EXPECT_EQ(unicode_lower(once), once);
  }
}

}  // namespace
}  // namespace vantorel::base
