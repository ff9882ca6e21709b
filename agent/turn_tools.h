#pragma once
// What the model is shown of the tools in one turn: the system prompt with
// the tools' guidelines, the visible tools plus the deferred ones a
// "tool_search" has found so far, and their declarations.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tool_execution.h"
#include "ai/types.h"
#include "base/json.h"
#include "tools/types.h"

namespace vantorel::agent {

// The system prompt: the base, then under "# Tool guidelines" the line
// "- {name}: {snippet}" and "  - {guideline}" lines of every tool that has
// them, in order; the base unchanged when no tool has either.
std::string build_system_prompt(std::string_view base,
                                const std::vector<std::shared_ptr<const tools::types::Tool>>& tools);

// The visible tools in order, then the discovered deferred tools in
// discovery order.
std::vector<std::shared_ptr<const tools::types::Tool>> build_turn_visible_tools(
    const std::vector<std::shared_ptr<const tools::types::Tool>>& visible, const ToolMap& deferred,
    const std::vector<std::string>& discovered);

std::vector<base::Json> build_tool_schemas(const std::vector<std::shared_ptr<const tools::types::Tool>>& tools);

// Adds the deferred tools named in the "matches" of successful
// "tool_search" results to `discovered`, each once, in order.
void record_discovered_deferred_tools(const std::vector<ai::types::ContentBlock>& calls,
                                      const std::vector<ai::types::UserContentBlock>& results,
                                      const ToolMap& deferred, std::vector<std::string>& discovered);

}  // namespace vantorel::agent
