#include "core/handler/ocr.h"

#include <array>
#include <utility>

#include "core/handler/tool.h"
#include "tools/ocr/ocr_tool.h"

namespace vantorel::core::handler::ocr {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kActions = {{
    {"ocr.check", "check"},
    {"ocr.status", "status"},
    {"ocr.install", "install"},
    {"ocr.recognize", "recognize"},
}};

}  // namespace

std::string resolve_cwd(const Request& request) { return tool::resolve_cwd(request); }

Json action_params(const Request& request, std::string_view action) {
  if (!request.params) {
    Json out = Json::object();
    out["action"] = action;
    return out;
  }
  if (!request.params->is_object()) return *request.params;
  Json out = *request.params;
  out.erase("cwd");
  out["action"] = action;
  return out;
}

Response tool_result_to_response(std::optional<std::string> id, const tools::types::ToolResult& result) {
  std::string text;
  bool first = true;
  for (const auto& item : result.content) {
    const auto* block = item.as_text();
    if (!block) continue;
    if (!first) text += '\n';
    text += block->text;
    first = false;
  }
  if (result.is_error) return Response::err(std::move(id), kFailed, text);
  auto parsed = base::parse(text);
  if (!parsed) {
    return Response::err(std::move(id), kFailed, "failed to decode OCR response: " + parsed.error().message);
  }
  return Response::ok(std::move(id), std::move(*parsed));
}

Response handle(Request request, std::optional<base::CancellationToken> cancel) {
  std::string_view action;
  for (const auto& [method, word] : kActions) {
    if (request.method == method) action = word;
  }
  if (action.empty()) {
    return Response::err(std::move(request.id), kUnknownMethod, "unknown OCR method: " + request.method);
  }
  if (action == "recognize" && (!request.params || !request.params->is_object() || !request.params->contains("path"))) {
    return Response::err(std::move(request.id), kInvalidRequest, "missing params.path");
  }
  tools::ocr::OcrTool tool(resolve_cwd(request));
  auto result = tool.execute(action_params(request, action), std::move(cancel), nullptr);
  return tool_result_to_response(std::move(request.id), result);
}

}  // namespace vantorel::core::handler::ocr
