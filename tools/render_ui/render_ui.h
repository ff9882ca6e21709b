#pragma once
// The "render_ui" tool: hands a small visual (HTML, SVG, a Mermaid diagram or
// a React component) back to the host, which renders it inline. It renders
// nothing itself: it checks that "type", "title" and "code" are strings and
// answers them as one JSON text.

#include "tools/types.h"

namespace vantorel::tools::render_ui {

class RenderUiTool final : public types::Tool {
 public:
  std::string_view name() const override { return "render_ui"; }
  std::string_view description() const override;
  base::Json parameters() const override;
  std::optional<std::string_view> prompt_snippet() const override;
  std::optional<std::vector<std::string>> prompt_guidelines() const override;

 protected:
  types::ToolResult run(base::Json params, std::optional<base::CancellationToken> cancel,
                        Progress progress) const override;
};

}  // namespace vantorel::tools::render_ui
