#include "tools/registry.h"

namespace vantorel::tools::registry {

void ToolRegistry::register_tool(ToolPtr tool) {
  if (!tool) return;
  std::string name(tool->name());
  tools_.insert_or_assign(std::move(name), std::move(tool));
}

void ToolRegistry::register_all(const std::vector<ToolPtr>& tools) {
  for (const auto& tool : tools) register_tool(tool);
}

ToolRegistry::ToolPtr ToolRegistry::get(std::string_view name) const {
  auto it = tools_.find(std::string(name));
  return it == tools_.end() ? nullptr : it->second;
}

std::vector<base::Json> ToolRegistry::schemas(Filter filter) const {
  std::vector<base::Json> out;
  for (const auto& [name, tool] : tools_) {
    if (filter == Filter::kStatic && tool->deferred()) continue;
    if (filter == Filter::kDeferred && !tool->deferred()) continue;
    out.push_back(types::tool_to_schema(*tool));
  }
  return out;
}

std::vector<base::Json> ToolRegistry::to_schemas() const { return schemas(Filter::kAll); }
std::vector<base::Json> ToolRegistry::to_static_schemas() const { return schemas(Filter::kStatic); }
std::vector<base::Json> ToolRegistry::to_deferred_schemas() const { return schemas(Filter::kDeferred); }

}  // namespace vantorel::tools::registry
