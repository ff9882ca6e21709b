// The "skills" group: "discover" and "get", one "skills." request each.

#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/dispatch.h"

namespace vantorel::cli {

namespace {

constexpr ArgSpec kUserDir{"--user-dir", "USER_DIR", "", false, ArgKind::kText, "user_dir"};
constexpr ArgSpec kProjectDir{"--project-dir", "PROJECT_DIR", "", false, ArgKind::kText, "project_dir"};

const std::vector<SubcommandSpec>& skills_subcommands() {
  static const std::vector<SubcommandSpec> kSubcommands = {
      {"discover", "Discover all available skills", "skills.discover", {kUserDir, kProjectDir}},
      {"get",
       "Get a specific skill's full content",
       "skills.get",
       {{"", "NAME", "Skill name", true, ArgKind::kText, "name"}, kUserDir, kProjectDir}},
  };
  return kSubcommands;
}

}  // namespace

void add_skills_commands(CLI::App& app, std::vector<CommandAction>& actions) {
  CLI::App* group = add_group(app, "skills", "Skills management");
  for (const SubcommandSpec& spec : skills_subcommands()) {
    DeclaredSubcommand declared = declare_subcommand(*group, spec);
    actions.push_back(
        {declared.command, [&spec, values = declared.values] { dispatch(spec.method, build_params(spec, *values)); }});
  }
  add_help_command(*group, actions);
}

}  // namespace vantorel::cli
