#include "tools/grep/grep.h"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/json_member.h"
#include "base/process.h"
#include "base/text.h"
#include "tools/util/path.h"
#include "tools/util/truncate.h"

namespace vantorel::tools::grep {

namespace fs = std::filesystem;
using types::ToolResult;
namespace truncate = util::truncate;

namespace {

// The search program's output is held whole before it is cut; past this much
// per stream the rest is read and dropped, so memory stays bounded.
constexpr std::size_t kMaxProgramOutput = 32 * 1024 * 1024;

void add_pattern_and_target(std::vector<std::string>& args, std::string_view pattern, std::string_view target) {
  if (pattern.starts_with('-')) args.emplace_back("-e");
  args.emplace_back(pattern);
  if (target.starts_with('-')) args.emplace_back("--");
  args.emplace_back(target);
}

}  // namespace

std::vector<std::string> build_rg_args(std::string_view pattern, std::string_view target,
                                       const std::optional<std::string>& include, bool ignore_case) {
  std::vector<std::string> args{"-n",           "--no-heading", "--color",       "never",
                                "--max-count",  "100",          "--max-columns", "1000",
                                "--max-columns-preview"};
  if (ignore_case) args.emplace_back("-i");
  if (target == ".") args.insert(args.end(), {"--glob", "!node_modules/**", "--glob", "!**/*.map"});
  if (include) {
    if (include->starts_with('-')) {
      args.push_back("--glob=" + *include);
    } else {
      args.insert(args.end(), {"--glob", *include});
    }
  }
  add_pattern_and_target(args, pattern, target);
  return args;
}

std::vector<std::string> build_grep_args(std::string_view pattern, std::string_view target,
                                         const std::optional<std::string>& include, bool ignore_case) {
  std::vector<std::string> args{target == "." ? "-rn" : "-n", "--color=never", "-I", "-m", "100"};
  if (ignore_case) args.emplace_back("-i");
  if (target == ".") {
    args.insert(args.end(), {"--exclude-dir", "node_modules", "--exclude", "*.map"});
    if (include) {
      if (include->starts_with('-')) {
        args.push_back("--include=" + *include);
      } else {
        args.insert(args.end(), {"--include", *include});
      }
    }
  }
  add_pattern_and_target(args, pattern, target);
  return args;
}

std::optional<std::string> find_ripgrep(std::string_view search_path) {
  auto found = base::find_executable("rg", search_path);
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::string format_search_output(std::string_view output) {
  std::vector<std::string> lines;
  std::size_t clipped = 0;
  for (std::size_t start = 0; start <= output.size();) {
    std::size_t nl = output.find('\n', start);
    if (nl == std::string_view::npos) nl = output.size();
    std::string_view piece = output.substr(start, nl - start);
    start = nl + 1;
    if (piece.empty()) continue;
    auto line = truncate::clip_line_for_display(piece);
    if (line.clipped) ++clipped;
    lines.push_back(std::move(line.text));
  }
  if (lines.empty()) return {};

  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  auto cut = truncate::truncate_head(joined, kMaxLines, kMaxBytes);
  std::vector<std::string> notes;
  if (cut.kept_lines < lines.size()) notes.push_back(fmt::format("showing {} of {} matches", cut.kept_lines, lines.size()));
  // Only the byte budget earns the "capped" note: running out of lines is
  // what the "showing" note already says.
  if (cut.cut_by == truncate::CutBy::kBytes) {
    notes.push_back(fmt::format("output capped at {}. Narrow path/include for more", truncate::format_size(kMaxBytes)));
  }
  if (clipped > 0) notes.push_back(fmt::format("{} long line(s) clipped to {} chars each", clipped, truncate::kMaxLineChars));
  std::string answer = std::move(cut.kept_text);
  answer += truncate::note_block(notes);
  return answer;
}

std::string_view GrepTool::description() const {
  return "Search file contents using regex patterns (powered by ripgrep if available, falling back to grep). "
         "Returns up to 100 matching lines with file paths and line numbers.";
}

base::Json GrepTool::parameters() const {
  return base::Json{
      {"type", "object"},
      {"properties",
       {{"pattern", {{"type", "string"}, {"description", "Regex pattern to search for"}}},
        {"path",
         {{"type", "string"}, {"description", "File or directory to search in (default: working directory)"}}},
        {"include", {{"type", "string"}, {"description", "Glob pattern to filter files (e.g. \"*.ts\")"}}},
        {"ignore_case", {{"type", "boolean"}, {"description", "Case insensitive search (default: false)"}}}}},
      {"required", base::Json::array({"pattern"})}};
}

ToolResult GrepTool::run(base::Json params, std::optional<base::CancellationToken> cancel, Progress) const {
  auto pattern = base::string_member(params, "pattern");
  if (!pattern) return ToolResult::error("Missing required parameter: pattern");
  fs::path path = cwd_;
  if (auto given = base::string_member(params, "path")) path = util::path::resolve_path(*given, cwd_);
  auto include = base::string_member(params, "include");
  const bool ignore_case = base::true_member(params, "ignore_case");

  // A single file is searched from its directory by its name; anything else
  // (a directory, or a path that cannot be read) is searched as a whole.
  fs::path dir = path;
  std::string target = ".";
  auto st = files_->stat(path);
  if (st && st->type == base::FileType::kRegular) {
    if (path.has_parent_path() && !path.parent_path().empty()) dir = path.parent_path();
    target = path.has_filename() ? base::lossy_utf8(path.filename().native()) : ".";
  }

  base::ProcessSpec spec;
  spec.cwd = dir;
  std::optional<fs::path> companion;
  if (bin_dir_) {
    auto rg = files_->stat(*bin_dir_ / "rg");
    if (rg && rg->type == base::FileType::kRegular) companion = *bin_dir_ / "rg";
  }
  if (companion) {
    spec.program = companion->string();
    spec.args = build_rg_args(*pattern, target, include, ignore_case);
  } else if (auto on_path = find_ripgrep(env_->get_or_empty("PATH"))) {
    spec.program = std::move(*on_path);
    spec.args = build_rg_args(*pattern, target, include, ignore_case);
  } else {
    spec.program = "grep";
    spec.args = build_grep_args(*pattern, target, include, ignore_case);
  }

  base::ProcessOptions options;
  options.timeout = std::chrono::seconds(kTimeoutSeconds);
  options.cancel = std::move(cancel);
  options.max_output_bytes = kMaxProgramOutput;
  auto ran = runner_->run(spec, options);
  if (!ran) return ToolResult::error("Error: " + ran.error().message);
  switch (ran->end) {
    case base::ProcessEnd::kTimedOut:
      return ToolResult::error(fmt::format("Search timed out after {}s", kTimeoutSeconds));
    case base::ProcessEnd::kCancelled:
      return ToolResult::error("Search cancelled");
    case base::ProcessEnd::kWriteFailed:
      return ToolResult::error("Error: " + ran->input_error.value_or("the search program stopped reading"));
    case base::ProcessEnd::kExited:
    case base::ProcessEnd::kSignaled:
      break;
  }

  std::string out = base::lossy_utf8(ran->stdout_bytes);
  std::string err = base::lossy_utf8(ran->stderr_bytes);
  const bool exit_one = ran->end == base::ProcessEnd::kExited && ran->exit_code == 1;
  if (exit_one && base::trim(out).empty()) return ToolResult::text("No matches found.");
  std::string formatted = format_search_output(out);
  if (!formatted.empty()) return ToolResult::text(std::move(formatted));
  if (!err.empty()) return ToolResult::error("Error: " + err);
  return ToolResult::text("No matches found.");
}

}  // namespace vantorel::tools::grep
