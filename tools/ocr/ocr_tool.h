#pragma once
// The "ocr" tool: recognises the text in a local image with a local engine.
// The only built-in tool that is deferred: it is not declared to a model up
// front but found through the tool search.
//
// STAND-IN: this build has no OCR engine yet. The tool carries its full
// declaration and keeps the interface the "ocr." methods and the tool
// registry use; every action answers an error result saying that the engine
// is not available. The real tool replaces the execution.

#include <filesystem>

#include "tools/types.h"

namespace vantorel::tools::ocr {

class OcrTool final : public types::Tool {
 public:
  // `cwd`: what relative image paths are resolved against.
  explicit OcrTool(std::filesystem::path cwd) : cwd_(std::move(cwd)) {}

  std::string_view name() const override { return "ocr"; }
  std::string_view description() const override;
  base::Json parameters() const override;
  bool deferred() const override { return true; }
  std::vector<std::string_view> tags() const override;
  std::optional<std::string_view> prompt_snippet() const override;

  const std::filesystem::path& cwd() const { return cwd_; }

 protected:
  // Runs the action named by params "action" ("check", "status", "install",
  // "recognize"). Never fails to its caller: failures are error results.
  types::ToolResult run(base::Json params, std::optional<base::CancellationToken> cancel,
                        Progress progress) const override;

 private:
  std::filesystem::path cwd_;
};

}  // namespace vantorel::tools::ocr
