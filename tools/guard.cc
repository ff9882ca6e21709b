#include "tools/guard.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "tools/policy/path.h"

namespace vantorel::tools::guard {

namespace {

constexpr std::array<std::string_view, 8> kShellNames = {"sh",   "zsh",  "cmd",  "bash",
                                                          "dash", "fish", "pwsh", "powershell"};

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    if (end == text.size()) break;
    pos = end + 1;
  }
  return out;
}

// Whether `path` is `root` or lies below it, component by component (a root
// ".../ws" does not contain ".../ws-other").
bool is_within(std::string_view path, std::string_view root) {
  if (path == root) return true;
  bool path_abs = path.starts_with('/');
  bool root_abs = root.starts_with('/');
  if (path_abs != root_abs) return false;
  auto p = components(path);
  auto r = components(root);
  if (r.size() > p.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (p[i] != r[i]) return false;
  }
  return true;
}

// The last path component without its extension; the whole text when there
// is no such stem.
std::string file_stem(std::string_view program) {
  std::string_view name = program;
  while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "..") return std::string(program);
  if (name == ".") return std::string(program);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  if (!base::is_valid_utf8(name)) return std::string(program);
  return std::string(name);
}

// Shortest decimal form, whole numbers without a point.
std::string seconds_text(double value) { return fmt::format("{}", value); }

}  // namespace

std::string normalize_for_matching(const std::filesystem::path& path, const std::filesystem::path& base) {
  return tools::policy::path::normalize_for_matching(path, base);
}

GuardResult validate_relative_pattern(std::string_view pattern) {
  if (pattern.starts_with('/')) return refuse("glob pattern must be relative in cloud profile");
  for (std::string_view part : components(pattern)) {
    if (part == "..") return refuse("glob pattern must not escape the cloud workspace");
  }
  return {};
}

ToolExecutionGuard::ToolExecutionGuard(std::filesystem::path cwd, std::optional<std::filesystem::path> workspace_root,
                                       RuntimeProfile profile)
    : cwd_(std::move(cwd)), workspace_root_(std::move(workspace_root)), profile_(profile) {}

GuardResult ToolExecutionGuard::validate_path(const std::filesystem::path& path) const {
  if (!workspace_root_) return refuse("cloud profile requires params.workspace or params.cwd");
  std::string p = normalize_for_matching(path, cwd_);
  std::string root = normalize_for_matching(*workspace_root_, *workspace_root_);
  if (is_within(p, root)) return {};
  return refuse("path is outside cloud workspace: " + p);
}

GuardResult ToolExecutionGuard::validate_param_path(const base::Json& params, std::string_view key) const {
  std::string path = ".";
  if (params.is_object()) {
    auto it = params.find(key);
    if (it != params.end() && it->is_string()) path = it->get<std::string>();
  }
  return validate_path(path);
}

GuardResult ToolExecutionGuard::validate_timeout(const base::Json& params) const {
  if (!params.is_object()) return {};
  auto it = params.find("timeout");
  if (it == params.end() || !it->is_number()) return {};
  double value = it->get<double>();
  if (value > kCloudTimeoutLimitSeconds) {
    return refuse(fmt::format("timeout exceeds cloud profile limit: {}s > {}s", seconds_text(value),
                              seconds_text(kCloudTimeoutLimitSeconds)));
  }
  return {};
}

GuardResult ToolExecutionGuard::validate_process_params(const base::Json& params) const {
  if (auto cwd = validate_param_path(params, "cwd"); !cwd) return cwd;
  if (profile_ != RuntimeProfile::Cloud) return {};
  if (auto timeout = validate_timeout(params); !timeout) return timeout;

  std::string mode = "direct";
  if (params.is_object()) {
    if (auto it = params.find("mode"); it != params.end() && it->is_string()) mode = it->get<std::string>();
  }
  if (mode == "terminal") return refuse("run_process terminal mode is not allowed in cloud profile");
  if (mode != "direct") return {};

  std::optional<std::string> program;
  if (params.is_object()) {
    if (auto it = params.find("program"); it != params.end() && it->is_string()) {
      program = it->get<std::string>();
    } else if (auto args = params.find("args");
               args != params.end() && args->is_array() && !args->empty() && args->front().is_string()) {
      program = args->front().get<std::string>();
    }
  }
  if (!program) return {};
  std::string name = base::ascii_lower(file_stem(*program));
  for (std::string_view shell : kShellNames) {
    if (name == shell) return refuse("run_process direct shell wrappers are not allowed in cloud profile");
  }
  return {};
}

GuardResult ToolExecutionGuard::validate(std::string_view tool_name, const base::Json& params) const {
  if (!protocol::allows_tool(profile_, tool_name)) {
    return refuse("tool is not allowed in cloud profile: " + std::string(tool_name));
  }
  if (profile_ == RuntimeProfile::Local) return {};

  if (tool_name == "ls" || tool_name == "grep") return validate_param_path(params, "path");
  if (tool_name == "read" || tool_name == "edit" || tool_name == "write") {
    const base::Json* file_path = nullptr;
    if (params.is_object()) {
      if (auto it = params.find("file_path"); it != params.end() && it->is_string()) file_path = &*it;
    }
    if (!file_path) return refuse("missing params.file_path");
    return validate_path(file_path->get<std::string>());
  }
  if (tool_name == "glob") {
    if (auto path = validate_param_path(params, "path"); !path) return path;
    if (params.is_object()) {
      if (auto it = params.find("pattern"); it != params.end() && it->is_string()) {
        return validate_relative_pattern(it->get<std::string>());
      }
    }
    return {};
  }
  if (tool_name == "run_process") return validate_process_params(params);
  return {};  // web_fetch, web_search
}

}  // namespace vantorel::tools::guard
