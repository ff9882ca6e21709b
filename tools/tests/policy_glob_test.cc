#include "tools/policy/glob.h"

#include <gtest/gtest.h>

namespace vantorel::tools::policy {
namespace {

TEST(PolicyGlob, Table) {
  struct Case {
    const char* pattern;
    const char* path;
    bool want;
  } cases[] = {
      // "*" stays within one segment.
      {"/h/.ssh/id_*", "/h/.ssh/id_ed25519.pub", true},
      {"/h/.ssh/id_*", "/h/.ssh/config", false},
      {"/h/.ssh/id_*", "/h/.ssh/id_x/deeper", false},
      {"/a/*.txt", "/a/.hidden.txt", true},  // leading dot is ordinary
      {"/a/*", "/a/", true},
      {"*", "a/b", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      // "**" as a whole segment spans any number of segments, zero included.
      {"/ws/**", "/ws/a/b/c.txt", true},
      {"/ws/**", "/ws/a", true},
      {"/ws/**", "/ws", true},
      {"/ws/**", "/wsx/a", false},
      {"/ws/**", "/other/ws/a", false},
      {"/a/**/z", "/a/z", true},
      {"/a/**/z", "/a/b/c/z", true},
      {"/a/**/z", "/a/b/c/y", false},
      {"**/x", "x", true},
      {"**", "/any/thing", true},
      // "**" inside a segment is an ordinary star.
      {"/a/b**", "/a/bcd", true},
      {"/a/b**", "/a/bc/d", false},
      // Everything else is literal.
      {"/a/?.txt", "/a/x.txt", false},
      {"/a/?.txt", "/a/?.txt", true},
      {"/a/[ab]", "/a/a", false},
      {"/a/[ab]", "/a/[ab]", true},
      {"/a/{x,y}", "/a/x", false},
      {"/a/{x,y}", "/a/{x,y}", true},
      {"/a/b\\c", "/a/b\\c", true},
      // Case is ignored with full Unicode lower-casing on both sides.
      {"ärger/*", "ÄRGER/x", true},
      {"ÄRGER/*", "ärger/X", true},
      {"/H/.SSH/**", "/h/.ssh/authorized_keys", true},
      {"/ΟΔΟΣ/*", "/οδος/a", true},
      {"/straße/*", "/STRASSE/a", false},  // no full case folding: ß is not ss
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.path), c.want) << c.pattern << " vs " << c.path;
  }
}

}  // namespace
}  // namespace vantorel::tools::policy
