#pragma once
// The "ocr" tool: recognises the text in a local image with a local engine.
//
// STAND-IN: this build has no OCR engine yet. The tool keeps the interface
// the "ocr." methods and the tool registry use, and every action answers an
// error result saying that the engine is not available. The real tool
// replaces this file.

#include <filesystem>
#include <functional>
#include <optional>

#include "base/cancellation.h"
#include "base/json.h"
#include "tools/types.h"

namespace vantorel::tools::ocr {

class OcrTool {
 public:
  using Progress = std::function<void(const types::ToolResult&)>;

  // `cwd`: what relative image paths are resolved against.
  explicit OcrTool(std::filesystem::path cwd) : cwd_(std::move(cwd)) {}

  // Runs the action named by params "action" ("check", "status", "install",
  // "recognize"). Never fails to its caller: failures are error results.
  types::ToolResult execute(const base::Json& params, std::optional<base::CancellationToken> cancel,
                            Progress progress) const;

  const std::filesystem::path& cwd() const { return cwd_; }

 private:
  std::filesystem::path cwd_;
};

}  // namespace vantorel::tools::ocr
