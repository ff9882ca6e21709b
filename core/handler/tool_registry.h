#pragma once
// The registry of built-in tools that "tool.list" and "tool.execute" build
// for each request, bound to the request's directories and filtered by the
// runtime profile.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/task_set.h"
#include "net/http_client.h"
#include "protocol/profile.h"
#include "tools/python_runtime/runtime.h"
#include "tools/registry.h"

namespace vantorel::tools::backup {
class BackupManager;
}

namespace vantorel::core::handler::tool {

// The ten tools every tool set starts with, in their fixed order: read,
// write, edit, glob, grep, ls, run_process, python_execute, web_search,
// web_fetch, working in `cwd`. `backup` (may be null) goes to the process
// tools only. Not filtered by any profile. The process and search tools
// start their programs through `runner` and time them on `clock` (both must
// outlive the tools); the process tools take their environment from
// `python_runtime` (the services' managed Python runtime; may be null) and
// choose package indexes with `fs` and `http` (may be null: no index of
// ours). The listings of ls and the name lookups of web_fetch that outlive
// their call run on `background` (the services' set; null: detached).
std::vector<tools::registry::ToolRegistry::ToolPtr> build_core_tools(
    const std::string& cwd, const std::optional<std::string>& workspace,
    const std::optional<std::string>& runtime_cwd, std::shared_ptr<tools::backup::BackupManager> backup,
    base::ProcessRunner& runner = base::system_process_runner(), const base::Clock& clock = base::system_clock(),
    std::shared_ptr<tools::python_runtime::PythonRuntimeState> python_runtime = nullptr,
    base::FileSystem* fs = nullptr, net::HttpClient* http = nullptr, base::TaskSet* background = nullptr);

// The built-in tools in their fixed order, those the profile allows, and in
// the unrestricted profile a "tool_search" whose catalogue is the deferred
// tools kept. `backup` (may be null) goes to the process tools only; the
// file tools write without one. The process and search tools start their
// programs through `runner` and time them on `clock` (the services' seams;
// both must outlive the registry's tools), with the environment of
// `python_runtime`.
tools::registry::ToolRegistry build_registry(const std::string& cwd, const std::optional<std::string>& workspace,
                                             const std::optional<std::string>& runtime_cwd,
                                             std::shared_ptr<tools::backup::BackupManager> backup,
                                             protocol::RuntimeProfile profile,
                                             base::ProcessRunner& runner = base::system_process_runner(),
                                             const base::Clock& clock = base::system_clock(),
                                             std::shared_ptr<tools::python_runtime::PythonRuntimeState>
                                                 python_runtime = nullptr,
                                             base::FileSystem* fs = nullptr, net::HttpClient* http = nullptr,
                                             base::TaskSet* background = nullptr);

}  // namespace vantorel::core::handler::tool
