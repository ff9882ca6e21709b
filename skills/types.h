#pragma once
// The records of skills and commands: a skill is a folder holding SKILL.md,
// a command a single Markdown file; both are read into one Skill. Also the
// directories a listing or a lookup searches, and the rule for skill names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::skills {

// Where a skill was found.
enum class SkillSource { User, Project, Agent };

// "User", "Project" or "Agent".
std::string_view source_name(SkillSource source);

struct SkillPythonTool {
  std::string package;
  std::string executable;

  bool operator==(const SkillPythonTool&) const = default;
};

struct SkillPythonScript {
  std::string name;
  std::string path;
  std::vector<std::string> requirements;

  bool operator==(const SkillPythonScript&) const = default;
};

// The Python tools and scripts a skill's content declares, in declaration
// order.
struct SkillPythonRuntime {
  std::vector<SkillPythonTool> tools;
  std::vector<SkillPythonScript> scripts;

  bool operator==(const SkillPythonRuntime&) const = default;
};

struct Skill {
  std::string name;         // always passes is_valid_skill_name
  std::string description;  // empty unless the frontmatter gives text
  std::string file_path;    // the file read, as UTF-8 (invalid bytes become U+FFFD)
  std::string content;      // empty unless the content was asked for
  SkillPythonRuntime python_runtime;
  bool disable_auto_invocation = false;
  SkillSource source = SkillSource::User;

  bool operator==(const Skill&) const = default;
};

// True for a non-empty name of "a"-"z", "0"-"9" and "-" that starts and ends
// with a letter or digit and never holds "--". No length limit.
bool is_valid_skill_name(std::string_view name);

// A directory of command files and the source every command in it gets.
struct CommandsDir {
  std::filesystem::path dir;
  SkillSource source = SkillSource::Project;
};

// Which directories a listing or a lookup searches, in this order. Paths are
// used as given (a relative one is relative to the working directory).
struct SkillDiscoveryOptions {
  // Absent: the default per-user skills directory.
  std::optional<std::filesystem::path> user_dir;
  std::optional<std::filesystem::path> project_dir;
  std::vector<std::filesystem::path> extra_dirs;  // their skills have source Agent
  std::vector<CommandsDir> commands_dirs;
};

}  // namespace vantorel::skills
