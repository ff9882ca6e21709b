#include "core/handler/skills.h"

#include "base/json_member.h"
#include "base/text.h"
#include "core/handler/method_table.h"
#include "core/handler/params.h"
#include "skills/loader/discovery.h"
#include "skills/types.h"

namespace vantorel::core::handler {

namespace {

using skills::Skill;
using skills::SkillDiscoveryOptions;
using skills::SkillSource;

// Only the exact lower-case words are recognised; anything else is Project.
SkillSource commands_source(const Json& element) {
  auto source = base::string_member(element, "source");
  if (source == "user") return SkillSource::User;
  if (source == "agent") return SkillSource::Agent;
  return SkillSource::Project;
}

// The directories to search, from "user_dir", "project_dir", "extra_dirs"
// (its strings) and "commands_dirs" (its objects with a string "dir"). Values
// of another type count as absent; never fails.
SkillDiscoveryOptions resolve_options(const std::optional<Json>& params) {
  SkillDiscoveryOptions options;
  if (!params || !params->is_object()) return options;
  if (auto dir = base::string_member(*params, "user_dir")) options.user_dir = *dir;
  if (auto dir = base::string_member(*params, "project_dir")) options.project_dir = *dir;
  if (auto extra = params->find("extra_dirs"); extra != params->end() && extra->is_array()) {
    for (const Json& element : *extra) {
      if (element.is_string()) options.extra_dirs.emplace_back(element.get<std::string>());
    }
  }
  if (auto commands = params->find("commands_dirs"); commands != params->end() && commands->is_array()) {
    for (const Json& element : *commands) {
      if (auto dir = base::string_member(element, "dir")) options.commands_dirs.push_back({*dir, commands_source(element)});
    }
  }
  return options;
}

// {"scripts": [...], "tools": [...]}.
Json skill_python_runtime_json(const Skill& skill) {
  Json tools = Json::array();
  for (const auto& tool : skill.python_runtime.tools) {
    tools.push_back({{"package", tool.package}, {"executable", tool.executable}});
  }
  Json scripts = Json::array();
  for (const auto& script : skill.python_runtime.scripts) {
    scripts.push_back({{"name", script.name}, {"path", script.path}, {"requirements", script.requirements}});
  }
  return {{"tools", std::move(tools)}, {"scripts", std::move(scripts)}};
}

// The skill object; "content" only when asked for.
Json skill_json(const Skill& skill, bool with_content) {
  Json out = {{"name", skill.name},
              {"description", skill.description},
              {"file_path", skill.file_path},
              {"source", base::ascii_lower(skills::source_name(skill.source))},
              {"disable_auto_invocation", skill.disable_auto_invocation},
              {"python_runtime", skill_python_runtime_json(skill)}};
  if (with_content) out["content"] = skill.content;
  return out;
}

Response cmd_discover(Request request, const RouterContext& context) {
  auto found = skills::loader::discover_skill_summaries(*context.services->fs, *context.services->env,
                                                        resolve_options(request.params.get()));
  Json list = Json::array();
  for (const Skill& skill : found) list.push_back(skill_json(skill, false));
  std::size_t total = list.size();
  return Response::ok(std::move(request.id), Json{{"skills", std::move(list)}, {"total", total}});
}

Response cmd_get(Request request, const RouterContext& context) {
  // Used as given: neither trimmed nor checked against the name rule.
  auto name = required_string(request, "name");
  if (!name) return std::move(name.error());
  auto skill = skills::loader::get_skill(*context.services->fs, *context.services->env,
                                         resolve_options(request.params.get()), *name);
  // Every skills failure answers -2, a file over the size cap included.
  if (!skill) return Response::err(std::move(request.id), kInvalidRequest, skill.error());
  if (!*skill) return Response::err(std::move(request.id), kInvalidRequest, "skill not found: " + *name);
  return Response::ok(std::move(request.id), skill_json(**skill, true));
}

}  // namespace

// The family's methods, each of which must have a row in the router's
// table (core/router.cc).
const MethodTable& skills_methods() {
  static const MethodTable kMethods("unknown skills method: ",
                                    {{"skills.discover", cmd_discover}, {"skills.get", cmd_get}});
  return kMethods;
}

Response handle_skills(Request request, const RouterContext& context) {
  return skills_methods().dispatch(std::move(request), context);
}

}  // namespace vantorel::core::handler
