#include "agent/text_tool_calls.h"

#include <re2/re2.h>

#include <array>
#include <type_traits>
#include <variant>

#include "ai/tool_ids.h"
#include "base/regex_classes.h"
#include "base/text.h"

namespace vantorel::agent {

namespace {

using ai::types::ContentBlock;
using base::Json;

// The patterns read Unicode text: their \s and \d are widened to the
// Unicode classes (U+3000 after "<invoke" is a separator). Each is compiled
// once per process and shared; RE2 objects are safe to use from any thread.
const RE2& compiled(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  // Leaked on purpose: the patterns live as long as the process.
  return *new RE2(base::widen_regex_classes(pattern), options);
}

const RE2& wrapper_pattern() {
  static const RE2& re =
      compiled(R"re((?is)\[TOOL_CALL\]([\s\S]*?)\[/TOOL_CALL\]|<minimax:tool_call>([\s\S]*?)</minimax:tool_call>)re");
  return re;
}
const RE2& fenced_pattern() {
  static const RE2& re = compiled(R"re((?s)^```[a-zA-Z0-9_-]*\s*\n([\s\S]*?)\n```$)re");
  return re;
}
const RE2& hash_pattern() {
  static const RE2& re = compiled(
      R"re((?s)^\s*\{\s*tool\s*=>\s*("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[^\s,}]+)\s*,\s*args\s*=>\s*\{([\s\S]*)\}\s*\}\s*$)re");
  return re;
}
const RE2& flag_pattern() {
  static const RE2& re = compiled(R"re(--([a-zA-Z0-9_-]+)\s+("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[^\s,}]+))re");
  return re;
}
const RE2& invoke_pattern() {
  static const RE2& re =
      compiled(R"re((?is)<invoke\s+name\s*=\s*(?:"([^"]+)"|'([^']+)'|([^\s>]+))\s*>([\s\S]*?)</invoke>)re");
  return re;
}
const RE2& parameter_pattern() {
  static const RE2& re =
      compiled(R"re((?is)<parameter\s+name\s*=\s*(?:"([^"]+)"|'([^']+)'|([^\s>]+))\s*>([\s\S]*?)</parameter>)re");
  return re;
}
const RE2& number_pattern() {
  static const RE2& re = compiled(R"re(^-?\d+(?:\.\d+)?$)re");
  return re;
}

// Deeper JSON stays text: every later writer of the value (the session file,
// the provider request) walks it one call per level.
constexpr std::size_t kMaxJsonDepth = 128;

// One match of a pattern: where it lies in the searched text and its groups
// (none for a group that did not take part).
struct Found {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::array<std::optional<std::string_view>, 5> groups;  // groups[0] is the whole match
};

// The first match at or after `from`, or none. Every pattern searched this
// way consumes at least one character, so a scan always moves on.
std::optional<Found> find(const RE2& re, std::string_view text, std::size_t from) {
  const int count = re.NumberOfCapturingGroups() + 1;
  std::array<re2::StringPiece, 5> sub;
  if (count > static_cast<int>(sub.size())) return std::nullopt;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, sub.data(), count)) {
    return std::nullopt;
  }
  Found found;
  found.begin = static_cast<std::size_t>(sub[0].data() - text.data());
  found.end = found.begin + sub[0].size();
  for (int i = 0; i < count; ++i) {
    if (sub[i].data() != nullptr) found.groups[i] = std::string_view(sub[i].data(), sub[i].size());
  }
  return found;
}

bool is_blank(std::string_view text) { return base::trim(text).empty(); }

// A gap between flags may hold white space and commas, but white space only
// around a comma run ("a, b" passes, "a, , b" does not).
bool is_flag_gap(std::string_view gap) {
  for (char c : base::trim(gap)) {
    if (c != ',') return false;
  }
  return true;
}

bool nesting_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

bool looks_like_json(std::string_view text) {
  if (text.starts_with('{') || text.starts_with('[')) return true;
  if (text.starts_with('"') && text.ends_with('"')) return true;
  if (text == "true" || text == "false" || text == "null") return true;
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), number_pattern());
}

std::optional<std::vector<ContentBlock>> parse_invokes(std::string_view body) {
  std::vector<ContentBlock> uses;
  std::size_t pos = 0;
  while (auto invoke = find(invoke_pattern(), body, pos)) {
    if (!is_blank(body.substr(pos, invoke->begin - pos))) return std::nullopt;
    auto name = pick_attribute_value(invoke->groups[1], invoke->groups[2], invoke->groups[3]);
    if (!name) return std::nullopt;
    const std::string_view content = invoke->groups[4].value_or(std::string_view());
    Json arguments = Json::object();
    std::size_t at = 0;
    while (auto parameter = find(parameter_pattern(), content, at)) {
      if (!is_blank(content.substr(at, parameter->begin - at))) return std::nullopt;
      auto key = pick_attribute_value(parameter->groups[1], parameter->groups[2], parameter->groups[3]);
      if (!key) return std::nullopt;
      // A later parameter of the same name replaces the earlier one.
      arguments[decode_tool_call_text(base::trim(*key))] =
          parse_fallback_tool_value(parameter->groups[4].value_or(std::string_view()));
      at = parameter->end;
    }
    if (!is_blank(content.substr(at))) return std::nullopt;
    uses.push_back(ContentBlock::tool_use(create_fallback_tool_use_id(), decode_tool_call_text(base::trim(*name)),
                                          std::move(arguments)));
    pos = invoke->end;
  }
  if (uses.empty() || !is_blank(body.substr(pos))) return std::nullopt;
  return uses;
}

}  // namespace

std::string decode_tool_call_text(std::string_view text) {
  std::string out = base::replace_all(text, "&quot;", "\"");
  out = base::replace_all(out, "&apos;", "'");
  out = base::replace_all(out, "&lt;", "<");
  out = base::replace_all(out, "&gt;", ">");
  // Last, so that "&amp;lt;" stays "&lt;".
  return base::replace_all(out, "&amp;", "&");
}

Json parse_fallback_tool_value(std::string_view raw) {
  const std::string decoded = decode_tool_call_text(raw);
  const std::string_view text = base::trim(decoded);
  if (text.empty()) return Json("");
  if (looks_like_json(text) && !nesting_too_deep(text)) {
    if (auto parsed = base::parse(text)) return std::move(*parsed);
  }
  return Json(std::string(text));
}

std::optional<std::string> pick_attribute_value(std::optional<std::string_view> double_quoted,
                                                std::optional<std::string_view> single_quoted,
                                                std::optional<std::string_view> bare) {
  for (const auto& value : {double_quoted, single_quoted, bare}) {
    if (value) return std::string(*value);
  }
  return std::nullopt;
}

std::string create_fallback_tool_use_id() { return ai::tool_ids::new_id("fallback_tool_use"); }

std::optional<ParsedHashStyleToolCall> parse_hash_style_tool_call(std::string_view body) {
  auto hash = find(hash_pattern(), body, 0);
  if (!hash) return std::nullopt;
  const Json tool_word = parse_fallback_tool_value(hash->groups[1].value_or(std::string_view()));
  if (!tool_word.is_string() || base::trim(tool_word.get_ref<const std::string&>()) != "function") {
    return std::nullopt;
  }
  const std::string_view args = hash->groups[2].value_or(std::string_view());
  ParsedHashStyleToolCall call;
  call.arguments = Json::object();
  std::optional<std::string> name;
  std::size_t pos = 0;
  while (auto flag = find(flag_pattern(), args, pos)) {
    if (!is_flag_gap(args.substr(pos, flag->begin - pos))) return std::nullopt;
    const std::string_view flag_name = flag->groups[1].value_or(std::string_view());
    Json value = parse_fallback_tool_value(flag->groups[2].value_or(std::string_view()));
    if (flag_name == "tool") {
      if (!value.is_string()) return std::nullopt;
      const std::string_view tool = base::trim(value.get_ref<const std::string&>());
      if (tool.empty()) return std::nullopt;
      name = std::string(tool);
    } else {
      call.arguments[std::string(flag_name)] = std::move(value);
    }
    pos = flag->end;
  }
  if (!is_flag_gap(args.substr(pos)) || !name) return std::nullopt;
  call.name = std::move(*name);
  return call;
}

std::vector<ContentBlock> parse_fallback_tool_uses(std::string_view wrapped) {
  std::string_view body = wrapped;
  const std::string_view trimmed = base::trim(wrapped);
  if (auto fenced = find(fenced_pattern(), trimmed, 0)) body = fenced->groups[1].value_or(std::string_view());

  if (auto call = parse_hash_style_tool_call(body)) {
    std::vector<ContentBlock> uses;
    uses.push_back(
        ContentBlock::tool_use(create_fallback_tool_use_id(), std::move(call->name), std::move(call->arguments)));
    return uses;
  }
  return parse_invokes(body).value_or(std::vector<ContentBlock>{});
}

ai::types::AssistantMessage normalize_assistant_tool_calls(ai::types::AssistantMessage message) {
  // Native calls always win; their text is then never searched.
  for (const auto& block : message.content) {
    if (std::holds_alternative<ContentBlock::ToolUse>(block.value)) return message;
  }
  if (message.content.empty()) return message;

  // A block kept as it is gets a place in `content` and is moved there only
  // once calls were found: a reply without any is returned untouched,
  // never copied.
  std::vector<ContentBlock> content;
  std::vector<std::pair<std::size_t, std::size_t>> kept;  // (place in content, index in the message)
  auto keep = [&](std::size_t index) {
    kept.emplace_back(content.size(), index);
    content.emplace_back();
  };
  std::size_t produced = 0;
  for (std::size_t index = 0; index < message.content.size(); ++index) {
    const auto& block = message.content[index];
    const auto* text_block = std::get_if<ContentBlock::Text>(&block.value);
    if (text_block == nullptr) {
      keep(index);
      continue;
    }
    const std::string_view text = text_block->text;
    std::size_t last = 0;
    bool any = false;
    while (auto wrapper = find(wrapper_pattern(), text, last)) {
      any = true;
      if (wrapper->begin > last) {
        content.push_back(ContentBlock::text(std::string(text.substr(last, wrapper->begin - last))));
      }
      const std::string_view wrapped = wrapper->groups[1] ? *wrapper->groups[1] : wrapper->groups[2].value_or("");
      auto uses = parse_fallback_tool_uses(wrapped);
      if (uses.empty()) {
        content.push_back(ContentBlock::text(std::string(text.substr(wrapper->begin, wrapper->end - wrapper->begin))));
      } else {
        produced += uses.size();
        for (auto& use : uses) content.push_back(std::move(use));
      }
      last = wrapper->end;
    }
    if (!any) {
      keep(index);  // kept exactly, an empty text block included
    } else if (last < text.size()) {
      content.push_back(ContentBlock::text(std::string(text.substr(last))));
    }
  }
  if (produced == 0) return message;
  for (const auto& [place, index] : kept) content[place] = std::move(message.content[index]);
  message.content = std::move(content);
  message.stop_reason = ai::types::StopReason::ToolUse;
  return message;
}

}  // namespace vantorel::agent
