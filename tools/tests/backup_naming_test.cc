#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tools/backup/path_key.h"
#include "tools/backup/scan.h"
#include "tools/tests/backup_test_util.h"

namespace vantorel::tools::backup {
namespace {

namespace fs = std::filesystem;

TEST(BackupNaming, HashesGiveTheKnownAnswers) {
  struct Case {
    const char* path;
    const char* key;
  };
  for (const Case& c : std::initializer_list<Case>{{"/w", "5ce13067ede91b2b"},
                                                   {"/w/", "5ce13067ede91b2b"},
                                                   {"/w/./", "5ce13067ede91b2b"},
                                                   {"/tmp/ws", "107f7365b4e8a98d"},
                                                   {"a/./b", "e5f5d81d1bcc96f1"},
                                                   {"a//b", "e5f5d81d1bcc96f1"},
                                                   {"a/b/", "e5f5d81d1bcc96f1"}}) {
    EXPECT_EQ(workspace_key(c.path), c.key) << c.path;
  }
  EXPECT_EQ(fmt::format("{:016x}", siphash13("abc")), "c03bc3a0042630f2");
  EXPECT_EQ(path_hash("/tmp/ws/a.txt"), "1adcf929784574eb");
  EXPECT_EQ(copy_name("/tmp/ws/a.txt"), "1adcf929784574eb.bak");
  // A key names the same copy as its path, whatever its case or its bytes.
  for (const char* p : {"/tmp/ws/a.txt", "/tmp/WS/A.txt", "/ws/\xC3\x84rger.TXT", "/ws/bad\xFF.md", ""}) {
    EXPECT_EQ(copy_name(PathKey(p)), copy_name(p)) << p;
  }
  // A leading "." and ".." are components of their own.
  EXPECT_NE(workspace_key("./a"), workspace_key("a"));
  EXPECT_NE(workspace_key("/w/../w"), workspace_key("/w"));
}

TEST(BackupNaming, PathKeysIgnoreLetterCase) {
  EXPECT_EQ(PathKey("/W/Readme.md"), PathKey("/w/README.md"));
  EXPECT_EQ(path_hash("/W/Readme.md"), path_hash("/w/README.md"));
  EXPECT_EQ(PathKey("/ws/\xC3\x84rger.TXT"), PathKey("/ws/\xC3\xA4rger.txt"));  // beyond ASCII
  EXPECT_NE(PathKey("/w/a.md"), PathKey("/w/b.md"));
  PathKeySet set;
  set.insert(PathKey("/W/Readme.md"));
  EXPECT_TRUE(set.contains(PathKey("/w/readme.MD")));
  // The hash is printed without leading zeros: always 1 to 16 digits.
  for (const char* p : {"", "a", "/x/y.rs"}) {
    std::string h = path_hash(p);
    EXPECT_GE(h.size(), 1u);
    EXPECT_LE(h.size(), 16u);
    EXPECT_NE(h.front(), '0') << p;
  }
}

TEST(BackupNaming, TrackedFilesAndSkippedDirectories) {
  struct Case {
    const char* path;
    bool tracked;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"src/main.rs", true},     {"README.MD", true},        {"a/b/Config.Yaml", true},
           {"Makefile", true},        {"makefile", false},        {".env", true},
           {".env.local", true},      {".gitignore", true},       {"Dockerfile", true},
           {"photo.png", false},      {"binary", false},          {"archive.tar.gz", false},
           {"notes.txt/", true},      {"x.ipynb", true},          {"a.", false},
           {".hidden", false},        {"..env", true},            {"dir/..", false},
           {"x.\xFF", false},         {"lib.so", false},          {"Cargo.lock", true}}) {
    EXPECT_EQ(is_tracked_file(c.path), c.tracked) << c.path;
  }
  for (const char* name : {".git", "dist", ".tox", "build", ".venv", ".next", ".nuxt", "target", ".turbo", ".output",
                           "__pycache__", ".mypy_cache", "node_modules"}) {
    EXPECT_TRUE(should_skip_dir(name)) << name;
  }
  for (const char* name : {"Build", "src", "node_modules2", ""}) EXPECT_FALSE(should_skip_dir(name)) << name;
}

class BackupCanonical : public test::BackupTest {};

TEST_F(BackupCanonical, ResolvesWhatExistsAndKeepsTheRestAsGiven) {
  test::write_file(ws_ / "a.txt", "a");
  fs::create_symlink(ws_ / "a.txt", ws_ / "link.txt");
  EXPECT_EQ(canonicalize_or_normalize(ws_ / "sub" / ".." / "a.txt"), ws_ / "sub" / ".." / "a.txt");
  fs::create_directories(ws_ / "sub");
  EXPECT_EQ(canonicalize_or_normalize(ws_ / "sub" / ".." / "a.txt"), ws_ / "a.txt");
  EXPECT_EQ(canonicalize_or_normalize(ws_ / "link.txt"), ws_ / "a.txt");
  EXPECT_EQ(canonicalize_or_normalize("rel/missing.txt"), fs::path("rel/missing.txt"));
}

}  // namespace
}  // namespace vantorel::tools::backup
