#pragma once
// The "ocr." methods: "ocr.check", "ocr.status", "ocr.install" and
// "ocr.recognize" each run the OCR tool with the matching action and answer
// the JSON document the tool returns.

#include <optional>
#include <string>
#include <string_view>

#include "core/handler/context.h"
#include "core/handler/method_table.h"
#include "tools/types.h"

namespace vantorel::core::handler {

// The tool's parameters: a params object without "cwd" and with "action"
// set; {"action": action} without params; any other params value unchanged.
Json ocr_action_params(const Request& request, std::string_view action);

// The result's text items joined with line breaks: an error result answers
// -3 with that text, otherwise the text read as JSON is the result.
Response ocr_result_to_response(std::optional<std::string> id, const tools::types::ToolResult& result);

// Serves the four "ocr." methods; the tool works in the request's "cwd"
// (core/handler/params.h) and the context's token reaches it.
// Other names answer -1 "unknown OCR method: {}".
Response handle_ocr(Request request, const RouterContext& context);
// The methods `handle_ocr` serves.
const MethodTable& ocr_methods();

}  // namespace vantorel::core::handler
