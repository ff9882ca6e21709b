#include "tools/builtin.h"

#include <utility>

#include "tools/file/edit.h"
#include "tools/file/ls.h"
#include "tools/file/overwrite.h"
#include "tools/file/read.h"
#include "tools/file/write.h"
#include "tools/glob/glob.h"
#include "base/executable_path.h"
#include "tools/grep/grep.h"
#include "tools/guard.h"
#include "tools/ocr/ocr_tool.h"
#include "tools/preview_file/preview_media.h"
#include "tools/python_execute/python_execute_tool.h"
#include "tools/render_ui/render_ui.h"
#include "tools/run_process/run_process_tool.h"
#include "tools/tool_search/tool_search.h"
#include "tools/web_fetch/web_fetch.h"
#include "tools/web_search/web_search.h"

namespace vantorel::tools {

namespace {

// The ten tools of a run, in their fixed order, unfiltered.
std::vector<ToolPtr> run_tools(const BuiltinToolsRequest& request, const ToolOptions& options) {
  using run_process::RunProcessTool;
  const std::filesystem::path& dir = request.cwd;
  const auto& backup = request.backup;

  auto process =
      RunProcessTool::with_workspace_and_runtime_cwd(
          dir, request.workspace ? request.workspace : request.python_workspace, request.runtime_cwd, options)
          .with_python_runtime(request.python_runtime);
  std::shared_ptr<const RunProcessTool> run_process =
      backup ? std::make_shared<RunProcessTool>(process.with_backup(backup))
             : std::make_shared<RunProcessTool>(process);
  std::shared_ptr<const python_execute::PythonExecuteTool> python_execute =
      backup ? std::make_shared<python_execute::PythonExecuteTool>(
                   python_execute::PythonExecuteTool::with_backup(process, backup))
             : std::make_shared<python_execute::PythonExecuteTool>(process);

  // The web tools share the environment's HTTP client (the services' one,
  // made at its first request, so listing the tools starts no HTTP).
  return {
      std::make_shared<file::ReadTool>(dir, options),
      std::make_shared<file::WriteTool>(dir, options),
      std::make_shared<file::EditTool>(dir, options),
      std::make_shared<glob::GlobTool>(dir, options),
      std::make_shared<grep::GrepTool>(dir, base::infer_bin_dir(), options),
      std::make_shared<file::LsTool>(dir, options),
      run_process,
      python_execute,
      std::make_shared<web_search::WebSearchTool>(options),
      std::make_shared<web_fetch::WebFetchTool>(options),
  };
}

// `tool` behind `check`, or as it is without one.
ToolPtr guarded(const ToolCallGuard& check, ToolPtr tool) {
  if (!check) return tool;
  return std::make_shared<ProfileGuardedTool>(check, std::move(tool));
}

}  // namespace

std::vector<ToolPtr> keep_allowed(std::vector<ToolPtr> tools, protocol::RuntimeProfile profile,
                                  const ToolCallGuard& check) {
  std::vector<ToolPtr> kept;
  for (auto& tool : tools) {
    if (protocol::allows_tool(profile, tool->name())) kept.push_back(guarded(check, std::move(tool)));
  }
  return kept;
}

std::vector<ToolPtr> build_builtin_tools(const BuiltinToolsRequest& request, const ToolOptions& options) {
  // The order is the listing's order of construction; "tool_search" comes last.
  std::vector<ToolPtr> built = run_tools(request, options);
  if (request.host_set) {
    built.push_back(std::make_shared<render_ui::RenderUiTool>());
    built.push_back(std::make_shared<preview_file::PreviewMediaTool>(request.cwd, options));
    built.push_back(std::make_shared<ocr::OcrTool>(request.cwd, options));
  }
  std::vector<ToolPtr> kept = keep_allowed(std::move(built), request.profile, request.check);
  if (request.host_set && request.profile == protocol::RuntimeProfile::Local) {
    kept.push_back(
        guarded(request.check, std::make_shared<tool_search::ToolSearchTool>(tool_search::deferred_entries(kept))));
  }
  return kept;
}

registry::ToolRegistry build_builtin_registry(const BuiltinToolsRequest& request, const ToolOptions& options) {
  registry::ToolRegistry registry;
  registry.register_all(build_builtin_tools(request, options));
  return registry;
}

base::Json prepare_builtin_arguments(std::string_view name, base::Json arguments, const std::filesystem::path& cwd) {
  if (name == "write" || name == "edit") return file::resolve_file_path_argument(std::move(arguments), cwd);
  return arguments;
}

ToolCallGuard profile_check(const std::filesystem::path& cwd, const std::filesystem::path& workspace,
                            protocol::RuntimeProfile profile) {
  auto guard = std::make_shared<const guard::ToolExecutionGuard>(cwd, workspace, profile);
  return [guard](std::string_view name, const base::Json& params) { return guard->validate(name, params); };
}

}  // namespace vantorel::tools
