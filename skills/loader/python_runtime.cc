#include "skills/loader/python_runtime.h"

#include "base/text.h"

namespace vantorel::skills::loader {

namespace {

std::string_view strip_both_ends(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

bool blank(std::string_view text) { return base::trim(text).empty(); }

// "[a, 'b', , c]" gives a and b and c: pieces cleaned, empty ones dropped.
std::vector<std::string> requirement_list(std::string_view inside) {
  std::vector<std::string> out;
  while (true) {
    std::size_t comma = inside.find(',');
    std::string piece = clean_scalar(inside.substr(0, comma));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    inside.remove_prefix(comma + 1);
  }
  return out;
}

enum class Section { kNone, kTools, kScripts };

}  // namespace

std::string clean_scalar(std::string_view text) {
  return std::string(strip_both_ends(strip_both_ends(base::trim(text), '"'), '\''));
}

std::optional<std::pair<std::string, std::string>> parse_key_value(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair(std::string(base::trim(line.substr(0, colon))), clean_scalar(line.substr(colon + 1)));
}

void finish_tool(std::optional<SkillPythonTool>& pending, SkillPythonRuntime& out) {
  if (pending && !blank(pending->package)) {
    if (blank(pending->executable)) pending->executable = pending->package;
    out.tools.push_back(std::move(*pending));
  }
  pending.reset();
}

void finish_script(std::optional<SkillPythonScript>& pending, SkillPythonRuntime& out) {
  if (pending && !blank(pending->name) && !blank(pending->path)) out.scripts.push_back(std::move(*pending));
  pending.reset();
}

SkillPythonRuntime parse_python_runtime(std::string_view content) {
  SkillPythonRuntime out;
  Section section = Section::kNone;
  std::optional<SkillPythonTool> tool;
  std::optional<SkillPythonScript> script;
  bool requirements_open = false;

  while (!content.empty()) {
    std::size_t end = content.find('\n');
    std::string_view raw = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string_view line = base::trim(raw);
    if (line.empty() || line.starts_with('#')) continue;

    if (line == "python_tools:" || line == "python_scripts:") {
      finish_tool(tool, out);
      finish_script(script, out);
      requirements_open = false;
      section = line == "python_tools:" ? Section::kTools : Section::kScripts;
      continue;
    }

    if (section == Section::kTools) {
      if (line.starts_with("- ")) {
        finish_tool(tool, out);
        tool.emplace();
        line.remove_prefix(2);
      }
      auto kv = parse_key_value(line);
      if (!kv) continue;
      if (!tool) tool.emplace();
      if (kv->first == "package") {
        tool->package = std::move(kv->second);
      } else if (kv->first == "name" || kv->first == "executable") {
        tool->executable = std::move(kv->second);
      }
    } else if (section == Section::kScripts) {
      if (line.starts_with("- ")) {
        line.remove_prefix(2);
        if (requirements_open) {
          // An item of the open list; with no script to hold it, dropped.
          if (script) script->requirements.push_back(clean_scalar(line));
          continue;
        }
        finish_script(script, out);
        script.emplace();
      }
      if (line == "requirements:") {
        requirements_open = true;
        continue;
      }
      auto kv = parse_key_value(line);
      if (!kv) continue;  // leaves an open list open
      if (!script) script.emplace();
      requirements_open = false;
      if (kv->first == "name") {
        script->name = std::move(kv->second);
      } else if (kv->first == "path") {
        script->path = std::move(kv->second);
      } else if (kv->first == "requirements") {
        std::string_view value = base::trim(kv->second);
        if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
          script->requirements = requirement_list(value.substr(1, value.size() - 2));
        } else {
          script->requirements = {std::move(kv->second)};
        }
      }
    }
  }
  finish_tool(tool, out);
  finish_script(script, out);
  return out;
}

}  // namespace vantorel::skills::loader
