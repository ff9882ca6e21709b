/*
 * Recognises a few command shapes word by word and builds new argument vectors from them; what
 * doesn't match comes back unchanged or as no value, so a caller can try the rewrites one after
 * another. The program given to a rewrite is compared by its normalized name, while the words
 * after it are compared literally. Code after "-c" ends up as one argument, because the pieces are
 * joined with spaces, trimmed and freed of one pair of quotes. The functions share no state and
 * quote nothing: a joined text can't be split back into the same arguments.
 */
#include "tools/run_process/rewrite.h"

#include "base/text.h"

namespace vantorel::tools::run_process {

namespace {

// Starts at index `from`, so a caller can leave out a leading flag; a `from` at or past the end
// gives an empty text.
std::string join(const std::vector<std::string>& items, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < items.size(); ++i) {
    if (i > from) out += ' ';
    out += items[i];
  }
  return out;
}

// An exact match on the word as typed: a path such as .venv/bin/python isn't a target here, so a
// command naming a particular interpreter keeps it.
bool is_python_target(std::string_view word) { return word == "python" || word == "python3" || word == "py"; }

}  // namespace

// `incoming` excludes the program while `rewritten` starts with the Bun subcommand: npm with [run,
// x] and [run, x] reads "npm run x" to "bun run x".
std::string build_bun_normalization_note(std::string_view program, const std::vector<std::string>& incoming,
                                         const std::vector<std::string>& rewritten) {
  std::string from = std::string(program) + " " + join(incoming);
  std::string to = "bun " + join(rewritten);
  return "Vantorel normalized `" + from + "` to `" + to + "`.";
}

std::optional<BunCommandRewrite> rewrite_direct_command_to_bun(std::string_view program,
                                                               const std::vector<std::string>& args,
                                                               const std::optional<std::string>& bun) {
  auto name = normalize_program_name(program);
  if (!name || !bun) return std::nullopt;
  std::vector<std::string> out;
  if (*name == "node") {
    // A leading flag belongs to node itself (as in `node -e code`) and has no mapping here, so the
    // command stays with node.
    if (args.empty() || args[0].starts_with("-")) return std::nullopt;
    out.push_back("run");
    out.insert(out.end(), args.begin(), args.end());
  } else if ((*name == "npm" || *name == "pnpm") && !args.empty()) {
    if (args[0] == "run") {
      // `npm run` alone, or with a flag before the script name, names no script to hand to Bun.
      if (args.size() < 2 || args[1].starts_with("-")) return std::nullopt;
      out.push_back("run");
      out.insert(out.end(), args.begin() + 1, args.end());
    } else if (args[0] == "install" || args[0] == "add") {
      bool dev = false;
      std::vector<std::string> packages;
      for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The development flag counts at any position, before or after the packages.
        if (a == "-D" || a == "-d" || a == "--dev" || a == "--save-dev") {
          dev = true;
        } else if (a.starts_with("-")) {
          // One flag without a mapping gives up the whole rewrite; dropping it would silently
          // change what gets installed.
          return std::nullopt;
        } else {
          packages.push_back(a);
        }
      }
      // A bare `npm install` installs what the project file lists, which `add` without a package
      // can't express.
      if (packages.empty()) return std::nullopt;
      out.push_back("add");
      // The flag goes first wherever it was typed: [install, a, -D, b] becomes [add, -d, a, b].
      if (dev) out.push_back("-d");
      out.insert(out.end(), packages.begin(), packages.end());
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  // The note reads `out`, so it has to be built before the return moves `out` away.
  std::string note = build_bun_normalization_note(program, args, out);
  return BunCommandRewrite{*bun, std::move(out), std::move(note)};
}

ProgramAndArgs rewrite_direct_pip_like_command(std::string_view program, const std::vector<std::string>& args) {
  auto name = normalize_program_name(program);
  // `skip` is the number of leading words that `uv pip` replaces: [-m, pip, install, x] with 2
  // gives uv [pip, install, x]. It must not exceed the argument count, which the size checks below
  // ensure.
  auto uv_pip = [&](std::size_t skip) {
    ProgramAndArgs out{"uv", {"pip"}};
    out.args.insert(out.args.end(), args.begin() + static_cast<std::ptrdiff_t>(skip), args.end());
    return out;
  };
  if (name == "pip") return uv_pip(0);
  if (name == "py" || name == "python" || name == "python3") {
    if (args.size() >= 2 && args[0] == "-m" && args[1] == "pip") return uv_pip(2);
    if (!args.empty() && args[0] == "pip") return uv_pip(1);
  }
  return ProgramAndArgs{std::string(program), args};
}

ProgramAndArgs rewrite_direct_uv_run_python_command(std::string_view program,
                                                    const std::vector<std::string>& args) {
  ProgramAndArgs unchanged{std::string(program), args};
  if (normalize_program_name(program) != "uv") return unchanged;
  // Putting the program back in front gives the indexes of a whole command line: "run" is word 1
  // and the search for the target starts at word 2.
  std::vector<std::string> words{"uv"};
  words.insert(words.end(), args.begin(), args.end());
  if (words.size() < 3 || words[1] != "run") return unchanged;
  std::size_t i = 2;
  std::optional<std::size_t> target;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (w == "--") {
      // A "--" as the last word names no target, and the command stays as it was.
      if (i + 1 < words.size()) target = i + 1;
      break;
    }
    if (!w.empty() && w.front() == '-') {
      ++i;
      continue;
    }
    target = i;
    break;
  }
  if (!target || !is_python_target(words[*target])) return unchanged;
  // The flags between "run" and the interpreter are dropped, and python3 or py becomes plain
  // python.
  ProgramAndArgs out{"python", {}};
  std::size_t after = *target + 1;
  if (after < words.size() && words[after] == "-c") {
    // All words after "-c" are taken as code: [-c, 'print(1, 2)'] split into two words is joined
    // again and loses its outer quotes.
    std::vector<std::string> code(words.begin() + static_cast<std::ptrdiff_t>(after) + 1, words.end());
    out.args = {"-c", trim_matching_quotes(base::trim(join(code)))};
  } else {
    out.args.assign(words.begin() + static_cast<std::ptrdiff_t>(after), words.end());
  }
  return out;
}

std::vector<std::string> normalized_run_process_args(std::string_view program, const std::vector<std::string>& args) {
  // A single argument that equals the program is kept, since it may be a real operand.
  if (args.size() >= 2) {
    auto a = normalize_program_name(program);
    auto b = normalize_program_name(args[0]);
    // For programs other than uv and the interpreters a repeat counts only when a flag follows:
    // git with [git, --version] loses its first word, git with [git, status] keeps it.
    if (a && b && *a == *b &&
        (*a == "uv" || *a == "py" || *a == "python" || *a == "python3" || args[1].starts_with("-"))) {
      return std::vector<std::string>(args.begin() + 1, args.end());
    }
  }
  return args;
}

std::optional<std::vector<std::string>> parse_uv_run_managed_target(const std::vector<std::string>& words) {
  if (words.size() < 3 || words[0] != "uv" || words[1] != "run") return std::nullopt;
  std::size_t i = 2;
  std::optional<std::size_t> target;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (w == "--") {
      if (i + 1 < words.size()) target = i + 1;
      break;
    }
    if (w == "--with" || w == "--from" || w == "--python" || w == "--project") {
      // These flags take a value, which must not be mistaken for the target: in [uv, run, --with,
      // requests, tool.py, x] the search jumps from 2 to 4 and the result is [tool.py, x]. If the
      // value is missing, the index passes the end and no target is found.
      i += 2;
      continue;
    }
    if (!w.empty() && w.front() == '-') {
      ++i;
      continue;
    }
    target = i;
    break;
  }
  if (!target) return std::nullopt;
  const std::string& t = words[*target];
  std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(*target) + 1, words.end());
  if (is_python_target(t)) return canonicalize_python_cli_args(rest);
  if (t.size() >= 3 && t.ends_with(".py")) {
    // The script stays as the first argument, because the caller supplies the interpreter.
    rest.insert(rest.begin(), t);
    return rest;
  }
  return std::nullopt;
}

std::vector<std::string> canonicalize_python_cli_args(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "-c") return args;
  // Words after the code are joined into it too, so a caller whose code has arguments of its own
  // must not come through here. A lone "-c" gets an empty code text.
  return {"-c", trim_matching_quotes(base::trim(join(args, 1)))};
}

std::string trim_matching_quotes(std::string_view text) {
  // The length check keeps a single quote character from counting as both the opening and the
  // closing one.
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front()) {
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

}  // namespace vantorel::tools::run_process
