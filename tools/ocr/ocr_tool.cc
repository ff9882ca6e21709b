#include "tools/ocr/ocr_tool.h"

namespace vantorel::tools::ocr {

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

types::ToolResult OcrTool::run(base::Json, std::optional<base::CancellationToken>, Progress) const {
  return types::ToolResult::error("OCR engine is not available in this build");
}

}  // namespace vantorel::tools::ocr
