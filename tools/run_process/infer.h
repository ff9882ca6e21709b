#pragma once
// Works out which program and arguments a direct-mode process call runs.
// Models often send the whole command line as the program or as a single
// argument; this turns such shapes into a program and an argument vector.
// Pure text processing: it spawns nothing and touches no file.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::tools::run_process {

struct ProgramAndArgs {
  std::string program;
  std::vector<std::string> args;

  bool operator==(const ProgramAndArgs&) const = default;
};

// The text of the failure when no program can be found.
inline constexpr std::string_view kMissingProgramMessage =
    "run_process with mode=direct requires a 'program' parameter. Example: program='git', "
    "args=['status']. DO NOT include the program name in the args array.";
// The text of the failure when a command line has unbalanced quotes.
inline constexpr std::string_view kUnmatchedQuotesMessage =
    "run_process python compatibility parsing found unmatched quotes. Pass each argument as a "
    "separate args item.";

// The last non-empty path component of a trimmed program, ASCII lower-cased
// (the whole trimmed text when it has none); nullopt for an empty program.
std::optional<std::string> lowered_program_tail(std::string_view program);

// The base name of a program for telling launchers apart: the lowered tail,
// a trailing separator naming its last directory ("/usr/local/bin/" is
// "bin"), one trailing ".exe", ".cmd", ".bat" or ".ps1" removed. None for
// blank text; may be empty (".exe").
std::optional<std::string> program_name_without_launcher_suffix(std::string_view program);

// Shell-like word splitting that keeps Python code intact: single and double
// quotes group (and are dropped), a backslash outside single quotes takes the
// next character literally, Unicode white space outside quotes separates
// words, empty words are dropped. Fails with kUnmatchedQuotesMessage.
std::expected<std::vector<std::string>, std::string> parse_python_compat_words(std::string_view text);

// The program and arguments a direct-mode call executes.
// - With a program: returned unchanged (not trimmed); the arguments too,
//   except that a single argument containing a space, for a program named
//   uv, pip, python or python3, is split into words.
// - Without a program: the first argument supplies it. When it contains a
//   space and its first word names uv, pip, python or python3, it is split;
//   the first word is the program, the other words followed by the remaining
//   arguments are the arguments. Otherwise the first argument, whole, is the
//   program.
// Fails with kMissingProgramMessage (no program, no arguments, or a command
// line without words) or kUnmatchedQuotesMessage.
std::expected<ProgramAndArgs, std::string> infer_direct_program_and_args(std::optional<std::string_view> program,
                                                                         const std::vector<std::string>& args);

}  // namespace vantorel::tools::run_process
