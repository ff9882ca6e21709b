/*
 * Runs the write and edit tools on real files in a temporary directory and compares the reply
 * text, the error flag and the bytes left on disk. The fixture tests share one directory between a
 * write and an edit tool and go through argument errors, matching rules, size bounds and recovery
 * from a failed write. The race tests build a workspace beside an outside directory and reach it
 * through symbolic links, some of them swapped by a second thread during the calls. Calls there go
 * either straight to the tool or first through argument preparation, which replaces file_path with
 * the path it leads to. The swapping thread has to be joined before the tree is inspected.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "base/input_limits.h"
#include "base/json.h"
#include "testing/faulty_fs.h"
#include "testing/harness.h"
#include "testing/temp_dir.h"
#include "tools/file/edit.h"
#include "tools/file/overwrite.h"
#include "tools/file/read.h"
#include "tools/file/write.h"
#include "tools/tests/tool_test_util.h"

namespace vantorel::tools::file {
namespace {

namespace fs = std::filesystem;
using tools::testing::call;
using tools::testing::file_text;
using tools::testing::put_file;
using tools::testing::text_of;

// Gives each test a fresh directory and both tools rooted in it. Relative file_path arguments
// resolve against that root, while replies name the full path, so expected texts are built with
// at().
class FileToolsTest : public ::testing::Test {
 protected:
  std::string at(const char* name) const { return (dir_.path() / name).string(); }
  // Must stay declared before the tools: members are initialised in declaration order and both
  // initialisers read dir_.path(). Destruction runs in reverse, so the tools are gone before the
  // directory object.
  vantorel::testing::TempDir dir_;
  WriteTool write_{dir_.path(), tools::testing::tool_options()};
  EditTool edit_{dir_.path(), tools::testing::tool_options()};
};

TEST_F(FileToolsTest, WriteCreatesParentsAndCountsBytes) {
  // The count in the reply is in bytes although the text says characters: "héllo" has five
  // characters, but é takes two bytes in UTF-8, which gives 6.
  EXPECT_TOOL_RESULT(call(write_, R"({"file_path":"a/b/c.txt","content":"héllo"})"), false,
                     "Successfully wrote 6 characters to " + at("a/b/c.txt"));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "a" / "b"));
  EXPECT_EQ(file_text(dir_.path() / "a/b/c.txt"), "héllo");

  // Empty content is a valid argument, not a missing one: the existing file is cut to zero length
  // and the reply counts 0.
  EXPECT_TOOL_RESULT(call(write_, R"({"file_path":"a/b/c.txt","content":""})"), false,
                     "Successfully wrote 0 characters to " + at("a/b/c.txt"));
  EXPECT_EQ(file_text(dir_.path() / "a/b/c.txt"), "");
}

TEST_F(FileToolsTest, WriteArgumentErrors) {
  EXPECT_TOOL_RESULT(call(write_, R"({})"), true, "Missing required parameter: file_path");
  // A value of the wrong type is reported just like an absent one. The check comes before any file
  // is touched, so "x" must not exist afterwards.
  EXPECT_TOOL_RESULT(call(write_, R"({"file_path":"x","content":3})"), true, "Missing required parameter: content");
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));
}

TEST_F(FileToolsTest, WriteOntoDirectoryOrBelowAFile) {
  fs::create_directory(dir_.path() / "d");
  auto onto_dir = call(write_, R"({"file_path":"d","content":"x"})");
  EXPECT_TRUE(onto_dir.is_error);
  EXPECT_EQ(text_of(onto_dir), "Error writing file: Is a directory");

  put_file(dir_.path() / "plain", "p");
  // A regular file stands where a parent directory is needed, so the call fails while making
  // directories, before the write itself, and "plain" keeps its content.
  auto below_file = call(write_, R"({"file_path":"plain/child.txt","content":"x"})");
  EXPECT_TRUE(below_file.is_error);
  // rfind with position 0 can match at the start alone, so this tests for a prefix and leaves the
  // system's own error wording open.
  EXPECT_EQ(text_of(below_file).rfind("Error creating directories: ", 0), 0u) << text_of(below_file);
  EXPECT_EQ(file_text(dir_.path() / "plain"), "p");
}

TEST_F(FileToolsTest, WriteKeepsAnExistingFilesModeAndIdentity) {
  put_file(dir_.path() / "run.sh", "old");
  fs::permissions(dir_.path() / "run.sh", fs::perms::owner_all);
  struct stat before {};
  ASSERT_EQ(::stat(at("run.sh").c_str(), &before), 0);
  EXPECT_FALSE(call(write_, R"({"file_path":"run.sh","content":"new"})").is_error);
  struct stat after {};
  ASSERT_EQ(::stat(at("run.sh").c_str(), &after), 0);
  // An equal inode number shows that the content was replaced inside the same file. Writing a
  // temporary file and renaming it over the target would give a new inode and could lose the 0700
  // mode set above.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0700u);
  EXPECT_EQ(file_text(dir_.path() / "run.sh"), "new");
}

// The file is written in place, so a write that fails part-way (a full
// disk, an I/O error) would leave it cut: the former content is put back,
// and the file keeps its identity either way.
TEST_F(FileToolsTest, FailedOverwritePutsTheFormerContentBack) {
  const fs::path path = dir_.path() / "kept.txt";
  struct Case {
    const char* name;
    std::function<void(vantorel::testing::FaultyFileSystem&)> arm;
  };
  const std::vector<Case> cases = {
      {"first write fails", [](auto& files) { files.fail_nth_write(1); }},
      {"write cut after three bytes", [](auto& files) { files.cut_next_write_at(3); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from the same former content, so one case cannot lean on what the
    // previous one left behind.
    put_file(path, "former text");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    vantorel::testing::FaultyFileSystem files;
    c.arm(files);
    // The steps behind a write are called directly here, because the faulty file system has to be
    // handed to both the directory opening and the overwrite. Each result is asserted before it is
    // dereferenced.
    auto target = resolve_write_target(path);
    ASSERT_TRUE(target) << target.error();
    auto dir = open_target_dir(*target, false, files);
    ASSERT_TRUE(dir) << dir.error();
    auto written = overwrite_file(*dir, *target, "a replacement longer than the former text", files);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Input/output error");
    // Reporting the error is not enough: the whole former text has to be back, including in the
    // case where part of the replacement had already been written.
    EXPECT_EQ(file_text(path), "former text");
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
  }
}

TEST_F(FileToolsTest, EditCountsAndReplaces) {
  put_file(dir_.path() / "f.txt", "foo and foo");
  const std::string twice =
      "Error: old_string found 2 times. Use replace_all: true or provide more context to make the match unique.";
  EXPECT_TOOL_RESULT(call(edit_, R"({"file_path":"f.txt","old_string":"foo","new_string":"x"})"), true, twice);
  // The string "true" is not the boolean true, so replace_all counts as unset and the two matches
  // are refused as before. The file has to stay unchanged after both refusals.
  EXPECT_TOOL_RESULT(call(edit_, R"({"file_path":"f.txt","old_string":"foo","new_string":"x","replace_all":"true"})"),
                     true, twice);
  EXPECT_EQ(file_text(dir_.path() / "f.txt"), "foo and foo");
  EXPECT_TOOL_RESULT(call(edit_, R"({"file_path":"f.txt","old_string":"foo","new_string":"x","replace_all":true})"),
                     false, "Replaced 2 occurrence(s) in " + at("f.txt"));
  EXPECT_EQ(file_text(dir_.path() / "f.txt"), "x and x");
  EXPECT_TOOL_RESULT(call(edit_, R"({"file_path":"f.txt","old_string":"and","new_string":"or"})"), false,
                     "Replaced 1 occurrence(s) in " + at("f.txt"));
  EXPECT_EQ(file_text(dir_.path() / "f.txt"), "x or x");
}

TEST_F(FileToolsTest, EditMatchesExactlyWithoutOverlap) {
  put_file(dir_.path() / "crlf.txt", "a\r\nb\r\n");
  // Line endings are not normalised: the file holds "a\r\nb", so an old_string of "a\nb" finds
  // nothing.
  EXPECT_TOOL_RESULT(call(edit_, R"({"file_path":"crlf.txt","old_string":"a\nb","new_string":"z"})"), true,
                     "Error: old_string not found in " + at("crlf.txt"));
  EXPECT_EQ(file_text(dir_.path() / "crlf.txt"), "a\r\nb\r\n");

  put_file(dir_.path() / "aaa.txt", "aaa");
  // Matches are taken from the left and do not overlap. In "aaa" the first "aa" uses up two
  // characters and the remaining "a" cannot match, so the count is 1, replace_all is not needed,
  // and the result is "ba".
  EXPECT_TOOL_RESULT(call(edit_, R"({"file_path":"aaa.txt","old_string":"aa","new_string":"b"})"), false,
                     "Replaced 1 occurrence(s) in " + at("aaa.txt"));
  EXPECT_EQ(file_text(dir_.path() / "aaa.txt"), "ba");
}

TEST_F(FileToolsTest, EditEmptyOldStringOccursAtEveryCharacterBoundary) {
  put_file(dir_.path() / "empty.txt", "");
  // An empty file has a single boundary, so an empty old_string matches once and the edit goes
  // through without replace_all.
  EXPECT_FALSE(call(edit_, R"({"file_path":"empty.txt","old_string":"","new_string":"new"})").is_error);
  EXPECT_EQ(file_text(dir_.path() / "empty.txt"), "new");

  put_file(dir_.path() / "e.txt", "hé");
  // Two characters have three boundaries: before h, between h and é, and after é. Counting by
  // bytes would give four and would put a replacement inside the two bytes of é.
  EXPECT_TOOL_RESULT(call(edit_, R"({"file_path":"e.txt","old_string":"","new_string":"-"})"), true,
                     "Error: old_string found 3 times. Use replace_all: true or provide more context to make the "
                     "match unique.");
  EXPECT_TOOL_RESULT(call(edit_, R"({"file_path":"e.txt","old_string":"","new_string":"-","replace_all":true})"), false,
                     "Replaced 3 occurrence(s) in " + at("e.txt"));
  EXPECT_EQ(file_text(dir_.path() / "e.txt"), "-h-é-");
}

TEST_F(FileToolsTest, EditErrorsInOrder) {
  struct Case {
    const char* args;
    const char* text;
  } cases[] = {
      {R"({"old_string":"a","new_string":"b"})", "Missing required parameter: file_path"},
      {R"({"file_path":"f","new_string":"b"})", "Missing required parameter: old_string"},
      {R"({"file_path":"f","old_string":"a","new_string":null})", "Missing required parameter: new_string"},
      // The read comes before the identity test.
      {R"({"file_path":"missing","old_string":"a","new_string":"a"})", "Error editing file: No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_TOOL_RESULT(call(edit_, c.args), true, c.text);

  put_file(dir_.path() / "same.txt", "a");
  EXPECT_TOOL_RESULT(call(edit_, R"({"file_path":"same.txt","old_string":"a","new_string":"a"})"), true,
                     "Error: old_string and new_string are identical");
  // These two bytes are not valid UTF-8. The edit fails with the general editing error instead of
  // reporting that old_string was not found.
  put_file(dir_.path() / "bin", std::string("\xff\xfe", 2));
  auto bad = call(edit_, R"({"file_path":"bin","old_string":"a","new_string":"b"})");
  EXPECT_TRUE(bad.is_error);
  EXPECT_EQ(text_of(bad).rfind("Error editing file: ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir_.path() / "missing")) << "edit never creates a file";
}

// The file an edit reads and the text it would write are bounded by the
// document bound, before either is held: a file past it (sparse, of a
// terabyte) and a result past it are refused and the file stays as it was; a
// result at the bound is written. A file past the read tool's bound, too
// long to show whole, is edited in one place.
TEST_F(FileToolsTest, EditRefusesAFileOrAResultPastTheDocumentBound) {
  constexpr std::uint64_t kMax = EditTool::kMaxFileBytes;
  // Ties the byte count spelled out in the messages below to the shared input bound, and makes
  // sure that a file can be too long for the read tool and still be open to editing.
  static_assert(kMax == base::kMaxInputBytes && kMax > ReadTool::kMaxFileBytes);
  {
    const int fd = ::open(at("sparse.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file this way sets its length to 2^40 bytes without storing data. The shift is
    // done in off_t because it would overflow an int.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);
    ::close(fd);
  }
  EXPECT_TOOL_RESULT(call(edit_, R"({"file_path":"sparse.txt","old_string":"a","new_string":"b"})"), true,
                     "Error editing file: file is larger than 67108864 bytes");
  // One byte past the bound, the smallest size that must be refused. With replace_all and a match
  // at each byte, the size is the sole reason to fail.
  put_file(dir_.path() / "over.txt", std::string(kMax + 1, 'a'));
  EXPECT_TOOL_RESULT(call(edit_, R"({"file_path":"over.txt","old_string":"a","new_string":"b","replace_all":true})"),
                     true, "Error editing file: file is larger than 67108864 bytes");
  fs::remove(dir_.path() / "over.txt");

  // An ordinary 10 MB log: one line changed, every other byte kept.
  std::string log;
  for (int i = 0; log.size() < 10'000'000; ++i) log += "line " + std::to_string(i) + " of an ordinary log\n";
  put_file(dir_.path() / "big.log", log);
  EXPECT_TOOL_RESULT(call(edit_, R"({"file_path":"big.log","old_string":"line 4242 of","new_string":"LINE 4242 of"})"),
                     false, "Replaced 1 occurrence(s) in " + at("big.log"));
  std::string expected = log;
  expected.replace(expected.find("line 4242 of"), 4, "LINE");
  EXPECT_EQ(file_text(dir_.path() / "big.log"), expected);
  // An empty old_string matches at each of its ten million characters: the
  // refusal counts them without holding them.
  EXPECT_TOOL_RESULT(call(edit_, R"({"file_path":"big.log","old_string":"","new_string":"-"})"), true,
                     "Error: old_string found " + std::to_string(log.size() + 1) +
                         " times. Use replace_all: true or provide more context to make the match unique.");
  // The log is ASCII, so n bytes have n + 1 boundaries, each gaining 8 bytes. For n = 10,000,000
  // that is 90,000,008 bytes, past the bound of 67,108,864, though the file itself is well below
  // it.
  EXPECT_TOOL_RESULT(
      call(edit_, R"({"file_path":"big.log","old_string":"","new_string":"--------","replace_all":true})"), true,
      "Error editing file: " + base::too_large_text("the edited file", log.size() + 8 * (log.size() + 1), kMax));
  fs::remove(dir_.path() / "big.log");

  // 1,000 matches in 2,000 bytes: a replacement of n bytes makes 1,000 + 1,000 n.
  std::string pairs;
  for (int i = 0; i < 1000; ++i) pairs += "a.";
  // The last two rows sit on either side of the bound. (67108864 - 1000) / 1000 rounds down to
  // 67107, which makes 67,108,000 bytes and fits; 67108 makes 67,109,000 and does not.
  struct Case {
    std::size_t replacement;
    bool fits;
  } cases[] = {
      {70000, false},
      {(kMax - 1000) / 1000 + 1, false},
      {(kMax - 1000) / 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replacement);
    put_file(dir_.path() / "pairs.txt", pairs);
    const base::Json args = {{"file_path", "pairs.txt"},
                             {"old_string", "a"},
                             {"new_string", std::string(c.replacement, 'b')},
                             {"replace_all", true}};
    const std::uint64_t size = 1000 + 1000 * std::uint64_t{c.replacement};
    if (c.fits) {
      EXPECT_TOOL_RESULT(call(edit_, base::dump(args)), false, "Replaced 1000 occurrence(s) in " + at("pairs.txt"));
      EXPECT_EQ(fs::file_size(dir_.path() / "pairs.txt"), size);
    } else {
      EXPECT_TOOL_RESULT(call(edit_, base::dump(args)), true,
                         "Error editing file: " + base::too_large_text("the edited file", size, kMax));
      EXPECT_EQ(file_text(dir_.path() / "pairs.txt"), pairs);
    }
  }
}

}  // namespace
}  // namespace vantorel::tools::file

namespace vantorel::tools::file {
namespace {

// Swaps `a` and `b` in one step (both exist throughout).
bool exchange(const fs::path& a, const fs::path& b) {
  // Both names must exist for the exchange. A false result also covers a kernel or file system
  // without this operation, which the race tests probe for before they start.
  return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// A racing process flips a directory of the workspace with a link to a
// directory outside it while the tools write below it: whatever the timing,
// nothing lands outside.
TEST(WriteEditRace, ASymlinkSwappedInNeverRedirectsAWriteOutOfTheWorkspace) {
  vantorel::testing::TempDir dir;
  const fs::path workspace = dir.path() / "ws";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(workspace / "d");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, workspace / "swap");
  put_file(workspace / "d" / "edited.txt", "old");
  // Same name and text as the file inside, so an edit led through the link would find its match
  // and show up here as "new".
  put_file(outside / "edited.txt", "old");
  // The first exchange probes for support and the second undoes it, so that "d" is the real
  // directory again when the race begins.
  if (!exchange(workspace / "d", workspace / "swap")) GTEST_SKIP() << "no renameat2 exchange here";
  ASSERT_TRUE(exchange(workspace / "d", workspace / "swap"));

  WriteTool write(workspace, tools::testing::tool_options());
  EditTool edit(workspace, tools::testing::tool_options());
  std::atomic<bool> stop{false};
  // Until the join below, the test must not return early, for instance through an ASSERT:
  // destroying a joinable std::thread ends the process.
  std::thread flipper([&] {
    while (!stop.load()) exchange(workspace / "d", workspace / "swap");
  });
  int written = 0;
  for (int i = 0; i < 1000; ++i) {
    auto result =
        call(write, base::dump(base::Json{{"file_path", "d/f" + std::to_string(i) + ".txt"}, {"content", "x"}}));
    // Single calls may fail, as "d" is a link part of the time. Successes are counted so that the
    // test cannot pass merely because each write was refused.
    if (!result.is_error) ++written;
    (void)call(edit, R"({"file_path":"d/edited.txt","old_string":"old","new_string":"new"})");
  }
  stop = true;
  flipper.join();

  std::vector<std::string> escaped;
  for (const auto& entry : fs::directory_iterator(outside)) escaped.push_back(entry.path().filename().string());
  // The directory still holds just the file put there at the start, so none of the thousand new
  // names reached it.
  EXPECT_EQ(escaped, std::vector<std::string>{"edited.txt"});
  EXPECT_EQ(file_text(outside / "edited.txt"), "old");
  EXPECT_GT(written, 0);
}

// The call as the checks judge it and the tool then runs it.
types::ToolResult prepared_call(const types::Tool& tool, const base::Json& args, base::Json* judged = nullptr) {
  base::Json prepared = tool.prepare_arguments(args);
  // The copy is taken before the arguments are moved into execute, so the caller sees the very
  // path the tool was given, even when the call then fails.
  if (judged != nullptr) *judged = prepared;
  return tool.execute(std::move(prepared));
}

TEST(WriteEditRace, APathThroughALinkIsJudgedAndWrittenAsThePathItLeadsTo) {
  vantorel::testing::TempDir dir;
  const fs::path workspace = dir.path() / "ws";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(workspace / "real");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, workspace / "out");
  fs::create_directory_symlink(workspace / "real", workspace / "in");
  put_file(outside / "e.txt", "old");
  WriteTool write(workspace, tools::testing::tool_options());
  EditTool edit(workspace, tools::testing::tool_options());

  struct Case {
    const types::Tool* tool;
    base::Json args;
    // Where the file must end up, which is also the exact file_path expected after preparation.
    // For "out/../real/h.txt" the link is followed before "..", giving the parent of the outside
    // directory and so "real" beside the workspace, not the one inside it.
    fs::path lands;
  } cases[] = {
      {&write, {{"file_path", "out/f.txt"}, {"content", "x"}}, outside / "f.txt"},
      {&write,
       {{"file_path", (workspace / "in" / "sub" / "g.txt").string()}, {"content", "x"}},
       workspace / "real" / "sub" / "g.txt"},
      {&write, {{"file_path", "out/../real/h.txt"}, {"content", "x"}}, dir.path() / "real" / "h.txt"},
      {&edit, {{"file_path", "out/e.txt"}, {"old_string", "old"}, {"new_string", "x"}}, outside / "e.txt"},
  };
  for (const auto& c : cases) {
    base::Json judged;
    auto result = prepared_call(*c.tool, c.args, &judged);
    EXPECT_FALSE(result.is_error) << base::dump(c.args) << ": " << text_of(result);
    EXPECT_EQ(judged["file_path"], c.lands.string()) << base::dump(c.args);
    EXPECT_EQ(file_text(c.lands), "x") << base::dump(c.args);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "h.txt"));

  // Handed unresolved, a path through a link is not followed anywhere.
  auto raw = call(write, R"({"file_path":"out/raw.txt","content":"x"})");
  EXPECT_TRUE(raw.is_error);
  EXPECT_EQ(text_of(raw).rfind("Error creating directories: ", 0), 0u) << text_of(raw);
  EXPECT_FALSE(fs::exists(outside / "raw.txt"));
  // By now e.txt holds "x" from the prepared edit above, so old_string would match if the link
  // were followed. The refusal therefore comes from the path, not from a failed match.
  auto raw_edit = call(edit, R"({"file_path":"out/e.txt","old_string":"x","new_string":"y"})");
  EXPECT_TRUE(raw_edit.is_error);
  EXPECT_EQ(file_text(outside / "e.txt"), "x");
}

// The link is swapped between the judgement and the write: each file lands
// at the path that was judged, or nowhere.
TEST(WriteEditRace, ALinkSwappedAfterTheJudgementNeverMovesTheWrite) {
  vantorel::testing::TempDir dir;
  const fs::path workspace = dir.path() / "ws";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(workspace / "d");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, workspace / "swap");
  if (!exchange(workspace / "d", workspace / "swap")) GTEST_SKIP() << "no renameat2 exchange here";
  ASSERT_TRUE(exchange(workspace / "d", workspace / "swap"));

  WriteTool write(workspace, tools::testing::tool_options());
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    while (!stop.load()) exchange(workspace / "d", workspace / "swap");
  });
  std::vector<std::string> judged_dirs;
  int written = 0;
  for (int i = 0; i < 1000; ++i) {
    base::Json judged;
    auto result =
        prepared_call(write, base::Json{{"file_path", "d/f" + std::to_string(i) + ".txt"}, {"content", "x"}}, &judged);
    if (!result.is_error) ++written;
    // Recorded for failed calls too, so that index i keeps belonging to file f<i>.txt in the
    // checks below.
    judged_dirs.push_back(fs::path(judged["file_path"].get<std::string>()).parent_path().string());
  }
  stop = true;
  flipper.join();

  // The real directory of the workspace sits at "d" or "swap" now.
  const fs::path real = fs::is_symlink(workspace / "d") ? workspace / "swap" : workspace / "d";
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    // Preparation may have seen "d" as the link or as the real directory, and both are valid
    // judgements. The file must then be absent from the other place. It need not exist at the
    // judged one, because a swap in between may make the write fail.
    const bool judged_outside = judged_dirs[i] == outside.string();
    EXPECT_TRUE(judged_outside || judged_dirs[i] == (workspace / "d").string()) << judged_dirs[i];
    if (judged_outside) {
      EXPECT_FALSE(fs::exists(real / name)) << name;
    } else {
      EXPECT_FALSE(fs::exists(outside / name)) << name << " was judged inside and landed outside";
    }
  }
  EXPECT_GT(written, 0);
}

}  // namespace
}  // namespace vantorel::tools::file
