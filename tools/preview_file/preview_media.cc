#include "tools/preview_file/preview_media.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/json_member.h"
#include "base/text.h"
#include "base/unicode_case.h"
#include "tools/util/path.h"

namespace vantorel::tools::preview_file {

using types::ToolResult;

namespace {

constexpr std::array<std::pair<std::string_view, MediaKind>, 18> kMedia{{
    {"jpg", {"image", "image/jpeg"}},   {"jpeg", {"image", "image/jpeg"}},    {"png", {"image", "image/png"}},
    {"gif", {"image", "image/gif"}},    {"webp", {"image", "image/webp"}},    {"bmp", {"image", "image/bmp"}},
    {"svg", {"image", "image/svg+xml"}}, {"mp3", {"audio", "audio/mpeg"}},    {"wav", {"audio", "audio/wav"}},
    {"ogg", {"audio", "audio/ogg"}},    {"m4a", {"audio", "audio/mp4"}},      {"flac", {"audio", "audio/flac"}},
    {"aac", {"audio", "audio/aac"}},    {"mp4", {"video", "video/mp4"}},      {"webm", {"video", "video/webm"}},
    {"mov", {"video", "video/quicktime"}}, {"avi", {"video", "video/x-msvideo"}},
    {"mkv", {"video", "video/x-matroska"}},
}};

}  // namespace

std::optional<MediaKind> media_kind(std::string_view extension) {
  std::string lower = base::unicode_lower(extension);
  for (const auto& [ext, kind] : kMedia) {
    if (ext == lower) return kind;
  }
  return std::nullopt;
}

std::string_view PreviewMediaTool::description() const {
  return "Preview media files (images, audio, video) inline in the chat. This tool ONLY works with media files. "
         "For text-based files (.md, .txt, .json, .csv, etc.), use the read tool instead. It does not extract text, "
         "perform OCR, or inspect image contents.";
}

base::Json PreviewMediaTool::parameters() const {
  return base::Json{
      {"type", "object"},
      {"properties",
       {{"path", {{"type", "string"}, {"description", "The absolute path to the media file to preview."}}}}},
      {"required", base::Json::array({"path"})}};
}

std::optional<std::string_view> PreviewMediaTool::prompt_snippet() const {
  return "Use preview_media to show images, play audio, or play video from the local filesystem inline in the chat. "
         "Do NOT use it to inspect image contents or extract text; use tool_search to find ocr for image text.";
}

std::optional<std::vector<std::string>> PreviewMediaTool::prompt_guidelines() const {
  return std::vector<std::string>{
      "Use preview_media ONLY when the user asks to see/view an image, listen to audio, or watch a video",
      "Do NOT use preview_media to answer questions about image text, screenshots, QR labels, document scans, or "
      "visual contents; use tool_search to find ocr when image text matters",
      "Always provide an absolute file path",
      "Supported formats: images (jpg, png, gif, webp, bmp, svg), audio (mp3, wav, ogg, m4a, flac, aac), video "
      "(mp4, webm, mov, avi, mkv)",
      "NEVER use this tool for text-based files such as .md, .txt, .json, .csv, .log, .html \u2014 use the read "
      "tool instead",
  };
}

ToolResult PreviewMediaTool::run(base::Json params, std::optional<base::CancellationToken>, Progress) const {
  auto given = base::string_member(params, "path");
  if (!given) return ToolResult::error("Error: path is required");
  std::filesystem::path path = util::path::resolve_path(*given, cwd_);
  const std::string shown = base::lossy_utf8(path.native());

  auto st = files_->stat(path);
  if (!st) return ToolResult::error(fmt::format("Error: file not found: {} ({})", shown, st.error().message));
  if (st->type != base::FileType::kRegular) return ToolResult::error("Error: not a file: " + shown);

  // The path's own last component decides, even when it is a link.
  const std::string last = path.filename().native();
  std::string extension;
  if (std::size_t dot = last.rfind('.'); dot != std::string::npos && dot != 0) extension = last.substr(dot + 1);
  if (!base::is_valid_utf8(extension)) extension.clear();
  auto kind = media_kind(extension);
  if (!kind) return ToolResult::error("Error: unsupported file type: ." + extension);

  std::string file_name = !last.empty() && base::is_valid_utf8(last) ? last : "unknown";
  base::Json answer{{"fileName", file_name},
                    {"mediaType", kind->kind},
                    {"mimeType", kind->mime_type},
                    {"path", shown},
                    {"size", st->size}};
  return ToolResult::text(base::dump(answer));
}

}  // namespace vantorel::tools::preview_file
