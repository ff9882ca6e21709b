#pragma once
// How the built-in tools cap what they hand to the model: a size text for
// notes, head truncation by a line and a byte budget, the clip of one
// over-long line, and the note block that ends a capped answer.
// Pure functions; safe from any thread.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::tools::util::truncate {

inline constexpr std::uint64_t kNoLineLimit = std::numeric_limits<std::uint64_t>::max();

// "0B" .. "1023B", "1KB" .. "1023KB" (rounded down), then megabytes with one
// decimal ("1.0MB", "1.2MB" for 1.25: a half goes to the even digit).
std::string format_size(std::uint64_t bytes);

enum class CutBy { kLines, kBytes };

struct HeadTruncation {
  std::string kept_text;       // the kept lines joined with "\n"
  bool was_cut = false;
  std::optional<CutBy> cut_by;  // none when nothing was cut
  std::uint64_t line_count = 0;  // pieces between "\n" in the input
  std::uint64_t byte_count = 0;
  std::uint64_t kept_lines = 0;
  std::uint64_t kept_bytes = 0;  // kept lines plus the newline after each but the input's last
  bool first_line_too_long = false;
  std::uint64_t line_limit = 0;
  std::uint64_t byte_limit = 0;
};

// Keeps whole lines from the start of `content` while both budgets allow;
// the line budget is tested first. A final "\n" yields a final empty line, a
// "\r" stays in its line. Adds no note: callers write their own.
HeadTruncation truncate_head(std::string_view content, std::uint64_t max_lines, std::uint64_t max_bytes);

inline constexpr std::size_t kMaxLineChars = 1000;

struct ClippedLine {
  std::string text;
  bool clipped = false;
};

// A line of more than 1000 characters (Unicode scalar values, not bytes)
// becomes its first 700, " …[line clipped]… " and its last 300.
ClippedLine clip_line_for_display(std::string_view line);

// "\n\n[" + notes joined by ". " + "]", or "" when there are none.
std::string note_block(const std::vector<std::string>& notes);

}  // namespace vantorel::tools::util::truncate
