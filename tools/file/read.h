#pragma once
// The "read" tool: a text file a slice at a time, lines numbered, every
// answer capped by lines and bytes, over-long lines clipped, and a partial
// answer ending with a note that says which call reads on.

#include <cstdint>
#include <filesystem>

#include "tools/options.h"
#include "tools/types.h"

namespace vantorel::tools::file {

class ReadTool final : public types::Tool {
 public:
  static constexpr std::uint64_t kDefaultLines = 200;
  static constexpr std::uint64_t kMaxLines = 400;
  static constexpr std::uint64_t kMaxAnswerBytes = 16 * 1024;
  static constexpr std::uint64_t kMaxFileBytes = 8 * 1024 * 1024;

  // `cwd`: what relative paths are resolved against; files are read through
  // the environment's file system.
  ReadTool(std::filesystem::path cwd, const ToolOptions& options) : cwd_(std::move(cwd)), files_(&options.machine.fs) {}

  std::string_view name() const override { return "read"; }
  std::string_view description() const override;
  base::Json parameters() const override;
  std::optional<std::vector<std::string>> prompt_guidelines() const override;

  // Steps after the argument checks: the resolved path, a 1-based offset of
  // at least 1 and a limit of 1 to 400.
  static types::ToolResult read_file_content(base::FileSystem& files, const std::filesystem::path& path,
                                             std::uint64_t offset, std::uint64_t limit);

 protected:
  types::ToolResult run(base::Json params, std::optional<base::CancellationToken> cancel,
                        Progress progress) const override;

 private:
  std::filesystem::path cwd_;
  base::FileSystem* files_;
};

// Guidance documents ("agents.md", "claude.md", "gemini.md", "skill.md" as
// the last component, ASCII case ignored) are read past the 8 MiB cap of
// other files, up to the bound of any document taken in whole
// (base::kMaxInputBytes), and never get a continuation note.
bool is_unbounded_guidance_doc(const std::filesystem::path& path);

}  // namespace vantorel::tools::file
