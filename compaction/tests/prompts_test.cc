/*
 * Pins the prompt texts to fixture files and fixes the order in which the two placeholders of the
 * update prompt are filled.
 */
#include "compaction/prompts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantorel::compaction {
namespace {

// Binary mode keeps line endings as stored. A file that cannot be opened fails the test without
// ending it, and the comparison then runs against an empty string.
std::string fixture(const std::string& name) {
  const auto path = std::filesystem::path(VANTOREL_SOURCE_DIR) / "compaction" / "tests" / "fixtures" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Prompts, TextsMatchTheFixturesByteForByte) {
  EXPECT_EQ(kInitialSummaryPrompt, fixture("initial_prompt.txt"));
  EXPECT_EQ(kUpdateSummaryPromptTemplate, fixture("update_prompt.txt"));
  EXPECT_EQ(kSummaryInjectionSentence, fixture("injection_sentence.txt"));
  EXPECT_EQ(kTrimmedToolResultMarker, fixture("trim_marker.txt"));
  EXPECT_EQ(kTrimmedToolResultNote, fixture("trim_note.txt"));
}

TEST(BuildUpdatePrompt, FillsTheSummaryFirstThenTheTranscript) {
  // The summary goes in first, so its own {newTranscript} is replaced too and gives "S T
  // {existingSummary}". The transcript goes in last, so its {existingSummary} stays as written.
  const std::string prompt = build_update_prompt("S {newTranscript}", "T {existingSummary}");
  EXPECT_TRUE(prompt.ends_with("已有摘要：\nS T {existingSummary}\n\n新增会话：\nT {existingSummary}\n")) << prompt;
  EXPECT_TRUE(prompt.starts_with("下面有一段已有摘要和一段新增会话。\n"));
}

}  // namespace
}  // namespace vantorel::compaction
