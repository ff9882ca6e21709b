#pragma once
// Which package index a `uv` package command uses, and what its outcome
// teaches.
//
// Two state files (records in index_records.h): the per-user health file,
// which follows the network (a new fingerprint of the proxy variables and
// the host name starts a fresh history), and the policy file of a runtime
// host directory. A decision loads both, probes every candidate when no
// probe pass ran in the last 86400 seconds under this fingerprint (the
// sweep of index_probe.h), ranks the candidates and answers with the index
// to use and, for installs, the fall-backs in rank order. After each
// attempt the outcome is recorded in both files.
//
// Everything blocks the calling thread: file work on the given file system,
// probes on the given HTTP client, "now" and the probes' times on the given
// clock. The files are read and written whole without a lock (the last
// writer wins); unreadable files count as absent and write failures are
// ignored, so a decision always stands for the command at hand.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancellation.h"
#include "base/clock.h"
#include "base/environment.h"
#include "base/fs.h"
#include "base/machine.h"
#include "net/http_client.h"
#include "python/index_probe.h"
#include "python/index_records.h"
#include "python/package_command.h"

namespace vantorel::python {

// The answer for one command: the index to use (when any) and, for
// installs, the others in rank order.
struct PythonPackageCommandPolicy {
  std::vector<PackageIndexCandidate> candidates;
  std::optional<std::string> selected_source_id;
  std::optional<std::string> selected_index_url;
  PythonPackageCommandKind kind = PythonPackageCommandKind::Install;

  bool operator==(const PythonPackageCommandPolicy&) const = default;
};

// A probe pass is due again this many seconds after the last one.
inline constexpr std::uint64_t kProbeIntervalSecs = 86400;
// A file larger than this counts as absent.
inline constexpr std::uint64_t kMaxIndexStateFileBytes = 1u << 20;

// Three regional mirrors (priorities 0 to 2) and the public index (3).
const std::vector<PackageIndexCandidate>& default_public_index_candidates();

// The variables through which an environment names its own package index
// (uv's, and pip's for good measure); an index named so is used as it is,
// never replaced by one of ours.
inline constexpr std::string_view kIndexVariables[] = {"UV_DEFAULT_INDEX", "UV_INDEX_URL", "UV_INDEX",
                                                       "UV_EXTRA_INDEX_URL", "PIP_INDEX_URL"};

// uv's settings that choose the directory a command works in, the project
// it acts on and the configuration it reads, each with its option and the
// variables uv documents for it, read when the option is not given (the
// first one set and not empty wins): UV_WORKING_DIR is --directory's name
// since uv 0.9, UV_WORKING_DIRECTORY its older one, still read; --isolated
// (UV_ISOLATED) is --no-config's older name; the system's configuration
// files are left out by a variable alone.
enum class UvSetting : std::uint8_t { kDirectory, kProject, kConfigFile, kNoConfig, kNoSystemConfig };
struct UvOptionVariables {
  UvSetting setting;
  std::string_view option;  // empty: no option, only the variables
  std::string_view variables[2];
  bool flag = false;  // takes no value; a variable stands for it when true ("1", "true", "yes", "on")
};
inline constexpr UvOptionVariables kUvOptionVariables[] = {
    {UvSetting::kDirectory, "--directory", {"UV_WORKING_DIR", "UV_WORKING_DIRECTORY"}},
    {UvSetting::kProject, "--project", {"UV_PROJECT", {}}},
    {UvSetting::kConfigFile, "--config-file", {"UV_CONFIG_FILE", {}}},
    {UvSetting::kNoConfig, "--no-config", {"UV_NO_CONFIG", {}}, true},
    {UvSetting::kNoConfig, "--isolated", {"UV_ISOLATED", {}}, true},
    {UvSetting::kNoSystemConfig, {}, {"UV_NO_SYSTEM_CONFIG", {}}, true},
};

// One uv command line as uv reads it: which directory it works in, which
// project it acts on, where its configuration comes from, and whether the
// command itself names an index. uv's rules: --directory is entered first,
// and every other relative path is taken from there; the project is
// --project, else that directory (the pip interface has no project: its
// own directory); --config-file is the one configuration file, in place of
// every file uv would discover; --no-config (its old name --isolated)
// discovers none; UV_NO_SYSTEM_CONFIG leaves out the system's files. Each
// option not given is read from its variables (kUvOptionVariables).
// Options are read up to "--"; a later one of the same name wins.
struct UvCommand {
  std::filesystem::path directory;
  std::filesystem::path project;
  std::optional<std::filesystem::path> config_file;
  bool no_config = false;
  // --index, --default-index, --index-url (-i), --extra-index-url, or one of
  // kIndexVariables set (not empty) in the environment.
  bool names_index = false;
  bool no_system_config = false;

  bool operator==(const UvCommand&) const = default;
};
// `args` are uv's arguments (its subcommand first, or global options
// before it), run in `cwd` with the environment `env` (the runtime's with
// the call's own variables over it).
UvCommand read_uv_command(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                          const base::Environment& env);

// Whether uv's own configuration, as uv finds it for `command`, names a
// package index: the one file the command names; else, unless the command
// discovers none, the project's (the nearest uv.toml, or pyproject.toml with
// a tool.uv table, in the project directory or above), the user's
// ($XDG_CONFIG_HOME/uv/uv.toml, else ~/.config/uv/uv.toml) and, unless
// the command leaves them out, the system's ($XDG_CONFIG_DIRS/uv/uv.toml,
// else /etc/xdg/uv/uv.toml, and /etc/uv/uv.toml). Files are read as TOML, so dotted keys and inline
// tables count as tables do. An index is named by an "index" array or an
// "index", "index-url" or "extra-index-url" key, also under "pip" (under
// tool.uv in a pyproject.toml). A file there that cannot be read or parsed
// counts as naming one: it is the user's, whatever it says.
bool uv_configuration_names_index(base::FileSystem& fs, const base::Environment& env, const UvCommand& command);

// Whether the user chose the index of `command`: the command line, the
// environment or uv's configuration names one.
bool uv_command_names_index(base::FileSystem& fs, const base::Environment& env, const UvCommand& command);

// Whether a package command of `kind` run in `cwd` acts on an environment
// the runtime owns, the only place where an index of ours is chosen for
// it. An install goes into the managed environment (runtime_host_dir
// without a scope: the prepared workspace or the session scratch
// directory), so it is ours when there is one. A lock-kind command (sync,
// lock, add, remove) acts on the project in `cwd` (the project uv reads the
// command for: UvCommand::project): ours only when `cwd` lies in the
// prepared workspace (`workspace`, or one enclosing `cwd`) or a session
// scratch directory with no other project's mark (other_project_root)
// between them. Never for RuntimeExec.
bool runtime_owns_package_environment(base::FileSystem& fs, const base::Environment& env, PythonPackageCommandKind kind,
                                      const std::filesystem::path& cwd,
                                      const std::optional<std::filesystem::path>& workspace,
                                      const std::optional<std::filesystem::path>& runtime_cwd);

// What the network fingerprint is made of; unset or not valid UTF-8 counts
// as the empty text.
struct NetworkFingerprintInputs {
  std::optional<std::string> http_proxy;   // HTTP_PROXY
  std::optional<std::string> https_proxy;  // HTTPS_PROXY
  std::optional<std::string> no_proxy;     // NO_PROXY
  std::optional<std::string> host_name;
};
// The variables of the runtime's environment `env` and the machine's host
// name.
NetworkFingerprintInputs current_network_fingerprint_inputs(const base::Environment& env);
// SipHash-1-3 (zero key) over the four texts, each followed by a 0xFF
// byte, as 16 lower-case hexadecimal digits.
std::string network_fingerprint_hash(const NetworkFingerprintInputs& inputs);
std::string network_fingerprint_hash(const base::Environment& env);

// "pypi-index-health.json" in the per-user directory of `env`, else in the
// temporary directory.
std::filesystem::path global_index_health_path(const base::Environment& env);
// host/.vantorel/pypi-index-policy.json
std::filesystem::path workspace_index_policy_path(const std::filesystem::path& host_dir);

// What the decisions and records run on: the machine (the state files, "now",
// the proxy variables of the fingerprint) and the HTTP client of the probes.
// The optional members are for tests; left empty they take the defaults
// named.
struct PackageIndexOptions {
  base::Machine machine;
  net::HttpClient& http;
  // Stops a probe pass in flight; an aborted pass changes nothing.
  std::optional<base::CancellationToken> cancel = std::nullopt;
  // Empty: default_public_index_candidates().
  std::optional<std::vector<PackageIndexCandidate>> candidates = std::nullopt;
  // Empty: global_index_health_path(machine.env).
  std::optional<std::filesystem::path> health_path = std::nullopt;
  // Empty: network_fingerprint_hash() of the machine's environment.
  std::optional<std::string> fingerprint = std::nullopt;
  // The probes' resolver and proxy setting (ProbeOptions); empty: the
  // defaults there.
  std::shared_ptr<net::Resolver> probe_resolver = nullptr;
  std::optional<bool> probe_via_proxy = std::nullopt;
};

// The files as read: none when missing, unreadable, over the size limit,
// not UTF-8 or not a valid record.
std::optional<GlobalIndexHealthState> read_global_index_health(base::FileSystem& fs, const std::filesystem::path& path);
std::optional<WorkspaceIndexPolicyState> read_workspace_index_policy(base::FileSystem& fs,
                                                                     const std::filesystem::path& path);
// Written pretty (two-space indent) with one line feed, only when the text
// differs; the parent directory is made first. Failures are only logged.
// The decisions and records write both files so too.
void write_global_index_health(base::FileSystem& fs, const std::filesystem::path& path,
                               const GlobalIndexHealthState& state);

// Copies the outcome's measurements into the record; a success also resets
// the failures and marks `now`, a failure marks "http-error" (status 400 or
// more) or "network-error" without touching the failure count.
void apply_probe_outcome(SourceHealthRecord& record, const ProbeOutcome& outcome, std::uint64_t now);

// The candidates that have a health record, best first: score by probe
// status, failures, download signal and page time; on equal scores the
// faster page when they differ by more than 150 ms, else the lower
// priority (a stable order otherwise).
std::vector<PackageIndexCandidate> ranked_candidates(const std::vector<SourceHealthRecord>& sources,
                                                     const std::vector<PackageIndexCandidate>& candidates);

// The choice for an Install or Lock command from loaded states; may change
// the policy state. None when nothing can be chosen. The states choose a
// candidate by its id only: the URL answered is always the candidate's
// (an https one), and a record or policy id that names no candidate is
// ignored.
std::optional<PythonPackageCommandPolicy> resolve_python_package_policy_from_state(
    PythonPackageCommandKind kind, const GlobalIndexHealthState& health, WorkspaceIndexPolicyState& policy,
    const std::vector<PackageIndexCandidate>& candidates);

// A whole decision: RuntimeExec gets no index and touches nothing; Install
// and Lock load the states, run a due probe pass (all candidates at once),
// choose, and store the policy. None: run the command without an index.
std::optional<PythonPackageCommandPolicy> resolve_python_package_policy(
    const PackageIndexOptions& options, const std::filesystem::path& cwd,
    const std::optional<std::filesystem::path>& workspace, PythonPackageCommandKind kind);

// The decision for a direct command; none when it is no package command.
std::optional<PythonPackageCommandPolicy> resolve_python_package_process_policy(
    const PackageIndexOptions& options, const std::filesystem::path& cwd,
    const std::optional<std::filesystem::path>& workspace, std::string_view program,
    const std::vector<std::string>& args);

// Records one attempt's outcome in the health file (the record of
// `source_id`) and in the directory's policy file, under the candidate's own
// URL; nothing for an id that is no candidate.
void record_python_package_command_result(const PackageIndexOptions& options, const std::filesystem::path& cwd,
                                          const std::optional<std::filesystem::path>& workspace,
                                          PythonPackageCommandKind kind, const std::string& source_id, bool success,
                                          const std::optional<std::string>& failure_class);

}  // namespace vantorel::python
