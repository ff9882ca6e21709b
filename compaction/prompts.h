#pragma once
// The fixed texts of a compaction: the two prompts that ask the model for a
// summary, the sentence that introduces a summary in the system prompt, and
// the marker and note of a shortened tool result. The texts are the system's
// own and are compared byte for byte by the tests.

#include <string>
#include <string_view>

namespace vantorel::compaction {

// Asks for a first summary; the transcript follows it directly (it ends with
// "历史会话：" and a line break).
extern const std::string_view kInitialSummaryPrompt;

// Asks to merge new conversation into a summary; "{existingSummary}" and
// "{newTranscript}" are filled by build_update_prompt.
extern const std::string_view kUpdateSummaryPromptTemplate;

// Opens the summary inside <history_summary> in the system prompt.
extern const std::string_view kSummaryInjectionSentence;

// First line of a shortened tool result.
extern const std::string_view kTrimmedToolResultMarker;
// Second line; the placeholders are the original length in bytes and the
// characters of preview kept (fmt syntax).
extern const std::string_view kTrimmedToolResultNote;

// The update prompt: every "{existingSummary}" of the template replaced by
// `existing_summary`, then every "{newTranscript}" of the result by
// `new_transcript` (so one written inside the summary is filled too, while
// "{existingSummary}" inside the transcript stays as written).
std::string build_update_prompt(std::string_view existing_summary, std::string_view new_transcript);

}  // namespace vantorel::compaction
