#pragma once
// "skills.discover" lists every skill and command; "skills.get" gives one by
// name with its content and declared Python tools and scripts. Keeps nothing
// between requests; every file-system refusal just shortens the list.

#include <optional>

#include "base/json.h"
#include "core/router.h"
#include "skills/types.h"

namespace vantorel::core::handler::skills {

// The directories to search, from "user_dir", "project_dir", "extra_dirs"
// (its strings) and "commands_dirs" (its objects with a string "dir"). Values
// of another type count as absent; never fails.
vantorel::skills::SkillDiscoveryOptions resolve_options(const std::optional<Json>& params);

// {"scripts": [...], "tools": [...]}.
Json skill_python_runtime_json(const vantorel::skills::Skill& skill);

// The skill object; "content" only when asked for.
Json skill_json(const vantorel::skills::Skill& skill, bool with_content);

Response cmd_discover(Request request, const RouterContext& context);
Response cmd_get(Request request, const RouterContext& context);

// Serves every "skills." method: the two above, -1 for any other.
Response handle(Request request, const RouterContext& context);

}  // namespace vantorel::core::handler::skills
