/*
 * Turns table rows into parser options and the parsed text into a request's JSON params.
 * declare_subcommand gives every argument a slot in a shared vector, which the parser's callbacks
 * fill; build_params later walks the same spec and reads the slots by index. The spec must
 * therefore keep its argument order between the two calls. Numbers go through parse_number twice,
 * once to refuse bad input during parsing and once to convert it.
 */
#include "cli/arguments.h"

#include <limits>
#include <utility>

#include "cli/dispatch.h"

namespace vantorel::cli {

namespace {

CLI::Validator number_check() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        // An empty string tells the parser that the value is accepted; any other text becomes the
        // error message.
        if (parse_number(value)) return {};
        return "value '" + value + "' is not a non-negative integer of at most 18446744073709551615";
      },
      "", "");
}

}  // namespace

// Leading zeros are allowed, so "007" gives 7; signs and spaces are refused.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. At
    // 1844674407370955161 a next digit of 5 still fits and gives the maximum, but for 6 the limit
    // drops to 1844674407370955160 and the number is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

DeclaredSubcommand declare_subcommand(CLI::App& group, const SubcommandSpec& spec) {
  DeclaredSubcommand declared;
  declared.command = group.add_subcommand(std::string(spec.name), std::string(spec.help));
  // Sized once, up front, so that each callback can write to its own index and slots of arguments
  // not given stay empty.
  declared.values = std::make_shared<ArgValues>(spec.args.size());
  for (std::size_t i = 0; i < spec.args.size(); ++i) {
    const ArgSpec& arg = spec.args[i];
    const bool positional = arg.form.empty();
    // Taken as text whatever the kind: the parser's conversions would turn
    // an empty value into "not given" and accept numbers we refuse.
    CLI::Option* option = declared.command->add_option_function<std::string>(
        std::string(positional ? arg.value_name : arg.form),
        [values = declared.values, i](const std::string& value) { (*values)[i] = value; }, std::string(arg.help));
    // A positional argument is shown by its name alone.
    option->type_name(positional ? std::string() : std::string(arg.value_name));
    // Giving an option twice is an error, rather than one value silently replacing the other.
    option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    if (arg.required) option->required();
    if (arg.kind == ArgKind::kNumber) option->check(number_check());
  }
  return declared;
}

base::Json build_params(const SubcommandSpec& spec, const ArgValues& values) {
  // The input files first: one that cannot be read ends the run before
  // anything else is done.
  std::vector<std::optional<base::Json>> files(spec.args.size());
  for (std::size_t i = 0; i < spec.args.size(); ++i) {
    if (spec.args[i].kind == ArgKind::kFile && values[i]) files[i] = read_json_file(*values[i]);
  }
  base::Json params = base::Json::object();
  std::optional<std::string> config_path;
  std::optional<std::string> sessions_dir;
  for (std::size_t i = 0; i < spec.args.size(); ++i) {
    if (!values[i]) continue;
    const ArgSpec& arg = spec.args[i];
    const std::string key(arg.key);
    switch (arg.kind) {
      case ArgKind::kText:
        params[key] = *values[i];
        break;
      case ArgKind::kNumber:
        if (auto number = parse_number(*values[i])) params[key] = *number;
        break;
      case ArgKind::kFile:
        // The slot is filled whenever this case is reached, because the first loop read a file for
        // every given argument of this kind.
        params[key] = std::move(*files[i]);
        break;
      case ArgKind::kConfigPath:
        config_path = values[i];
        break;
      case ArgKind::kSessionsDir:
        sessions_dir = values[i];
        break;
    }
  }
  // Both helpers run even when no location was given, and then receive nullopt.
  params = params_with_config_path(std::move(params), config_path);
  return params_with_sessions_dir(std::move(params), sessions_dir);
}

}  // namespace vantorel::cli
