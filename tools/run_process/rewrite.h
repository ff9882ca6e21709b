#pragma once
// The rewrites of a direct-mode command before it runs: JavaScript tooling
// to Bun, pip to the managed environment's `uv pip`, `uv run python` to the
// managed interpreter, and a program repeated as the first argument dropped.
// Pure text processing on the argument vector.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/run_process/infer.h"

namespace vantorel::tools::run_process {

struct BunCommandRewrite {
  std::string program;  // the Bun executable
  std::vector<std::string> args;
  std::string note;  // shown to the model in front of the result

  bool operator==(const BunCommandRewrite&) const = default;
};

// node / npm / pnpm commands run through Bun when `bun` (the preferred Bun
// executable) is known: `node app.js` -> `bun run app.js`, `npm run x` ->
// `bun run x`, `npm install -D a` -> `bun add -d a`.
std::optional<BunCommandRewrite> rewrite_direct_command_to_bun(std::string_view program,
                                                               const std::vector<std::string>& args,
                                                               const std::optional<std::string>& bun);
std::string build_bun_normalization_note(std::string_view program, const std::vector<std::string>& incoming,
                                         const std::vector<std::string>& rewritten);

// pip, `python -m pip` and `python pip` -> `uv pip ...`.
ProgramAndArgs rewrite_direct_pip_like_command(std::string_view program, const std::vector<std::string>& args);
// `uv run [flags] python ...` -> `python ...`.
ProgramAndArgs rewrite_direct_uv_run_python_command(std::string_view program,
                                                    const std::vector<std::string>& args);
// The arguments without a first one that repeats the program.
std::vector<std::string> normalized_run_process_args(std::string_view program, const std::vector<std::string>& args);
// The interpreter arguments of a whole `uv run ...` command line, when it runs
// Python (an interpreter or a .py script).
std::optional<std::vector<std::string>> parse_uv_run_managed_target(const std::vector<std::string>& words);
// ["-c", a, b] -> ["-c", "a b"] trimmed and without surrounding quotes.
std::vector<std::string> canonicalize_python_cli_args(const std::vector<std::string>& args);
// The text without one pair of matching surrounding quotes.
std::string trim_matching_quotes(std::string_view text);

// The lowered base name of a program without a Windows launcher suffix.
inline std::optional<std::string> normalize_program_name(std::string_view program) {
  return program_name_without_launcher_suffix(program);
}

}  // namespace vantorel::tools::run_process
