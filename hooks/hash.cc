#include "hooks/hash.h"

#include "base/quote.h"
#include "base/sha256.h"

namespace vantorel::hooks {

namespace {

void append_string(std::string& out, std::string_view text) { out += base::json_quoted(text); }

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_string(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace

std::string hook_hash_input(HookEventName event, const std::optional<std::string>& matcher,
                            const HookHandlerConfig& handler) {
  std::string out = "{\"event_name\":";
  append_string(out, wire_name(event));
  out += ",\"matcher\":";
  append_optional_string(out, matcher);
  out += ",\"handler\":";
  if (const auto* cmd = handler.command()) {
    out += "{\"type\":\"command\",\"command\":";
    append_string(out, cmd->command);
    out += ",\"commandWindows\":";
    append_optional_string(out, cmd->command_windows);
    out += ",\"timeout\":";
    out += cmd->timeout ? std::to_string(*cmd->timeout) : std::string("null");
    out += ",\"async\":";
    out += cmd->async ? "true" : "false";
    out += ",\"statusMessage\":";
    append_optional_string(out, cmd->status_message);
    out += "}";
  } else {
    out += "{\"type\":";
    append_string(out, handler_type_name(handler.type()));
    out += "}";
  }
  out += "}";
  return out;
}

std::string compute_hook_hash(HookEventName event, const std::optional<std::string>& matcher,
                              const HookHandlerConfig& handler) {
  return base::sha256_hex(hook_hash_input(event, matcher, handler));
}

}  // namespace vantorel::hooks
