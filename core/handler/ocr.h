#pragma once
// The "ocr." methods: "ocr.check", "ocr.status", "ocr.install" and
// "ocr.recognize" each run the OCR tool with the matching action and answer
// the JSON document the tool returns.

#include <optional>
#include <string>
#include <string_view>

#include "core/router.h"
#include "tools/types.h"

namespace vantorel::core::handler::ocr {

// The shared resolver (core/handler/params.h), under the family's name.
std::string resolve_cwd(const Request& request);

// The tool's parameters: a params object without "cwd" and with "action"
// set; {"action": action} without params; any other params value unchanged.
Json action_params(const Request& request, std::string_view action);

// The result's text items joined with line breaks: an error result answers
// -3 with that text, otherwise the text read as JSON is the result.
Response tool_result_to_response(std::optional<std::string> id, const tools::types::ToolResult& result);

// Serves the four "ocr." methods; the context's token reaches the tool.
// Other names answer -1 "unknown OCR method: {}".
Response handle(Request request, const RouterContext& context);

}  // namespace vantorel::core::handler::ocr
