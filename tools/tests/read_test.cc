#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/harness.h"
#include "testing/proc.h"
#include "tools/file/read.h"
#include "tools/tests/tool_test_util.h"

namespace vantorel::tools::file {
namespace {

using tools::testing::call;
using tools::testing::put_file;
using tools::testing::text_of;

std::string numbered_lines(int count, int width = 1) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += fmt::format("{}{}\n", std::string(static_cast<std::size_t>(width), 'x'), i);
  return out;
}

class ReadToolTest : public ::testing::Test {
 protected:
  vantorel::testing::TempDir dir_;
  ReadTool tool_{dir_.path(), tools::testing::tool_options()};
};

TEST_F(ReadToolTest, LargeFileCappedAtSixteenKilobytesWithContinuation) {
  const std::string xs(100, 'x');
  std::string content;
  for (int i = 0; i < 1000; ++i) content.append(xs).append("\n");
  put_file(dir_.path() / "big.txt", content);
  auto result = call(tool_, R"({"file_path":"big.txt"})");
  ASSERT_FALSE(result.is_error) << text_of(result);
  std::string text = text_of(result);
  EXPECT_EQ(text.rfind(fmt::format("     1\t{}\n     2\t", xs), 0), 0u);
  EXPECT_TRUE(text.ends_with("\n   151\t" + xs +
                             "\n\n[showing lines 1-151 of 1000. Use offset=152 limit=200 to continue. "
                             "output capped at 16KB. Narrow the range or read the next slice]"))
      << text.substr(text.size() - 300);
}

TEST_F(ReadToolTest, OffsetAndLimitArguments) {
  put_file(dir_.path() / "n.txt", numbered_lines(1000));
  struct Case {
    const char* args;
    const char* first;  // first shown line
    int shown;
    const char* note;  // the note block, "" for none
  } cases[] = {
      {R"("offset":0)", "     1\tx1", 200, "\n\n[showing lines 1-200 of 1000. Use offset=201 limit=200 to continue]"},
      {R"("offset":"5")", "     1\tx1", 200, "\n\n[showing lines 1-200 of 1000. Use offset=201 limit=200 to continue]"},
      {R"("offset":2.5)", "     1\tx1", 200, "\n\n[showing lines 1-200 of 1000. Use offset=201 limit=200 to continue]"},
      {R"("offset":-4)", "     1\tx1", 200, "\n\n[showing lines 1-200 of 1000. Use offset=201 limit=200 to continue]"},
      {R"("limit":0)", "     1\tx1", 1, "\n\n[showing lines 1-1 of 1000. Use offset=2 limit=1 to continue]"},
      {R"("limit":-3)", "     1\tx1", 200, "\n\n[showing lines 1-200 of 1000. Use offset=201 limit=200 to continue]"},
      {R"("limit":1000)", "     1\tx1", 400, "\n\n[showing lines 1-400 of 1000. Use offset=401 limit=200 to continue]"},
      {R"("limit":400)", "     1\tx1", 400, "\n\n[showing lines 1-400 of 1000. Use offset=401 limit=200 to continue]"},
      {R"("offset":990,"limit":20)", "   990\tx990", 11, ""},
      {R"("offset":10,"limit":5)", "    10\tx10", 5, "\n\n[showing lines 10-14 of 1000. Use offset=15 limit=5 to continue]"},
  };
  for (const auto& c : cases) {
    auto result = call(tool_, fmt::format(R"({{"file_path":"n.txt",{}}})", c.args));
    SCOPED_TRACE(c.args);
    ASSERT_FALSE(result.is_error) << text_of(result);
    std::string text = text_of(result);
    EXPECT_EQ(text.rfind(c.first, 0), 0u) << text.substr(0, 40);
    std::string body = text.substr(0, text.size() - std::string_view(c.note).size());
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n') + 1, c.shown);
    EXPECT_TRUE(text.ends_with(c.note)) << text.substr(text.size() > 120 ? text.size() - 120 : 0);
  }
}

TEST_F(ReadToolTest, SmallFilesAndTheirEnds) {
  put_file(dir_.path() / "three.txt", "one\ntwo\nthree\n");
  put_file(dir_.path() / "nl.txt", "\n");
  put_file(dir_.path() / "empty.txt", "");
  put_file(dir_.path() / "crlf.txt", "a\r\nb\r\n");
  struct Case {
    const char* args;
    bool error;
    const char* text;
  } cases[] = {
      {R"({"file_path":"three.txt","offset":3})", false, "     3\tthree"},
      {R"({"file_path":"three.txt","offset":4})", true, "Error: offset 4 exceeds file length 3."},
      {R"({"file_path":"nl.txt"})", false, "     1\t"},
      {R"({"file_path":"empty.txt"})", false, ""},
      {R"({"file_path":"empty.txt","offset":2})", true, "Error: offset 2 exceeds file length 0."},
      {R"({"file_path":"crlf.txt"})", false, "     1\ta\r\n     2\tb\r"},
      {R"({})", true, "Missing required parameter: file_path"},
      {R"({"file_path":7})", true, "Missing required parameter: file_path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_TOOL_RESULT(call(tool_, c.args), c.error, c.text);
  }
}

TEST_F(ReadToolTest, ErrorsForDirectoriesMissingFilesAndBadText) {
  std::filesystem::create_directory(dir_.path() / "sub");
  EXPECT_TOOL_RESULT(call(tool_, R"({"file_path":"sub"})"), true,
                     "Error: " + (dir_.path() / "sub").string() + " is a directory, not a file.");
  EXPECT_TOOL_RESULT(call(tool_, R"({"file_path":"missing"})"), true, "Error reading file: No such file or directory");

  put_file(dir_.path() / "bad.bin", std::string("ok\n\xff\xfe", 5));
  auto bad = call(tool_, R"({"file_path":"bad.bin"})");
  EXPECT_TRUE(bad.is_error);
  EXPECT_EQ(text_of(bad).rfind("Error reading file: ", 0), 0u) << text_of(bad);
}

TEST_F(ReadToolTest, SizeLimitSparesOnlyGuidanceDocuments) {
  // 9 MB in lines of 200 bytes.
  std::string nine_mb;
  nine_mb.reserve(9 * 1000 * 1000);
  const std::string q199(199, 'q');
  while (nine_mb.size() < 9 * 1000 * 1000) nine_mb.append(q199).append("\n");
  put_file(dir_.path() / "notes.md", nine_mb);
  put_file(dir_.path() / "Skill.MD", nine_mb);
  EXPECT_TOOL_RESULT(call(tool_, R"({"file_path":"notes.md"})"), true, "Error: File too large (8789KB). Max: 8192KB.");
  auto guidance = call(tool_, R"({"file_path":"Skill.MD"})");
  ASSERT_FALSE(guidance.is_error) << text_of(guidance);
  // A guidance document gets no continuation note, but the byte cap applies.
  std::string text = text_of(guidance);
  EXPECT_EQ(text.find("showing lines"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n\n[output capped at 16KB. Narrow the range or read the next slice]")) << text.size();
}

// A guidance document is read past the cap of other files, but not past the
// bound of any document taken in whole: a sparse one of a terabyte is
// refused by its size, unread.
TEST_F(ReadToolTest, AGuidanceDocumentPastTheWholeDocumentBoundIsRefused) {
  const int fd = ::open((dir_.path() / "AGENTS.md").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);
  ::close(fd);
  EXPECT_TOOL_RESULT(call(tool_, R"({"file_path":"AGENTS.md"})"), true,
                     "Error: File too large (1073741824KB). Max: 65536KB.");
}

// A slice of a guidance document of very many short lines is found by one
// scan: memory stays near the file's own size, and every slice is right.
TEST_F(ReadToolTest, GuidanceSliceKeepsNoTableOfLines) {
  std::string text;
  const int kLines = 4'500'000;  // 9 MiB of 2-byte lines, as a "d\n" each
  text.reserve(2 * kLines);
  for (int i = 0; i < kLines; ++i) text.append(i % 10 == 9 ? "e\n" : "d\n");
  put_file(dir_.path() / "Skill.MD", text);
  const std::size_t file_kib = text.size() / 1024;
  text = std::string();

  std::ofstream("/proc/self/clear_refs") << "5";
  const std::size_t before = vantorel::testing::resident_kib(::getpid());
  auto head = call(tool_, R"({"file_path":"Skill.MD"})");
  const std::size_t peak = vantorel::testing::peak_resident_kib(::getpid());
  ASSERT_FALSE(head.is_error) << text_of(head);
  std::string want;
  for (int i = 1; i <= 200; ++i) want += fmt::format("{}{:>6}\t{}", i > 1 ? "\n" : "", i, i % 10 == 0 ? 'e' : 'd');
  EXPECT_EQ(text_of(head), want);
  if (vantorel::testing::kMemoryIsNative) {
    // The file once (8.6 MiB) and the answer; a table of 4.5 million lines
    // alone took 72 MiB, and a read buffer grown by doubling held the file
    // twice.
    EXPECT_LT(peak - before, file_kib + 2 * 1024) << "before " << before << " KiB, peak " << peak << " KiB";
  }

  EXPECT_EQ(text_of(call(tool_, R"({"file_path":"Skill.MD","offset":4499999,"limit":5})")), "4499999\td\n4500000\te");
  auto past = call(tool_, R"({"file_path":"Skill.MD","offset":4500001})");
  EXPECT_TRUE(past.is_error);
  EXPECT_EQ(text_of(past), "Error: offset 4500001 exceeds file length 4500000.");
}

TEST_F(ReadToolTest, GuidanceDocumentWithoutNoteAndNames) {
  put_file(dir_.path() / "AGENTS.md", numbered_lines(1000));
  auto result = call(tool_, R"({"file_path":"AGENTS.md"})");
  ASSERT_FALSE(result.is_error);
  std::string text = text_of(result);
  EXPECT_TRUE(text.ends_with("   200\tx200")) << text.substr(text.size() - 40);

  EXPECT_TRUE(is_unbounded_guidance_doc("/a/CLAUDE.md"));
  EXPECT_TRUE(is_unbounded_guidance_doc("gemini.MD"));
  EXPECT_TRUE(is_unbounded_guidance_doc("skill.md"));
  EXPECT_FALSE(is_unbounded_guidance_doc("/a/agents.md/"));
  EXPECT_FALSE(is_unbounded_guidance_doc("/a/agents.markdown"));
  EXPECT_FALSE(is_unbounded_guidance_doc("/a/README.md"));
}

TEST_F(ReadToolTest, DevicesAndFifosAreRefusedAsNotRegularFiles) {
  ReadTool absolute{"/", tools::testing::tool_options()};
  ASSERT_EQ(::mkfifo((dir_.path() / "pipe").c_str(), 0600), 0);
  // A FIFO nobody writes to would block a read for good.
  for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/null"), (dir_.path() / "pipe").string()}) {
    SCOPED_TRACE(path);
    EXPECT_TOOL_RESULT(call(absolute, base::dump(base::Json{{"file_path", path}})), true,
                       "Error reading file: not a regular file");
  }
}

TEST_F(ReadToolTest, LongLinesClippedWithNote) {
  const std::string h700(700, 'h'), t300(300, 't');
  std::string line = fmt::format("{}{}{}", h700, std::string(4000, 'm'), t300);
  put_file(dir_.path() / "long.txt", "short\n" + line + "\n");
  auto result = call(tool_, R"({"file_path":"long.txt"})");
  ASSERT_FALSE(result.is_error);
  EXPECT_EQ(text_of(result), fmt::format("     1\tshort\n     2\t{} \u2026[line clipped]\u2026 {}\n\n"
                                         "[1 long line(s) clipped to 1000 chars each]",
                                         h700, t300));
}

}  // namespace
}  // namespace vantorel::tools::file
