#include "skills/loader/build.h"

#include "base/text.h"
#include "skills/loader/python_runtime.h"

namespace vantorel::skills::loader {

namespace {

// A bool value counts; text or a number makes the flag false.
std::optional<bool> flag_value(const ParsedFile& parsed, std::string_view key) {
  auto it = parsed.keys.find(key);
  if (it == parsed.keys.end()) return std::nullopt;
  const bool* value = std::get_if<bool>(&it->second);
  return value != nullptr && *value;
}

const std::string* text_value(const ParsedFile& parsed, std::string_view key) {
  auto it = parsed.keys.find(key);
  return it == parsed.keys.end() ? nullptr : std::get_if<std::string>(&it->second);
}

}  // namespace

std::optional<Skill> build_skill_from_parsed(ParsedFile parsed, const std::filesystem::path& path,
                                             const BuildOptions& options) {
  const std::string* name = text_value(parsed, "name");
  Skill skill;
  skill.name = name != nullptr ? *name : std::string(options.fallback_name);
  if (!is_valid_skill_name(skill.name)) return std::nullopt;

  if (const std::string* description = text_value(parsed, "description")) skill.description = *description;
  std::optional<bool> disable = flag_value(parsed, "disable-auto-invocation");
  if (!disable && options.alias_accepted) disable = flag_value(parsed, "disable-model-invocation");
  skill.disable_auto_invocation = disable.value_or(false);
  // The runtime block lives in the content, never in the frontmatter.
  if (options.runtime_parsed) skill.python_runtime = parse_python_runtime(parsed.content);
  if (options.content_included) skill.content = std::move(parsed.content);
  skill.file_path = base::lossy_utf8(path.native());
  skill.source = options.source;
  return skill;
}

std::optional<Skill> build_skill_from_raw(std::string_view text, const std::filesystem::path& path,
                                          std::string_view fallback_name, SkillSource source, bool alias_accepted,
                                          bool content_included) {
  return build_skill_from_parsed(parse_frontmatter(text), path,
                                 {.fallback_name = fallback_name,
                                  .source = source,
                                  .alias_accepted = alias_accepted,
                                  .content_included = content_included,
                                  .runtime_parsed = true});
}

std::optional<Skill> build_skill_from_frontmatter_raw(std::string_view text, const std::filesystem::path& path,
                                                      std::string_view fallback_name, SkillSource source,
                                                      bool alias_accepted, bool full) {
  return build_skill_from_parsed(parse_frontmatter(text), path,
                                 {.fallback_name = fallback_name,
                                  .source = source,
                                  .alias_accepted = alias_accepted,
                                  .content_included = full,
                                  .runtime_parsed = full});
}

}  // namespace vantorel::skills::loader
