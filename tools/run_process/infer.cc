#include "tools/run_process/infer.h"

#include <array>

#include "base/text.h"

namespace vantorel::tools::run_process {

namespace {

bool is_python_like(const std::optional<std::string>& name) {
  return name && (*name == "uv" || *name == "pip" || *name == "python" || *name == "python3");
}

// Length of the UTF-8 sequence introduced by `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// The first white-space-separated token of `text` (Unicode white space).
std::string_view first_token(std::string_view text) {
  text = base::trim_start(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = std::min(sequence_length(static_cast<unsigned char>(text[pos])), text.size() - pos);
    // A single code point is white space exactly when trimming removes it.
    if (base::trim(text.substr(pos, len)).empty()) break;
    pos += len;
  }
  return text.substr(0, pos);
}

}  // namespace

std::optional<std::string> lowered_program_tail(std::string_view program) {
  std::string_view trimmed = base::trim(program);
  if (trimmed.empty()) return std::nullopt;
  std::string_view name = trimmed;
  if (auto slash = trimmed.find_last_of("/\\"); slash != std::string_view::npos) {
    std::string_view tail = trimmed.substr(slash + 1);
    if (!tail.empty()) name = tail;
  }
  return base::ascii_lower(name);
}

std::optional<std::string> program_name_without_launcher_suffix(std::string_view program) {
  auto tail = lowered_program_tail(program);
  if (!tail) return std::nullopt;
  std::string lowered = std::move(*tail);
  // A path whose last part is empty ("dir/") names its last directory.
  std::string_view dir = lowered;
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.remove_suffix(1);
  if (!dir.empty()) {
    if (auto slash = dir.find_last_of("/\\"); slash != std::string_view::npos) dir.remove_prefix(slash + 1);
    lowered = std::string(dir);
  }
  static constexpr std::array<std::string_view, 4> kSuffixes = {".exe", ".cmd", ".bat", ".ps1"};
  for (std::string_view suffix : kSuffixes) {
    if (lowered.size() >= 4 && lowered.ends_with(suffix)) {
      lowered.resize(lowered.size() - 4);
      break;
    }
  }
  return lowered;
}

std::expected<std::vector<std::string>, std::string> parse_python_compat_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  bool in_single = false;
  bool in_double = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '\\' && !in_single) {
      if (pos + 1 >= text.size()) {
        // A trailing backslash is kept; inside open double quotes the
        // unmatched-quote error below reports it.
        current.push_back('\\');
        pos += 1;
        continue;
      }
      std::size_t len =
          std::min(sequence_length(static_cast<unsigned char>(text[pos + 1])), text.size() - pos - 1);
      current.append(text.substr(pos + 1, len));
      pos += 1 + len;
      continue;
    }
    if (c == '\'' && !in_double) {
      in_single = !in_single;
      pos += 1;
      continue;
    }
    if (c == '"' && !in_single) {
      in_double = !in_double;
      pos += 1;
      continue;
    }
    std::size_t len = std::min(sequence_length(static_cast<unsigned char>(c)), text.size() - pos);
    std::string_view unit = text.substr(pos, len);
    if (!in_single && !in_double && base::trim(unit).empty()) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(unit);
    }
    pos += len;
  }
  if (in_single || in_double) return std::unexpected(std::string(kUnmatchedQuotesMessage));
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::expected<ProgramAndArgs, std::string> infer_direct_program_and_args(std::optional<std::string_view> program,
                                                                         const std::vector<std::string>& args) {
  if (program) {
    ProgramAndArgs out{std::string(*program), {}};
    if (args.size() == 1 && is_python_like(program_name_without_launcher_suffix(*program))) {
      std::string_view trimmed = base::trim(args[0]);
      if (!trimmed.empty() && trimmed.find(' ') != std::string_view::npos) {
        auto words = parse_python_compat_words(trimmed);
        if (!words) return std::unexpected(words.error());
        out.args = std::move(*words);
        return out;
      }
    }
    out.args = args;
    return out;
  }
  if (args.empty()) return std::unexpected(std::string(kMissingProgramMessage));

  const std::string& first = args[0];
  if (first.find(' ') != std::string::npos && is_python_like(program_name_without_launcher_suffix(first_token(first)))) {
    auto words = parse_python_compat_words(first);
    if (!words) return std::unexpected(words.error());
    if (words->empty()) return std::unexpected(std::string(kMissingProgramMessage));
    ProgramAndArgs out{std::move(words->front()), {}};
    out.args.assign(std::make_move_iterator(words->begin() + 1), std::make_move_iterator(words->end()));
    out.args.insert(out.args.end(), args.begin() + 1, args.end());
    return out;
  }
  return ProgramAndArgs{first, std::vector<std::string>(args.begin() + 1, args.end())};
}

}  // namespace vantorel::tools::run_process
