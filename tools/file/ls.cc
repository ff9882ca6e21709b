#include "tools/file/ls.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/channel.h"
#include "base/json_member.h"
#include "base/text.h"
#include "base/unicode_case.h"
#include "tools/util/path.h"
#include "tools/util/truncate.h"

namespace vantorel::tools::file {

namespace fs = std::filesystem;
using types::ToolResult;

namespace {

constexpr std::string_view kAborted = "Aborted";

bool cancelled(const std::optional<base::CancellationToken>& cancel) { return cancel && cancel->is_cancelled(); }

}  // namespace

std::expected<LsOutput, std::string> list_directory(base::FileSystem& files, const fs::path& dir, std::uint64_t limit,
                                                    const std::optional<base::CancellationToken>& cancel) {
  auto listed = files.list(dir);
  if (!listed) return std::unexpected(listed.error().message);

  struct Entry {
    std::string lower;
    std::string name;
    bool is_dir;
  };
  std::vector<Entry> entries;
  entries.reserve(listed->size());
  for (auto& raw : *listed) {
    if (cancelled(cancel)) return std::unexpected(std::string(kAborted));
    std::string name = base::lossy_utf8(raw.name);
    if (name.empty()) continue;
    std::string lower = base::unicode_lower(name);
    entries.push_back({std::move(lower), std::move(name), raw.type == base::FileType::kDirectory});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.lower != b.lower) return a.lower < b.lower;
    return a.name < b.name;
  });

  LsOutput out;
  for (auto& entry : entries) {
    if (cancelled(cancel)) return std::unexpected(std::string(kAborted));
    if (out.entries.size() >= limit) {
      out.limit_reached = true;
      break;
    }
    if (entry.is_dir) entry.name += '/';
    out.entries.push_back(std::move(entry.name));
  }
  return out;
}

std::string_view LsTool::description() const {
  return "List directory contents. Returns entries sorted alphabetically, with '/' suffix for directories. "
         "Includes dotfiles. Output is truncated to 500 entries or 50KB (whichever is hit first).";
}

base::Json LsTool::parameters() const {
  return base::Json{
      {"type", "object"},
      {"properties",
       {{"path", {{"type", "string"}, {"description", "Directory to list (default: current working directory)"}}},
        {"limit",
         {{"type", "integer"}, {"description", "Maximum number of entries to return (default: 500)"}}}}}};
}

std::optional<std::vector<std::string>> LsTool::prompt_guidelines() const {
  return std::vector<std::string>{"Use ls to view directory contents instead of bash ls."};
}

ToolResult LsTool::run(base::Json params, std::optional<base::CancellationToken> cancel, Progress) const {
  fs::path dir = cwd_;
  if (auto path = base::string_member(params, "path")) dir = util::path::resolve_path(*path, cwd_);
  std::uint64_t limit = base::unsigned_member(params, "limit").value_or(kDefaultLimit);
  if (limit == 0) limit = 1;

  const std::string shown = base::lossy_utf8(dir.native());
  auto stat = files_->stat(dir);
  if (!stat) return ToolResult::error("Path not found: " + shown);
  if (stat->type != base::FileType::kDirectory) return ToolResult::error("Not a directory: " + shown);

  using Outcome = std::expected<LsOutput, std::string>;
  auto [sender, receiver] = base::OneShot<Outcome>::make();
  try {
    auto listing = [files = files_, dir, limit, cancel, sender = std::move(sender)]() mutable {
      try {
        sender.send(list_directory(*files, dir, limit, cancel));
      } catch (...) {
        // The sender drops unsent: the waiting side reports the failure.
      }
    };
    // std::function copies what it holds: the one-shot sender moves only.
    auto held = std::make_shared<decltype(listing)>(std::move(listing));
    background_->spawn([held] { (*held)(); });
  } catch (const std::system_error& e) {
    return ToolResult::error(fmt::format("List directory failed: {}", e.what()));
  }
  auto outcome = receiver.receive_for(timeout_);
  if (!outcome) {
    if (!receiver.ready()) return ToolResult::error("List directory timed out (5s limit). Try a smaller directory.");
    return ToolResult::error("List directory failed: the listing ended without an answer");
  }
  if (!*outcome) {
    if (outcome->error() == kAborted) return ToolResult::error(std::string(kAborted));
    return ToolResult::error("Cannot read directory: " + outcome->error());
  }
  LsOutput& listing = **outcome;
  if (listing.entries.empty()) return ToolResult::text("(empty directory)");

  std::string joined;
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += listing.entries[i];
  }
  auto cut = util::truncate::truncate_head(joined, util::truncate::kNoLineLimit, kMaxBytes);
  std::vector<std::string> notes;
  if (listing.limit_reached) {
    std::uint64_t more = limit > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max()
                                                                                : limit * 2;
    notes.push_back(fmt::format("{} entries limit reached. Use limit={} for more", limit, more));
  }
  if (cut.was_cut) notes.push_back(fmt::format("{} limit reached", util::truncate::format_size(kMaxBytes)));
  std::string answer = std::move(cut.kept_text);
  answer += util::truncate::note_block(notes);
  return ToolResult::text(std::move(answer));
}

}  // namespace vantorel::tools::file
