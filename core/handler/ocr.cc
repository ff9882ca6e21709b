#include "core/handler/ocr.h"

#include "core/handler/method_table.h"
#include "core/handler/params.h"
#include "core/services.h"
#include "tools/ocr/ocr_tool.h"

namespace vantorel::core::handler {

Json ocr_action_params(const Request& request, std::string_view action) {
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

Response ocr_result_to_response(std::optional<std::string> id, const tools::types::ToolResult& result) {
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

namespace {

// Runs the tool with `action`; "recognize" needs a "path" parameter. A
// directory or image path holding a NUL byte is refused before anything
// runs: the system would read it cut short there.
Response run(Request request, const RouterContext& context, std::string_view action) {
  if (auto refused = refuse_nul_bytes(request, {"cwd", "path"})) return std::move(*refused);
  if (action == "recognize") {
    if (auto path = required_value(request, "path"); !path) return std::move(path.error());
  }
  const Services& services = *context.services;
  const auto tool = tools::ocr::OcrTool(resolve_cwd(request), services.tool_options());
  auto result = tool.execute(ocr_action_params(request, action), context.cancel, nullptr);
  return ocr_result_to_response(std::move(request.id), result);
}

Response cmd_check(Request request, const RouterContext& context) { return run(std::move(request), context, "check"); }
Response cmd_status(Request request, const RouterContext& context) {
  return run(std::move(request), context, "status");
}
Response cmd_install(Request request, const RouterContext& context) {
  return run(std::move(request), context, "install");
}
Response cmd_recognize(Request request, const RouterContext& context) {
  return run(std::move(request), context, "recognize");
}

}  // namespace

// The family's methods, each of which must have a row in the router's
// table (core/router.cc).
const MethodTable& ocr_methods() {
  static const MethodTable kMethods("unknown OCR method: ", {
                                                                {"ocr.check", cmd_check},
                                                                {"ocr.status", cmd_status},
                                                                {"ocr.install", cmd_install},
                                                                {"ocr.recognize", cmd_recognize},
                                                            });
  return kMethods;
}

Response handle_ocr(Request request, const RouterContext& context) {
  return ocr_methods().dispatch(std::move(request), context);
}

}  // namespace vantorel::core::handler
