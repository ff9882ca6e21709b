#include "tools/render_ui/render_ui.h"

#include "base/json_member.h"

namespace vantorel::tools::render_ui {

using types::ToolResult;

std::string_view RenderUiTool::description() const {
  return "Render interactive visual content inline in the chat. Use this tool when a visual representation "
         "(chart, diagram, data visualization, interactive widget, styled card, etc.) would be more effective than "
         "plain text. The generated code will be rendered directly in the conversation.";
}

base::Json RenderUiTool::parameters() const {
  return base::Json{
      {"type", "object"},
      {"properties",
       {{"type",
         {{"type", "string"},
          {"enum", base::Json::array({"html", "svg", "mermaid", "react"})},
          {"description",
           "The rendering type. \"html\" for complete HTML with inline CSS/JS (most common, use for charts, "
           "interactive widgets, styled cards, data tables). \"svg\" for vector graphics. \"mermaid\" for "
           "flowcharts, sequence diagrams, etc. \"react\" for React components with hooks."}}},
        {"title", {{"type", "string"}, {"description", "A short descriptive title for the visual content."}}},
        {"code",
         {{"type", "string"},
          {"description",
           "The rendering code. For html: a complete HTML fragment (no DOCTYPE/html/body tags needed, include "
           "<style> and <script> inline). For svg: raw SVG markup. For mermaid: mermaid diagram syntax. For react: "
           "a React component using hooks."}}}}},
      {"required", base::Json::array({"type", "title", "code"})}};
}

std::optional<std::string_view> RenderUiTool::prompt_snippet() const {
  return "Use render_ui to generate inline visual content (charts, diagrams, interactive widgets) in the chat.";
}

std::optional<std::vector<std::string>> RenderUiTool::prompt_guidelines() const {
  return std::vector<std::string>{
      "Prefer html type for most visualizations \u2014 it supports CSS, JS, and external libraries via CDN",
      "Structure html code as: <style> \u2192 content HTML \u2192 <script> (so content appears early during "
      "streaming)",
      "For charts, use Chart.js or D3.js loaded from CDN (cdn.jsdelivr.net or unpkg.com)",
      "Keep visualizations self-contained \u2014 all styles and scripts inline, no external dependencies except "
      "CDN",
      "Use mermaid type only for flowcharts, sequence diagrams, and other mermaid-specific diagrams",
      "Use svg type for simple vector graphics that don't need interactivity",
      "Use react type only when the visualization needs React-specific features (hooks, state management)",
  };
}

ToolResult RenderUiTool::run(base::Json params, std::optional<base::CancellationToken>, Progress) const {
  auto type = base::string_member(params, "type");
  if (!type) return ToolResult::error("Missing required parameter: type");
  auto title = base::string_member(params, "title");
  if (!title) return ToolResult::error("Missing required parameter: title");
  auto code = base::string_member(params, "code");
  if (!code) return ToolResult::error("Missing required parameter: code");
  return ToolResult::text(base::dump(base::Json{{"code", *code}, {"title", *title}, {"type", *type}}));
}

}  // namespace vantorel::tools::render_ui
