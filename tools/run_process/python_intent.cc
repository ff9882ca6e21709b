/*
 * Turns a process call into an argument list for the managed interpreter or for `uv pip`, or into
 * nothing when it does not recognise the call. Detection splits by mode: a direct call is matched
 * on its program and argument list, a terminal call on the text of its line. A separate, broader
 * yes/no check cuts a terminal line into simple commands, tests each, and then falls back on the
 * same detection for the whole line. The remaining functions check an interpreter path, extend
 * PYTHONPATH and look for a skill project. Nothing is kept between calls.
 */
#include "tools/run_process/python_intent.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "base/paths.h"
#include "base/text.h"
#include "python/environment.h"
#include "tools/run_process/params.h"
#include "tools/run_process/rewrite.h"

namespace vantorel::tools::run_process {

namespace {

using Kind = PythonCommandIntent::Kind;

// Characters whose meaning depends on a shell.
constexpr std::string_view kShellSpecial = "<>\n$&;\\`|";
// For text that is about to be split at white space, which does not understand quotes: `pip
// install "a b"` would become the words `"a` and `b"`, so a quote rules the line out.
constexpr std::string_view kShellSpecialOrQuote = "<>\n$&;\\`|\"'";
// After "uv pip ": no line feed in the set.
constexpr std::string_view kUvPipSpecial = "\"'\\`$|&;><";

// Matched as exact text at the start of a trimmed line. The ";" spellings have no blank after
// them, so what follows is trimmed again.
constexpr std::array<std::string_view, 4> kActivationPrefixes = {
    "source .venv/bin/activate && ", ". .venv/bin/activate && ", "source .venv/bin/activate;",
    ". .venv/bin/activate;"};

// Compared with a lower-cased base name, so entries here and in the next two sets must be lower
// case: `/usr/bin/Python3` matches through "python3".
constexpr std::array<std::string_view, 10> kInvocationNames = {"py",      "pip",     "pip3",     "python",
                                                               "python3", "py.exe",  "pip.exe",  "pip3.exe",
                                                               "python.exe", "python3.exe"};
constexpr std::array<std::string_view, 6> kWrappers = {"env", "time", "sudo", "arch", "nohup", "command"};
constexpr std::array<std::string_view, 5> kInterpreterFileNames = {"python", "python3", "py.exe", "python.exe",
                                                                   "python3.exe"};

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

bool holds_any(std::string_view text, std::string_view chars) { return text.find_first_of(chars) != text.npos; }

// Exact and case-sensitive, with no path removed: `/usr/bin/python` is not such a name.
bool is_python_name(std::string_view word) { return word == "python" || word == "python3" || word == "py"; }

PythonCommandIntent interpreter(std::vector<std::string> args) { return {Kind::Interpreter, std::move(args)}; }

// Callers pass the text after "pip", so the word is put back to keep the rule that package
// arguments begin with it. " install  x" gives {"pip", "install", "x"}, and an empty rest gives
// {"pip"}.
PythonCommandIntent package_with_words(std::string_view rest) {
  std::vector<std::string> args{"pip"};
  for (auto& word : white_space_words(rest)) args.push_back(std::move(word));
  return {Kind::Package, std::move(args)};
}

// The forms of pip end in one shape: `pip3 install x`, `python pip install x` and `python -m pip
// install x` all give {"pip", "install", "x"}. Other arguments of a Python name go through
// canonicalize_python_cli_args.
std::optional<PythonCommandIntent> detect_direct(std::optional<std::string_view> program,
                                                 const std::vector<std::string>& args) {
  if (!program) return std::nullopt;
  if (*program == "pip" || *program == "pip3") {
    std::vector<std::string> out{"pip"};
    out.insert(out.end(), args.begin(), args.end());
    return PythonCommandIntent{Kind::Package, std::move(out)};
  }
  if (is_python_name(*program)) {
    // `skip` counts the words up to and including "pip". Each caller has checked that many exist,
    // so the iterator stays within `args`.
    auto package_after = [&](std::size_t skip) {
      std::vector<std::string> out{"pip"};
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(skip), args.end());
      return PythonCommandIntent{Kind::Package, std::move(out)};
    };
    if (!args.empty() && args[0] == "pip") return package_after(1);
    if (args.size() >= 2 && args[0] == "-m" && args[1] == "pip") return package_after(2);
    return interpreter(canonicalize_python_cli_args(args));
  }
  if (*program == "uv" && !args.empty()) {
    // The arguments already begin with "pip" and can be passed on unchanged.
    if (args[0] == "pip") return PythonCommandIntent{Kind::Package, args};
    if (args[0] == "-c") return interpreter(canonicalize_python_cli_args(args));
    // The parser takes a whole command line, as it does for terminal lines, so the program is put
    // back in front of its arguments.
    std::vector<std::string> words{"uv"};
    words.insert(words.end(), args.begin(), args.end());
    if (auto target = parse_uv_run_managed_target(words)) return interpreter(std::move(*target));
    if (is_python_name(args[0])) {
      return interpreter(canonicalize_python_cli_args(std::vector<std::string>(args.begin() + 1, args.end())));
    }
  }
  return std::nullopt;
}

// The text after an interpreter name on a terminal line (trimmed, not empty).
std::optional<PythonCommandIntent> analyse_interpreter_rest(std::string_view rest) {
  if (rest == "-V" || rest == "--version") return interpreter({std::string(rest)});
  if (rest.starts_with("-c ")) {
    std::string_view code = base::trim(rest.substr(3));
    // A lone quote is both the first and the last character, so only the size test rejects it;
    // that test also keeps front() and back() away from empty text.
    if (code.size() < 2 || (code.front() != '\'' && code.front() != '"') || code.back() != code.front()) {
      return std::nullopt;
    }
    // Just the outer pair of quotes goes: `-c 'print(1)'` gives {"-c", "print(1)"}.
    return interpreter({"-c", std::string(code.substr(1, code.size() - 2))});
  }
  if (rest.starts_with("-m pip")) {
    std::string_view after = base::trim(rest.substr(6));
    if (holds_any(after, kShellSpecialOrQuote)) return std::nullopt;
    return package_with_words(after);
  }
  // Comes after the `-c` case, the one form here in which quotes are accepted. In `python a.py >
  // out` the ">" would otherwise reach the interpreter as an ordinary argument.
  if (holds_any(rest, kShellSpecialOrQuote)) return std::nullopt;
  auto words = white_space_words(rest);
  if (!words.empty() && words[0] == "pip") return PythonCommandIntent{Kind::Package, std::move(words)};
  return interpreter(std::move(words));
}

// Only a `uv run` line whose quoting is plain enough passes: no single
// quote, and either no double quote and no shell character, or exactly one
// double-quoted `-c` argument at the end with no shell character before it.
bool uv_run_quoting_is_plain(std::string_view line) {
  if (line.find('\'') != line.npos) return false;
  auto quotes = std::count(line.begin(), line.end(), '"');
  if (quotes == 0) return !holds_any(line, kShellSpecial);
  if (quotes != 2) return false;
  std::size_t code = line.find(" -c \"");
  if (code == line.npos || line.back() != '"') return false;
  // The quoted code itself is not searched: `uv run python -c "a; b"` passes, while `uv run x;
  // python -c "a"` fails on the ";" before ` -c "`.
  return !holds_any(line.substr(0, code), kShellSpecial);
}

// Matches the line from its front, after at most one activation prefix is removed. Once a line
// begins with "py", its result is final and the uv forms below are not tried.
std::optional<PythonCommandIntent> detect_terminal(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  std::string_view line = base::trim(args[0]);
  for (std::string_view prefix : kActivationPrefixes) {
    if (line.starts_with(prefix)) {
      line = base::trim(line.substr(prefix.size()));
      break;
    }
  }
  // Must precede the split into words at the end of this function, which would break a quoted
  // argument at its blanks.
  if (line.starts_with("uv run") && !uv_run_quoting_is_plain(line)) return std::nullopt;

  if (line.starts_with("pip ")) {
    std::string_view rest = line.substr(4);
    if (holds_any(rest, kShellSpecialOrQuote)) return std::nullopt;
    return package_with_words(rest);
  }
  // The line is trimmed, so a bare "pip" has no blank after it and misses the test above.
  if (line == "pip") return PythonCommandIntent{Kind::Package, {"pip"}};
  std::optional<std::string_view> rest;
  // The longest name is tested first: taken as "python", `python3 a.py` would leave "3 a.py" as
  // its rest.
  if (line.starts_with("python3")) {
    rest = line.substr(7);
  } else if (line.starts_with("python")) {
    rest = line.substr(6);
  } else if (line.starts_with("py")) {
    // Any word beginning with the two letters (pytest included) is taken as
    // an interpreter followed by the rest.
    rest = line.substr(2);
  }
  if (rest) {
    std::string_view trimmed = base::trim(*rest);
    // A bare interpreter name is still Python work, with no arguments. Returning here also keeps
    // the promise of non-empty text to analyse_interpreter_rest.
    if (trimmed.empty()) return interpreter({});
    return analyse_interpreter_rest(trimmed);
  }
  if (line.starts_with("uv pip ")) {
    std::string_view after = line.substr(7);
    if (holds_any(after, kUvPipSpecial)) return std::nullopt;
    return package_with_words(after);
  }
  if (auto target = parse_uv_run_managed_target(white_space_words(line))) return interpreter(std::move(*target));
  return std::nullopt;
}

// NAME=value with NAME an identifier.
bool is_env_assignment(std::string_view word) {
  std::size_t eq = word.find('=');
  // Refusing "=" in first place guarantees a non-empty name, so word[0] below exists. `A1=x` and
  // `A=` pass; `1A=x` and `--a=b` do not.
  if (eq == word.npos || eq == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto alnum = [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); };
  if (!alpha(word[0])) return false;
  return std::all_of(word.begin() + 1, word.begin() + static_cast<std::ptrdiff_t>(eq), alnum);
}

// After the last "/" or backslash, ASCII lower-cased.
std::string lowered_base_name(std::string_view word) {
  // `C:\Py\Python.EXE` gives "python.exe". A word ending in a slash gives an empty name, which
  // matches none of the sets.
  std::size_t slash = word.find_last_of("/\\");
  return base::ascii_lower(slash == word.npos ? word : word.substr(slash + 1));
}

// Whether the words after `uv` make it run Python.
bool uv_runs_python(const std::vector<std::string>& words, std::size_t from) {
  std::optional<std::string_view> target;
  for (std::size_t i = from; i < words.size(); ++i) {
    std::string_view w = words[i];
    // The word after "--" is the target even if it begins with a dash. With nothing after it there
    // is no target, and the answer is false.
    if (w == "--") {
      if (i + 1 < words.size()) target = words[i + 1];
      break;
    }
    // These options take their value as the next word, which must not be mistaken for the target:
    // in `uv --project app run` the target is "run". The `--project=app` spelling is one word and
    // is skipped by the dash test below.
    if (w == "--python" || w == "--project" || w == "--directory" || w == "--config-file") {
      ++i;
      continue;
    }
    if (!w.empty() && w.front() == '-') continue;
    target = w;
    break;
  }
  if (!target) return false;
  std::string_view t = *target;
  return t == "-c" || t == "py" || t == "pip" || t == "run" || t == "python" || t == "python3" ||
         (t.size() >= 3 && t.ends_with(".py"));
}

// The error_code overload does not throw for a missing or unreadable path; such a path counts as
// no regular file.
bool is_regular_file_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::vector<std::string> white_space_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    std::size_t len = base::decode_utf8_at(text, pos, c);
    if (len == 0) {
      // A byte that is not UTF-8 belongs to the word.
      current.push_back(text[pos]);
      // Moving on by one byte is what lets the loop end on malformed text.
      pos += 1;
      continue;
    }
    if (base::is_white_space(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // built.
      current.clear();
    } else {
      current.append(text.substr(pos, len));
    }
    pos += len;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::optional<PythonCommandIntent> detect_python_command_intent(bool terminal, std::optional<std::string_view> program,
                                                                const std::vector<std::string>& args) {
  return terminal ? detect_terminal(args) : detect_direct(program, args);
}

bool terminal_simple_command_invokes_python(const std::vector<std::string>& words) {
  std::size_t i = 0;
  while (i < words.size()) {
    // Assignments and wrappers may alternate: `A=1 sudo -E env B=2 python x` is skipped word by
    // word until "python" is reached.
    if (is_env_assignment(words[i])) {
      ++i;
      continue;
    }
    if (one_of(lowered_base_name(words[i]), kWrappers)) {
      ++i;
      while (i < words.size() && (words[i].starts_with("-") || is_env_assignment(words[i]))) ++i;
      continue;
    }
    break;
  }
  // Covers an empty command, as left between two adjacent separators, and one made of assignments
  // or wrappers alone.
  if (i >= words.size()) return false;
  std::string name = lowered_base_name(words[i]);
  if (one_of(name, kInvocationNames)) return true;
  if (name == "uv") return uv_runs_python(words, i + 1);
  return false;
}

std::vector<TerminalCommandToken> tokenize_terminal_command(std::string_view line) {
  std::vector<TerminalCommandToken> tokens;
  std::string word;
  auto end_word = [&] {
    // An empty word would read as a separator, so none is stored; `""` standing alone therefore
    // yields no token.
    if (!word.empty()) tokens.push_back({std::move(word)});
    word.clear();
  };
  auto separator = [&] {
    end_word();
    tokens.push_back({});
  };
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '\'' || c == '"') {
      // A quoted stretch runs to the same quote (or the end) and continues
      // the current word.
      std::size_t close = line.find(c, i + 1);
      std::size_t stop = close == line.npos ? line.size() : close;
      // Quoted text joins its neighbours: `py"th"on` becomes the word "python". If the opening
      // quote is the last character, i + 1 equals the line's size, which substr accepts, giving an
      // empty piece.
      word.append(line.substr(i + 1, stop - i - 1));
      i = close == line.npos ? line.size() : close + 1;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      end_word();
    } else if (c == '\n' || c == '(' || c == ')' || c == ';') {
      separator();
    } else if (c == '&' || c == '|') {
      separator();
      // Takes the second character of "&&" or "||", so the pair makes one separator: `cd x&&python
      // a` gives cd, x, separator, python, a.
      if (i + 1 < line.size() && line[i + 1] == c) ++i;
    } else {
      word.push_back(c);
    }
    ++i;
  }
  end_word();
  return tokens;
}

bool terminal_command_invokes_python(std::string_view line) {
  std::vector<std::string> command;
  for (auto& token : tokenize_terminal_command(line)) {
    if (!token.is_separator()) {
      command.push_back(std::move(token.word));
      continue;
    }
    if (terminal_simple_command_invokes_python(command)) return true;
    command.clear();
  }
  // The last command has no separator after it, so the loop has not tested it yet.
  if (terminal_simple_command_invokes_python(command)) return true;
  // Catches what the name sets miss: `pytest` is not among the invocation names, but the terminal
  // detection reads it as "py" with a rest.
  return detect_python_command_intent(true, std::nullopt, {std::string(line)}).has_value();
}

std::optional<std::string> validate_python_process_target(std::string_view program, const std::filesystem::path& cwd,
                                                          base::FileSystem& fs) {
  std::filesystem::path path{std::string(base::trim(program))};
  // Counts path components: "python" has one and passes as a bare name, while "./python" and
  // "/python" have two and are checked further.
  if (std::distance(path.begin(), path.end()) < 2) return std::nullopt;
  if (!one_of(base::ascii_lower(path.filename().string()), kInterpreterFileNames)) return std::nullopt;
  if (python::is_venv_python_path(fs, program, cwd)) return std::nullopt;
  return std::string(kVenvInterpreterRequiredMessage);
}

// The callers in python_route.cc append the request's own variables after this call, so a
// PYTHONPATH given there is not joined in here.
void add_venv_site_packages_to_pythonpath(EnvList& env, const std::optional<std::filesystem::path>& venv,
                                          base::FileSystem& files, const base::Environment& own) {
  if (!venv) return;
  std::vector<std::string> parts;
  for (const auto& dir : site_packages_dirs(files, *venv / "lib")) parts.push_back(dir.string());
  if (parts.empty()) return;
  std::optional<std::string_view> existing;
  for (const auto& [name, value] : env) {
    if (name == "PYTHONPATH") {
      // This view points into `env`, so the join has to happen before upsert_env changes the list.
      existing = value;
      break;
    }
  }
  if (!existing) existing = own.get("PYTHONPATH");
  auto joined = base::join_search_path(parts, existing);
  python::log_left_out(joined, "PYTHONPATH");
  upsert_env(env, "PYTHONPATH", base::lossy_utf8(joined.text));
}

bool is_uv_run_with_skill_project(const std::filesystem::path& cwd, std::string_view program,
                                  const std::vector<std::string>& args) {
  if (normalize_program_name(program) != "uv" || args.size() < 2 || args[0] != "run") return false;
  std::optional<std::string> project;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "--" ends uv's own options; a later `--project` would belong to the program being run.
    if (arg == "--") return false;
    if (arg == "--project") {
      if (i + 1 >= args.size()) return false;
      project = args[i + 1];
      break;
    }
    if (arg.starts_with("--project=")) {
      // 10 is the length of "--project=". An empty value is a relative path and so resolves to
      // `cwd` itself.
      project = arg.substr(10);
      break;
    }
  }
  if (!project) return false;
  std::filesystem::path dir(*project);
  if (dir.is_relative()) dir = cwd / dir;
  return is_regular_file_quietly(dir / "SKILL.md") && is_regular_file_quietly(dir / "pyproject.toml");
}

}  // namespace vantorel::tools::run_process
