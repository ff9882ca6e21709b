#pragma once
// Building one Skill from a file's text. Nothing here touches the disk; the
// caller (discovery.h) reads the file and gives its path and fallback name
// (the folder's name for a skill, the file name without ".md" for a command).

#include <filesystem>
#include <optional>
#include <string_view>

#include "skills/loader/frontmatter.h"
#include "skills/types.h"

namespace vantorel::skills::loader {

// How one Skill is built from a parsed file.
struct BuildOptions {
  std::string_view fallback_name;
  SkillSource source = SkillSource::User;
  // Command files also take "disable-model-invocation" when
  // "disable-auto-invocation" is absent.
  bool alias_accepted = false;
  bool content_included = false;
  bool runtime_parsed = false;
};

// The common step: nullopt when the resulting name (the frontmatter's text
// "name", even empty, else the fallback) fails is_valid_skill_name.
std::optional<Skill> build_skill_from_parsed(ParsedFile parsed, const std::filesystem::path& path,
                                             const BuildOptions& options);

// A whole file's text; the Python runtime block is always parsed.
std::optional<Skill> build_skill_from_raw(std::string_view text, const std::filesystem::path& path,
                                          std::string_view fallback_name, SkillSource source, bool alias_accepted,
                                          bool content_included);

// The leading part of a file, as the listing reads it; `full` switches on
// both the content and the runtime block.
std::optional<Skill> build_skill_from_frontmatter_raw(std::string_view text, const std::filesystem::path& path,
                                                      std::string_view fallback_name, SkillSource source,
                                                      bool alias_accepted, bool full);

}  // namespace vantorel::skills::loader
