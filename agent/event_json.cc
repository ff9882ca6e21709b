#include "agent/event_json.h"

#include <exception>
#include <type_traits>
#include <variant>

#include "compaction/types.h"
#include "protocol/event.h"

namespace vantorel::agent {

namespace {

using base::Json;

Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Should the message or usage serialiser throw, the line still goes out,
// with null data.
template <typename T>
Json converted(const T& value) {
  try {
    return Json(value);
  } catch (const std::exception&) {
    return Json(nullptr);
  }
}

Json tool_call_data(const std::string& id, const std::string& name, const Json& input) {
  return Json{{"id", id}, {"input", input}, {"name", name}};
}

Json event_data(const AgentEvent::AgentEnd& e) {
  return Json{{"error", nullable(e.error)}, {"reason", std::string(to_string(e.reason))}};
}
Json event_data(const AgentEvent::TurnStart& e) { return Json{{"turn", e.turn}}; }
Json event_data(const AgentEvent::TurnEnd& e) {
  if (e.stored) return Json{{"turn", e.turn}};
  return Json{{"stored", false}, {"turn", e.turn}};
}
Json event_data(const AgentEvent::TextDelta& e) { return Json(e.text); }
Json event_data(const AgentEvent::ThinkingDelta& e) { return Json(e.text); }
Json event_data(const AgentEvent::ToolCallStart& e) { return Json{{"tool_id", e.id}}; }
Json event_data(const AgentEvent::ToolUseStart& e) { return Json{{"name", e.name}, {"tool_id", e.id}}; }
Json event_data(const AgentEvent::ToolInputDelta& e) { return Json{{"partial_json", e.text}, {"tool_id", e.id}}; }
Json event_data(const AgentEvent::MessageComplete& e) { return converted(e.message); }
Json event_data(const AgentEvent::ToolStart& e) { return tool_call_data(e.id, e.name, e.input); }
Json event_data(const AgentEvent::ToolEnd& e) {
  Json data = tool_call_data(e.id, e.name, e.input);
  data["result"] = tools::types::to_json(e.result);
  return data;
}
Json event_data(const AgentEvent::ToolUpdate& e) {
  Json data = tool_call_data(e.id, e.name, e.input);
  data["result"] = tools::types::to_json(e.result);
  return data;
}
Json event_data(const AgentEvent::ToolBlocked& e) {
  Json data = tool_call_data(e.id, e.name, e.input);
  data["reason"] = nullable(e.reason);
  auto source = to_string(e.source);
  data["source"] = source ? Json(std::string(*source)) : Json(nullptr);
  return data;
}
Json event_data(const AgentEvent::Usage& e) { return converted(e.usage); }
Json event_data(const AgentEvent::Compaction& e) {
  return Json{{"compacted", static_cast<std::uint64_t>(e.compacted)},
              {"reason", std::string(compaction::to_string(e.reason))},
              {"recent", static_cast<std::uint64_t>(e.recent)}};
}

Json event_data(const AgentEvent::AgentStart&) { return Json(nullptr); }

}  // namespace

std::optional<Json> event_data(const AgentEvent& event) {
  if (std::holds_alternative<AgentEvent::AgentStart>(event.value)) return std::nullopt;
  return std::visit([](const auto& e) { return event_data(e); }, event.value);
}

namespace {

// The line with its data made through the tree.
std::string line_of_tree(const std::optional<std::string>& request_id, const AgentEvent& event) {
  auto data = event_data(event);
  return data ? protocol::event_line(request_id, event.name(), *data)
              : protocol::event_line_without_data(request_id, event.name());
}

}  // namespace

std::string event_line_text(const std::optional<std::string>& request_id, const AgentEvent& event) {
  const std::string_view name = event.name();
  if (const auto* delta = std::get_if<AgentEvent::TextDelta>(&event.value)) {
    return protocol::event_line_quoted(request_id, name, delta->text);
  }
  if (const auto* thinking = std::get_if<AgentEvent::ThinkingDelta>(&event.value)) {
    return protocol::event_line_quoted(request_id, name, thinking->text);
  }
  if (const auto* complete = std::get_if<AgentEvent::MessageComplete>(&event.value)) {
    const protocol::EventFrame frame(request_id, name);
    const auto& message = complete->message;
    std::string line;
    try {
      frame.begin(line);
      ai::types::append_assistant_reply_json(line, message.content, message.stop_reason, message.usage, frame.size());
      frame.end(line);
      return line;
    } catch (const std::exception&) {
      // As the tree: the line still goes out, with null data.
      return protocol::event_line(request_id, name, nullptr);
    }
  }
  return line_of_tree(request_id, event);
}

}  // namespace vantorel::agent
