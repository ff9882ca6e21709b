/*
 * Carries a tool call to the host as a JSON line and turns the host's answer, or a cancellation,
 * into the tool's result. A declaration is read from the request's JSON into a tool that shares
 * the broker with other calls. Starting a call enters it as pending with the broker before its
 * line goes out, then hooks up the cancellation. The answer and the cancellation meet in one
 * shared per-call record, which lets just the first of them through. The blocking form waits on a
 * future that this same path fills.
 */
#include "agent/bridge_tool.h"

#include <future>
#include <memory>
#include <utility>

#include "base/cancellation.h"
#include "base/mutex.h"

namespace vantorel::agent {

using base::Json;
using tools::types::ToolResult;

namespace {

// An absent id is written as null, so the "id" key is present in both the execute and the cancel
// line.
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

// The views point into declaration_, so they must not outlive the tool.
std::vector<std::string_view> BridgeRpcTool::tags() const {
  return {declaration_.tags.begin(), declaration_.tags.end()};
}

std::optional<std::string_view> BridgeRpcTool::prompt_snippet() const {
  if (!declaration_.prompt_snippet) return std::nullopt;
  return std::string_view(*declaration_.prompt_snippet);
}

namespace {

// One call between its "tool.execute" line and its end: the answer, the
// broker going away, or the run's cancellation, whichever comes first.
struct BridgeCall {
  base::Mutex mutex;
  bool finished VANTOREL_GUARDED_BY(mutex) = false;
  base::CancellationToken::Registration on_cancel VANTOREL_GUARDED_BY(mutex);
  tools::types::Tool::Done done;

  // Ends the call once; the registration goes first, so a cancellation
  // after the answer does nothing.
  void finish(ToolResult result) {
    // Moved out under the lock but reset after it: the cancellation callback also calls finish(),
    // which takes this mutex. `done` needs no guard, since only the caller that set `finished`
    // gets as far as using it.
    base::CancellationToken::Registration registration;
    {
      base::MutexLock lock(mutex);
      if (finished) return;
      finished = true;
      registration = std::move(on_cancel);
    }
    registration.reset();
    tools::types::Tool::Done taken = std::move(done);
    taken(std::move(result));
  }
};

}  // namespace

void BridgeRpcTool::begin(Json params, std::optional<base::CancellationToken> cancel, Progress progress,
                          Done done) const {
  auto call = std::make_shared<BridgeCall>();
  call->done = std::move(done);
  ToolRpcCalls::Handlers handlers;
  handlers.on_progress = std::move(progress);
  handlers.on_result = [call](ToolResult result) { call->finish(std::move(result)); };
  const std::string id = calls_->begin_call(std::move(handlers));
  // The call is already pending here, so even an immediate answer finds its handlers.
  calls_->send_line(
      base::dump(Json{{"data", {{"name", declaration_.name}, {"params", std::move(params)}, {"request_id", id}}},
                      {"event", "tool.execute"},
                      {"id", id_or_null(request_id_)}}));
  if (!cancel) return;
  // Whichever of the answer and the cancellation takes the pending entry
  // first ends the call; an answer that came in between needs no
  // "tool.cancel".
  auto registration = cancel->on_cancel([call, calls = calls_, id, request_id = request_id_] {
    // The broker's pending entry decides the race: false means that the answer has taken the call,
    // so neither a cancel line nor an error result may follow.
    if (!calls->forget(id)) return;
    calls->send_line(
        base::dump(Json{{"data", {{"request_id", id}}}, {"event", "tool.cancel"}, {"id", id_or_null(request_id)}}));
    call->finish(ToolResult::error("Tool execution cancelled"));
  });
  // The call may have ended before its registration could be stored. An unstored registration is
  // destroyed after the lock, being declared before it, so the mutex is already released by then.
  base::MutexLock lock(call->mutex);
  // Kept until the call ends; dropped at once when it already has.
  if (!call->finished) call->on_cancel = std::move(registration);
}

ToolResult BridgeRpcTool::run(Json params, std::optional<base::CancellationToken> cancel, Progress progress) const {
  // Shared with the callback, so the promise outlives set_value() even if this thread wakes and
  // returns first. A second set_value() would throw; BridgeCall's `finished` flag prevents that.
  auto answer = std::make_shared<std::promise<ToolResult>>();
  std::future<ToolResult> result = answer->get_future();
  start(std::move(params), std::move(cancel), std::move(progress),
        [answer](ToolResult r) { answer->set_value(std::move(r)); });
  return result.get();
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
  // Only presence is tested, not the type: with "input_schema": null and a filled "parameters",
  // the schema is null.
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
    // For example, ["a", 1, "b"] gives "a" and "b", while [1] leaves the guidelines unset rather
    // than set to an empty list.
    auto lines = string_items(*it);
    if (!lines.empty()) out.prompt_guidelines = std::move(lines);
  }
  return out;
}

std::shared_ptr<const tools::types::Tool> build_bridge_rpc_tool(const Json& entry,
                                                                std::optional<std::string> request_id,
                                                                std::shared_ptr<const ToolRpcCalls> calls) {
  auto declaration = read_tool_declaration(entry);
  // An unreadable entry gives a null pointer, which callers must expect; the run's split_tools()
  // skips null tools.
  if (!declaration) return nullptr;
  return std::make_shared<BridgeRpcTool>(std::move(*declaration), std::move(request_id), std::move(calls));
}

}  // namespace vantorel::agent
