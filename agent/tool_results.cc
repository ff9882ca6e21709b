/*
 * Turns a finished tool's result into the block the model sees and keeps oversized output out of
 * the message history. make_tool_result shortens some successful results to one line and maps the
 * content to provider blocks. prepare_tool_results_for_history then takes the blocks of a turn,
 * swaps binary content for a note and moves large texts into private files, leaving a preview and
 * the path. The opening marker of such a note also tells later steps that the block has been
 * replaced already. The file-name counter is the one variable shared between threads.
 */
#include "agent/tool_results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"

namespace vantorel::agent {

namespace fs = std::filesystem;
using ai::types::ContentBlock;
using ai::types::ImageMediaType;
using ai::types::ImageSource;
using ai::types::ToolResultBlock;
using ai::types::ToolResultContent;
using ai::types::UserContentBlock;
using tools::types::ToolContent;
using tools::types::ToolResult;

namespace {

constexpr std::size_t kMaxResultChars = 100000;
// Compared with the sum over a turn's single-text results, so several results that each pass the
// per-result limit can still exceed this one.
constexpr std::size_t kMaxTurnChars = 200000;
constexpr std::size_t kPreviewChars = 1500;
// A byte offset, while the preview length above counts characters; the two differ for text that is
// not ASCII.
constexpr std::size_t kPreviewCutBackByte = 750;
constexpr std::string_view kOpenMarker = "<persisted-output>";
constexpr std::string_view kCloseMarker = "</persisted-output>";
constexpr std::string_view kResultsDirName = "vantorel-tool-results";

// Unicode scalar values, counted as the bytes that start one; for valid
// UTF-8 (what tools return) that is exact, and a stray byte counts once.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The byte length of the first `chars` characters (the whole text when it
// has fewer); never splits a character.
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Tested only at a byte that starts a character, so the cut falls between characters: for
    // "aéb" and 2 the result is 3, after both bytes of "é".
    if (seen == chars) return i;
    ++seen;
  }
  return text.size();
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// The one-line replacement of a successful result, or nullopt to keep it.
std::optional<std::string> success_summary(std::string_view tool_name, const std::vector<ToolContent>& content) {
  // Needs non-empty content, which make_tool_result checks first. Only this first block is
  // examined, yet a returned summary replaces the whole content.
  const ToolContent::Text* first = content.front().as_text();
  if (first != nullptr) {
    std::string_view trimmed = base::trim(first->text);
    if (trimmed.empty() || trimmed == "(no output)") return fmt::format("{}: success", tool_name);
  }
  if (tool_name == "write" || tool_name == "edit") {
    if (first == nullptr) return std::nullopt;
    const std::string& text = first->text;
    // The first line stands for the rest: "Wrote a.txt" followed by a diff becomes "Wrote a.txt".
    // A text without a line break is short enough in form to stay as it is.
    std::size_t newline = text.find('\n');
    if (newline == std::string::npos) return std::nullopt;
    std::string_view line(text.data(), newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::trim(line);
    if (line.empty()) return std::string("write/edit: success");
    // Nothing but white space follows the first line, so a summary would save nothing and the
    // result is kept.
    if (line == base::trim_end(text)) return std::nullopt;
    return std::string(line);
  }
  if (tool_name == "render_ui") return summarize_render_ui_result(content.front());
  if (tool_name == "preview_file" || tool_name == "preview_media") {
    if (first == nullptr) return std::nullopt;
    auto parsed = base::parse(first->text);
    // Text that is not a JSON object is kept as it came; a missing or non-string member inside an
    // object only falls back to a default word.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto string_member = [&](const char* key, std::string_view fallback) {
      auto it = parsed->find(key);
      return it != parsed->end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    return fmt::format("{}: {} ready ({})", tool_name, string_member("mediaType", "media"),
                       string_member("fileName", "unknown"));
  }
  return std::nullopt;
}

ImageMediaType image_media_type(std::string_view mime) {
  if (mime == "image/png") return ImageMediaType::Png;
  if (mime == "image/gif") return ImageMediaType::Gif;
  if (mime == "image/webp") return ImageMediaType::Webp;
  // Any other type, an unknown or empty one included, is labelled JPEG.
  return ImageMediaType::Jpeg;
}

// The single text of a tool-result block and its form, if it has one.
struct SingleText {
  // Remembered so that a replacement can be written back in the form the text had, plain string or
  // one-element block list.
  TextResultMode mode;
  // Points into the block it was taken from, so it must not be used after that block's content is
  // replaced.
  const std::string* text;
};
std::optional<SingleText> single_text(const UserContentBlock::ToolResult& block) {
  if (const auto* text = std::get_if<std::string>(&block.content.value)) {
    return SingleText{TextResultMode::kPlainString, text};
  }
  const auto& blocks = std::get<std::vector<ToolResultBlock>>(block.content.value);
  // Several blocks, or none, do not count as a single text; such results are neither measured nor
  // moved to a file.
  if (blocks.size() != 1) return std::nullopt;
  if (const auto* text = std::get_if<ToolResultBlock::Text>(&blocks.front().value)) {
    return SingleText{TextResultMode::kSingleBlock, &text->text};
  }
  return std::nullopt;
}

// The call id as a file-name part: ASCII letters, digits and "-" kept, every
// other character one "_".
std::string safe_call_id(std::string_view id) {
  if (id.empty()) return "tool-result";
  std::string out;
  out.reserve(id.size());
  for (std::size_t i = 0; i < id.size();) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    if (c < 0x80) {
      bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      out += keep ? static_cast<char>(c) : '_';
      ++i;
      continue;
    }
    char32_t cp = 0;
    // Decoding the whole character gives one "_" for it rather than one per byte: "a/é" becomes
    // "a__". A length of 0 still advances one byte, so malformed input cannot stall the loop.
    std::size_t length = base::decode_utf8_at(id, i, cp);
    out += '_';
    i += length == 0 ? 1 : length;
  }
  return out;
}

std::string saved_file_name(std::string_view call_id, const base::Clock& clock) {
  // Process id, time and a process-wide counter keep names of concurrent
  // runs (and of this process's earlier runs) apart.
  static std::atomic<std::uint64_t> counter{0};
  // A clock set before the epoch would give a negative number; it is written as 0 below, and the
  // counter still separates the names.
  auto since_epoch = clock.system_now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return fmt::format("{}-{}-{}-{}.txt", ::getpid(), safe_call_id(call_id), nanos < 0 ? 0 : nanos,
                     counter.fetch_add(1, std::memory_order_relaxed));
}

std::string errno_text(int error) { return std::system_category().message(error); }

// Writes the full text into a new file of the private results directory;
// the path, or a one-line description of what failed.
std::expected<fs::path, std::string> save_full_text(std::string_view call_id, std::string_view text,
                                                    const base::Clock& clock, const base::Environment& env) {
  fs::path dir = base::temp_dir_path(env) / kResultsDirName;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    // Copied at once, because the formatting calls that follow may change errno.
    int error = errno;
    return std::unexpected(fmt::format("{}: {}", dir.string(), errno_text(error)));
  }
  // The directory may have been there before us: use it only when it is
  // ours alone (no link, no other owner, nobody else may write into it).
  if (auto checked = base::check_private_dir(dir); !checked) return std::unexpected(checked.error());

  fs::path path = dir / saved_file_name(call_id, clock);
  // O_EXCL makes an existing name an error instead of overwriting it, and mode 0600 limits the
  // file to its owner.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int error = errno;
    return std::unexpected(fmt::format("{}: {}", path.string(), errno_text(error)));
  }
  // Removes the partly written file, so a failure leaves no truncated output behind. The
  // descriptor must be closed by then, as this does not do it.
  auto fail = [&](int error) {
    ::unlink(path.c_str());
    return std::unexpected(fmt::format("{}: {}", path.string(), errno_text(error)));
  };
  std::size_t written = 0;
  while (written < text.size()) {
    // A write may take only part of the data, so the loop continues from the count written; an
    // interrupted call is simply repeated.
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return fail(error);
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so the file counts as saved only after
  // this succeeds.
  if (::close(fd) != 0) {
    int error = errno;
    return fail(error);
  }
  return path;
}

void set_single_text(UserContentBlock::ToolResult& block, TextResultMode mode, std::string text) {
  if (mode == TextResultMode::kPlainString) {
    block.content = ToolResultContent{std::move(text)};
  } else {
    block.content = ToolResultContent{std::vector<ToolResultBlock>{ToolResultBlock::text(std::move(text))}};
  }
}

// Binary payloads stay with the live event; the model gets a note and the
// text blocks.
void replace_non_text(UserContentBlock::ToolResult& block) {
  auto* blocks = std::get_if<std::vector<ToolResultBlock>>(&block.content.value);
  if (blocks == nullptr) return;
  std::size_t non_text = 0;
  std::vector<std::string> texts;
  for (const auto& item : *blocks) {
    if (const auto* text = std::get_if<ToolResultBlock::Text>(&item.value)) {
      texts.push_back(text->text);
    } else {
      ++non_text;
    }
  }
  // A result of text blocks alone keeps its separate blocks; joining happens only when a note is
  // needed anyway.
  if (non_text == 0) return;
  std::string joined = join_lines(texts);
  std::vector<std::string> lines = {
      std::string(kOpenMarker),
      fmt::format("This tool result contained {} non-text block(s); binary payloads were omitted from model "
                  "history.",
                  non_text),
      "The live tool event still carried the original payload."};
  if (!joined.empty()) {
    lines.emplace_back();
    lines.emplace_back("Preserved text blocks:");
    lines.push_back(std::move(joined));
  }
  lines.emplace_back(kCloseMarker);
  set_single_text(block, TextResultMode::kSingleBlock, join_lines(lines));
}

}  // namespace

UserContentBlock make_tool_result(std::string call_id, std::string_view tool_name, ToolResult result) {
  // Errors skip the summary, so the model sees their full text. Empty content skips it too, since
  // success_summary reads the first block.
  if (!result.is_error && !result.content.empty()) {
    if (auto summary = success_summary(tool_name, result.content)) {
      result.content = {ToolContent::text(std::move(*summary))};
      result.is_error = false;
    }
  }
  if (result.content.empty()) result.content.push_back(ToolContent::text("(no output)"));

  std::vector<ToolResultBlock> blocks;
  blocks.reserve(result.content.size());
  for (auto& item : result.content) {
    if (auto* text = std::get_if<ToolContent::Text>(&item.value)) {
      blocks.push_back(ToolResultBlock::text(std::move(text->text)));
    } else {
      // Whatever is not text must be an image here; std::get throws for any other kind.
      auto& image = std::get<ToolContent::Image>(item.value);
      blocks.push_back(ToolResultBlock::image(
          ImageSource{"base64", image_media_type(image.media_type), std::move(image.data), std::nullopt}));
    }
  }
  return UserContentBlock::tool_result(std::move(call_id), ToolResultContent{std::move(blocks)}, result.is_error);
}

std::optional<std::string> summarize_render_ui_result(const ToolContent& first_block) {
  const ToolContent::Text* text = first_block.as_text();
  if (text == nullptr) return std::nullopt;
  auto parsed = base::parse(text->text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto code = parsed->find("code");
  // Without a string "code" the result is left whole. With it the code is dropped from history: a
  // "title" of " Sales " and no "type" gives "render_ui: visual ready: Sales".
  if (code == parsed->end() || !code->is_string()) return std::nullopt;
  auto type = parsed->find("type");
  std::string kind = type != parsed->end() && type->is_string() ? type->get<std::string>() : "visual";
  auto title_it = parsed->find("title");
  std::string title;
  if (title_it != parsed->end() && title_it->is_string()) {
    title = std::string(base::trim(title_it->get_ref<const std::string&>()));
  }
  if (title.empty()) return fmt::format("render_ui: {} ready", kind);
  return fmt::format("render_ui: {} ready: {}", kind, title);
}

const std::string* single_tool_result_text(const UserContentBlock::ToolResult& block) {
  auto single = single_text(block);
  return single ? single->text : nullptr;
}

std::size_t text_result_char_count(const UserContentBlock& block) {
  const auto* result = std::get_if<UserContentBlock::ToolResult>(&block.value);
  if (result == nullptr) return 0;
  auto single = single_text(*result);
  return single ? char_count(*single->text) : 0;
}

void replace_tool_result_text(UserContentBlock::ToolResult& block, TextResultMode mode, std::string_view text,
                              const base::Clock& clock, const base::Environment& env) {
  // `text` may be the block's own content: everything is built before the
  // content is replaced.
  const std::size_t total = char_count(text);
  std::string_view preview = text;
  if (total > kPreviewChars) {
    preview = text.substr(0, prefix_bytes(text, kPreviewChars));
    std::size_t newline = preview.rfind('\n');
    // Ends the preview at a line end if that keeps more than about half of it. With the last
    // newline at byte 1200 the preview is 1201 bytes; with it at byte 600 the full 1500 characters
    // stay.
    if (newline != std::string_view::npos && newline > kPreviewCutBackByte) preview = preview.substr(0, newline + 1);
  }

  std::vector<std::string> lines = {std::string(kOpenMarker)};
  auto saved = save_full_text(block.tool_use_id, text, clock, env);
  if (saved) {
    lines.push_back(fmt::format("This non-read tool result was too large ({} characters).", total));
    lines.push_back(fmt::format("Full output saved to: {}", saved->string()));
    lines.emplace_back("This is a tool-result preview, not a source-file/read pagination signal.");
    lines.emplace_back("Use the read tool on this saved path with offset/limit only if a specific section is needed.");
  } else {
    // The text is replaced even when saving failed, so the history shrinks either way; the model
    // then has only the preview and the reason.
    lines.push_back(fmt::format(
        "This non-read tool result was too large ({} characters), but saving the full output failed: {}.", total,
        saved.error()));
    lines.emplace_back("This is a tool-result preview, not a source-file/read pagination signal.");
  }
  lines.emplace_back();
  lines.push_back(fmt::format("Preview (first {} chars):", char_count(preview)));
  lines.emplace_back(preview);
  if (total > kPreviewChars) lines.emplace_back("...");
  lines.emplace_back(kCloseMarker);
  // The last use of text was above: from here on its storage may be gone, because this overwrites
  // the block it can point into.
  set_single_text(block, mode, join_lines(lines));
}

std::vector<UserContentBlock> prepare_tool_results_for_history(const std::vector<ContentBlock>& calls,
                                                               std::vector<UserContentBlock> results,
                                                               const base::Clock& clock, const base::Environment& env) {
  auto movable_call = [&](std::size_t i) {
    // Calls and results are matched by position. A result with no tool-use block at its index
    // counts as movable; only the two read tools are exempt.
    if (i >= calls.size()) return true;
    const auto* use = std::get_if<ContentBlock::ToolUse>(&calls[i].value);
    return use == nullptr || (use->name != "read" && use->name != "read_file");
  };
  // A single text that may be moved out, whatever its size.
  auto movable_text = [&](std::size_t i) -> std::optional<SingleText> {
    const auto* result = std::get_if<UserContentBlock::ToolResult>(&results[i].value);
    if (result == nullptr || !movable_call(i)) return std::nullopt;
    auto single = single_text(*result);
    // A text holding the marker anywhere is left alone, which keeps an earlier preview from being
    // saved and wrapped a second time.
    if (!single || single->text->find(kOpenMarker) != std::string::npos) return std::nullopt;
    return single;
  };

  for (std::size_t i = 0; i < results.size(); ++i) {
    auto* result = std::get_if<UserContentBlock::ToolResult>(&results[i].value);
    if (result == nullptr) continue;
    // Must come before the size test: it may change the block's content, and movable_text hands
    // out a pointer into that content.
    replace_non_text(*result);
    if (auto single = movable_text(i); single && char_count(*single->text) > kMaxResultChars) {
      replace_tool_result_text(*result, single->mode, *single->text, clock, env);
    }
  }

  std::size_t total = 0;
  // Results of the read tools count here although they cannot be moved, so the total may stay
  // above the limit even after every candidate is replaced.
  for (const auto& block : results) total += text_result_char_count(block);
  if (total <= kMaxTurnChars) return results;

  struct Candidate {
    // An index and a size rather than a pointer to the text, since replacing a block's content
    // would leave such a pointer dangling.
    std::size_t index;
    std::size_t chars;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (auto single = movable_text(i)) candidates.push_back({i, char_count(*single->text)});
  }
  // Largest first; equal sizes keep position order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.chars > b.chars; });
  for (const auto& candidate : candidates) {
    // Stops as soon as the turn fits. For 90000, 80000 and 70000 characters the total is 240000;
    // if the largest shrinks to 2000, it becomes 152000 and the other two stay whole.
    if (total <= kMaxTurnChars) break;
    auto& result = std::get<UserContentBlock::ToolResult>(results[candidate.index].value);
    // Holds a value without a test: the candidate had a single text when collected, and each index
    // is replaced at most once.
    auto single = single_text(result);
    replace_tool_result_text(result, single->mode, *single->text, clock, env);
    std::size_t now = text_result_char_count(results[candidate.index]);
    // Uses the measured new size, because the note around a short text can be longer than the text
    // itself. The comparison keeps the unsigned subtraction from wrapping.
    total = total < candidate.chars ? now : total - candidate.chars + now;
  }
  return results;
}

}  // namespace vantorel::agent
