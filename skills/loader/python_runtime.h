#pragma once
// The block in a skill's content that declares Python tools and scripts:
//
//   python_tools:
//   - package: ruff
//     executable: ruff
//   python_scripts:
//   - name: report
//     path: scripts/report.py
//     requirements: [pandas, 'numpy>=2']
//
// Read line by line with our own scanner (see frontmatter.h for why not a
// YAML library): indentation carries no meaning, quotes are stripped from
// both ends of a value, and malformed lines are skipped without a word.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "skills/types.h"

namespace vantorel::skills::loader {

// The tools and scripts declared in `content`, in declaration order. Lines
// before the first section line are ignored. Never fails.
SkillPythonRuntime parse_python_runtime(std::string_view content);

// Splits a line at its first colon: the trimmed key and the value cleaned by
// clean_scalar; nullopt without a colon.
std::optional<std::pair<std::string, std::string>> parse_key_value(std::string_view line);

// Trims white space, then strips every leading and trailing double quote,
// then every leading and trailing single quote (paired or not).
std::string clean_scalar(std::string_view text);

// Append the pending item to `out` when it is complete (a tool needs a
// package and gets it as executable when it names none; a script needs a
// name and a path) and clear it either way.
void finish_tool(std::optional<SkillPythonTool>& pending, SkillPythonRuntime& out);
void finish_script(std::optional<SkillPythonScript>& pending, SkillPythonRuntime& out);

}  // namespace vantorel::skills::loader
