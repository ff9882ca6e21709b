/*
 * Assembles the built-in tools for one set of directories and puts those a profile allows into a
 * registry. build_core_tools makes the base list without looking at the profile; build_registry
 * appends three more tools, filters the whole list, and adds the search tool last because its
 * catalogue is drawn from what survived. Ownership is shared through the tool pointers, while the
 * runner, clock, file system, HTTP client and task set are borrowed from the caller.
 */
#include "core/handler/tool_registry.h"

#include <vector>

#include "net/http_client.h"
#include "tools/file/edit.h"
#include "tools/file/ls.h"
#include "tools/file/read.h"
#include "tools/file/write.h"
#include "tools/glob/glob.h"
#include "tools/grep/bin_dir.h"
#include "tools/grep/grep.h"
#include "tools/ocr/ocr_tool.h"
#include "tools/preview_file/preview_media.h"
#include "tools/python_execute/python_execute_tool.h"
#include "tools/render_ui/render_ui.h"
#include "tools/run_process/run_process_tool.h"
#include "tools/tool_search/tool_search.h"
#include "tools/web_fetch/web_fetch.h"
#include "tools/web_search/web_search.h"

namespace vantorel::core::handler::tool {

namespace {

using ToolPtr = tools::registry::ToolRegistry::ToolPtr;

// Keeps "no directory given" distinct from an empty path: nullopt stays nullopt, while an empty
// string becomes an empty path.
std::optional<std::filesystem::path> as_path(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::filesystem::path(*text);
}

}  // namespace

// `http` reaches the process tools only; the web tools below use a client of their own. `fs`,
// `http` and `background` are handed on as bare pointers, so the caller keeps ownership of them.
std::vector<ToolPtr> build_core_tools(const std::string& cwd, const std::optional<std::string>& workspace,
                                      const std::optional<std::string>& runtime_cwd,
                                      std::shared_ptr<tools::backup::BackupManager> backup, base::ProcessRunner& runner,
                                      const base::Clock& clock,
                                      std::shared_ptr<tools::python_runtime::PythonRuntimeState> python_runtime,
                                      base::FileSystem* fs, net::HttpClient* http,
                                      base::TaskSet* background) {
  using tools::run_process::RunProcessTool;
  const std::filesystem::path dir(cwd);

  // The same configuration is built twice, here and for `python_settings`, because each copy ends
  // up inside a different tool. Both receive the same `python_runtime` pointer, which is therefore
  // not moved into the first.
  auto process = RunProcessTool::with_workspace_and_runtime_cwd(dir, as_path(workspace), as_path(runtime_cwd))
                     .with_process_seams(runner, clock, python_runtime, fs, http);
  auto python_settings = RunProcessTool::with_workspace_and_runtime_cwd(dir, as_path(workspace), as_path(runtime_cwd))
                             .with_process_seams(runner, clock, python_runtime, fs, http);
  // with_backup is called only when there is a manager. `backup` is passed without a move because
  // the Python tool below tests and uses it again; moving it here would leave that tool without
  // one.
  std::shared_ptr<const RunProcessTool> run_process =
      backup ? std::make_shared<RunProcessTool>(process.with_backup(backup))
             : std::make_shared<RunProcessTool>(std::move(process));
  // Takes over the second configuration, so `python_settings` must not be used after this
  // statement.
  std::shared_ptr<const tools::python_execute::PythonExecuteTool> python_execute =
      backup ? std::make_shared<tools::python_execute::PythonExecuteTool>(
                   tools::python_execute::PythonExecuteTool::with_backup(std::move(python_settings), backup))
             : std::make_shared<tools::python_execute::PythonExecuteTool>(std::move(python_settings));

  // The position in this list is the position in the listing, so a new tool changes the order
  // wherever it is inserted. Of the file tools, only write and edit are given the workspace; the
  // others know just the working directory.
  std::vector<ToolPtr> built = {
      std::make_shared<tools::file::ReadTool>(dir),
      std::make_shared<tools::file::WriteTool>(dir, as_path(workspace)),
      std::make_shared<tools::file::EditTool>(dir, as_path(workspace)),
      std::make_shared<tools::glob::GlobTool>(dir),
      std::make_shared<tools::grep::GrepTool>(dir, tools::grep::infer_bin_dir(), runner),
      std::make_shared<tools::file::LsTool>(dir, background),
      run_process,
      python_execute,
  };
  // The web tools share one HTTP client, made at their first request so that
  // listing the tools never starts the HTTP machinery.
  auto web_client = net::make_http_client_on_first_use();
  // Both option sets hold the same client. Only the fetch tool also gets the task set.
  tools::web_search::WebSearchOptions search;
  search.client = web_client;
  tools::web_fetch::WebFetchOptions fetch;
  fetch.client = web_client;
  fetch.background = background;
  built.push_back(std::make_shared<tools::web_search::WebSearchTool>(std::move(search)));
  built.push_back(std::make_shared<tools::web_fetch::WebFetchTool>(std::move(fetch)));
  return built;
}

// `backup` and `python_runtime` are moved into the core tools, since none of the tools added
// afterwards takes them.
tools::registry::ToolRegistry build_registry(const std::string& cwd, const std::optional<std::string>& workspace,
                                             const std::optional<std::string>& runtime_cwd,
                                             std::shared_ptr<tools::backup::BackupManager> backup,
                                             protocol::RuntimeProfile profile, base::ProcessRunner& runner,
                                             const base::Clock& clock,
                                             std::shared_ptr<tools::python_runtime::PythonRuntimeState> python_runtime,
                                             base::FileSystem* fs, net::HttpClient* http,
                                             base::TaskSet* background) {
  const std::filesystem::path dir(cwd);
  // The order is the listing's order of construction; "tool_search" comes last.
  std::vector<ToolPtr> built = build_core_tools(cwd, workspace, runtime_cwd, std::move(backup), runner, clock,
                                              std::move(python_runtime), fs, http, background);
  // These three join before the filter, so the profile decides on them exactly as it does on the
  // ten core tools.
  built.push_back(std::make_shared<tools::render_ui::RenderUiTool>());
  built.push_back(std::make_shared<tools::preview_file::PreviewMediaTool>(dir));
  // The runner and clock go in by address, so the OCR tool refers to the caller's objects.
  built.push_back(std::make_shared<tools::ocr::OcrTool>(
      tools::ocr::OcrTool(dir).with_seams({.fs = fs, .runner = &runner, .http = http, .clock = &clock})));

  // Filtering keeps the relative order. Each accepted pointer is moved out, leaving a null in
  // `built`, which must not be read after this loop.
  std::vector<ToolPtr> kept;
  for (auto& tool : built) {
    if (protocol::allows_tool(profile, tool->name())) kept.push_back(std::move(tool));
  }
  if (profile == protocol::RuntimeProfile::Local) {
    // The entries are computed from `kept` before the push, so the catalogue offers no tool the
    // profile removed and does not list the search tool itself. Adding it after the filter also
    // means that the Local test above, not allows_tool, decides whether it is present.
    kept.push_back(std::make_shared<tools::tool_search::ToolSearchTool>(tools::tool_search::deferred_entries(kept)));
  }

  tools::registry::ToolRegistry registry;
  // Registration comes last, once the list is complete, so the registry receives the search tool
  // together with the others.
  registry.register_all(kept);
  return registry;
}

}  // namespace vantorel::core::handler::tool
