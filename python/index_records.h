#pragma once
// The records of the package-index state files.
//
//   pypi-index-health.json (per user): GlobalIndexHealthState, one
//     SourceHealthRecord per candidate index with its last probe and command
//     results, under the network fingerprint it was measured on.
//   .vantorel/pypi-index-policy.json (per runtime host directory):
//     WorkspaceIndexPolicyState, which index the directory locks with and
//     installs from, and why.
//
// Reading is strict about types and lenient about extra keys: a key the
// table does not list is skipped whatever its value; each listed key is read
// by its type (integers without fraction or exponent and within range,
// optional keys also null); a missing required key fails; the array form
// gives every key in table order (exact length). A key written twice fails
// the whole text, as the strict JSON parser refuses any repeated key. A
// reader yields the whole record or an error, never a part.
//
// Writing gives every key in table order, absent values as null.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/record.h"

namespace vantorel::python {

// One package index that may be chosen; lower priority wins ties.
struct PackageIndexCandidate {
  std::string id;
  std::string index_url;
  std::string region_hint;
  std::uint8_t priority = 0;

  bool operator==(const PackageIndexCandidate&) const = default;
};

// The projects whose index pages a probe fetches, in order.
const std::vector<std::string>& probe_target_projects();

struct SourceHealthRecord {
  std::string id;
  std::string index_url;
  std::string region_hint;
  std::uint8_t priority = 0;
  std::optional<std::string> last_probe_status;
  std::optional<std::uint16_t> last_http_status;
  std::optional<std::uint64_t> last_ttfb_ms;
  std::optional<std::uint64_t> last_total_ms;
  std::optional<std::uint64_t> last_download_signal_ms;
  std::optional<std::uint64_t> last_success_at;
  std::optional<std::uint64_t> last_failure_at;
  std::optional<std::string> last_failure_class;
  std::uint32_t consecutive_failures = 0;

  bool operator==(const SourceHealthRecord&) const = default;
};

struct GlobalIndexHealthState {
  std::uint32_t version = 1;
  std::string network_fingerprint_hash;
  std::vector<std::string> probe_target_projects;
  std::optional<std::uint64_t> probed_at;
  std::vector<SourceHealthRecord> sources;

  bool operator==(const GlobalIndexHealthState&) const = default;
};

struct WorkspaceIndexPolicyState {
  std::uint32_t version = 1;
  std::optional<std::string> canonical_source_id;
  std::optional<std::string> canonical_index_url;
  std::optional<std::string> selected_source_id;
  std::optional<std::string> selected_index_url;
  std::optional<std::string> selection_reason;
  std::optional<std::string> last_lock_source_id;
  std::optional<std::string> last_install_source_id;
  std::optional<std::uint64_t> last_success_at;
  std::optional<std::uint64_t> last_failure_at;
  std::optional<std::string> last_failure_class;

  bool operator==(const WorkspaceIndexPolicyState&) const = default;
};

// Readers of a whole file's text (one JSON value, white space around it
// allowed); the error is the parser's or the record reader's message.
std::expected<GlobalIndexHealthState, std::string> read_global_index_health_state(std::string_view text);
std::expected<WorkspaceIndexPolicyState, std::string> read_workspace_index_policy_state(std::string_view text);
// The records read from a parsed value by the record reader: the full
// reading, which the text readers above answer alike for every text (they
// read the form this runtime writes without building a tree).
base::record::Result<GlobalIndexHealthState> read_value(const base::record::Input& in,
                                                        base::record::As<GlobalIndexHealthState>);
base::record::Result<WorkspaceIndexPolicyState> read_value(const base::record::Input& in,
                                                           base::record::As<WorkspaceIndexPolicyState>);

// The JSON objects as stored: table order, absent values as null.
base::OrderedJson to_ordered_json(const GlobalIndexHealthState& state);
base::OrderedJson to_ordered_json(const WorkspaceIndexPolicyState& state);

// A record for a candidate that has none yet: its id, URL, region hint and
// priority, nothing measured, no failures.
SourceHealthRecord fresh_source_health_record(const PackageIndexCandidate& candidate);

// Version 1, the fingerprint, the probe target projects, no probed_at, one
// fresh record per candidate.
GlobalIndexHealthState fresh_global_index_health_state(const std::vector<PackageIndexCandidate>& candidates,
                                                       std::string fingerprint);

// Appends a fresh record for every candidate whose id has no record yet and
// gives each candidate's record the candidate's URL; the records of ids
// that are no longer candidates stay as they are.
void ensure_health_candidates(GlobalIndexHealthState& state, const std::vector<PackageIndexCandidate>& candidates);

}  // namespace vantorel::python
