#pragma once
// Persistent Python environments of built-in tools. A component that needs
// Python tools of its own describes itself as an owner (id, label, source,
// the directory its scripts live in, its module tools and scripts); the
// owner becomes a virtual environment of its own under
// python-tools/runtimes/<runtime id> in the per-user directory:
//
//   runtimes/<id>/.venv            made with uv, the owner's packages in it
//   runtimes/<id>/manifest.json    the contract the environment was built for
//   runtimes/<id>/bin/<entry>      one link per tool and script, pointing at
//                                  the vantorel-python-shim beside the
//                                  executable; the shim runs the entry
//                                  under .venv/bin/python (shim/main.cc)
//
// Everything here blocks on the calling thread (file system, uv runs). The
// id and path functions read only the environment (and, without a per-user
// directory, where the temporary directory is); validation canonicalises
// the source root and each script target once through the given file
// system. A materialisation without a detect seam uses the process-wide
// cached runtime detection (python/runtime_detection).

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/environment.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/machine.h"
#include "base/process.h"
#include "net/http_client.h"
#include "python/environment.h"
#include "python/index_records.h"

namespace vantorel::python {

// The shim's file name, beside the main executable.
inline constexpr std::string_view kPythonShimName = "vantorel-python-shim";
// The owner manifest's file name in the runtime directory.
inline constexpr std::string_view kOwnerManifestName = "manifest.json";

// A module tool: `module` is installed (it is also its requirement) and run
// with "python -m"; `name` is the executable placed in the owner's bin.
struct PythonRuntimeOwnerToolHint {
  std::string module;
  std::string name;

  bool operator==(const PythonRuntimeOwnerToolHint&) const = default;
};

// A script tool: `path` is the script file relative to the owner's source
// root; `requirements` are installer requirement texts ("pkg", "pkg==1.2").
struct PythonRuntimeOwnerScriptHint {
  std::string name;
  std::string path;
  std::vector<std::string> requirements;

  bool operator==(const PythonRuntimeOwnerScriptHint&) const = default;
};

// The owner description. `source_root` must be an absolute directory.
struct PythonRuntimeOwnerHint {
  std::string id;
  std::string label;
  std::string source;
  std::string source_root;
  std::vector<PythonRuntimeOwnerToolHint> tools;
  std::vector<PythonRuntimeOwnerScriptHint> scripts;

  bool operator==(const PythonRuntimeOwnerHint&) const = default;
};

// Where one owner's environment lives (absolute paths).
struct PythonScriptRuntimeEnvironment {
  std::string runtime_id;
  std::filesystem::path runtime_dir;    // <tools root>/runtimes/<runtime id>
  std::filesystem::path venv_dir;       // runtime_dir/.venv
  std::filesystem::path bin_dir;        // runtime_dir/bin
  std::filesystem::path manifest_path;  // runtime_dir/manifest.json

  bool operator==(const PythonScriptRuntimeEnvironment&) const = default;
};

// ---- Ids and paths (no file-system access) ------------------------------------

// Every character outside a-z and 0-9 becomes "-" (one per character, upper
// case and non-ASCII included); leading and trailing dashes go; then one
// left-to-right pass turns each "--" into "-".
std::string sanitize_python_owner_id(std::string_view owner_id);
// Non-empty, only a-z 0-9 "-", a letter or digit at both ends, no "--".
bool is_valid_persistent_python_id(std::string_view id);

// The paths for a runtime id, under persistent_python_tool_directories
// (python/environment.h); "invalid python runtime id: {}" otherwise.
std::expected<PythonScriptRuntimeEnvironment, std::string> python_script_runtime_environment(
    const base::Environment& vars, std::string_view runtime_id);

// ---- Validation -------------------------------------------------------------------

// The canonical script file; it must lie inside the canonical source root
// ("script target escapes owner source root: {}").
std::expected<std::filesystem::path, std::string> validate_owner_script_target(
    base::FileSystem& fs, const PythonRuntimeOwnerHint& owner, const PythonRuntimeOwnerScriptHint& script);
// The whole owner, first error wins (id, source, source root, tools,
// scripts).
std::expected<void, std::string> validate_python_runtime_owner(base::FileSystem& fs,
                                                               const PythonRuntimeOwnerHint& owner);

// ---- Manifest -----------------------------------------------------------------------

// The tools' modules, then the scripts' requirements, each at its first
// occurrence.
std::vector<std::string> owner_runtime_packages(const PythonRuntimeOwnerHint& owner);
// The manifest the owner produces (validates it first).
std::expected<base::Json, std::string> owner_manifest_value(base::FileSystem& fs, const PythonRuntimeOwnerHint& owner);
// True only when the stored manifest parses and equals the owner's manifest
// value: one read of the manifest, one canonicalisation of each path of the
// owner. What the OCR status asks; changes nothing.
bool owner_manifest_contract_match(base::FileSystem& fs, const PythonScriptRuntimeEnvironment& env,
                                   const PythonRuntimeOwnerHint& owner);
// The same match for an owner that writes its scripts itself before each
// materialisation (the OCR runtime): a script whose file is missing for now
// counts where it would be, the canonical source root joined with its path,
// so a deleted script alone does not make the environment look uninstalled.
bool owner_manifest_contract_match_scripts_in_place(base::FileSystem& fs, const PythonScriptRuntimeEnvironment& env,
                                                    const PythonRuntimeOwnerHint& owner);
// True when the stored manifest has "schemaVersion" 1 (an integer) and its
// "install"."requirements" strings equal the owner's packages in order.
bool owner_manifest_requirements_match(base::FileSystem& fs, const std::filesystem::path& manifest_path,
                                       const PythonRuntimeOwnerHint& owner);

// Whether the environment itself holds what the owner needs: the venv's
// interpreter and pyvenv.cfg (venv_in_place), and for each of the owner's
// packages (by the package's normalised name; a requirement that names no
// package by name, a URL or a path, is not judged) a dist-info in its
// site-packages whose RECORD's files are all there, each of the size its
// line gives (python/installed.h, RecordCheck::kSize; a file linked into
// the uv cache of `vars` by uv is judged by what it links to): a package
// with files gone or cut short does not import, whatever its dist-info says. Reads
// only, one stat per file; what a removed or broken .venv no longer has, a
// manifest still lists.
bool owner_environment_in_place(base::FileSystem& fs, const base::Environment& vars,
                                const PythonScriptRuntimeEnvironment& env, const PythonRuntimeOwnerHint& owner);

// ---- Materialisation --------------------------------------------------------------

// What a materialisation runs on: the machine (its file system, its uv
// runs, "now" of the index decision and records, the environment's index
// and network fingerprint) and the HTTP client; the other members are for
// tests. The machine's seams must outlive the call.
struct OwnerMaterializeOptions {
  base::Machine machine;
  // The package-index decision of the install (its probes, health and
  // policy files); may be null (see ToolOptions::http).
  net::HttpClient* http = nullptr;
  // Runtime detection; empty: DetectedRuntimes::detect(machine.processes,
  // infer_bin_dir()), asked again unless it found a base interpreter, and
  // ended by `cancel`.
  std::function<DetectedRuntimes()> detect = {};
  // The directory the shim is taken from; empty: infer_bin_dir().
  std::optional<std::filesystem::path> exe_dir = std::nullopt;
  // The health file of the index decision; empty: global_index_health_path(machine.env).
  std::optional<std::filesystem::path> index_health_path = std::nullopt;
  // The index candidates; empty: default_public_index_candidates().
  std::optional<std::vector<PackageIndexCandidate>> index_candidates = std::nullopt;
  // Each uv run is killed with its group after this long.
  std::chrono::milliseconds uv_timeout = kUvTimeout;
  // Watched by the wait for the owner's lock, the index decision's probes
  // and every uv run: once it is cancelled the run in progress is ended
  // with its group and the materialisation answers "cancelled" (nothing is
  // recorded for a cancelled install attempt, no later attempt starts).
  std::optional<base::CancellationToken> cancel = std::nullopt;
  // false: a materialisation that would have to run uv (make the venv or
  // install the packages) fails with kOwnerNotInstalled instead, having
  // changed nothing (kOwnerDamaged when only files of its packages differ
  // from their RECORD).
  bool install = true;
  // Without an install, compare each package file's content with its
  // RECORD line too, not only its size, and ask the venv's interpreter
  // whether it runs as its Python (a check that runs anyway: one that is
  // another program fails with kOwnerDamaged and why); an install always
  // does both.
  bool verify_contents = false;
  // The venv's interpreter is asked for at most this long.
  std::chrono::milliseconds interpreter_timeout = kInterpreterProbeTimeout;
};

inline constexpr std::string_view kOwnerNotInstalled = "the owner's Python runtime is not installed";
// Followed by ": " and each damaged package (DamagedDistribution::text),
// separated by "; ".
inline constexpr std::string_view kOwnerDamaged = "the owner's Python runtime is damaged";

// Validates the owner, makes its directories, creates the venv with uv when
// its interpreter or pyvenv.cfg is missing (or, for an install, when its
// interpreter does not answer as the venv's Python: ask_venv_interpreter's
// kForeign; the venv is then removed first; an interpreter that gives no
// answer this time fails the call with why, removing nothing), installs the packages when the
// stored manifest does not record them or the environment does not hold
// them whole (each file against its RECORD line: by size, and by content
// for an install or with verify_contents; a venv made again is filled
// again, a damaged package is installed again with --reinstall-package;
// package-index attempts in order until one succeeds), writes the manifest when its text changed and links one shim
// per tool and script to the shim in the executable's directory (a link
// already pointing there is left alone; anything else at its path but a
// directory is removed first). Materialisations of one owner are
// serialised by a lock file in its runtime directory (threads and
// processes alike; the wait watches the options' token). On failure whatever
// was made stays; the manifest of an earlier success is only replaced
// after a later success.
//
// Up to date, it reads the manifest once, canonicalises each path of the
// owner once, lists the venv's site-packages, reads each package's RECORD
// and looks at each file it lists (and reads it whole, for an install or
// with verify_contents; an install also runs the venv's interpreter once),
// looks at each link once (its status and its target), and writes nothing
// but, where it hashed, the venv's memory of what matched when that changed
// (python/verified_files.h): a file hashed once is not read again while it
// is unchanged.
std::expected<PythonScriptRuntimeEnvironment, std::string> materialize_python_runtime_owner(
    const OwnerMaterializeOptions& options, const PythonRuntimeOwnerHint& owner);

}  // namespace vantorel::python
