#include "tools/ocr/ocr_tool.h"

#include <algorithm>
#include <array>

#include "base/json_member.h"
#include "base/text.h"
#include "tools/ocr/runner.h"
#include "python/files.h"
#include "tools/run_process/params.h"
#include "tools/util/path.h"

namespace vantorel::tools::ocr {

namespace {

constexpr std::array<std::string_view, 7> kImageExtensions = {"jpg", "png", "bmp", "tif", "jpeg", "webp", "tiff"};

// A whole number above 0, else `fallback` (absent, 0, negative, 2.5, 30.0, "3").
std::uint64_t positive_or(const base::Json& params, std::string_view key, std::uint64_t fallback) {
  auto value = base::unsigned_member(params, key);
  return value && *value > 0 ? *value : fallback;
}

// The lower-cased extension of the final name component; empty without one
// (".png" has none) or when it is not UTF-8.
std::string image_extension(const std::filesystem::path& path) {
  std::string ext = path.filename().extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  if (!base::is_valid_utf8(ext)) return "";
  return base::ascii_lower(ext);
}

}  // namespace

OcrTool::OcrTool(std::filesystem::path cwd, const ToolOptions& options)
    : cwd_(std::move(cwd)), options_{options.machine, options.http} {}

OcrTool::OcrTool(std::filesystem::path cwd, OcrOptions options) : cwd_(std::move(cwd)), options_(std::move(options)) {}

std::string_view OcrTool::description() const {
  return "Extract and recognize text from a local image file using Vantorel local OCR / image text recognition. "
         "Use this when the user provides an image or screenshot and the current model cannot directly inspect "
         "images.";
}

base::Json OcrTool::parameters() const {
  using base::Json;
  return Json{
      {"type", "object"},
      {"properties",
       {{"path", {{"type", "string"}, {"description", "Path to the local image file. Required for recognize."}}},
        {"action",
         {{"type", "string"},
          {"enum", Json::array({"recognize", "status", "install", "check"})},
          {"description", "OCR action. Defaults to recognize when path is present, otherwise status."}}},
        {"include_boxes",
         {{"type", "boolean"},
          {"description", "Whether to include OCR text boxes in the JSON output. Defaults to false."}}},
        {"table",
         {{"type", "boolean"},
          {"description",
           "Whether to include a heuristic Markdown table reconstruction from OCR boxes. Defaults to false."}}},
        {"max_text_chars",
         {{"type", "number"}, {"description", "Maximum recognized text characters to return. Defaults to 12000."}}},
        {"timeout",
         {{"type", "number"}, {"description", "Timeout in seconds for OCR/check execution. Defaults to 120."}}}}}};
}

std::vector<std::string_view> OcrTool::tags() const {
  return {"ocr",         "image", "screenshot", "text", "recognize", "recognition",
          "rapidocr",    "local", "识别",       "文字识别", "图片识别"};
}

std::optional<std::string_view> OcrTool::prompt_snippet() const {
  return "Use ocr to extract text from local images and screenshots before answering text-only questions about their "
         "contents.";
}

types::ToolResult OcrTool::run(base::Json params, std::optional<base::CancellationToken> cancel, Progress) const {
  std::string action;
  if (const base::Json* given = base::any_member(params, "action"); given && given->is_string()) {
    action = given->get<std::string>();
    if (action != "recognize" && action != "status" && action != "install" && action != "check") {
      return types::ToolResult::error("Invalid action: " + action + ". Expected recognize, status, install, or check");
    }
  } else {
    action = base::any_member(params, "path") ? "recognize" : "status";
  }

  if (action == "recognize") return recognize(params, cancel);
  if (action == "check") {
    return run_runner(options_, RunnerRequest::check(),
                      RunnerRun{.timeout_secs = positive_or(params, "timeout", kDefaultTimeoutSecs), .cancel = cancel});
  }
  if (action == "install") return install(cancel);
  auto status = ocr_status(options_.machine.fs, options_.machine.env);
  if (!status) return types::ToolResult::error(status.error());
  return json_result(*status);
}

types::ToolResult OcrTool::install(const std::optional<base::CancellationToken>& cancel) const {
  base::FileSystem& fs = options_.machine.fs;
  auto env = ocr_runtime_environment(options_.machine.env);
  if (!env) return types::ToolResult::error(env.error());
  if (auto made = fs.create_dirs(env->runtime_dir); !made) {
    return types::ToolResult::error("failed to create OCR runtime dir " + env->runtime_dir.string() + ": " +
                                    made.error().message);
  }
  // One install at a time, in this process or another: a second one waits
  // (as long as it is not cancelled) and then answers from what the first
  // left, downloading nothing again once that is ready.
  auto held =
      python::lock_unless_cancelled(fs, options_.machine.clock, env->runtime_dir / kInstallLockName, cancel);
  if (!held) return types::ToolResult::error(held.error());
  if (held->waited) {
    auto status = ocr_status(fs, options_.machine.env);
    if (status && status->ready) return json_result(*status);
  }
  // The environment alone is not usable OCR: the engine fetches its models
  // the first time it is built. That happens here, under a time-out made
  // for it, so no later check or recognize has to.
  auto checked =
      run_runner(options_, RunnerRequest::check(),
                 RunnerRun{.timeout_secs = kInstallCheckTimeoutSecs, .cancel = cancel, .fetch_models = true});
  if (checked.is_error) return checked;
  auto status = ocr_status(fs, options_.machine.env);
  if (!status) return types::ToolResult::error(status.error());
  return json_result(*status);
}

types::ToolResult OcrTool::recognize(const base::Json& params,
                                     const std::optional<base::CancellationToken>& cancel) const {
  auto given = base::string_member(params, "path");
  if (!given) return types::ToolResult::error("Missing required parameter: path");
  // The system would read the path cut short at the byte: another file.
  if (auto nul = run_process::nul_byte_error(params, {"path"})) return types::ToolResult::error(*nul);
  const std::filesystem::path path = util::path::resolve_path(*given, cwd_);
  const std::string shown = base::lossy_utf8(path.native());

  // The file is judged before the runtime is touched, so a bad path never
  // installs anything.
  auto info = options_.machine.fs.stat(path);
  if (!info) return types::ToolResult::error("Error: file not found: " + shown + " (" + info.error().message + ")");
  if (info->type != base::FileType::kRegular) return types::ToolResult::error("Error: not a file: " + shown);
  if (info->size > kMaxImageBytes) {
    return types::ToolResult::error("Error: image is too large for OCR (" + std::to_string(info->size) +
                                    " bytes, max " + std::to_string(kMaxImageBytes) + ")");
  }
  const std::string ext = image_extension(path);
  if (std::find(kImageExtensions.begin(), kImageExtensions.end(), ext) == kImageExtensions.end()) {
    return types::ToolResult::error("Error: unsupported OCR image type: ." + ext);
  }

  auto request = RunnerRequest::recognize(shown, base::true_member(params, "include_boxes"),
                                          positive_or(params, "max_text_chars", kDefaultMaxTextChars),
                                          base::true_member(params, "table"));
  return run_runner(options_, request,
                    RunnerRun{.timeout_secs = positive_or(params, "timeout", kDefaultTimeoutSecs), .cancel = cancel});
}

}  // namespace vantorel::tools::ocr
