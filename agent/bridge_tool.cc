#include "agent/bridge_tool.h"

#include <chrono>
#include <utility>

#include "base/cancellation.h"

namespace vantorel::agent {

using base::Json;
using tools::types::ToolResult;

namespace {

// The wait has no time-out of its own; this only bounds one sleep on the
// wake-up, which every change of the call interrupts.
constexpr std::chrono::hours kLongSleep{24};

Json id_or_null(const std::optional<std::string>& id) { return id ? Json(*id) : Json(nullptr); }

std::vector<std::string> string_items(const Json& array) {
  std::vector<std::string> out;
  for (const auto& item : array) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

BridgeRpcTool::BridgeRpcTool(Declaration declaration, std::optional<std::string> request_id,
                             std::shared_ptr<const ToolRpcCalls> calls)
    : declaration_(std::move(declaration)), request_id_(std::move(request_id)), calls_(std::move(calls)) {}

std::vector<std::string_view> BridgeRpcTool::tags() const {
  return {declaration_.tags.begin(), declaration_.tags.end()};
}

std::optional<std::string_view> BridgeRpcTool::prompt_snippet() const {
  if (!declaration_.prompt_snippet) return std::nullopt;
  return std::string_view(*declaration_.prompt_snippet);
}

ToolResult BridgeRpcTool::run(Json params, std::optional<base::CancellationToken> cancel, Progress progress) const {
  ToolRpcCalls::Call call = calls_->begin_call();
  calls_->send_line(base::dump(Json{
      {"data", {{"name", declaration_.name}, {"params", std::move(params)}, {"request_id", call.id}}},
      {"event", "tool.execute"},
      {"id", id_or_null(request_id_)}}));

  base::CancellationToken::Registration on_cancel;
  if (cancel) {
    on_cancel = cancel->on_cancel([wake = call.wake] { wake.set(0); });
  }

  for (;;) {
    // Read the version before looking, so a change after the look still
    // ends the sleep below.
    const std::uint64_t seen = call.wake.version();

    while (auto partial = call.progress.try_receive()) {
      if (progress) progress(std::move(*partial));
    }
    if (call.completion.ready()) {
      // Progress still queued behind the answer is dropped with the call.
      if (auto result = call.completion.receive()) return std::move(*result);
      return ToolResult::error("tool RPC response channel closed");
    }
    if (cancel && cancel->is_cancelled()) {
      if (!calls_->forget(call.id) && call.completion.ready()) {
        // The answer came in between: the host is done with the call and
        // needs no "tool.cancel".
        if (auto result = call.completion.receive()) return std::move(*result);
      }
      calls_->send_line(base::dump(
          Json{{"data", {{"request_id", call.id}}}, {"event", "tool.cancel"}, {"id", id_or_null(request_id_)}}));
      return ToolResult::error("Tool execution cancelled");
    }
    call.wake.wait_change(seen, kLongSleep);
  }
}

std::optional<BridgeRpcTool::Declaration> read_tool_declaration(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto name = entry.find("name");
  if (name == entry.end() || !name->is_string()) return std::nullopt;

  BridgeRpcTool::Declaration out;
  out.name = name->get<std::string>();
  if (auto it = entry.find("description"); it != entry.end() && it->is_string()) {
    out.description = it->get<std::string>();
  }
  if (auto it = entry.find("input_schema"); it != entry.end()) {
    out.parameters = *it;
  } else if (auto params = entry.find("parameters"); params != entry.end()) {
    out.parameters = *params;
  } else {
    out.parameters = Json{{"properties", Json::object()}, {"type", "object"}};
  }
  if (auto it = entry.find("deferred"); it != entry.end() && it->is_boolean()) out.deferred = it->get<bool>();
  if (auto it = entry.find("tags"); it != entry.end() && it->is_array()) out.tags = string_items(*it);
  if (auto it = entry.find("prompt_snippet"); it != entry.end() && it->is_string()) {
    out.prompt_snippet = it->get<std::string>();
  }
  if (auto it = entry.find("prompt_guidelines"); it != entry.end() && it->is_array()) {
    auto lines = string_items(*it);
    if (!lines.empty()) out.prompt_guidelines = std::move(lines);
  }
  return out;
}

std::shared_ptr<const tools::types::Tool> build_bridge_rpc_tool(const Json& entry,
                                                                std::optional<std::string> request_id,
                                                                std::shared_ptr<const ToolRpcCalls> calls) {
  auto declaration = read_tool_declaration(entry);
  if (!declaration) return nullptr;
  return std::make_shared<BridgeRpcTool>(std::move(*declaration), std::move(request_id), std::move(calls));
}

}  // namespace vantorel::agent
