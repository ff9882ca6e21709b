#include "tools/python_runtime/index_records.h"

#include <algorithm>

#include "base/record.h"

namespace vantorel::tools::python_runtime {

namespace record = base::record;

// Found by the record reader and writer for the elements of `sources`.
record::Result<SourceHealthRecord> read_value(const record::Input& in, record::As<SourceHealthRecord>);
base::OrderedJson write_value(const SourceHealthRecord& value);

namespace {

const record::Fields<SourceHealthRecord>& source_fields() {
  static const auto kFields = record::Fields<SourceHealthRecord>("SourceHealthRecord")
                                  .required("id", &SourceHealthRecord::id)
                                  .required("index_url", &SourceHealthRecord::index_url)
                                  .required("region_hint", &SourceHealthRecord::region_hint)
                                  .required("priority", &SourceHealthRecord::priority)
                                  .optional("last_probe_status", &SourceHealthRecord::last_probe_status)
                                  .optional("last_http_status", &SourceHealthRecord::last_http_status)
                                  .optional("last_ttfb_ms", &SourceHealthRecord::last_ttfb_ms)
                                  .optional("last_total_ms", &SourceHealthRecord::last_total_ms)
                                  .optional("last_download_signal_ms", &SourceHealthRecord::last_download_signal_ms)
                                  .optional("last_success_at", &SourceHealthRecord::last_success_at)
                                  .optional("last_failure_at", &SourceHealthRecord::last_failure_at)
                                  .optional("last_failure_class", &SourceHealthRecord::last_failure_class)
                                  .required("consecutive_failures", &SourceHealthRecord::consecutive_failures);
  return kFields;
}

const record::Fields<GlobalIndexHealthState>& health_fields() {
  static const auto kFields =
      record::Fields<GlobalIndexHealthState>("GlobalIndexHealthState")
          .required("version", &GlobalIndexHealthState::version)
          .required("network_fingerprint_hash", &GlobalIndexHealthState::network_fingerprint_hash)
          .required("probe_target_projects", &GlobalIndexHealthState::probe_target_projects)
          .optional("probed_at", &GlobalIndexHealthState::probed_at)
          .required("sources", &GlobalIndexHealthState::sources);
  return kFields;
}

const record::Fields<WorkspaceIndexPolicyState>& policy_fields() {
  static const auto kFields =
      record::Fields<WorkspaceIndexPolicyState>("WorkspaceIndexPolicyState")
          .required("version", &WorkspaceIndexPolicyState::version)
          .optional("canonical_source_id", &WorkspaceIndexPolicyState::canonical_source_id)
          .optional("canonical_index_url", &WorkspaceIndexPolicyState::canonical_index_url)
          .optional("selected_source_id", &WorkspaceIndexPolicyState::selected_source_id)
          .optional("selected_index_url", &WorkspaceIndexPolicyState::selected_index_url)
          .optional("selection_reason", &WorkspaceIndexPolicyState::selection_reason)
          .optional("last_lock_source_id", &WorkspaceIndexPolicyState::last_lock_source_id)
          .optional("last_install_source_id", &WorkspaceIndexPolicyState::last_install_source_id)
          .optional("last_success_at", &WorkspaceIndexPolicyState::last_success_at)
          .optional("last_failure_at", &WorkspaceIndexPolicyState::last_failure_at)
          .optional("last_failure_class", &WorkspaceIndexPolicyState::last_failure_class);
  return kFields;
}

template <class T>
std::expected<T, std::string> read_text(std::string_view text, const record::Fields<T>& fields) {
  auto json = base::parse_strict(text);
  if (!json) return std::unexpected(json.error().message);
  auto value = fields.read(*json);
  if (!value) return std::unexpected(value.error().message);
  return std::move(*value);
}

}  // namespace

record::Result<SourceHealthRecord> read_value(const record::Input& in, record::As<SourceHealthRecord>) {
  return source_fields().read(in);
}
base::OrderedJson write_value(const SourceHealthRecord& value) { return source_fields().write_ordered(value); }

const std::vector<std::string>& probe_target_projects() {
  static const std::vector<std::string> kProjects = {"pip", "packaging", "setuptools"};
  return kProjects;
}

std::expected<GlobalIndexHealthState, std::string> read_global_index_health_state(std::string_view text) {
  return read_text(text, health_fields());
}

std::expected<WorkspaceIndexPolicyState, std::string> read_workspace_index_policy_state(std::string_view text) {
  return read_text(text, policy_fields());
}

base::OrderedJson to_ordered_json(const GlobalIndexHealthState& state) { return health_fields().write_ordered(state); }

base::OrderedJson to_ordered_json(const WorkspaceIndexPolicyState& state) {
  return policy_fields().write_ordered(state);
}

SourceHealthRecord fresh_source_health_record(const PackageIndexCandidate& candidate) {
  SourceHealthRecord record;
  record.id = candidate.id;
  record.index_url = candidate.index_url;
  record.region_hint = candidate.region_hint;
  record.priority = candidate.priority;
  return record;
}

GlobalIndexHealthState fresh_global_index_health_state(const std::vector<PackageIndexCandidate>& candidates,
                                                       std::string fingerprint) {
  GlobalIndexHealthState state;
  state.network_fingerprint_hash = std::move(fingerprint);
  state.probe_target_projects = probe_target_projects();
  for (const auto& candidate : candidates) state.sources.push_back(fresh_source_health_record(candidate));
  return state;
}

void ensure_health_candidates(GlobalIndexHealthState& state, const std::vector<PackageIndexCandidate>& candidates) {
  for (const auto& candidate : candidates) {
    bool known = false;
    for (auto& record : state.sources) {
      if (record.id != candidate.id) continue;
      // A record names its index by id; the URL is always the candidate's.
      record.index_url = candidate.index_url;
      known = true;
    }
    if (!known) state.sources.push_back(fresh_source_health_record(candidate));
  }
}

}  // namespace vantorel::tools::python_runtime
