#pragma once
// The OCR runtime: the persistent Python tool owner "vantorel-ocr", whose
// own virtual environment holds the pinned rapidocr and onnxruntime, whose
// directory holds the runner script the program carries, and whose bin
// holds the shim "vantorel-ocr" that runs that script.
//
//   python-tools/runtimes/vantorel-ocr/rapidocr-runner.py   written by every preparation
//   python-tools/runtimes/vantorel-ocr/.venv                 the packages
//   python-tools/runtimes/vantorel-ocr/bin/vantorel-ocr      the shim link
//   python-tools/runtimes/vantorel-ocr/manifest.json         the owner's contract
//   python-tools/runtimes/vantorel-ocr/check-passed          the environment a check last passed in
//
// A preparation writes the runner script and then materialises the owner
// (python/owner.h), which creates the environment, installs
// the packages and places the shim only where they are missing or stale;
// only the install's preparation may create or install anything.
// Preparations of the owner are serialised by the owner's lock file, and
// whole installs by kInstallLockName beside it. All of it blocks on the
// calling thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancellation.h"
#include "base/clock.h"
#include "base/environment.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/machine.h"
#include "base/process.h"
#include "net/http_client.h"
#include "python/owner.h"
#include "tools/ocr/runner_script.h"
#include "tools/types.h"

namespace vantorel::tools::ocr {

inline constexpr std::string_view kOwnerId = "vantorel-ocr";  // also the shim's name
inline constexpr std::string_view kOwnerLabel = "Vantorel Local OCR";
inline constexpr std::string_view kOwnerSource = "agent";
inline constexpr std::string_view kRunnerScriptName = "rapidocr-runner.py";
inline constexpr std::string_view kRapidocrVersion = "3.8.1";
inline constexpr std::string_view kOnnxruntimeVersion = "1.25.1";
inline constexpr std::string_view kEngine = "rapidocr";
inline constexpr std::string_view kRuntime = "onnxruntime-cpu";
inline constexpr std::string_view kOcrVersion = "PP-OCRv5";
inline constexpr std::string_view kModelType = "mobile";
// In the runtime directory: held by an install from its first step to its
// last, so that one install of the runtime runs at a time (threads and
// processes alike).
inline constexpr std::string_view kInstallLockName = ".install.lock";

// What the OCR runtime is prepared and run on: the machine (the runtime's
// files, uv and the runner, the install's index decision) and the HTTP
// client. The machine's seams and the client must outlive every call that
// is given them.
struct OcrOptions {
  base::Machine machine;
  // The package-index decision of the install; may be null (see
  // ToolOptions::http).
  net::HttpClient* http = nullptr;
  // Where the Python shim is taken from; none: beside the executable.
  // Tests whose program is not the vantorel binary point it at the build
  // directory.
  std::optional<std::filesystem::path> exe_dir = std::nullopt;
};

// The owner of the OCR runtime with its scripts under `source_root`
// (always the runtime directory): one script "vantorel-ocr" running
// rapidocr-runner.py with the two pinned requirements.
python::PythonRuntimeOwnerHint ocr_owner(const std::filesystem::path& source_root);

// The runtime's paths (python-tools/runtimes/vantorel-ocr, in the per-user
// directory of `vars`).
std::expected<python::PythonScriptRuntimeEnvironment, std::string> ocr_runtime_environment(
    const base::Environment& vars);
// bin_dir/vantorel-ocr.
std::filesystem::path shim_path(const python::PythonScriptRuntimeEnvironment& env);

// What a check or recognize answers where the OCR runtime is not installed:
// only an install makes it.
inline constexpr std::string_view kNotInstalledText = "OCR is not installed; run ocr.install";
// What a check answers where a package file of the installed runtime is not
// what was installed (then ": " and each damaged package, "; " between);
// only an install mends it.
inline constexpr std::string_view kDamagedText = "OCR is damaged; run ocr.install";

// How a preparation goes.
struct OcrPrepare {
  // The install's preparation: the environment is made and the packages
  // installed where missing. false (check, recognize): nothing is made; a
  // runtime that is not installed (ocr_status's "installed", with its
  // interpreter) ends the call with kNotInstalledText before anything is
  // written, and no uv ever runs.
  bool install = true;
  // Without an install, compare each package file's content with its
  // RECORD line, not only its size (a check): a runtime whose files differ
  // ends the call with kDamagedText followed by what differs. An install
  // always compares contents, and installs again what differs.
  bool verify_contents = false;
  // Watched by the owner's lock wait, the index decision and every uv run:
  // a cancel ends the uv in progress with its group and the preparation
  // answers "cancelled".
  std::optional<base::CancellationToken> cancel = std::nullopt;
};

// Prepares the OCR runtime: the runner script (written atomically, so that
// a runner starting meanwhile reads the old script or the new one, never
// half of one), then the owner's materialisation (whose error texts are
// returned unchanged). Blocks, for as long as creating the environment and
// installing the packages take (an install), or for a few file checks.
std::expected<void, std::string> ensure_ocr_runtime(const OcrOptions& options, const OcrPrepare& prepare = {});

// Records that the runner's check passed in the environment as it is now
// (its manifest and its venv), so ocr_status can tell whether OCR is usable
// without building the engine. Best effort: a record that cannot be written
// only makes the status say not ready.
void record_check_passed(base::FileSystem& fs, const python::PythonScriptRuntimeEnvironment& env);
// Withdraws that record (the check found the models missing).
void forget_check_passed(base::FileSystem& fs, const python::PythonScriptRuntimeEnvironment& env);

// Whether the runtime is installed and ready; the record the status action
// answers. Field order is the order written.
struct OcrStatus {
  // the stored manifest is the OCR owner's and the venv holds its
  // interpreter and packages, each file of the size its RECORD gives
  bool installed = false;
  // installed, the venv, the runner and the shim exist, and the runner's
  // check has passed since the environment last changed (so the engine's
  // models were there)
  bool ready = false;
  std::string runner_path;
  std::string venv_path;
  std::optional<std::string> error;  // never set; written as null
};

// Reads only (metadata and the manifest); creates nothing.
std::expected<OcrStatus, std::string> ocr_status(base::FileSystem& fs, const base::Environment& vars);

// The record as JSON in its declared order: installed, ready, ownerId,
// engine, runtime, rapidocrVersion, onnxruntimeVersion, ocrVersion,
// modelType, runnerPath, venvPath, error.
base::OrderedJson to_json(const OcrStatus& status);
// The record pretty-printed (two-space indent) as a text result.
types::ToolResult json_result(const OcrStatus& status);

}  // namespace vantorel::tools::ocr
