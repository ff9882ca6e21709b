#include "python/index_policy.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "base/log.h"
#include "base/paths.h"
#include "base/siphash.h"
#include "base/text.h"
#include "config/toml_reader.h"
#include "python/environment.h"
#include "python/files.h"

namespace vantorel::python {

namespace {

constexpr std::string_view kHealthFileName = "pypi-index-health.json";
// The options through which a uv command names its own index.
constexpr std::string_view kIndexOptions[] = {"--index", "--default-index", "--index-url", "--extra-index-url"};

std::optional<std::string> env_text(const base::Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

// Unset and invalid text both count as the empty text.
std::string_view fingerprint_part(const std::optional<std::string>& value) {
  if (!value || !base::is_valid_utf8(*value)) return {};
  return *value;
}

const std::vector<PackageIndexCandidate>& candidates_of(const PackageIndexOptions& options) {
  return options.candidates ? *options.candidates : default_public_index_candidates();
}

// The candidate a record's id names, when it is one that may be used (an
// https index). Index URLs are only ever taken from here: the state files
// can be edited by anything that runs as the user, so a URL they hold
// chooses nothing.
const PackageIndexCandidate* find_candidate(const std::vector<PackageIndexCandidate>& candidates, std::string_view id) {
  for (const auto& candidate : candidates) {
    if (candidate.id == id) return is_https_url(candidate.index_url) ? &candidate : nullptr;
  }
  return nullptr;
}

std::filesystem::path health_path_of(const PackageIndexOptions& options) {
  return options.health_path ? *options.health_path : global_index_health_path(options.machine.env);
}

std::string fingerprint_of(const PackageIndexOptions& options) {
  return options.fingerprint ? *options.fingerprint : network_fingerprint_hash(options.machine.env);
}

const SourceHealthRecord* find_record(const std::vector<SourceHealthRecord>& sources, std::string_view id) {
  for (const auto& record : sources) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

SourceHealthRecord* find_record(std::vector<SourceHealthRecord>& sources, std::string_view id) {
  for (auto& record : sources) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

// A state file's text: none when it is missing, unreadable, over the size
// limit or not UTF-8. A decision reads each file once and compares its
// rewrite with this text.
std::optional<std::string> read_state_text(base::FileSystem& fs, const std::filesystem::path& path) {
  auto text = fs.read_file(path, kMaxIndexStateFileBytes);
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::optional<GlobalIndexHealthState> health_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto state = read_global_index_health_state(*text);
  if (!state) return std::nullopt;
  return std::move(*state);
}

std::optional<WorkspaceIndexPolicyState> policy_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto state = read_workspace_index_policy_state(*text);
  if (!state) return std::nullopt;
  return std::move(*state);
}

// The policy file of a host directory as read for a decision or a record.
struct LoadedPolicy {
  // The file when it reads and has version 1, else an empty policy.
  WorkspaceIndexPolicyState state;
  std::optional<std::string> text;
};

LoadedPolicy load_policy(base::FileSystem& fs, const std::filesystem::path& host) {
  LoadedPolicy loaded;
  loaded.text = read_state_text(fs, workspace_index_policy_path(host));
  if (auto policy = policy_of(loaded.text); policy && policy->version == 1) loaded.state = std::move(*policy);
  return loaded;
}

void log_write_failure(const std::filesystem::path& path, const std::string& error) {
  base::log::debug(kLogTarget, "package-index state file not written", {{"path", path.string()}, {"error", error}});
}

// Writes the state unless `current`, the file's text as read, already
// holds it.
void store_state(base::FileSystem& fs, const std::filesystem::path& path, const base::OrderedJson& state,
                 const std::optional<std::string>& current) {
  if (auto written = write_if_changed_from(fs, path, base::dump_pretty(state) + "\n", current); !written) {
    log_write_failure(path, written.error());
  }
}

// Runs the probe sweep; none when the caller's cancellation stopped it.
std::optional<std::vector<std::pair<std::string, ProbeOutcome>>> run_probe_pass(
    const PackageIndexOptions& options, const std::vector<PackageIndexCandidate>& candidates) {
  auto abort = std::make_shared<net::AbortSignal>();
  base::CancellationToken::Registration registration;
  if (options.cancel) registration = options.cancel->on_cancel([abort] { abort->abort(); });
  ProbeOptions probe{options.machine, options.http, abort, options.probe_resolver, nullptr, options.probe_via_proxy};
  auto outcomes = probe_index_candidates(probe, candidates);
  registration.reset();
  if (abort->aborted()) return std::nullopt;
  return outcomes;
}

}  // namespace

namespace {

// A uv configuration file larger than this is read as naming an index: it
// is not ours to replace.
constexpr std::uint64_t kMaxUvConfigBytes = 1u << 20;

// Whether uv's settings (a uv.toml's document, a pyproject.toml's tool.uv)
// name an index.
bool settings_name_index(const base::Json& settings) {
  if (!settings.is_object()) return false;
  constexpr std::string_view kKeys[] = {"index", "index-url", "extra-index-url"};
  for (const base::Json* table : {&settings, settings.contains("pip") ? &settings["pip"] : nullptr}) {
    if (table == nullptr || !table->is_object()) continue;
    for (std::string_view key : kKeys) {
      if (table->contains(std::string(key))) return true;
    }
  }
  return false;
}

// What a configuration file says: nothing (absent), or whether it names an
// index (unreadable or not TOML: it does). `pyproject` reads uv's settings
// from tool.uv, and a pyproject.toml without them is no configuration.
std::optional<bool> config_file_names_index(base::FileSystem& fs, const std::filesystem::path& path, bool pyproject) {
  auto text = fs.read_file(path, kMaxUvConfigBytes);
  if (!text) {
    if (text.error().not_found() && !fs.lstat(path)) return std::nullopt;
    return true;
  }
  auto document = config::toml_to_json(*text);
  if (!document) return true;
  if (!pyproject) return settings_name_index(*document);
  const auto tool = document->find("tool");
  if (tool == document->end() || !tool->is_object() || !tool->contains("uv")) return std::nullopt;
  return settings_name_index((*tool)["uv"]);
}

// Whether `arg` is the option `name`: alone, or as `name=value`.
bool is_option(std::string_view arg, std::string_view name) {
  return arg.starts_with(name) && (arg.size() == name.size() || arg[name.size()] == '=');
}

// An option's value when `args[i]` is `name` followed by one, or
// `name=value`; `i` then stands on the last argument read.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::size_t& i, std::string_view name) {
  const std::string& arg = args[i];
  if (!is_option(arg, name)) return std::nullopt;
  if (arg.size() > name.size()) return arg.substr(name.size() + 1);
  if (i + 1 >= args.size()) return std::nullopt;
  return args[++i];
}

bool truthy(std::optional<std::string_view> value) {
  if (!value) return false;
  const std::string lower = base::ascii_lower(base::trim(*value));
  return !lower.empty() && lower != "0" && lower != "false" && lower != "no" && lower != "off";
}

}  // namespace

UvCommand read_uv_command(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                          const base::Environment& env) {
  std::optional<std::string> directory, project, config_file;
  bool no_config = false;
  bool no_system_config = false;
  bool names_index = false;
  for (std::string_view name : kIndexVariables) {
    if (auto value = env.get(name); value && !value->empty()) names_index = true;
  }
  std::optional<std::string> subcommand;
  // Global options that take a value, so that the value is not read as the
  // subcommand.
  constexpr std::string_view kValued[] = {"--cache-dir",           "--python",           "-p", "--color",
                                          "--allow-insecure-host", "--python-preference"};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (auto value = option_value(args, i, "--directory")) {
      directory = std::move(value);
    } else if (auto value = option_value(args, i, "--project")) {
      project = std::move(value);
    } else if (auto value = option_value(args, i, "--config-file")) {
      config_file = std::move(value);
    } else if (arg == "--no-config" || arg == "--isolated") {
      no_config = true;
    } else if (arg.starts_with("-i") || std::any_of(std::begin(kIndexOptions), std::end(kIndexOptions),
                                                    [&](std::string_view o) { return is_option(arg, o); })) {
      names_index = true;
    } else if (std::find(std::begin(kValued), std::end(kValued), arg) != std::end(kValued)) {
      ++i;
    } else if (!subcommand && !arg.starts_with('-')) {
      subcommand = arg;
    }
  }
  // What an option not given is read from: its variables, in uv's order.
  for (const auto& row : kUvOptionVariables) {
    std::optional<std::string> value;
    for (std::string_view name : row.variables) {
      if (name.empty()) continue;
      if (auto set = env.get(name); set && !set->empty()) {
        value = std::string(*set);
        break;
      }
    }
    if (!value) continue;
    switch (row.setting) {
      case UvSetting::kDirectory:
        if (!directory) directory = std::move(value);
        break;
      case UvSetting::kProject:
        if (!project) project = std::move(value);
        break;
      case UvSetting::kConfigFile:
        if (!config_file) config_file = std::move(value);
        break;
      case UvSetting::kNoConfig: no_config = no_config || truthy(*value); break;
      case UvSetting::kNoSystemConfig: no_system_config = no_system_config || truthy(*value); break;
    }
  }
  UvCommand out;
  out.directory = directory ? cwd / *directory : cwd;
  out.project = project && subcommand != "pip" ? out.directory / *project : out.directory;
  if (config_file) out.config_file = out.directory / *config_file;
  out.no_config = no_config;
  out.names_index = names_index;
  out.no_system_config = no_system_config;
  return out;
}

bool uv_configuration_names_index(base::FileSystem& fs, const base::Environment& env, const UvCommand& command) {
  if (command.config_file) return config_file_names_index(fs, *command.config_file, false).value_or(false);
  if (command.no_config) return false;
  // The project's: the nearest directory with a uv.toml, or a pyproject.toml
  // that holds uv's settings.
  for (std::filesystem::path at = canonical_or_same(fs, command.project);; at = at.parent_path()) {
    if (auto named = config_file_names_index(fs, at / "uv.toml", false)) {
      if (*named) return true;
      break;
    }
    if (auto named = config_file_names_index(fs, at / "pyproject.toml", true)) {
      if (*named) return true;
      break;
    }
    if (!at.has_parent_path() || at.parent_path() == at) break;
  }
  // The user's.
  if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    if (config_file_names_index(fs, std::filesystem::path(std::string(*xdg)) / "uv" / "uv.toml", false).value_or(false))
      return true;
  } else if (auto home = base::home_dir(env)) {
    if (config_file_names_index(fs, *home / ".config" / "uv" / "uv.toml", false).value_or(false)) return true;
  }
  // The system's.
  if (command.no_system_config) return false;
  std::vector<std::filesystem::path> system_dirs;
  if (auto dirs = env.get("XDG_CONFIG_DIRS"); dirs && !dirs->empty()) {
    std::string_view rest = *dirs;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) system_dirs.emplace_back(std::string(dir));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  } else {
    system_dirs.emplace_back("/etc/xdg");
  }
  system_dirs.emplace_back("/etc");
  for (const auto& dir : system_dirs) {
    if (config_file_names_index(fs, dir / "uv" / "uv.toml", false).value_or(false)) return true;
  }
  return false;
}

bool uv_command_names_index(base::FileSystem& fs, const base::Environment& env, const UvCommand& command) {
  return command.names_index || uv_configuration_names_index(fs, env, command);
}

bool runtime_owns_package_environment(base::FileSystem& fs, const base::Environment& env, PythonPackageCommandKind kind,
                                      const std::filesystem::path& cwd,
                                      const std::optional<std::filesystem::path>& workspace,
                                      const std::optional<std::filesystem::path>& runtime_cwd) {
  switch (kind) {
    case PythonPackageCommandKind::RuntimeExec: return false;
    case PythonPackageCommandKind::Install:
      return resolve_runtime_host_dir(fs, env, cwd, workspace, runtime_cwd, PythonRuntimeScope::Auto).has_value();
    case PythonPackageCommandKind::Lock: break;
  }
  auto stat = fs.stat(cwd);
  if (!stat || stat->type != base::FileType::kDirectory) return false;
  const std::filesystem::path at = canonical_or_same(fs, cwd);
  std::optional<std::filesystem::path> host;
  if (auto prepared = workspace_existing_venv(fs, workspace)) {
    if (base::path_lies_within(at, *prepared)) host = prepared;
  }
  // The command's project may be a prepared workspace other than the
  // caller's (uv's --directory or --project naming it).
  if (!host) host = enclosing_prepared_workspace(fs, env, at);
  if (!host) host = normalize_session_scratch_dir(fs, env, at);
  return host && !other_project_root(fs, env, at, host);
}

const std::vector<PackageIndexCandidate>& default_public_index_candidates() {
  static const std::vector<PackageIndexCandidate> kCandidates = {
      {"tuna", "https://pypi.tuna.tsinghua.edu.cn/simple", "cn-mainland", 0},
      {"aliyun", "https://mirrors.aliyun.com/pypi/simple", "cn-mainland", 1},
      {"tencent", "https://mirrors.cloud.tencent.com/pypi/simple", "cn-mainland", 2},
      {"pypi", "https://pypi.org/simple", "global", 3},
  };
  return kCandidates;
}

NetworkFingerprintInputs current_network_fingerprint_inputs(const base::Environment& env) {
  NetworkFingerprintInputs inputs;
  inputs.http_proxy = env_text(env, "HTTP_PROXY");
  inputs.https_proxy = env_text(env, "HTTPS_PROXY");
  inputs.no_proxy = env_text(env, "NO_PROXY");
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) == 0) inputs.host_name = std::string(name);
  return inputs;
}

std::string network_fingerprint_hash(const NetworkFingerprintInputs& inputs) {
  std::string data;
  for (const auto* part : {&inputs.http_proxy, &inputs.https_proxy, &inputs.no_proxy, &inputs.host_name}) {
    data += fingerprint_part(*part);
    data += '\xff';
  }
  return fmt::format("{:016x}", base::siphash13(data));
}

std::string network_fingerprint_hash(const base::Environment& env) {
  return network_fingerprint_hash(current_network_fingerprint_inputs(env));
}

std::filesystem::path global_index_health_path(const base::Environment& env) {
  if (auto path = base::vantorel_user_dir(env, kHealthFileName)) return *path;
  return base::temp_dir_path(env) / kHealthFileName;
}

std::filesystem::path workspace_index_policy_path(const std::filesystem::path& host_dir) {
  return host_dir / ".vantorel" / "pypi-index-policy.json";
}

namespace {

// The runtime host directory whose policy file applies: the workspace when
// it holds its own .venv, else the session scratch directory of `cwd`;
// none when neither (the policy is then never stored).
std::optional<std::filesystem::path> index_policy_host_dir(base::FileSystem& fs, const base::Environment& env,
                                                           const std::filesystem::path& cwd,
                                                           const std::optional<std::filesystem::path>& workspace) {
  if (auto host = workspace_existing_venv(fs, workspace)) return host;
  return normalize_session_scratch_dir(fs, env, cwd);
}

}  // namespace

std::optional<GlobalIndexHealthState> read_global_index_health(base::FileSystem& fs,
                                                               const std::filesystem::path& path) {
  return health_of(read_state_text(fs, path));
}

std::optional<WorkspaceIndexPolicyState> read_workspace_index_policy(base::FileSystem& fs,
                                                                     const std::filesystem::path& path) {
  return policy_of(read_state_text(fs, path));
}

void write_global_index_health(base::FileSystem& fs, const std::filesystem::path& path,
                               const GlobalIndexHealthState& state) {
  if (auto written = write_json_file(fs, path, to_ordered_json(state)); !written)
    log_write_failure(path, written.error());
}

void apply_probe_outcome(SourceHealthRecord& record, const ProbeOutcome& outcome, std::uint64_t now) {
  record.last_http_status = outcome.http_status;
  record.last_ttfb_ms = outcome.ttfb_ms;
  record.last_total_ms = outcome.total_ms;
  record.last_download_signal_ms = outcome.download_signal_ms;
  if (!outcome.failure_class) {
    record.last_probe_status = "success";
    record.last_success_at = now;
    record.last_failure_class.reset();
    record.consecutive_failures = 0;
    return;
  }
  record.last_probe_status = outcome.http_status && *outcome.http_status >= 400 ? "http-error" : "network-error";
  record.last_failure_at = now;
  record.last_failure_class = outcome.failure_class;
}

std::vector<PackageIndexCandidate> ranked_candidates(const std::vector<SourceHealthRecord>& sources,
                                                     const std::vector<PackageIndexCandidate>& candidates) {
  struct Entry {
    const PackageIndexCandidate* candidate;
    std::int64_t score;
    std::uint64_t time_key;
  };
  const auto ranks_before = [](const Entry& a, const Entry& b) {
    if (a.score != b.score) return a.score > b.score;
    const std::uint64_t gap = a.time_key > b.time_key ? a.time_key - b.time_key : b.time_key - a.time_key;
    if (gap > 150) return a.time_key < b.time_key;
    return a.candidate->priority < b.candidate->priority;
  };

  std::vector<Entry> sorted;
  for (const SourceHealthRecord& record : sources) {
    const PackageIndexCandidate* match = find_candidate(candidates, record.id);
    if (match == nullptr) continue;
    std::int64_t score = 0;
    if (record.last_probe_status == "success") {
      score += 10000;
    } else if (record.last_probe_status == "http-error") {
      score -= 2000;
    } else if (record.last_probe_status == "network-error") {
      score -= 3000;
    }
    score -= 1000 * static_cast<std::int64_t>(record.consecutive_failures);
    score -= record.last_download_signal_ms
                 ? static_cast<std::int64_t>(std::min<std::uint64_t>(*record.last_download_signal_ms, 10000) / 2)
                 : 1000;
    score -=
        record.last_total_ms ? static_cast<std::int64_t>(std::min<std::uint64_t>(*record.last_total_ms, 10000)) : 2000;
    const std::uint64_t time_key = record.last_total_ms
                                       ? *record.last_total_ms
                                       : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    Entry entry{match, score, time_key};
    // Insertion: the new entry moves in front of each sorted entry it
    // ranks before, starting from the back.
    std::size_t at = sorted.size();
    while (at > 0 && ranks_before(entry, sorted[at - 1])) --at;
    sorted.insert(sorted.begin() + static_cast<std::ptrdiff_t>(at), entry);
  }
  std::vector<PackageIndexCandidate> out;
  out.reserve(sorted.size());
  for (const Entry& entry : sorted) out.push_back(*entry.candidate);
  return out;
}

std::optional<PythonPackageCommandPolicy> resolve_python_package_policy_from_state(
    PythonPackageCommandKind kind, const GlobalIndexHealthState& health, WorkspaceIndexPolicyState& policy,
    const std::vector<PackageIndexCandidate>& candidates) {
  PythonPackageCommandPolicy answer;
  answer.kind = kind;
  switch (kind) {
    case PythonPackageCommandKind::Lock: {
      if (policy.canonical_source_id) {
        const auto* candidate = find_candidate(candidates, *policy.canonical_source_id);
        if (candidate != nullptr && find_record(health.sources, candidate->id) != nullptr) {
          answer.selected_source_id = candidate->id;
          answer.selected_index_url = candidate->index_url;
          return answer;
        }
      }
      const auto ranked = ranked_candidates(health.sources, candidates);
      if (ranked.empty()) return std::nullopt;
      const auto& first = ranked.front();
      policy.canonical_source_id = first.id;
      policy.selected_source_id = first.id;
      policy.canonical_index_url = first.index_url;
      policy.selected_index_url = first.index_url;
      policy.selection_reason = "initialized-canonical";
      answer.selected_source_id = first.id;
      answer.selected_index_url = first.index_url;
      return answer;
    }
    case PythonPackageCommandKind::Install: {
      const auto ranked = ranked_candidates(health.sources, candidates);
      std::optional<std::pair<std::string, std::string>> choice;
      if (policy.selected_source_id) {
        const auto* candidate = find_candidate(candidates, *policy.selected_source_id);
        const auto* record = candidate != nullptr ? find_record(health.sources, candidate->id) : nullptr;
        if (record != nullptr && record->consecutive_failures < 2) choice.emplace(candidate->id, candidate->index_url);
      }
      if (!choice) {
        if (ranked.empty()) return std::nullopt;
        choice.emplace(ranked.front().id, ranked.front().index_url);
      }
      policy.selected_source_id = choice->first;
      policy.selected_index_url = choice->second;
      policy.selection_reason = "auto-install";
      answer.selected_source_id = choice->first;
      answer.selected_index_url = choice->second;
      for (const auto& candidate : ranked) {
        if (candidate.id != choice->first) answer.candidates.push_back(candidate);
      }
      return answer;
    }
    case PythonPackageCommandKind::RuntimeExec: break;
  }
  return std::nullopt;
}

std::optional<PythonPackageCommandPolicy> resolve_python_package_policy(
    const PackageIndexOptions& options, const std::filesystem::path& cwd,
    const std::optional<std::filesystem::path>& workspace, PythonPackageCommandKind kind) {
  if (kind == PythonPackageCommandKind::RuntimeExec) {
    PythonPackageCommandPolicy answer;
    answer.kind = kind;
    return answer;
  }
  const auto& candidates = candidates_of(options);
  if (candidates.empty()) return std::nullopt;
  const auto host = index_policy_host_dir(options.machine.fs, options.machine.env, cwd, workspace);
  const auto health_path = health_path_of(options);
  const std::string fingerprint = fingerprint_of(options);

  const auto health_text = read_state_text(options.machine.fs, health_path);
  GlobalIndexHealthState health;
  if (auto read = health_of(health_text); read && read->version == 1 && read->network_fingerprint_hash == fingerprint) {
    health = std::move(*read);
    ensure_health_candidates(health, candidates);
  } else {
    health = fresh_global_index_health_state(candidates, fingerprint);
  }
  LoadedPolicy policy = host ? load_policy(options.machine.fs, *host) : LoadedPolicy{};

  const std::uint64_t now = now_unix_secs(options.machine.clock);
  const bool due = !health.probed_at || (now > *health.probed_at && now - *health.probed_at > kProbeIntervalSecs);
  if (due) {
    if (auto outcomes = run_probe_pass(options, candidates)) {
      for (const auto& [id, outcome] : *outcomes) {
        if (auto* record = find_record(health.sources, id)) apply_probe_outcome(*record, outcome, now);
      }
      health.probed_at = now;
      store_state(options.machine.fs, health_path, to_ordered_json(health), health_text);
    }
  }

  auto answer = resolve_python_package_policy_from_state(kind, health, policy.state, candidates);
  if (!answer) return std::nullopt;
  if (host) {
    store_state(options.machine.fs, workspace_index_policy_path(*host), to_ordered_json(policy.state), policy.text);
  }
  return answer;
}

std::optional<PythonPackageCommandPolicy> resolve_python_package_process_policy(
    const PackageIndexOptions& options, const std::filesystem::path& cwd,
    const std::optional<std::filesystem::path>& workspace, std::string_view program,
    const std::vector<std::string>& args) {
  const auto kind = classify_python_package_process(program, args);
  if (!kind) return std::nullopt;
  return resolve_python_package_policy(options, cwd, workspace, *kind);
}

void record_python_package_command_result(const PackageIndexOptions& options, const std::filesystem::path& cwd,
                                          const std::optional<std::filesystem::path>& workspace,
                                          PythonPackageCommandKind kind, const std::string& source_id, bool success,
                                          const std::optional<std::string>& failure_class) {
  const auto& candidates = candidates_of(options);
  // Only a candidate's outcome is recorded, under the candidate's own URL.
  const auto* candidate = find_candidate(candidates, source_id);
  if (candidate == nullptr) return;
  const std::string& candidate_url = candidate->index_url;
  const auto health_path = health_path_of(options);
  const std::uint64_t now = now_unix_secs(options.machine.clock);

  // A health file that reads is kept whatever its version and fingerprint:
  // the next decision is the one that starts afresh.
  const auto health_text = read_state_text(options.machine.fs, health_path);
  GlobalIndexHealthState health;
  if (auto read = health_of(health_text)) {
    health = std::move(*read);
  } else {
    health = fresh_global_index_health_state(candidates, fingerprint_of(options));
  }
  ensure_health_candidates(health, candidates);
  if (auto* record = find_record(health.sources, source_id)) {
    if (success) {
      record->last_probe_status = "success";
      record->last_success_at = now;
      record->last_failure_class.reset();
      record->consecutive_failures = 0;
    } else {
      record->last_failure_at = now;
      record->last_failure_class = failure_class;
      if (failure_class && is_network_failure_class(*failure_class) &&
          record->consecutive_failures < std::numeric_limits<std::uint32_t>::max()) {
        ++record->consecutive_failures;
      }
    }
    record->index_url = candidate_url;
  }
  store_state(options.machine.fs, health_path, to_ordered_json(health), health_text);

  const auto host = index_policy_host_dir(options.machine.fs, options.machine.env, cwd, workspace);
  if (!host) return;
  LoadedPolicy loaded = load_policy(options.machine.fs, *host);
  WorkspaceIndexPolicyState& policy = loaded.state;
  if (success) {
    policy.last_success_at = now;
    policy.last_failure_at.reset();
    policy.last_failure_class.reset();
    if (kind == PythonPackageCommandKind::Install) {
      policy.selected_source_id = source_id;
      policy.selected_index_url = candidate_url;
      policy.last_install_source_id = source_id;
      policy.selection_reason = "successful-install";
    } else if (kind == PythonPackageCommandKind::Lock) {
      policy.canonical_source_id = source_id;
      policy.canonical_index_url = candidate_url;
      policy.last_lock_source_id = source_id;
    }
  } else {
    policy.last_failure_at = now;
    policy.last_failure_class = failure_class;
    if (kind == PythonPackageCommandKind::Install) policy.last_install_source_id = source_id;
  }
  store_state(options.machine.fs, workspace_index_policy_path(*host), to_ordered_json(policy), loaded.text);
}

}  // namespace vantorel::python
