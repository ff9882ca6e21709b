#pragma once
// The "tool_search" tool: lets a model find the deferred tools, which are not
// declared to it up front, by English or Chinese words. It scores every
// catalogue entry against the query's words (3 points for a word in the
// name, 2 in the description, 1 in a tag; an entry missing any word is out)
// and answers the best matches with their descriptions and input schemas as
// one compact JSON text.
//
// The catalogue is the tool's own, fixed when it is built, plus the entries
// a caller passes as "external_deferred" (an own entry's name wins).

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "tools/types.h"

namespace vantorel::tools::tool_search {

struct DeferredToolEntry {
  std::string name;
  std::string description;
  std::vector<std::string> tags;
  base::Json input_schema;

  bool operator==(const DeferredToolEntry&) const = default;
};

// The catalogue entries of the deferred tools among `tools`, in order.
std::vector<DeferredToolEntry> deferred_entries(const std::vector<std::shared_ptr<const types::Tool>>& tools);

class ToolSearchTool final : public types::Tool {
 public:
  static constexpr std::uint64_t kDefaultLimit = 10;
  static constexpr std::uint64_t kMaxLimit = 100;

  explicit ToolSearchTool(std::vector<DeferredToolEntry> catalogue) : catalogue_(std::move(catalogue)) {}

  std::string_view name() const override { return "tool_search"; }
  std::string_view description() const override;
  base::Json parameters() const override;

 protected:
  types::ToolResult run(base::Json params, std::optional<base::CancellationToken> cancel,
                        Progress progress) const override;

 private:
  std::vector<DeferredToolEntry> catalogue_;
};

}  // namespace vantorel::tools::tool_search
