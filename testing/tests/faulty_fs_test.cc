// The faulty file system's listing and link-read faults: exactly the named
// path fails with the chosen error, everything else goes to the real one.

#include "testing/faulty_fs.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace vantorel::testing {
namespace {

namespace fs = std::filesystem;

TEST(FaultyFileSystem, ListingsAndLinkReadsFailForTheNamedPathOnly) {
  TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  std::ofstream(dir.path() / "a" / "f") << "x";
  fs::create_symlink("a/f", dir.path() / "link");
  fs::create_symlink("b", dir.path() / "other");

  FaultyFileSystem files;
  files.fail_lists_of(dir.path() / "a", EACCES);
  files.fail_link_reads_of(dir.path() / "link");
  auto listed = files.list(dir.path() / "a");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().code, EACCES);
  auto others = files.list(dir.path() / "b");
  ASSERT_TRUE(others);
  EXPECT_TRUE(others->empty());
  auto link = files.read_link(dir.path() / "link");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().code, EIO);
  EXPECT_EQ(files.read_link(dir.path() / "other"), fs::path("b"));
  EXPECT_EQ(files.lists(), 2);
  EXPECT_EQ(files.link_reads(), 2);

  // An empty path switches the fault off.
  files.fail_lists_of({});
  files.fail_link_reads_of({});
  ASSERT_TRUE(files.list(dir.path() / "a"));
  EXPECT_EQ(files.list(dir.path() / "a")->size(), 1u);
  EXPECT_EQ(files.read_link(dir.path() / "link"), fs::path("a/f"));
}

}  // namespace
}  // namespace vantorel::testing
