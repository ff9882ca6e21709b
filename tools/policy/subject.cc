#include "tools/policy/subject.h"

#include "base/text.h"
#include "tools/policy/path.h"
#include "tools/run_process/infer.h"

namespace vantorel::tools::policy {

namespace {

using Json = nlohmann::json;

std::optional<std::string_view> string_member(const Json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

bool is_shell_name(std::string_view name) {
  return name == "sh" || name == "zsh" || name == "cmd" || name == "bash" || name == "dash" || name == "fish" ||
         name == "pwsh" || name == "powershell";
}

bool is_python_name(std::string_view name) { return name == "py" || name == "python" || name == "python3"; }

std::string join(std::vector<std::string>::const_iterator first, std::vector<std::string>::const_iterator last) {
  std::string out;
  for (auto it = first; it != last; ++it) {
    if (it != first) out.push_back(' ');
    out += *it;
  }
  return out;
}

std::optional<std::string> trimmed_nonempty(const std::string& text) {
  std::string_view t = base::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A Python launch through uv: "uv -c ..." or "uv run [options] <python|script.py> ...".
std::optional<run_process::ProgramAndArgs> python_inside_uv(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  if (args[0] == "-c") return run_process::ProgramAndArgs{"python", args};
  if (args[0] != "run") return std::nullopt;

  std::size_t i = 1;
  std::optional<std::size_t> candidate;
  while (i < args.size()) {
    const std::string& a = args[i];
    if (a == "--script" || a == "-s") {
      i += 1;
    } else if (a == "--python" || a == "--with" || a == "--from") {
      i += 2;
    } else if (a.starts_with("--with=") || a.starts_with("--from=") || a.starts_with("--python=")) {
      i += 1;
    } else if (a == "--") {
      if (i + 1 < args.size()) candidate = i + 1;
      break;
    } else if (a.empty() || !a.starts_with('-')) {
      candidate = i;
      break;
    } else {
      i += 1;
    }
  }
  if (!candidate) return std::nullopt;

  const std::string& target = args[*candidate];
  if (is_python_name(target)) {
    return run_process::ProgramAndArgs{"python", std::vector<std::string>(args.begin() + *candidate + 1, args.end())};
  }
  if (target.size() >= 3 && target.ends_with(".py")) {
    return run_process::ProgramAndArgs{"python", std::vector<std::string>(args.begin() + *candidate, args.end())};
  }
  return std::nullopt;
}

std::optional<std::string> shell_command_after_flag(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-c" || args[i] == "-lc" || args[i] == "--command") {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> direct_command(const Json& params) {
  auto inferred = infer_run_process_direct_program_and_args(params);
  if (!inferred) return std::nullopt;
  const auto& [program, args] = *inferred;
  std::optional<std::string> command;
  if (auto name = program_name_without_exe(program)) {
    if (*name == "sh" || *name == "zsh" || *name == "bash" || *name == "dash" || *name == "fish") {
      command = shell_command_after_flag(args);
    } else if (*name == "cmd") {
      command = unwrap_cmd_shell_command(args);
    } else if (*name == "pwsh" || *name == "powershell") {
      command = unwrap_powershell_command(args);
    }
  }
  if (command) return command;
  if (args.empty()) return program;
  return program + ' ' + join(args.begin(), args.end());
}

}  // namespace

std::optional<std::string> program_name_without_exe(std::string_view program) {
  auto lowered = run_process::lowered_program_tail(program);
  if (lowered && lowered->ends_with(".exe")) lowered->resize(lowered->size() - 4);
  return lowered;
}

std::optional<std::string> unwrap_cmd_shell_command(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  std::string flag = base::ascii_lower(args[0]);
  if (flag != "/c" && flag != "/k") return std::nullopt;
  return trimmed_nonempty(join(args.begin() + 1, args.end()));
}

std::optional<std::string> unwrap_powershell_command(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string flag = base::ascii_lower(args[i]);
    if (flag == "-c" || flag == "-command") return trimmed_nonempty(join(args.begin() + i + 1, args.end()));
    if (flag == "-f" || flag == "-file") return std::nullopt;
  }
  return std::nullopt;
}

std::optional<run_process::ProgramAndArgs> infer_run_process_direct_program_and_args(const Json& params) {
  if (!params.is_object()) return std::nullopt;
  auto args_it = params.find("args");
  if (args_it == params.end() || !args_it->is_array()) return std::nullopt;
  std::vector<std::string> args;
  for (const auto& item : *args_it) {
    if (item.is_string()) args.push_back(item.get<std::string>());
  }
  auto inferred = run_process::infer_direct_program_and_args(string_member(params, "program"), args);
  if (!inferred) return std::nullopt;
  if (program_name_without_exe(inferred->program) == "uv") {
    if (auto python = python_inside_uv(inferred->args)) return python;
  }
  return std::move(*inferred);
}

std::string derive_policy_subject(std::string_view tool, const Json& params) {
  if (tool == "python_execute") return "run_process_python";
  if (tool != "run_process") return std::string(tool);
  if (string_member(params, "mode") == "terminal") return "run_process_terminal";
  if (auto inferred = infer_run_process_direct_program_and_args(params)) {
    if (auto name = program_name_without_exe(inferred->program)) {
      if (is_shell_name(*name)) return "run_process_terminal";
      if (is_python_name(*name)) return "run_process_python";
    }
  }
  return "run_process_direct";
}

std::string permission_prompt_subject(std::string_view tool, const Json& params) {
  return derive_policy_subject(tool, params);
}

std::optional<std::string> extract_file_path(std::string_view tool, const Json& params,
                                             const std::filesystem::path& cwd) {
  if (tool != "read" && tool != "write" && tool != "edit") return std::nullopt;
  auto file_path = string_member(params, "file_path");
  if (!file_path) return std::nullopt;
  return path::normalize_for_matching(std::filesystem::path(*file_path), cwd);
}

std::optional<std::string> extract_command(std::string_view tool, const Json& params) {
  if (tool == "python_execute") {
    auto code = string_member(params, "code");
    if (!code) return std::nullopt;
    return std::string(*code);
  }
  if (tool != "run_process") return std::nullopt;
  if (auto mode = string_member(params, "mode")) {
    if (*mode == "terminal") {
      auto command = string_member(params, "command");
      if (!command) return std::nullopt;
      return std::string(*command);
    }
    if (*mode != "direct") return std::nullopt;
  }
  return direct_command(params);
}

}  // namespace vantorel::tools::policy
