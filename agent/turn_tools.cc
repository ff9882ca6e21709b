/*
 * Builds the tool-related input of a model turn and carries tool discovery from one turn to the
 * next. record_discovered_deferred_tools appends names found in search results to the caller's
 * list, and build_turn_visible_tools later resolves that list against the deferred map. The
 * resulting tools can then feed the prompt and schema builders. Nothing is stored here; the caller
 * owns the list.
 */
#include "agent/turn_tools.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace vantorel::agent {

using ai::types::ContentBlock;
using ai::types::UserContentBlock;
using base::Json;
using ToolPtr = std::shared_ptr<const tools::types::Tool>;

std::string build_system_prompt(std::string_view base, const std::vector<ToolPtr>& tools) {
  std::vector<std::string> lines;
  for (const auto& tool : tools) {
    if (!tool) continue;
    if (auto snippet = tool->prompt_snippet()) {
      lines.push_back("- " + std::string(tool->name()) + ": " + std::string(*snippet));
    }
    if (auto guidelines = tool->prompt_guidelines()) {
      for (const auto& guideline : *guidelines) lines.push_back("  - " + guideline);
    }
  }
  // Lines are collected first so that the heading appears only when there is something to put
  // under it.
  if (lines.empty()) return std::string(base);
  std::string out(base);
  out += "\n\n# Tool guidelines\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::vector<ToolPtr> build_turn_visible_tools(const std::vector<ToolPtr>& visible, const ToolMap& deferred,
                                              const std::vector<std::string>& discovered) {
  std::vector<ToolPtr> out = visible;
  for (const auto& name : discovered) {
    // A name missing from the deferred map is skipped. Repeats are not filtered here, so a name
    // listed twice would add its tool twice.
    if (auto it = deferred.find(name); it != deferred.end()) out.push_back(it->second);
  }
  return out;
}

std::vector<Json> build_tool_schemas(const std::vector<ToolPtr>& tools) {
  std::vector<Json> out;
  out.reserve(tools.size());
  // Each pointer must be non-null here, whereas build_system_prompt skips null ones.
  for (const auto& tool : tools) out.push_back(tools::types::tool_to_schema(*tool));
  return out;
}

void record_discovered_deferred_tools(const std::vector<ContentBlock>& calls,
                                      const std::vector<UserContentBlock>& results, const ToolMap& deferred,
                                      std::vector<std::string>& discovered) {
  // Calls and results are paired by position, so both lists must be in the same order; entries
  // beyond the shorter list are ignored.
  const std::size_t n = std::min(calls.size(), results.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto* call = std::get_if<ContentBlock::ToolUse>(&calls[i].value);
    const auto* result = std::get_if<UserContentBlock::ToolResult>(&results[i].value);
    if (call == nullptr || call->name != "tool_search" || result == nullptr || result->is_error) continue;
    const std::string whole = result->content.as_text();
    const std::string_view text = base::trim(whole);
    if (text.empty()) continue;
    // Without exceptions, malformed JSON comes back as a discarded value, so a search result that
    // is plain text is passed over.
    Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) continue;
    auto matches = parsed.find("matches");
    if (matches == parsed.end() || !matches->is_array()) continue;
    for (const auto& match : *matches) {
      if (!match.is_object()) continue;
      auto name = match.find("name");
      if (name == match.end() || !name->is_string()) continue;
      const auto& text_name = name->get_ref<const std::string&>();
      if (text_name.empty() || !deferred.contains(text_name)) continue;
      // Keeps first-discovery order without repeats, across turns too: with "a" already listed,
      // matches "b", "a", "b" leave "a", "b", provided both are deferred.
      if (std::find(discovered.begin(), discovered.end(), text_name) == discovered.end()) {
        discovered.push_back(text_name);
      }
    }
  }
}

}  // namespace vantorel::agent
