#include "agent/event_json.h"

#include <exception>
#include <type_traits>
#include <variant>

#include "base/quote.h"
#include "base/text.h"
#include "compaction/types.h"

namespace vantorel::agent {

namespace {

using ai::types::ContentBlock;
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
Json event_data(const AgentEvent::TurnEnd& e) { return Json{{"turn", e.turn}}; }
Json event_data(const AgentEvent::TextDelta& e) { return Json(e.text); }
Json event_data(const AgentEvent::ThinkingDelta& e) { return Json(e.text); }
Json event_data(const AgentEvent::ToolCallStart& e) { return Json{{"tool_id", e.id}}; }
Json event_data(const AgentEvent::ToolUseStart& e) { return Json{{"name", e.name}, {"tool_id", e.id}}; }
Json event_data(const AgentEvent::ToolInputDelta& e) {
  return Json{{"partial_json", e.text}, {"tool_id", e.id}};
}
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

}  // namespace

Json serialize_event(const std::optional<std::string>& request_id, const AgentEvent& event) {
  Json line = Json::object();
  line["id"] = nullable(request_id);
  line["event"] = std::string(event.name());
  std::visit(
      [&line](const auto& e) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(e)>, AgentEvent::AgentStart>) {
          line["data"] = event_data(e);
        }
      },
      event.value);
  return line;
}

namespace {

// `,"event":"<name>","id":<id or null>}`, closing a line whose data is written.
void append_line_end(std::string& line, std::string_view name, const std::optional<std::string>& request_id) {
  line += R"(,"event":")";
  line += name;
  line += R"(","id":)";
  if (request_id) {
    base::append_json_quoted(line, *request_id);
  } else {
    line += "null";
  }
  line += '}';
}

std::size_t line_end_size(std::string_view name, const std::optional<std::string>& request_id) {
  return name.size() + (request_id ? base::json_quoted_size(*request_id) : 4) + 20;
}

// {"data":"<text>","event":"<name>","id":<id or null>}, the keys in the
// order dump writes them; nullopt where the written text could differ from
// dump's: a text or id that is not UTF-8 (dump replaces its bad bytes).
std::optional<std::string> text_line(const std::optional<std::string>& request_id, std::string_view name,
                                     const std::string& text) {
  if (!base::is_valid_utf8(text) || (request_id && !base::is_valid_utf8(*request_id))) return std::nullopt;
  std::string line;
  line.reserve(text.size() + name.size() + (request_id ? request_id->size() : 4) + 32);
  line += R"({"data":)";
  base::append_json_quoted(line, text);
  append_line_end(line, name, request_id);
  return line;
}

// The finished reply's line, written as dump writes its tree: the reply's
// text is copied once, into a line of its exact size, where the tree would
// copy it twice and grow the line as it goes. Text and thinking blocks are
// written here; any other block is small and goes through its own tree.
// nullopt where a text is not UTF-8 (dump replaces its bad bytes).
std::optional<std::string> message_line(const std::optional<std::string>& request_id, std::string_view name,
                                        const ai::types::AssistantMessage& message) {
  if (request_id && !base::is_valid_utf8(*request_id)) return std::nullopt;
  std::vector<std::string> others;  // the dumped blocks that are not text or thinking
  std::size_t size = 64 + line_end_size(name, request_id);
  for (const auto& block : message.content) {
    if (const auto* text = std::get_if<ContentBlock::Text>(&block.value)) {
      if (!base::is_valid_utf8(text->text)) return std::nullopt;
      size += base::json_quoted_size(text->text) + 24;
    } else if (const auto* thinking = std::get_if<ContentBlock::Thinking>(&block.value)) {
      if (!base::is_valid_utf8(thinking->thinking)) return std::nullopt;
      if (thinking->signature && !base::is_valid_utf8(*thinking->signature)) return std::nullopt;
      size += base::json_quoted_size(thinking->thinking) + 32;
      if (thinking->signature) size += base::json_quoted_size(*thinking->signature) + 14;
    } else {
      others.push_back(base::dump(Json(block)));
      size += others.back().size() + 1;
    }
  }
  std::string stop = message.stop_reason ? base::dump(Json(*message.stop_reason)) : std::string("null");
  std::string usage = message.usage ? base::dump(Json(*message.usage)) : std::string();
  size += stop.size() + usage.size();

  std::string line;
  line.reserve(size);
  line += R"({"data":{"content":[)";
  std::size_t next_other = 0;
  bool first = true;
  for (const auto& block : message.content) {
    if (!first) line += ',';
    first = false;
    if (const auto* text = std::get_if<ContentBlock::Text>(&block.value)) {
      line += R"({"text":)";
      base::append_json_quoted(line, text->text);
      line += R"(,"type":"text"})";
    } else if (const auto* thinking = std::get_if<ContentBlock::Thinking>(&block.value)) {
      line += '{';
      if (thinking->signature) {
        line += R"("signature":)";
        base::append_json_quoted(line, *thinking->signature);
        line += ',';
      }
      line += R"("thinking":)";
      base::append_json_quoted(line, thinking->thinking);
      line += R"(,"type":"thinking"})";
    } else {
      line += others[next_other++];
    }
  }
  line += R"(],"stop_reason":)";
  line += stop;
  if (message.usage) {
    line += R"(,"usage":)";
    line += usage;
  }
  line += '}';
  append_line_end(line, name, request_id);
  return line;
}

}  // namespace

std::string event_line_text(const std::optional<std::string>& request_id, const AgentEvent& event) {
  std::optional<std::string> line;
  if (const auto* delta = std::get_if<AgentEvent::TextDelta>(&event.value)) {
    line = text_line(request_id, event.name(), delta->text);
  } else if (const auto* thinking = std::get_if<AgentEvent::ThinkingDelta>(&event.value)) {
    line = text_line(request_id, event.name(), thinking->text);
  } else if (const auto* complete = std::get_if<AgentEvent::MessageComplete>(&event.value)) {
    line = message_line(request_id, event.name(), complete->message);
  }
  return line ? std::move(*line) : base::dump(serialize_event(request_id, event));
}

}  // namespace vantorel::agent
