#pragma once
// The arguments of the one-shot subcommands, declared from tables: each
// group file (config, session, skills, agent) lists its subcommands with
// their arguments, and the functions below declare them to the parser and
// turn what was given into the request's params.
//
// Every argument takes exactly one value; options are long options without
// a short form or default. Presence is tracked for each argument: one that
// was not given leaves its key out of the params, one given as an empty
// string is sent as "". Numbers are checked here, not by the parser's own
// conversion (which takes "-1", "0x10" and " 5", saturates past the largest
// value and lets "" through): ASCII digits only, at most
// 18446744073709551615.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/json.h"

namespace vantorel::cli {

// How an argument's value reaches the params.
enum class ArgKind {
  kText,         // a JSON string
  kNumber,       // a JSON non-negative integer
  kFile,         // a path; the file's JSON value, read before anything else
  kConfigPath,   // "config_path", added after the others
  kSessionsDir,  // "sessions_dir", added after the others
};

struct ArgSpec {
  std::string_view form;        // "--user-dir"; empty for a positional argument
  std::string_view value_name;  // "USER_DIR"; a positional argument's name
  std::string_view help;        // empty: declared without a help text
  bool required = false;
  ArgKind kind = ArgKind::kText;
  std::string_view key;  // the params key (unused for the two locations)
};

struct SubcommandSpec {
  std::string_view name;
  std::string_view help;
  std::string_view method;
  std::vector<ArgSpec> args;
};

// The values of a parsed subcommand, one per argument in declaration order,
// set exactly when the argument was given.
using ArgValues = std::vector<std::optional<std::string>>;

struct DeclaredSubcommand {
  CLI::App* command = nullptr;
  std::shared_ptr<ArgValues> values;  // filled while the command line is parsed
};

// Declares `spec` as a subcommand of `group`, its arguments in order.
DeclaredSubcommand declare_subcommand(CLI::App& group, const SubcommandSpec& spec);

// The params of a parsed subcommand: the files read first (read_json_file,
// which ends the process when one cannot be read), then an object with the
// given arguments, then the config path and the sessions directory through
// params_with_config_path / params_with_sessions_dir. Always an object.
base::Json build_params(const SubcommandSpec& spec, const ArgValues& values);

// A command-line number: ASCII digits only (at least one), at most
// 18446744073709551615; nullopt otherwise.
std::optional<std::uint64_t> parse_number(std::string_view text);

}  // namespace vantorel::cli
