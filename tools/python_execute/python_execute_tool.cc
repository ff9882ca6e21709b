#include "tools/python_execute/python_execute_tool.h"

namespace vantorel::tools::python_execute {

using types::ToolResult;

PythonExecuteTool PythonExecuteTool::with_backup(run_process::RunProcessTool settings,
                                                 std::shared_ptr<backup::BackupManager> backup) {
  return PythonExecuteTool(settings.with_backup(std::move(backup)));
}

std::string_view PythonExecuteTool::description() const {
  return "Execute ad hoc Python source in the Vantorel managed Python runtime without shell quoting, venv "
         "activation, or platform-specific command composition. Use this for temporary Python code, "
         "document/spreadsheet generation, data processing, and Python imports that need one-off PyPI packages.";
}

base::Json PythonExecuteTool::parameters() const {
  using base::Json;
  Json strings{{"type", "array"}, {"items", {{"type", "string"}}}};
  auto with_description = [](Json schema, const char* text) {
    schema["description"] = text;
    return schema;
  };
  return Json{
      {"type", "object"},
      {"required", Json::array({"code"})},
      {"properties",
       {{"code", {{"type", "string"}, {"description", "Python source code to execute inside the managed runtime"}}},
        {"packages", with_description(strings,
                                      "Optional one-off PyPI package names or requirement specifiers needed by "
                                      "this temporary code")},
        {"args", with_description(strings, "Optional script arguments exposed through sys.argv after the -c code "
                                           "argument")},
        {"cwd", {{"type", "string"}, {"description", "Optional working directory for execution and generated files"}}},
        {"timeout",
         {{"type", "number"},
          {"description", "Timeout in seconds for package installation and Python execution (default: 120)"}}},
        {"env",
         {{"type", "object"},
          {"additionalProperties", {{"type", "string"}}},
          {"description", "Optional environment variable overrides"}}}}}};
}

std::vector<std::string_view> PythonExecuteTool::tags() const {
  return {"python", "code", "execute_code", "packages", "docx", "xlsx", "windows"};
}

std::optional<std::string_view> PythonExecuteTool::prompt_snippet() const {
  return "Use python_execute for temporary Python code. Put source in code, list only one-off PyPI dependencies in "
         "packages, and set cwd when generated files belong in a specific directory.";
}

std::optional<std::vector<std::string>> PythonExecuteTool::prompt_guidelines() const {
  return std::vector<std::string>{
      "Use python_execute instead of run_process for temporary Python code, document generation, spreadsheets, "
      "PDFs, data scripts, and imports that may need one-off PyPI packages.",
      "Put Python source in code. Do not wrap it in shell syntax, uv -c, python -c, or cd <dir> && ...",
      "Declare only the temporary code's required PyPI dependencies in packages; Vantorel installs them into the "
      "same managed runtime before executing code.",
      "Do not use packages for persistent Agent, Skill, or workspace dependency setup; use the existing script, "
      "CLI, or project package command through run_process.",
      "Use cwd when generated files should be written relative to a specific directory.",
      "Use args only for sys.argv-style script arguments.",
  };
}

ToolResult PythonExecuteTool::run(base::Json, std::optional<base::CancellationToken>, Progress) const {
  return ToolResult::error("python_execute is not available in this build");
}

}  // namespace vantorel::tools::python_execute
