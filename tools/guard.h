#pragma once
// The check of one tool call against the runtime profile. Under `Cloud` only
// the allowed tools run, every path, working directory and glob pattern of
// the call must stay inside one workspace directory, process time-outs are
// capped and shells may not be run directly. Under `Local` every call passes.
//
// Pure apart from the file-system lookups of the path normalisation; no
// lock, usable from any number of threads.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "protocol/profile.h"

namespace vantorel::tools::guard {

using protocol::RuntimeProfile;

// Longest process time-out allowed under `Cloud`, in seconds.
inline constexpr double kCloudTimeoutLimitSeconds = 120.0;

// Nothing when the call may go on, else the refusal text.
using GuardResult = std::expected<void, std::string>;

class ToolExecutionGuard {
 public:
  // `cwd`: what relative paths of the call are resolved against;
  // `workspace_root`: what every path must stay inside (callers pass the
  // request's workspace, else its working directory).
  ToolExecutionGuard(std::filesystem::path cwd, std::optional<std::filesystem::path> workspace_root,
                     RuntimeProfile profile);

  GuardResult validate(std::string_view tool_name, const base::Json& params) const;
  GuardResult validate_path(const std::filesystem::path& path) const;
  // validate_path on params[key] when it is a string, else on ".".
  GuardResult validate_param_path(const base::Json& params, std::string_view key) const;
  GuardResult validate_timeout(const base::Json& params) const;
  GuardResult validate_process_params(const base::Json& params) const;

  const std::filesystem::path& cwd() const { return cwd_; }
  const std::optional<std::filesystem::path>& workspace_root() const { return workspace_root_; }
  RuntimeProfile profile() const { return profile_; }

 private:
  std::filesystem::path cwd_;
  std::optional<std::filesystem::path> workspace_root_;
  RuntimeProfile profile_;
};

// The text form every comparison uses: joined to `base` when relative, links
// resolved (for a path that does not exist yet: those of its longest
// existing part, the rest appended lexically), lower-cased.
std::string normalize_for_matching(const std::filesystem::path& path, const std::filesystem::path& base);

// A glob pattern must be relative and must not climb out: no "..", root or
// drive prefix in any component.
GuardResult validate_relative_pattern(std::string_view pattern);

}  // namespace vantorel::tools::guard
