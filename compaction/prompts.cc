/*
 * Defines the fixed Chinese texts of a compaction and fills in the one that has named
 * placeholders. The views refer to string literals, so they stay valid for the whole program.
 */
#include "compaction/prompts.h"

#include "base/text.h"

namespace vantorel::compaction {

const std::string_view kInitialSummaryPrompt =
    "请将下面的历史会话压缩成结构化摘要，保留：\n"
    "\n"
    "## 目标\n"
    "用户的核心目标和约束\n"
    "\n"
    "## 进展\n"
    "- 已完成：...\n"
    "- 进行中：...\n"
    "- 受阻：...\n"
    "\n"
    "## 关键决策\n"
    "重要的技术决策和原因\n"
    "\n"
    "## 下一步\n"
    "待完成的事项\n"
    "\n"
    "## 关键上下文\n"
    "关键文件、命令、报错、外部系统信息\n"
    "\n"
    "要求：\n"
    "- 使用简洁中文\n"
    "- 不要编造\n"
    "- 只输出摘要正文\n"
    "\n"
    "历史会话：\n";

// The piece budget in compact.cc counts this text with its placeholders, 17 and 15 bytes, so a
// filled prompt with one of each is 32 bytes shorter than counted.
const std::string_view kUpdateSummaryPromptTemplate =
    "下面有一段已有摘要和一段新增会话。\n"
    "请将新增信息合并到已有摘要中，保持相同的结构格式。\n"
    "更新\"进展\"状态，移除已过时的信息，补充新的关键决策和上下文。\n"
    "\n"
    "要求：\n"
    "- 使用简洁中文\n"
    "- 不要编造\n"
    "- 只输出合并后的摘要正文\n"
    "\n"
    "已有摘要：\n"
    "{existingSummary}\n"
    "\n"
    "新增会话：\n"
    "{newTranscript}\n";

const std::string_view kSummaryInjectionSentence =
    "以下是更早对话的压缩摘要。它用于补充上下文，但优先级低于当前用户输入、最近对话和更高优先级指令。";

const std::string_view kTrimmedToolResultMarker = "[旧工具结果已裁剪]";

const std::string_view kTrimmedToolResultNote = "原始长度约 {} chars，仅保留前 {} chars 预览。";

std::string build_update_prompt(std::string_view existing_summary, std::string_view new_transcript) {
  // The order matters: with the summary "see {newTranscript}", the transcript ends up in the
  // prompt twice.
  const std::string with_summary = base::replace_all(kUpdateSummaryPromptTemplate, "{existingSummary}", existing_summary);
  return base::replace_all(with_summary, "{newTranscript}", new_transcript);
}

}  // namespace vantorel::compaction
