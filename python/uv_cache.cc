/*
 * Settles cache directories by precedence: each lookup tries its sources in order and returns at
 * the first that gives a value. Variables are read through one helper that treats empty as unset,
 * so an empty one falls through to the next source. Nothing here checks that a directory exists.
 */
#include "python/uv_cache.h"

#include <string_view>

#include "base/paths.h"

namespace vantorel::python {

namespace stdfs = std::filesystem;

namespace {

std::optional<std::string_view> non_empty(const base::Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The value of "--NAME VALUE" or "--NAME=VALUE" in `args` (the last given).
std::optional<std::string> long_option(const std::vector<std::string>& args, std::string_view name) {
  // The search goes on after a match, so "--cache-dir /a --cache-dir=/b" gives /b.
  std::optional<std::string> found;
  const std::string prefix = std::string(name) + "=";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i] == name && i + 1 < args.size()) {
      // The value is stepped over, so it is not itself read as an option; a name that ends the
      // list has no value and changes nothing.
      found = args[++i];
    } else if (args[i].starts_with(prefix)) {
      found = args[i].substr(prefix.size());
    }
  }
  return found;
}

bool truthy(std::string_view value) { return !value.empty() && value != "0" && value != "false"; }

}  // namespace

std::optional<stdfs::path> runtime_uv_cache_dir(const base::Environment& env) {
  if (auto value = non_empty(env, "UV_CACHE_DIR")) return stdfs::path(std::string(*value));
  return base::vantorel_user_dir(env, "uv-cache");
}

stdfs::path managed_uv_cache_dir(const stdfs::path& dir, const base::Environment& env) {
  if (auto shared = runtime_uv_cache_dir(env)) return *shared;
  return dir / ".vantorel" / "uv-cache";
}

std::optional<stdfs::path> uv_cache_in_use(const std::vector<std::string>& args, const base::Environment& env) {
  for (const auto& arg : args) {
    if (arg == "--") break;
    if (arg == "--no-cache" || arg == "-n") return std::nullopt;
  }
  // Tested before any named directory: UV_CACHE_DIR=/c with UV_NO_CACHE=1 gives nothing, while
  // UV_NO_CACHE=0 gives /c.
  if (auto value = non_empty(env, "UV_NO_CACHE"); value && truthy(*value)) return std::nullopt;
  // An empty value, as in "--cache-dir=", falls through to the variables.
  if (auto given = long_option(args, "--cache-dir"); given && !given->empty()) return stdfs::path(*given);
  if (auto value = non_empty(env, "UV_CACHE_DIR")) return stdfs::path(std::string(*value));
  if (auto value = non_empty(env, "XDG_CACHE_HOME")) return stdfs::path(std::string(*value)) / "uv";
  if (auto home = non_empty(env, "HOME")) return stdfs::path(std::string(*home)) / ".cache" / "uv";
  return std::nullopt;
}

base::Environment overlaid(const base::Environment& base, const EnvList& env) {
  base::Environment out = base;
  for (const auto& [name, value] : env) out = out.with(name, value);
  return out;
}

EnvList repair_uv_environment() { return {{"UV_NO_CACHE", "1"}, {"UV_LINK_MODE", "copy"}}; }

}  // namespace vantorel::python
