#include "tools/ocr/ocr_runtime.h"

#include "base/sha256.h"
#include "base/text.h"

namespace vantorel::tools::ocr {

namespace stdfs = std::filesystem;
using python::PythonRuntimeOwnerHint;
using python::PythonScriptRuntimeEnvironment;

PythonRuntimeOwnerHint ocr_owner(const stdfs::path& source_root) {
  PythonRuntimeOwnerHint owner;
  owner.id = std::string(kOwnerId);
  owner.label = std::string(kOwnerLabel);
  owner.source = std::string(kOwnerSource);
  owner.source_root = base::lossy_utf8(source_root.native());
  owner.scripts.push_back(
      {std::string(kOwnerId),
       std::string(kRunnerScriptName),
       {"rapidocr==" + std::string(kRapidocrVersion), "onnxruntime==" + std::string(kOnnxruntimeVersion)}});
  return owner;
}

std::expected<PythonScriptRuntimeEnvironment, std::string> ocr_runtime_environment(const base::Environment& vars) {
  return python::python_script_runtime_environment(vars, kOwnerId);
}

stdfs::path shim_path(const PythonScriptRuntimeEnvironment& env) { return env.bin_dir / kOwnerId; }

namespace {

stdfs::path runner_path(const PythonScriptRuntimeEnvironment& env) { return env.runtime_dir / kRunnerScriptName; }

// Creates `runtime_dir` (with its parents) and replaces the runner script in
// it with the program's copy, atomically. The runner path, or "failed to
// create OCR runtime dir {}: {}" / "failed to write OCR runner {}: {}".
std::expected<stdfs::path, std::string> write_runner_script(base::FileSystem& fs, const stdfs::path& runtime_dir) {
  if (auto made = fs.create_dirs(runtime_dir); !made) {
    return std::unexpected("failed to create OCR runtime dir " + runtime_dir.string() + ": " + made.error().message);
  }
  const stdfs::path path = runtime_dir / kRunnerScriptName;
  // Not synced: a crash costs at most this copy, which the next
  // preparation writes again.
  if (auto written = fs.atomic_write(path, runner_script_text(), {.mode = 0644, .replace = true, .sync = false});
      !written) {
    return std::unexpected("failed to write OCR runner " + path.string() + ": " + written.error().message);
  }
  return path;
}

}  // namespace

std::expected<void, std::string> ensure_ocr_runtime(const OcrOptions& options, const OcrPrepare& prepare) {
  auto env = ocr_runtime_environment(options.machine.env);
  if (!env) return std::unexpected(env.error());
  if (!prepare.install) {
    // Judged before anything is written: a machine without OCR stays so.
    auto status = ocr_status(options.machine.fs, options.machine.env);
    if (!status) return std::unexpected(status.error());
    if (!status->installed) return std::unexpected(std::string(kNotInstalledText));
  }
  if (auto written = write_runner_script(options.machine.fs, env->runtime_dir); !written) {
    return std::unexpected(written.error());
  }
  python::OwnerMaterializeOptions materialize{.machine = options.machine, .http = options.http};
  materialize.exe_dir = options.exe_dir;
  materialize.cancel = prepare.cancel;
  materialize.install = prepare.install;
  materialize.verify_contents = prepare.verify_contents;
  auto materialized = python::materialize_python_runtime_owner(materialize, ocr_owner(env->runtime_dir));
  if (!materialized) {
    // The manifest is there but the environment is not (its venv removed).
    if (materialized.error() == python::kOwnerNotInstalled) {
      return std::unexpected(std::string(kNotInstalledText));
    }
    if (std::string_view error = materialized.error(); error.starts_with(python::kOwnerDamaged)) {
      return std::unexpected(std::string(kDamagedText) + std::string(error.substr(python::kOwnerDamaged.size())));
    }
    return std::unexpected(materialized.error());
  }
  return {};
}

namespace {

constexpr std::string_view kCheckPassedName = "check-passed";

// What identifies the environment a check ran in: the manifest's text and
// identity (rewritten by every install that changed something), the venv's
// configuration file (rewritten when the venv is made again) and the file
// its interpreter is (links followed: a link pointed at another program is
// another environment). None when any is missing.
std::optional<std::string> environment_fingerprint(base::FileSystem& fs, const PythonScriptRuntimeEnvironment& env) {
  auto manifest = fs.read_file(env.manifest_path, 1 << 20);
  auto manifest_info = fs.stat(env.manifest_path);
  auto venv_info = fs.stat(env.venv_dir / "pyvenv.cfg");
  auto interpreter_info = fs.stat(python::python_path_in_venv(env.venv_dir));
  if (!manifest || !manifest_info || !venv_info || !interpreter_info) return std::nullopt;
  auto identity = [](const base::FileStat& info) { return base::FileSignature::of(info).text(); };
  return "manifest " + base::sha256_hex(*manifest) + " " + identity(*manifest_info) + "\nvenv " + identity(*venv_info) +
         "\ninterpreter " + identity(*interpreter_info) + "\n";
}

// Whether a check has passed since the environment last changed.
bool check_passed_in_current_environment(base::FileSystem& fs, const PythonScriptRuntimeEnvironment& env) {
  auto recorded = fs.read_file(env.runtime_dir / kCheckPassedName, 4096);
  if (!recorded) return false;
  auto fingerprint = environment_fingerprint(fs, env);
  return fingerprint && *fingerprint == *recorded;
}

}  // namespace

void record_check_passed(base::FileSystem& fs, const PythonScriptRuntimeEnvironment& env) {
  auto fingerprint = environment_fingerprint(fs, env);
  if (!fingerprint) return;
  // Not synced: a crash costs at most this record, and so one more check.
  (void)fs.atomic_write(env.runtime_dir / kCheckPassedName, *fingerprint,
                        {.mode = 0644, .replace = true, .sync = false});
}

void forget_check_passed(base::FileSystem& fs, const PythonScriptRuntimeEnvironment& env) {
  (void)fs.remove(env.runtime_dir / kCheckPassedName);
}

std::expected<OcrStatus, std::string> ocr_status(base::FileSystem& fs, const base::Environment& vars) {
  auto env = ocr_runtime_environment(vars);
  if (!env) return std::unexpected(env.error());
  OcrStatus status;
  // The runner script is rewritten by every preparation: its absence alone
  // does not undo an installation (ready says it is missing).
  // The environment itself must hold the interpreter and the packages: a
  // manifest outlives a removed or broken .venv.
  const auto owner = ocr_owner(env->runtime_dir);
  status.installed = python::owner_manifest_contract_match_scripts_in_place(fs, *env, owner) &&
                     python::owner_environment_in_place(fs, vars, *env, owner);
  status.ready = status.installed && fs.stat(env->venv_dir).has_value() && fs.stat(runner_path(*env)).has_value() &&
                 fs.stat(shim_path(*env)).has_value() && check_passed_in_current_environment(fs, *env);
  status.runner_path = base::lossy_utf8(runner_path(*env).native());
  status.venv_path = base::lossy_utf8(env->venv_dir.native());
  return status;
}

base::OrderedJson to_json(const OcrStatus& status) {
  base::OrderedJson out = base::OrderedJson::object();
  out["installed"] = status.installed;
  out["ready"] = status.ready;
  out["ownerId"] = kOwnerId;
  out["engine"] = kEngine;
  out["runtime"] = kRuntime;
  out["rapidocrVersion"] = kRapidocrVersion;
  out["onnxruntimeVersion"] = kOnnxruntimeVersion;
  out["ocrVersion"] = kOcrVersion;
  out["modelType"] = kModelType;
  out["runnerPath"] = status.runner_path;
  out["venvPath"] = status.venv_path;
  out["error"] = status.error ? base::OrderedJson(*status.error) : base::OrderedJson(nullptr);
  return out;
}

types::ToolResult json_result(const OcrStatus& status) {
  // dump_pretty replaces invalid UTF-8 instead of failing, and the record
  // holds nothing else that could not be written, so this never fails.
  return types::ToolResult::text(base::dump_pretty(to_json(status)));
}

}  // namespace vantorel::tools::ocr
