/*
 * Checks how tool results are shaped for the model and kept small in the conversation history. The
 * first tests turn raw results into blocks through make_tool_result. The rest pass finished
 * blocks, with the calls they answer, to prepare_tool_results_for_history, or a single text to
 * replace_tool_result_text. Oversized texts go to a file below the directory that TMPDIR names in
 * the given environment, so those tests point it at a temporary directory of their own. Small
 * helpers build calls and results, read back the one text of a block and pull the saved path out
 * of it.
 */
#include "agent/tool_results.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/harness.h"

namespace vantorel::agent {
namespace {

namespace fs = std::filesystem;
using ai::types::ContentBlock;
using ai::types::ToolResultBlock;
using ai::types::ToolResultContent;
using ai::types::UserContentBlock;
using tools::types::ToolContent;
using tools::types::ToolResult;

// The spill files' names take their time from the real clock, as in a run.
const base::Clock& clock() { return base::system_clock(); }

// Comparing serialised JSON covers the id, the error flag and the content form in one string. The
// expected literals depend on the keys coming out in alphabetical order.
std::string json_of(const UserContentBlock& block) { return base::dump(base::Json(block)); }

// ---- make_tool_result ----

TEST(MakeToolResult, SummariesAndConversions) {
  struct Case {
    std::string tool;
    ToolResult result;
    std::string expected;  // the block's JSON
  };
  // The text goes through base::dump so that quotes and line breaks in it are escaped as in the
  // real output. "is_error" appears only for errors; a successful result has no such key.
  auto text_block = [](std::string_view text, bool error = false) {
    return std::string(R"({"content":[{"text":)") + base::dump(base::Json(text)) + R"(,"type":"text"}],)" +
           (error ? R"("is_error":true,)" : "") + R"("tool_use_id":"c1","type":"tool_result"})";
  };
  // For write and edit the trimmed first line stands for the whole text, so "  Edited b.txt
  // \r\nline 2" gives "Edited b.txt", and an empty first line gives "write/edit: success". The
  // preview tools read JSON and fill a gap with a fallback: a missing file name becomes "unknown",
  // and a mediaType of 7, not being a string, becomes "media". Text that does not fit the expected
  // JSON passes through unchanged.
  const std::vector<Case> cases = {
      {"ls", ToolResult::text(""), text_block("ls: success")},
      {"glob", ToolResult::text(" (no output)\n"), text_block("glob: success")},
      {"write", ToolResult::text("Created a.txt\nmore"), text_block("Created a.txt")},
      {"edit", ToolResult::text("  Edited b.txt \r\nline 2"), text_block("Edited b.txt")},
      {"write", ToolResult::text("\nx"), text_block("write/edit: success")},
      {"write", ToolResult::text("Created a.txt"), text_block("Created a.txt")},
      // The first line is the whole text once its trailing space is gone.
      {"write", ToolResult::text("Created a.txt\n\n"), text_block("Created a.txt\n\n")},
      // The other blocks go with the summary.
      {"write",
       {{ToolContent::text("Wrote c\nmore"), ToolContent::image("AA", "image/png")}, false},
       text_block("Wrote c")},
      {"preview_media", ToolResult::text(R"({"mediaType":"image/png"})"),
       text_block("preview_media: image/png ready (unknown)")},
      {"preview_file", ToolResult::text(R"({"fileName":"a.pdf","mediaType":7})"),
       text_block("preview_file: media ready (a.pdf)")},
      {"preview_file", ToolResult::text("not json"), text_block("not json")},
      {"preview_file", ToolResult::text("[1]"), text_block("[1]")},
      {"render_ui", ToolResult::text(R"({"title":"x"})"), text_block(R"({"title":"x"})")},
      {"render_ui", ToolResult::text(R"({"code":1})"), text_block(R"({"code":1})")},
      {"render_ui", ToolResult::text(R"({"code":"<b/>","type":"chart","title":"  Sales "})"),
       text_block("render_ui: chart ready: Sales")},
      {"render_ui", ToolResult::text(R"({"code":"<b/>","title":"   "})"), text_block("render_ui: visual ready")},
      {"grep", ToolResult::text("a\nb"), text_block("a\nb")},
      // Errors are never summarised; empty content of any result says so.
      {"ls", ToolResult::error(""), text_block("", true)},
      {"write", ToolResult::error("Failed\nbecause"), text_block("Failed\nbecause", true)},
      {"ls", ToolResult{{}, true}, text_block("(no output)", true)},
      {"ls", ToolResult{{}, false}, text_block("(no output)")},
  };
  for (const auto& c : cases) {
    // All rows share one expectation, so the trace names the tool and the input of the row that
    // failed.
    SCOPED_TRACE(c.tool + ": " + base::dump(tools::types::to_json(c.result)));
    // The id must stay "c1", since text_block writes it into each expected string.
    EXPECT_EQ(json_of(make_tool_result("c1", c.tool, c.result)), c.expected);
  }
}

// A media type outside the known ones is sent as image/jpeg with its data untouched. The match is
// case-sensitive, so "IMAGE/PNG" falls back just as "image/bmp" does.
TEST(MakeToolResult, ImagesBecomeBase64BlocksOfAKnownType) {
  ToolResult result{{ToolContent::image("Qk0=", "image/bmp"), ToolContent::image("UklG", "image/webp"),
                     ToolContent::image("R0lG", "image/gif"), ToolContent::image("iVBO", "image/png"),
                     ToolContent::image("x", "IMAGE/PNG")},
                    false};
  EXPECT_EQ(json_of(make_tool_result("c1", "preview_media", result)),
            R"({"content":[)"
            R"({"source":{"data":"Qk0=","media_type":"image/jpeg","type":"base64"},"type":"image"},)"
            R"({"source":{"data":"UklG","media_type":"image/webp","type":"base64"},"type":"image"},)"
            R"({"source":{"data":"R0lG","media_type":"image/gif","type":"base64"},"type":"image"},)"
            R"({"source":{"data":"iVBO","media_type":"image/png","type":"base64"},"type":"image"},)"
            R"({"source":{"data":"x","media_type":"image/jpeg","type":"base64"},"type":"image"}],)"
            R"("tool_use_id":"c1","type":"tool_result"})");
}

// ---- prepare_tool_results_for_history: non-text content ----

ContentBlock call(std::string id, std::string name) {
  // The arguments stay an empty object because these tests vary only the id and the name; the name
  // decides whether a result counts as a read.
  return ContentBlock::tool_use(std::move(id), std::move(name), base::Json::object());
}

// Returns a reference into the block, so replace_tool_result_text can change the block in place. A
// block of another kind makes std::get throw.
UserContentBlock::ToolResult& result_of(UserContentBlock& block) {
  return std::get<UserContentBlock::ToolResult>(block.value);
}

// Reads the text from either form a result can take, a plain string or a list holding one text
// block, so callers need not know which they got.
std::string single_text_of(const UserContentBlock& block) {
  const auto& content = std::get<UserContentBlock::ToolResult>(block.value).content;
  if (const auto* text = std::get_if<std::string>(&content.value)) return *text;
  const auto& blocks = std::get<std::vector<ToolResultBlock>>(content.value);
  // An ASSERT cannot be used in a function that returns a value, so a wrong count is recorded and
  // the code goes on; at(0) then throws if the list is empty.
  EXPECT_EQ(blocks.size(), 1u);
  return std::get<ToolResultBlock::Text>(blocks.at(0).value).text;
}

// Each image is dropped and counted, while the texts around it are kept in order. In c1 the image
// sits between "first" and "second", so the note counts 1 and lists both.
TEST(PrepareToolResults, NonTextContentBecomesANoteKeepingTheTexts) {
  ai::types::ImageSource png{"base64", ai::types::ImageMediaType::Png, "AA", std::nullopt};
  std::vector<UserContentBlock> results = {
      UserContentBlock::tool_result(
          "c1",
          ToolResultContent{std::vector<ToolResultBlock>{ToolResultBlock::text("first"), ToolResultBlock::image(png),
                                                         ToolResultBlock::text("second")}},
          true),
      UserContentBlock::tool_result(
          "c2", ToolResultContent{std::vector<ToolResultBlock>{ToolResultBlock::image(png), ToolResultBlock::image(png)}}),
      UserContentBlock::tool_result("c3", ToolResultContent{std::string("plain")}),
  };
  // Applies to read results as well.
  auto prepared = prepare_tool_results_for_history({call("c1", "read"), call("c2", "x"), call("c3", "y")}, results,
                                                   clock(), base::Environment::empty());
  // Stops here on a wrong count, because the lines below index into the vector.
  ASSERT_EQ(prepared.size(), 3u);
  // The whole block is compared, which also shows that the id and the error flag survive the
  // rewrite.
  EXPECT_EQ(json_of(prepared[0]),
            json_of(UserContentBlock::tool_result(
                "c1",
                ToolResultContent{std::vector<ToolResultBlock>{ToolResultBlock::text(
                    "<persisted-output>\n"
                    "This tool result contained 1 non-text block(s); binary payloads were omitted from model history.\n"
                    "The live tool event still carried the original payload.\n"
                    "\n"
                    "Preserved text blocks:\n"
                    "first\n"
                    "second\n"
                    "</persisted-output>")}},
                true)));
  // With no text to keep, the "Preserved text blocks" part is left out together with its blank
  // line.
  EXPECT_EQ(single_text_of(prepared[1]),
            "<persisted-output>\n"
            "This tool result contained 2 non-text block(s); binary payloads were omitted from model history.\n"
            "The live tool event still carried the original payload.\n"
            "</persisted-output>");
  // A plain string holds no blocks to omit, so the result comes back equal to the input.
  EXPECT_EQ(prepared[2], results[2]);
}

// ---- oversized texts ----

// An environment whose temporary directory is `dir`.
base::Environment temp_at(const fs::path& dir) { return base::Environment({{"TMPDIR", dir.string()}}); }

// The same text can arrive as a plain string or as a single text block; as_block picks the second
// form.
UserContentBlock text_result(std::string id, std::string text, bool as_block = false) {
  if (as_block) {
    return UserContentBlock::tool_result(
        std::move(id), ToolResultContent{std::vector<ToolResultBlock>{ToolResultBlock::text(std::move(text))}});
  }
  return UserContentBlock::tool_result(std::move(id), ToolResultContent{std::move(text)});
}

// The line break belongs to the test: a text that merely begins with the marker, followed by other
// characters, does not count as persisted here.
bool is_persisted(const UserContentBlock& block) {
  return single_text_of(block).starts_with("<persisted-output>\n");
}

// Binary mode and a copy of the whole buffer keep every byte, so the result can be compared
// directly with the text that was saved.
std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The saved path a replaced text names.
fs::path saved_path(const std::string& text) {
  // The path runs to the end of its line, so spaces in it are kept. The pattern is compiled once
  // and shared by all calls.
  static const std::regex kPath("\nFull output saved to: ([^\n]*)\n");
  std::smatch match;
  // An empty path means that the text names no saved file.
  if (!std::regex_search(text, match, kPath)) return {};
  return match[1].str();
}

// lstat looks at the entry itself, so a symbolic link would show its own mode and not that of its
// target. The mask drops the file type and keeps the permission bits together with the set-id and
// sticky bits.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class OversizedResults : public ::testing::Test {
 protected:
  // Must stay the first member: env_ and results_dir_ are initialised from it, and members are
  // initialised in the order they are declared. GoogleTest builds a new fixture for each test, so
  // no test sees the files of another.
  testing::TempDir temp_;
  const base::Environment env_ = temp_at(temp_.path());
  // The directory the code under test creates below TMPDIR; the name here has to match the one it
  // uses.
  fs::path results_dir_ = temp_.path() / "vantorel-tool-results";
};

TEST_F(OversizedResults, LargeNonReadTextMovesToAPrivateFileWithAPreview) {
  // Both forms run in the same temporary directory, so the second pass saves into the results
  // directory that the first one created.
  for (bool as_block : {false, true}) {
    SCOPED_TRACE(as_block ? "block form" : "plain form");
    std::string text(150000, 'g');
    auto prepared = prepare_tool_results_for_history({call("call-1", "grep")}, {text_result("call-1", text, as_block)},
                                                     clock(), env_);
    ASSERT_EQ(prepared.size(), 1u);
    const auto& content = result_of(prepared[0]).content;
    // The replacement keeps the form of the input: a string stays a string, and a block list stays
    // a block list.
    EXPECT_EQ(std::holds_alternative<std::string>(content.value), !as_block);
    EXPECT_FALSE(result_of(prepared[0]).is_error);

    std::string replaced = single_text_of(prepared[0]);
    // The file name holds a time and a counter, so it cannot be predicted. It is read from the
    // text and then put into the expected text, which pins everything around it.
    fs::path file = saved_path(replaced);
    EXPECT_EQ(replaced,
              "<persisted-output>\n"
              "This non-read tool result was too large (150000 characters).\n"
              "Full output saved to: " +
                  file.string() +
                  "\n"
                  "This is a tool-result preview, not a source-file/read pagination signal.\n"
                  "Use the read tool on this saved path with offset/limit only if a specific section is needed.\n"
                  "\n"
                  "Preview (first 1500 chars):\n" +
                  std::string(1500, 'g') + "\n...\n</persisted-output>");
    EXPECT_EQ(file.parent_path(), results_dir_);
    // The file holds the full text, not just the 1500 characters of the preview.
    EXPECT_EQ(read_whole(file), text);
    // Only the owner may read or write the file, and only the owner may enter its directory.
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(results_dir_), 0700u);
  }
}

// A name has the form pid-id-time-counter.txt, with the call id reduced to characters that suit a
// file name.
TEST_F(OversizedResults, FileNamesCarryProcessSafeIdTimeAndCounter) {
  std::vector<std::string> names;
  // In "call/1 é" the slash, the space and the é each become one underscore, giving "call_1__"; é
  // is two bytes in UTF-8, so the replacement goes by character. An empty id becomes
  // "tool-result".
  for (std::string id : {"call/1 é", "", "ok-ID-9"}) {
    auto prepared = prepare_tool_results_for_history({call(id, "grep")}, {text_result(id, std::string(100001, 'x'))},
                                                     clock(), env_);
    names.push_back(saved_path(single_text_of(prepared[0])).filename().string());
  }
  const std::string pid = std::to_string(::getpid());
  const std::vector<std::string> safe_ids = {"call_1__", "tool-result", "ok-ID-9"};
  std::vector<unsigned long long> counters;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::smatch match;
    // The safe ids hold only letters, digits, underscores and hyphens, so they can go into the
    // pattern without escaping.
    std::regex pattern("^" + pid + "-" + safe_ids[i] + "-([0-9]+)-([0-9]+)\\.txt$");
    ASSERT_TRUE(std::regex_match(names[i], match, pattern)) << names[i];
    counters.push_back(std::stoull(match[2].str()));
  }
  // Only the order is checked, not the values, since the counter may already have moved on in this
  // process.
  EXPECT_LT(counters[0], counters[1]);
  EXPECT_LT(counters[1], counters[2]);
}

TEST_F(OversizedResults, WhatStaysInTheConversation) {
  // A read result of any size stays, even with other reads past the turn limit.
  auto reads = prepare_tool_results_for_history(
      {call("a", "read"), call("b", "read_file")},
      {text_result("a", std::string(150000, 'r')), text_result("b", std::string(150000, 'f'), true)}, clock(), env_);
  // The two reads add up to 300000 characters, and each is also above the limit for a single text,
  // yet neither moves.
  EXPECT_FALSE(is_persisted(reads[0]));
  EXPECT_FALSE(is_persisted(reads[1]));

  // Exactly at the limit stays; one more character moves.
  auto at_limit = prepare_tool_results_for_history({call("a", "grep")}, {text_result("a", std::string(100000, 'x'))},
                                                   clock(), env_);
  EXPECT_EQ(single_text_of(at_limit[0]), std::string(100000, 'x'));
  auto over = prepare_tool_results_for_history({call("a", "grep")}, {text_result("a", std::string(100001, 'x'))},
                                               clock(), env_);
  EXPECT_TRUE(is_persisted(over[0]));

  // A text already replaced once is never replaced again.
  std::string marked = "<persisted-output>" + std::string(150000, 'm');
  auto again = prepare_tool_results_for_history({call("a", "grep")}, {text_result("a", marked)}, clock(), env_);
  // The marker alone is enough to be recognised, even without the line break that normally follows
  // it.
  EXPECT_EQ(single_text_of(again[0]), marked);

  // A result without a matching call counts as non-read.
  auto orphan = prepare_tool_results_for_history({}, {text_result("a", std::string(100001, 'o'))}, clock(), env_);
  EXPECT_TRUE(is_persisted(orphan[0]));
}

TEST_F(OversizedResults, TurnLimitMovesTheLargestFirstInPositionOrder) {
  // Equal sizes: only the first in position order moves.
  auto equal = prepare_tool_results_for_history(
      {call("a", "grep"), call("b", "grep"), call("c", "bash")},
      {text_result("a", std::string(90000, 'a')), text_result("b", std::string(90000, 'b')),
       text_result("c", std::string(90000, 'c'))},
      clock(), env_);
  // The three add up to 270000 characters. Moving one leaves 180000 plus a short preview, which is
  // under the limit of 200000, so the other two stay.
  EXPECT_TRUE(is_persisted(equal[0]));
  EXPECT_EQ(single_text_of(equal[1]), std::string(90000, 'b'));
  EXPECT_EQ(single_text_of(equal[2]), std::string(90000, 'c'));

  // The largest moves first, and the count of read results weighs in
  // although they never move.
  auto mixed = prepare_tool_results_for_history(
      {call("a", "grep"), call("b", "read"), call("c", "bash"), call("d", "glob")},
      {text_result("a", std::string(40000, 'a')), text_result("b", std::string(99000, 'b')),
       text_result("c", std::string(70000, 'c')), text_result("d", std::string(20000, 'd'))},
      clock(), env_);
  // The sum is 229000. The read result b is the largest at 99000 but may not move, so c with 70000
  // goes, leaving 159000 plus its preview. Without b the sum would be 130000 and nothing would
  // need to move.
  EXPECT_FALSE(is_persisted(mixed[0]));
  EXPECT_FALSE(is_persisted(mixed[1]));
  EXPECT_TRUE(is_persisted(mixed[2]));
  EXPECT_FALSE(is_persisted(mixed[3]));
  std::size_t total = 0;
  // The replaced text counts with its preview and notes, so the limit holds for what really stays
  // in the conversation.
  for (const auto& block : mixed) total += text_result_char_count(block);
  EXPECT_LE(total, 200000u);
}

TEST_F(OversizedResults, PreviewCountsCharactersAndCutsBackAtALateLineBreak) {
  struct Case {
    std::string text;
    std::string preview;
    std::size_t preview_chars;
  };
  // Both texts have 1600 characters and differ only in where the line break lies. At index 700 it
  // is too early to cut at, so the preview keeps its full 1500 characters; at index 800 the
  // preview ends right after the break, at 801.
  std::string early = std::string(700, 'a') + "\n" + std::string(899, 'b');  // 1600 characters
  std::string late = std::string(800, 'a') + "\n" + std::string(799, 'b');
  std::string wide;
  // Makes 1600 characters in 3200 bytes, so the preview of 1500 characters takes 3000 bytes.
  // Counting bytes would give other numbers in the text.
  for (int i = 0; i < 1600; ++i) wide += "é";
  const std::vector<Case> cases = {
      {early, early.substr(0, 1500), 1500},
      {late, late.substr(0, 801), 801},
      {wide, wide.substr(0, 3000), 1500},
  };
  for (const auto& c : cases) {
    UserContentBlock block = text_result("p", c.text);
    // Called directly, since 1600 characters are far below the size at which
    // prepare_tool_results_for_history would replace a text.
    replace_tool_result_text(result_of(block), TextResultMode::kPlainString, c.text, clock(), env_);
    std::string replaced = single_text_of(block);
    std::string count = std::to_string(c.preview_chars);
    EXPECT_NE(replaced.find("too large (1600 characters)"), std::string::npos);
    EXPECT_NE(replaced.find("\nPreview (first " + count + " chars):\n" + c.preview + "\n...\n</persisted-output>"),
              std::string::npos)
        << replaced.substr(0, 600);
  }
  // A short text is its own preview, without the ellipsis.
  UserContentBlock block = text_result("p", "short");
  replace_tool_result_text(result_of(block), TextResultMode::kSingleBlock, "short", clock(), env_);
  EXPECT_TRUE(single_text_of(block).ends_with("\nPreview (first 5 chars):\nshort\n</persisted-output>"));
}

// The replaced text of a failed save: the failure named, the preview kept.
void expect_failed_save(const UserContentBlock& block, std::string_view reason_part) {
  std::string text = single_text_of(block);
  // Head and tail fix everything except the reason between them, which is only searched for a
  // part. The 150000 and the 1500 times 'z' belong to the text that prepare_big_grep builds.
  const std::string head =
      "<persisted-output>\nThis non-read tool result was too large (150000 characters), but saving the full output "
      "failed: ";
  const std::string tail = ".\nThis is a tool-result preview, not a source-file/read pagination signal.\n\n"
                           "Preview (first 1500 chars):\n" +
                           std::string(1500, 'z') + "\n...\n</persisted-output>";
  EXPECT_TRUE(text.starts_with(head)) << text.substr(0, 300);
  EXPECT_TRUE(text.ends_with(tail)) << text.substr(0, 300);
  // The search starts after the head because the head contains a line break of its own, after the
  // marker. The reason must stand on the line that reports the failure, not somewhere in the
  // preview.
  std::size_t first_line_end = text.find('\n', head.size());
  EXPECT_NE(text.substr(0, first_line_end).find(reason_part), std::string::npos) << text.substr(0, 300);
  // No file was saved, so the text must not send the model to read one.
  EXPECT_EQ(text.find("Use the read tool"), std::string::npos);
}

std::vector<UserContentBlock> prepare_big_grep(const base::Environment& env) {
  return prepare_tool_results_for_history({call("g", "grep")}, {text_result("g", std::string(150000, 'z'))}, clock(),
                                          env);
}

TEST(OversizedResultsFailure, UnusableTemporaryDirectoryKeepsThePreview) {
  testing::TempDir temp;
  // A temporary directory that is not one.
  fs::path file = temp.path() / "not-a-dir";
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is used as TMPDIR.
  std::ofstream(file) << "x";
  expect_failed_save(prepare_big_grep(temp_at(file))[0], "Not a directory");
  // A directory this user may not write to (root may write anywhere).
  fs::path locked = temp.path() / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // Asks the system instead of assuming: where the user can write despite the mode, the save would
  // succeed and the checks do not apply.
  if (::access(locked.c_str(), W_OK) != 0) {
    expect_failed_save(prepare_big_grep(temp_at(locked))[0], "Permission denied");
    EXPECT_FALSE(fs::exists(locked / "vantorel-tool-results"));
  }
  // Gives the owner write access again, which removing anything inside the directory would need.
  fs::permissions(locked, fs::perms::owner_all);
}

// Whatever already stands at the path of the results directory must be a real directory that only
// its owner can write to. Otherwise the save is refused, and the text keeps its preview as for any
// failed save.
TEST(OversizedResultsFailure, ResultsDirectoryThatIsNotPrivateIsNotUsed) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir, const fs::path& elsewhere)> plant;
  };
  const std::vector<Case> cases = {
      {"symbolic link to a directory", [](const fs::path& dir, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, dir);
       }},
      {"directory others may write", [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir);
         // Set in a separate step because create_directory is subject to the umask: with 022 the
         // directory would come out as 0755, which others cannot write to.
         fs::permissions(dir, fs::perms::all);
       }},
      {"group-writable directory", [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir);
         fs::permissions(dir, fs::perms::owner_all | fs::perms::group_all);
       }},
      {"regular file", [](const fs::path& dir, const fs::path&) { std::ofstream(dir) << "x"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case, since every case plants something at the same path.
    testing::TempDir temp;
    fs::path elsewhere = temp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::path dir = temp.path() / "vantorel-tool-results";
    c.plant(dir, elsewhere);
    expect_failed_save(prepare_big_grep(temp_at(temp.path()))[0], "refusing to use a shared directory");
    // In the link case this shows that nothing was written through the link to its target.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // is_directory follows links, so the link case is excluded by hand; the check on elsewhere
    // covers it. A planted regular file has no contents to list and is skipped too.
    if (fs::is_directory(dir) && !fs::is_symlink(dir)) {
      EXPECT_TRUE(fs::is_empty(dir));
    }
  }
}

}  // namespace
}  // namespace vantorel::agent
