#pragma once
// The built-in tool set, in one place for every caller: "tool.list" and
// "tool.execute" build it for each request, and a chat's run builds it when
// the host declares no tools of its own. The set is bound to the request's
// directories, filtered by the runtime profile and, where the caller gives a
// check, each tool is put behind it (ProfileGuardedTool). Every tool reaches
// the machine through the caller's ToolOptions.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "protocol/profile.h"
#include "tools/options.h"
#include "tools/profile_guarded_tool.h"
#include "python/runtime.h"
#include "tools/registry.h"
#include "tools/types.h"

namespace vantorel::tools::backup {
class BackupManager;
}

namespace vantorel::tools {

using ToolPtr = std::shared_ptr<const types::Tool>;

// Which tools a request gets and what they work on.
struct BuiltinToolsRequest {
  std::filesystem::path cwd;
  std::optional<std::filesystem::path> workspace;
  std::optional<std::filesystem::path> runtime_cwd;
  // Without `workspace`: the workspace the process tools' Python work
  // resolves its environment with (a chat's run in a prepared workspace);
  // no other tool sees it.
  std::optional<std::filesystem::path> python_workspace;
  protocol::RuntimeProfile profile = protocol::RuntimeProfile::Local;
  // Goes to the process tools only (may be null); the file tools write
  // without one.
  std::shared_ptr<backup::BackupManager> backup;
  // The services' managed Python runtime, giving every process its
  // environment (may be null: no managed environment).
  std::shared_ptr<python::PythonRuntimeState> python_runtime;
  // The host's whole set: after the ten tools of a run ("read", "write",
  // "edit", "glob", "grep", "ls", "run_process", "python_execute",
  // "web_search", "web_fetch") also "render_ui", "preview_media", "ocr" and,
  // in the unrestricted profile, a "tool_search" over the deferred tools
  // kept. Unset: the ten tools a chat's run is given.
  bool host_set = true;
  // Set: every tool kept is put behind it.
  ToolCallGuard check;
};

// The built-in tools in their fixed order, those the profile allows.
std::vector<ToolPtr> build_builtin_tools(const BuiltinToolsRequest& request, const ToolOptions& options);

// The same tools, registered by name.
registry::ToolRegistry build_builtin_registry(const BuiltinToolsRequest& request, const ToolOptions& options);

// The tools of `tools` the profile allows, each behind `check` when one is
// given (a chat puts the host's declared tools behind the same check).
std::vector<ToolPtr> keep_allowed(std::vector<ToolPtr> tools, protocol::RuntimeProfile profile,
                                  const ToolCallGuard& check);

// The arguments of a call of the built-in tool `name` as that tool prepares
// them (Tool::prepare_arguments) with `cwd` as its working directory: for
// "write" and "edit" the "file_path" with every link resolved. A caller that
// judges a call before it builds the tool judges these.
base::Json prepare_builtin_arguments(std::string_view name, base::Json arguments, const std::filesystem::path& cwd);

// The profile's check of a call's paths and command (ToolExecutionGuard):
// relative paths against `cwd`, every path inside `workspace`.
ToolCallGuard profile_check(const std::filesystem::path& cwd, const std::filesystem::path& workspace,
                            protocol::RuntimeProfile profile);

}  // namespace vantorel::tools
