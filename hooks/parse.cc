#include "hooks/parse.h"

#include <fmt/format.h>

#include <unordered_map>

#include "base/record.h"
#include "base/text.h"

namespace vantorel::hooks {

namespace record = base::record;

namespace {

// Where each value of the parsed file ends in the text, so that a reader's
// failure can be placed at a line and column. Keyed by the node's address in
// the parsed tree.
using EndOffsets = std::unordered_map<const Json*, std::size_t>;

thread_local const EndOffsets* t_offsets = nullptr;
// The innermost value of the file that failed to read (the first to fail).
thread_local const Json* t_failed = nullptr;

void note_failure(const record::Input& in) {
  if (t_failed == nullptr && t_offsets != nullptr && t_offsets->contains(&in.json())) t_failed = &in.json();
}

// Reads T and remembers where it failed.
template <class T>
record::ReadFn<T> located() {
  return [](const record::Input& in) {
    auto v = record::read<T>(in);
    if (!v) note_failure(in);
    return v;
  };
}

// Walks the (already validated) text beside the tree it parsed into and
// records the end offset of every value.
class OffsetScanner {
 public:
  OffsetScanner(std::string_view text, EndOffsets& out) : text_(text), out_(out) {}

  void value(const Json& node, int depth = 0) {
    skip_ws();
    if (pos_ >= text_.size()) return;
    char c = text_[pos_];
    if (depth > kMaxDepth) {
      // Far below anything a hooks file defines: step over it without
      // recursing, so deep nesting cannot exhaust the stack.
      skip_nested();
      return;
    }
    if (c == '{') {
      ++pos_;
      skip_ws();
      if (peek() == '}') {
        ++pos_;
      } else {
        while (pos_ < text_.size()) {
          skip_ws();
          std::size_t start = pos_;
          skip_string();
          auto key = Json::parse(text_.substr(start, pos_ - start), nullptr, false);
          skip_ws();
          ++pos_;  // ':'
          if (key.is_string() && node.is_object() && node.contains(key.get<std::string>())) {
            value(node.at(key.get<std::string>()), depth + 1);
          } else {
            value(kNull, depth + 1);
          }
          skip_ws();
          if (peek() == ',') {
            ++pos_;
            continue;
          }
          ++pos_;  // '}'
          break;
        }
      }
    } else if (c == '[') {
      ++pos_;
      skip_ws();
      if (peek() == ']') {
        ++pos_;
      } else {
        std::size_t index = 0;
        while (pos_ < text_.size()) {
          value(node.is_array() && index < node.size() ? node.at(index) : kNull, depth + 1);
          ++index;
          skip_ws();
          if (peek() == ',') {
            ++pos_;
            continue;
          }
          ++pos_;  // ']'
          break;
        }
      }
    } else if (c == '"') {
      skip_string();
    } else {
      skip_scalar();
    }
    if (&node != &kNull) out_[&node] = pos_;
  }

 private:
  static inline const Json kNull = nullptr;

  static constexpr int kMaxDepth = 32;

  // Steps over one whole value (at pos_) iteratively.
  void skip_nested() {
    char first = text_[pos_];
    if (first == '"') {
      skip_string();
      return;
    }
    if (first != '{' && first != '[') {
      skip_scalar();
      return;
    }
    int open = 0;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '"') {
        skip_string();
        continue;
      }
      if (c == '{' || c == '[') ++open;
      if (c == '}' || c == ']') --open;
      ++pos_;
      if (open == 0) return;
    }
  }
  void skip_scalar() {
    while (pos_ < text_.size() && std::string_view(",]} \t\r\n").find(text_[pos_]) == std::string_view::npos) ++pos_;
  }

  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void skip_ws() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' || text_[pos_] == '\n')) ++pos_;
  }
  void skip_string() {
    ++pos_;  // opening quote
    while (pos_ < text_.size() && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
    ++pos_;  // closing quote
  }

  std::string_view text_;
  EndOffsets& out_;
  std::size_t pos_ = 0;
};

// Line and column (1-based; the column of the value's last character).
std::string position_suffix(std::string_view text, std::size_t end) {
  base::TextPosition at = base::text_position(text, end);
  return fmt::format(" at line {} column {}", at.line, at.column);
}

// The command handler as read, before its alternative key spellings merge.
struct RawCommand {
  std::string command;
  std::optional<std::string> command_windows;
  std::optional<std::string> command_windows_alias;
  std::optional<std::uint64_t> timeout;
  std::optional<std::uint64_t> timeout_alias;
  bool async = false;
  std::optional<std::string> status_message;
};

record::Result<HookHandlerConfig> read_command(const record::Input& in) {
  static const auto kObjectForm = record::Fields<RawCommand>::variant("HookHandlerConfig::Command")
                                      .required("command", &RawCommand::command, located<std::string>())
                                      .optional("commandWindows", &RawCommand::command_windows, located<std::string>())
                                      .optional("command_windows", &RawCommand::command_windows_alias, located<std::string>())
                                      .optional("timeout", &RawCommand::timeout, located<std::uint64_t>())
                                      .optional("timeout_sec", &RawCommand::timeout_alias, located<std::uint64_t>())
                                      .defaulted("async", &RawCommand::async, false, located<bool>())
                                      .optional("statusMessage", &RawCommand::status_message, located<std::string>());
  // The positional form knows each member once, in declaration order.
  static const auto kPositionalForm = record::Fields<RawCommand>::variant("HookHandlerConfig::Command")
                                          .required("command", &RawCommand::command, located<std::string>())
                                          .optional("commandWindows", &RawCommand::command_windows, located<std::string>())
                                          .optional("timeout", &RawCommand::timeout, located<std::uint64_t>())
                                          .defaulted("async", &RawCommand::async, false, located<bool>())
                                          .optional("statusMessage", &RawCommand::status_message, located<std::string>());
  const Json& json = in.json();
  if (json.is_object()) {
    // Two spellings of one member count as the member given twice.
    for (auto [name, alias] : {std::pair{"commandWindows", "command_windows"}, std::pair{"timeout", "timeout_sec"}}) {
      if (json.contains(name) && json.contains(alias)) {
        note_failure(in);
        return std::unexpected(record::Error::duplicate_field(name));
      }
    }
  }
  auto raw = json.is_object() ? kObjectForm.read(in) : kPositionalForm.read(in);
  if (!raw) {
    note_failure(in);
    return std::unexpected(std::move(raw.error()));
  }
  HookHandlerConfig::Command cmd;
  cmd.command = std::move(raw->command);
  cmd.command_windows = raw->command_windows ? std::move(raw->command_windows) : std::move(raw->command_windows_alias);
  cmd.timeout = raw->timeout ? raw->timeout : raw->timeout_alias;
  cmd.async = raw->async;
  cmd.status_message = std::move(raw->status_message);
  return HookHandlerConfig{std::move(cmd)};
}

}  // namespace

record::Result<HookHandlerConfig> read_value(const record::Input& in, record::As<HookHandlerConfig>) {
  static const auto kUnion =
      record::TaggedUnion<HookHandlerConfig>("HookHandlerConfig", "type")
          .variant("command", record::ReadFn<HookHandlerConfig>(read_command))
          .variant("prompt", record::Fields<HookHandlerConfig::Prompt>::variant("HookHandlerConfig::Prompt"))
          .variant("agent", record::Fields<HookHandlerConfig::Agent>::variant("HookHandlerConfig::Agent"));
  auto v = kUnion.read(in);
  if (!v) note_failure(in);
  return v;
}

record::Result<MatcherGroup> read_value(const record::Input& in, record::As<MatcherGroup>) {
  static const auto kFields = record::Fields<MatcherGroup>("MatcherGroup")
                                  .optional("matcher", &MatcherGroup::matcher, located<std::string>())
                                  .defaulted("hooks", &MatcherGroup::hooks, {}, located<std::vector<HookHandlerConfig>>());
  auto v = kFields.read(in);
  if (!v) note_failure(in);
  return v;
}

record::Result<HookEventsToml> read_value(const record::Input& in, record::As<HookEventsToml>) {
  using Groups = std::vector<MatcherGroup>;
  static const auto kFields =
      record::Fields<HookEventsToml>("HookEventsToml")
          .defaulted("PreToolUse", &HookEventsToml::pre_tool_use, {}, located<Groups>())
          .defaulted("PermissionRequest", &HookEventsToml::permission_request, {}, located<Groups>())
          .defaulted("PostToolUse", &HookEventsToml::post_tool_use, {}, located<Groups>())
          .defaulted("SessionStart", &HookEventsToml::session_start, {}, located<Groups>())
          .defaulted("UserPromptSubmit", &HookEventsToml::user_prompt_submit, {}, located<Groups>());
  auto v = kFields.read(in);
  if (!v) note_failure(in);
  return v;
}

record::Result<HooksFile> read_value(const record::Input& in, record::As<HooksFile>) {
  static const auto kFields =
      record::Fields<HooksFile>("HooksFile").defaulted("hooks", &HooksFile::hooks, {}, located<HookEventsToml>());
  auto v = kFields.read(in);
  if (!v) note_failure(in);
  return v;
}

std::expected<HooksFile, std::string> parse_hooks_file(std::string_view text) {
  auto json = base::parse_strict(text);
  if (!json) {
    std::string message = json.error().message;
    // The file format speaks of fields; a repeated key is a repeated field.
    if (message.starts_with("duplicate key `")) message.replace(0, 13, "duplicate field");
    return std::unexpected(std::move(message));
  }
  EndOffsets offsets;
  OffsetScanner(text, offsets).value(*json);
  t_offsets = &offsets;
  t_failed = nullptr;
  auto file = record::read<HooksFile>(*json);
  const Json* failed = t_failed;
  t_offsets = nullptr;
  t_failed = nullptr;
  if (file) return std::move(*file);
  std::size_t end = text.size();
  if (failed != nullptr) end = offsets.at(failed);
  return std::unexpected(file.error().message + position_suffix(text, end));
}

}  // namespace vantorel::hooks
