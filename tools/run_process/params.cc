#include "tools/run_process/params.h"

#include <system_error>

namespace vantorel::tools::run_process {

std::expected<EnvList, std::string> read_env_param(const base::Json& env) {
  if (!env.is_object()) return std::unexpected(std::string(kEnvParamMessage));
  EnvList out;
  for (const auto& [name, value] : env.items()) {
    if (!value.is_string()) return std::unexpected(std::string(kEnvParamMessage));
    out.emplace_back(name, value.get<std::string>());
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> read_args_param(const base::Json& args) {
  if (!args.is_array()) return std::unexpected(std::string(kArgsParamMessage));
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& item : args) {
    if (!item.is_string()) return std::unexpected(std::string(kArgsParamMessage));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::string> nul_byte_error(const base::Json& params, std::initializer_list<std::string_view> fields) {
  if (!params.is_object()) return std::nullopt;
  auto has_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  auto holds_nul = [&](const base::Json& value) {
    if (value.is_string()) return has_nul(value.get_ref<const std::string&>());
    if (value.is_array()) {
      for (const auto& item : value) {
        if (item.is_string() && has_nul(item.get_ref<const std::string&>())) return true;
      }
    }
    if (value.is_object()) {
      for (const auto& [key, item] : value.items()) {
        if (has_nul(key) || (item.is_string() && has_nul(item.get_ref<const std::string&>()))) return true;
      }
    }
    return false;
  };
  for (std::string_view field : fields) {
    auto it = params.find(field);
    if (it != params.end() && holds_nul(*it)) return "Error: " + std::string(field) + " contains a NUL byte";
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> site_packages_dirs(base::FileSystem& files, const std::filesystem::path& lib) {
  std::vector<std::filesystem::path> out;
  auto entries = files.list(lib);
  if (!entries) return out;
  for (const auto& entry : *entries) {
    auto candidate = lib / entry.name / "site-packages";
    if (files.stat(candidate)) out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace vantorel::tools::run_process
