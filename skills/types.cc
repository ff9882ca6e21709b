/*
 * Gives the fixed word for a skill source and decides whether a string is a valid skill name.
 */
#include "skills/types.h"

namespace vantorel::skills {

std::string_view source_name(SkillSource source) {
  switch (source) {
    case SkillSource::User:
      return "User";
    case SkillSource::Project:
      return "Project";
    case SkillSource::Agent:
      return "Agent";
  }
  // Reached only by a value outside the enumerators.
  return "User";
}

bool is_valid_skill_name(std::string_view name) {
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The empty test must come first, since front() and back() need a character.
  if (name.empty() || !alnum(name.front()) || !alnum(name.back())) return false;
  for (char c : name) {
    if (!alnum(c) && c != '-') return false;
  }
  // The loop lets "a--b" through.
  return name.find("--") == std::string_view::npos;
}

}  // namespace vantorel::skills
