#pragma once
// Recognising Python work in a process call, so that it runs in the managed
// Python environment and never on whatever interpreter the model names.
//
// Pure functions over texts and word lists, except the three probes that
// read the file system (pyvenv.cfg, a venv's site-packages, a skill's
// SKILL.md and pyproject.toml). A command line that cannot be understood
// safely (shell special characters, odd quoting) is never taken apart here:
// it gives no intent, and the terminal screen decides what happens to it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/fs.h"
#include "tools/run_process/output.h"

namespace vantorel::tools::run_process {

struct PythonCommandIntent {
  enum class Kind {
    // The arguments are for an interpreter (without the interpreter itself).
    Interpreter,
    // The arguments are for `uv` and begin with "pip".
    Package,
  };
  Kind kind = Kind::Interpreter;
  std::vector<std::string> args;

  bool operator==(const PythonCommandIntent&) const = default;
};

inline constexpr std::string_view kVenvInterpreterRequiredMessage =
    "Python execution requires a managed .venv interpreter or VIRTUAL_ENV-backed environment";

// Whether a command is Python work and what the managed interpreter (or
// `uv pip`) receives. Direct mode compares the program exactly as given;
// terminal mode reads only the first argument, the command line.
std::optional<PythonCommandIntent> detect_python_command_intent(bool terminal, std::optional<std::string_view> program,
                                                                const std::vector<std::string>& args);

// Whether one simple command of a terminal line (its words, assignments and
// wrappers such as env or sudo included) starts Python, pip, or uv running
// Python.
bool terminal_simple_command_invokes_python(const std::vector<std::string>& words);

// One token of a terminal command line: a word, or a separator when `word`
// is empty.
struct TerminalCommandToken {
  std::string word;

  bool is_separator() const { return word.empty(); }
  bool operator==(const TerminalCommandToken&) const = default;
};

// The words and separators of a command line: quotes group (and are not
// kept), newline, parentheses, ";", "&", "&&", "|" and "||" separate.
std::vector<TerminalCommandToken> tokenize_terminal_command(std::string_view line);

// Whether a terminal command line runs Python anywhere: any of its simple
// commands, or the whole line as an interpreter or pip command.
bool terminal_command_invokes_python(std::string_view line);

// The last check before a process starts: an interpreter named by a path
// must live in a virtual environment (pyvenv.cfg beside its bin directory).
// Bare names and other programs pass. The refusal text, or nothing.
std::optional<std::string> validate_python_process_target(std::string_view program, const std::filesystem::path& cwd,
                                                          base::FileSystem& fs);

// Puts the venv's site-packages directories (found through `files`) in
// front of PYTHONPATH (the list's own PYTHONPATH, else the one of `own`, the
// runtime's environment). Leaves the list alone when the venv has none or the
// joined value cannot be formed.
void add_venv_site_packages_to_pythonpath(EnvList& env, const std::optional<std::filesystem::path>& venv,
                                          base::FileSystem& files, const base::Environment& own);

// `uv run --project <dir> ...` aimed at a skill folder with its own Python
// project (SKILL.md and pyproject.toml, relative to cwd): such a run keeps
// uv's own project environment.
bool is_uv_run_with_skill_project(const std::filesystem::path& cwd, std::string_view program,
                                  const std::vector<std::string>& args);

// The text split at Unicode white space, empty pieces dropped.
std::vector<std::string> white_space_words(std::string_view text);

}  // namespace vantorel::tools::run_process
