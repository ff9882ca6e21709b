#pragma once
// A set of tools by name, built per request for the tool methods: the host
// lists it ("tool.list") and runs one of its tools by name ("tool.execute").
//
// A plain hash map: one entry per name, looked up by exact (case-sensitive)
// name. The listings walk the map in its own order and are not sorted.
// Not thread-safe for registration; const use from several threads is fine.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "tools/types.h"

namespace vantorel::tools::registry {

class ToolRegistry {
 public:
  using ToolPtr = std::shared_ptr<const types::Tool>;

  // Holds `tool` under its name; a tool of that name already held is
  // released and replaced. A null pointer is ignored.
  void register_tool(ToolPtr tool);
  // register_tool for each, in order: of two tools with one name the later stays.
  void register_all(const std::vector<ToolPtr>& tools);

  // The tool of exactly that name, or null.
  ToolPtr get(std::string_view name) const;

  std::size_t size() const { return tools_.size(); }

  // tool_to_schema of every tool held / of those not deferred / of the
  // deferred ones.
  std::vector<base::Json> to_schemas() const;
  std::vector<base::Json> to_static_schemas() const;
  std::vector<base::Json> to_deferred_schemas() const;

 private:
  enum class Filter { kAll, kStatic, kDeferred };
  std::vector<base::Json> schemas(Filter filter) const;

  std::unordered_map<std::string, ToolPtr> tools_;
};

}  // namespace vantorel::tools::registry
