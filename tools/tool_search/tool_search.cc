#include "tools/tool_search/tool_search.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "base/json_member.h"
#include "base/text.h"
#include "base/unicode_case.h"
#include "lexicon/segmenter.h"

namespace vantorel::tools::tool_search {

using base::Json;
using types::ToolResult;

namespace {

// An entry as the caller sends it; nullopt when it is not one.
std::optional<DeferredToolEntry> read_entry(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto name = base::string_member(value, "name");
  auto description = base::string_member(value, "description");
  const Json* schema = base::any_member(value, "input_schema");
  if (!name || !description || schema == nullptr) return std::nullopt;
  DeferredToolEntry entry{std::move(*name), std::move(*description), {}, *schema};
  if (const Json* tags = base::any_member(value, "tags")) {
    if (!tags->is_array()) return std::nullopt;
    for (const Json& tag : *tags) {
      if (!tag.is_string()) return std::nullopt;
      entry.tags.push_back(tag.get<std::string>());
    }
  }
  return entry;
}

// Every entry of the array, or none at all when one of them is not valid.
std::vector<DeferredToolEntry> read_external(const Json& params) {
  const Json* list = base::any_member(params, "external_deferred");
  if (list == nullptr || !list->is_array()) return {};
  std::vector<DeferredToolEntry> entries;
  for (const Json& value : *list) {
    auto entry = read_entry(value);
    if (!entry) return {};
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

}  // namespace

std::vector<DeferredToolEntry> deferred_entries(const std::vector<std::shared_ptr<const types::Tool>>& tools) {
  std::vector<DeferredToolEntry> entries;
  for (const auto& tool : tools) {
    if (!tool || !tool->deferred()) continue;
    DeferredToolEntry entry{std::string(tool->name()), std::string(tool->description()), {}, tool->parameters()};
    for (std::string_view tag : tool->tags()) entry.tags.emplace_back(tag);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string_view ToolSearchTool::description() const {
  return "Search the catalogue of additional tools that are not currently visible in your tool list. Use this "
         "whenever the user requests an action you have no obvious tool for \u2014 for example sending email, "
         "scheduling a meeting, interacting with a third-party service, or any other capability that does not "
         "match any tool you can see right now. Returns matching tool names together with their descriptions and "
         "input schemas, after which you can call them directly. If nothing matches, the result is empty and you "
         "should fall back to what you already have.";
}

Json ToolSearchTool::parameters() const {
  return Json{
      {"type", "object"},
      {"properties",
       {{"query",
         {{"type", "string"},
          {"description",
           "Free-text query describing the capability you need (e.g. \"send email\", \"create calendar event\", "
           "\"shorten url\"). Matched case-insensitively against tool names and descriptions."}}},
        {"limit",
         {{"type", "integer"},
          {"minimum", 1},
          {"maximum", 100},
          {"description", "Maximum number of matches to return. Defaults to 10."}}}}},
      {"required", Json::array({"query"})}};
}

ToolResult ToolSearchTool::run(Json params, std::optional<base::CancellationToken>, Progress) const {
  auto raw_query = base::string_member(params, "query");
  if (!raw_query) return ToolResult::error("Missing required parameter: query");
  const std::string query(base::trim(*raw_query));
  if (query.empty()) return ToolResult::error("Parameter `query` must not be empty or whitespace-only");

  std::uint64_t limit = kDefaultLimit;
  if (auto given = base::unsigned_member(params, "limit")) limit = std::clamp<std::uint64_t>(*given, 1, kMaxLimit);

  // Own entries first, then the caller's, except those named like an own one.
  std::vector<const DeferredToolEntry*> candidates;
  std::unordered_set<std::string_view> own_names;
  for (const auto& entry : catalogue_) {
    candidates.push_back(&entry);
    own_names.insert(entry.name);
  }
  const std::vector<DeferredToolEntry> external = read_external(params);
  for (const auto& entry : external) {
    if (!own_names.contains(entry.name)) candidates.push_back(&entry);
  }

  std::vector<std::string> tokens;
  for (std::string_view word : lexicon::segment(query)) {
    std::string_view trimmed = base::trim(word);
    if (trimmed.empty()) continue;
    std::string token = base::unicode_lower(trimmed);
    if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.push_back(std::move(token));
  }

  struct Match {
    const DeferredToolEntry* entry;
    std::uint32_t score;
  };
  std::vector<Match> matches;
  if (!tokens.empty()) {
    for (const DeferredToolEntry* entry : candidates) {
      const std::string name = base::unicode_lower(entry->name);
      const std::string description = base::unicode_lower(entry->description);
      std::vector<std::string> tags;
      for (const auto& tag : entry->tags) tags.push_back(base::unicode_lower(tag));
      std::uint32_t score = 0;
      bool out = false;
      for (const auto& token : tokens) {
        bool found = false;
        if (name.find(token) != std::string::npos) {
          score = saturating_add(score, 3);
          found = true;
        }
        if (description.find(token) != std::string::npos) {
          score = saturating_add(score, 2);
          found = true;
        }
        if (std::any_of(tags.begin(), tags.end(), [&](const std::string& t) { return t.find(token) != std::string::npos; })) {
          score = saturating_add(score, 1);
          found = true;
        }
        if (!found) {
          out = true;
          break;
        }
      }
      if (!out) matches.push_back({entry, score});
    }
  }
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.entry->name < b.entry->name;
  });
  if (matches.size() > limit) matches.resize(limit);

  Json listed = Json::array();
  for (const Match& m : matches) {
    listed.push_back(Json{{"description", m.entry->description},
                          {"input_schema", m.entry->input_schema},
                          {"name", m.entry->name},
                          {"score", m.score},
                          {"tags", m.entry->tags}});
  }
  const std::size_t total = listed.size();
  return ToolResult::text(
      base::dump(Json{{"limit", limit}, {"matches", std::move(listed)}, {"query", query}, {"total", total}}));
}

}  // namespace vantorel::tools::tool_search
