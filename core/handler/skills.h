#pragma once
// "skills.discover" lists every skill and command; "skills.get" gives one by
// name with its content and declared Python tools and scripts. Keeps nothing
// between requests; every file-system refusal just shortens the list.

#include "core/handler/context.h"
#include "core/handler/method_table.h"

namespace vantorel::core::handler {

// Serves every "skills." method: the two above, -1 for any other. The
// directories to search come from "user_dir", "project_dir", "extra_dirs"
// (its strings) and "commands_dirs" (its objects with a string "dir"); values
// of another type count as absent.
Response handle_skills(Request request, const RouterContext& context);
// The methods `handle_skills` serves.
const MethodTable& skills_methods();

}  // namespace vantorel::core::handler
