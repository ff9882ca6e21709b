#include "tools/ocr/ocr_tool.h"

namespace vantorel::tools::ocr {

types::ToolResult OcrTool::execute(const base::Json&, std::optional<base::CancellationToken>, Progress) const {
  return types::ToolResult::error("OCR engine is not available in this build");
}

}  // namespace vantorel::tools::ocr
