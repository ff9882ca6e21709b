/*
 * Turns the two package-index state records into JSON and back, and builds or updates a health
 * state in memory from a list of candidates. One field table per record type drives the full
 * reading and the writing alike. Reading a text first tries WrittenStateReader, a forward-only
 * cursor that accepts just the written layout; when it yields nothing, the text goes through the
 * strict parser and the table, which also supply the error messages. The key chains in that cursor
 * and the tables must therefore be changed together.
 */
#include "python/index_records.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/record.h"

namespace vantorel::python {

namespace record = base::record;

// Found by the record reader and writer for the elements of `sources`.
record::Result<SourceHealthRecord> read_value(const record::Input& in, record::As<SourceHealthRecord>);
base::OrderedJson write_value(const SourceHealthRecord& value);

namespace {

// The order here must match the key chain in WrittenStateReader::sources. A key added or moved
// only here makes that reader give up on newly written files, which then take the slower full
// reading with the same result. Making an optional key required only here is worse: the quick
// reader would still take null where this table refuses it.
const record::WritableFields<SourceHealthRecord>& source_fields() {
  // Built on the first call, under the language's thread-safe initialisation of local statics, so
  // the returned reference stays valid for later callers.
  static const auto kFields = record::WritableFields<SourceHealthRecord>("SourceHealthRecord")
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

// Only probed_at may be absent, so a state that was never probed is still a complete record. The
// elements of `sources` go through the SourceHealthRecord overloads declared above.
const record::WritableFields<GlobalIndexHealthState>& health_fields() {
  static const auto kFields =
      record::WritableFields<GlobalIndexHealthState>("GlobalIndexHealthState")
          .required("version", &GlobalIndexHealthState::version)
          .required("network_fingerprint_hash", &GlobalIndexHealthState::network_fingerprint_hash)
          .required("probe_target_projects", &GlobalIndexHealthState::probe_target_projects)
          .optional("probed_at", &GlobalIndexHealthState::probed_at)
          .required("sources", &GlobalIndexHealthState::sources);
  return kFields;
}

// With version alone required, {"version":1} is a valid policy, but only by the full reading: the
// quick reader wants a comma after the 1, meets "}" and gives up.
const record::WritableFields<WorkspaceIndexPolicyState>& policy_fields() {
  static const auto kFields =
      record::WritableFields<WorkspaceIndexPolicyState>("WorkspaceIndexPolicyState")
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

// Runs in two stages, text to tree and tree to record, and reduces the error of whichever fails
// first to its message.
template <class T, bool kWritable>
std::expected<T, std::string> read_text(std::string_view text, const record::Fields<T, kWritable>& fields) {
  auto json = base::parse_strict(text);
  if (!json) return std::unexpected(json.error().message);
  auto value = fields.read(*json);
  if (!value) return std::unexpected(value.error().message);
  return std::move(*value);
}

// Reads a state file in the form this runtime writes it: every key of the
// table once and in table order, strings of printable ASCII without
// escapes, integers in plain digits within their type's range, optional
// values also null, JSON white space anywhere between tokens. Such a text is
// valid JSON without a repeated key whose record the full reading gives
// alike; any other text gives none, and is read in full. It builds no tree:
// every decision reads both files.
class WrittenStateReader {
 public:
  // Keeps a view, not a copy, so the text must outlive the reader. The cursor is never reset,
  // which makes one reader good for a single call of health() or policy().
  explicit WrittenStateReader(std::string_view text) : text_(text) {}

  std::optional<GlobalIndexHealthState> health() {
    GlobalIndexHealthState state;
    // The && chain runs left to right and stops at the first mismatch, so the order of the terms
    // is the order of keys accepted. A state left half filled by a mismatch is dropped below.
    const bool read = punct('{') && key("version") && number(state.version) && punct(',') &&
                      key("network_fingerprint_hash") && string(state.network_fingerprint_hash) && punct(',') &&
                      key("probe_target_projects") && strings(state.probe_target_projects) && punct(',') &&
                      key("probed_at") && optional_number(state.probed_at) && punct(',') && key("sources") &&
                      sources(state.sources) && punct('}');
    // White space may follow the closing brace, but anything else leaves the cursor short of the
    // end and the text is not accepted.
    skip_space();
    if (!read || at_ != text_.size()) return std::nullopt;
    return state;
  }

  // Works like health(), with null allowed for each key but version. The version number is stored
  // without being compared to anything.
  std::optional<WorkspaceIndexPolicyState> policy() {
    WorkspaceIndexPolicyState state;
    const bool read = punct('{') && key("version") && number(state.version) && punct(',') &&
                      key("canonical_source_id") && optional_string(state.canonical_source_id) && punct(',') &&
                      key("canonical_index_url") && optional_string(state.canonical_index_url) && punct(',') &&
                      key("selected_source_id") && optional_string(state.selected_source_id) && punct(',') &&
                      key("selected_index_url") && optional_string(state.selected_index_url) && punct(',') &&
                      key("selection_reason") && optional_string(state.selection_reason) && punct(',') &&
                      key("last_lock_source_id") && optional_string(state.last_lock_source_id) && punct(',') &&
                      key("last_install_source_id") && optional_string(state.last_install_source_id) && punct(',') &&
                      key("last_success_at") && optional_number(state.last_success_at) && punct(',') &&
                      key("last_failure_at") && optional_number(state.last_failure_at) && punct(',') &&
                      key("last_failure_class") && optional_string(state.last_failure_class) && punct('}');
    skip_space();
    if (!read || at_ != text_.size()) return std::nullopt;
    return state;
  }

 private:
  // Exactly the four white-space characters of JSON; a wider test such as isspace would also let
  // through form feeds, which strict JSON refuses.
  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  // On a mismatch the cursor has passed white space but no token, so the caller can go on to try
  // another one, as items() does with "," and then "]".
  bool punct(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // `"name"` then the colon.
  bool key(std::string_view name) {
    skip_space();
    // The length test comes first and guards the indexing after it: the key "id" needs four
    // characters, its two letters and both quotes. The subtraction cannot wrap, since the cursor
    // never passes the end.
    if (text_.size() - at_ < name.size() + 2 || text_[at_] != '"' || text_.substr(at_ + 1, name.size()) != name ||
        text_[at_ + 1 + name.size()] != '"') {
      return false;
    }
    at_ += name.size() + 2;
    return punct(':');
  }
  bool null() {
    skip_space();
    // At the end of the text substr gives an empty view, which simply differs. A longer word such
    // as "nullx" passes here and is refused by the punct() that follows each value.
    if (text_.substr(at_, 4) != "null") return false;
    at_ += 4;
    return true;
  }
  bool string(std::string& out) {
    if (!punct('"')) return false;
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] != '"') {
      const auto c = static_cast<unsigned char>(text_[at_]);
      // Control characters, bytes outside ASCII and backslashes are left to the full reading. With
      // no escapes to decode, the slice between the quotes is the value itself.
      if (c < 0x20 || c > 0x7e || c == '\\') return false;
      ++at_;
    }
    // The text ended before a closing quote.
    if (at_ >= text_.size()) return false;
    out.assign(text_.substr(start, at_ - start));
    ++at_;
    return true;
  }
  // Plain digits, no leading zero, within U's range.
  template <class U>
  bool number(U& out) {
    skip_space();
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    // Refuses a missing number, a minus sign and forms like "07", while a lone "0" passes. In
    // "1.5" or "1e3" the digits stop after the 1 and the next punct() refuses the rest.
    if (at_ == start || (text_[start] == '0' && at_ - start > 1)) return false;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + at_, value);
    // Parsed at 64 bits and then held against the field's own type, so the cast below cannot cut
    // anything off: a uint8_t priority takes 255 and refuses 256. Digits beyond 64 bits come back
    // as an error from from_chars.
    if (ec != std::errc() || value > std::numeric_limits<U>::max()) return false;
    out = static_cast<U>(value);
    return true;
  }
  template <class U>
  bool optional_number(std::optional<U>& out) {
    // On null `out` is left as it is, which means empty because the records are freshly made.
    if (null()) return true;
    U value{};
    if (!number(value)) return false;
    out = value;
    return true;
  }
  bool optional_string(std::optional<std::string>& out) {
    if (null()) return true;
    std::string value;
    if (!string(value)) return false;
    out = std::move(value);
    return true;
  }
  // `[`, then `]` or items parted by commas and `]`.
  template <class Item>
  bool items(const Item& item) {
    if (!punct('[')) return false;
    skip_space();
    // The empty array is settled before the loop, which demands an item after "[" and after each
    // comma; "[1,]" is refused that way.
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return true;
    }
    do {
      if (!item()) return false;
    } while (punct(','));
    return punct(']');
  }
  bool strings(std::vector<std::string>& out) {
    return items([&] { return string(out.emplace_back()); });
  }
  bool sources(std::vector<SourceHealthRecord>& out) {
    return items([&] {
      // The reference stays valid while the keys are read, as the next element is appended only
      // after this one is complete.
      SourceHealthRecord& r = out.emplace_back();
      return punct('{') && key("id") && string(r.id) && punct(',') && key("index_url") && string(r.index_url) &&
             punct(',') && key("region_hint") && string(r.region_hint) && punct(',') && key("priority") &&
             number(r.priority) && punct(',') && key("last_probe_status") && optional_string(r.last_probe_status) &&
             punct(',') && key("last_http_status") && optional_number(r.last_http_status) && punct(',') &&
             key("last_ttfb_ms") && optional_number(r.last_ttfb_ms) && punct(',') && key("last_total_ms") &&
             optional_number(r.last_total_ms) && punct(',') && key("last_download_signal_ms") &&
             optional_number(r.last_download_signal_ms) && punct(',') && key("last_success_at") &&
             optional_number(r.last_success_at) && punct(',') && key("last_failure_at") &&
             optional_number(r.last_failure_at) && punct(',') && key("last_failure_class") &&
             optional_string(r.last_failure_class) && punct(',') && key("consecutive_failures") &&
             number(r.consecutive_failures) && punct('}');
    });
  }

  std::string_view text_;
  // Moves only forward and never past text_.size(), which key() and null() rely on.
  std::size_t at_ = 0;
};

}  // namespace

record::Result<GlobalIndexHealthState> read_value(const record::Input& in, record::As<GlobalIndexHealthState>) {
  return health_fields().read(in);
}

record::Result<WorkspaceIndexPolicyState> read_value(const record::Input& in, record::As<WorkspaceIndexPolicyState>) {
  return policy_fields().read(in);
}

record::Result<SourceHealthRecord> read_value(const record::Input& in, record::As<SourceHealthRecord>) {
  return source_fields().read(in);
}
base::OrderedJson write_value(const SourceHealthRecord& value) { return source_fields().write_ordered(value); }

const std::vector<std::string>& probe_target_projects() {
  static const std::vector<std::string> kProjects = {"pip", "packaging", "setuptools"};
  return kProjects;
}

std::expected<GlobalIndexHealthState, std::string> read_global_index_health_state(std::string_view text) {
  // An empty result here means undecided, not invalid: a text with reordered, extra or missing
  // keys still gets its answer from the full reading below.
  if (auto written = WrittenStateReader(text).health()) return std::move(*written);
  return read_text(text, health_fields());
}

std::expected<WorkspaceIndexPolicyState, std::string> read_workspace_index_policy_state(std::string_view text) {
  if (auto written = WrittenStateReader(text).policy()) return std::move(*written);
  return read_text(text, policy_fields());
}

// Emits keys in table order, the order the quick reader expects back.
base::OrderedJson to_ordered_json(const GlobalIndexHealthState& state) { return health_fields().write_ordered(state); }

base::OrderedJson to_ordered_json(const WorkspaceIndexPolicyState& state) {
  return policy_fields().write_ordered(state);
}

// Copies the four descriptive fields; the measurements keep their member defaults, empty and zero.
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
  // Adds one record per list entry without comparing ids, so a repeated id gives two records here,
  // unlike in ensure_health_candidates.
  for (const auto& candidate : candidates) state.sources.push_back(fresh_source_health_record(candidate));
  return state;
}

// Touches only `sources`; fingerprint, probed_at and project list stay as they were. Known records
// also keep their stored region hint and priority along with their measurements.
void ensure_health_candidates(GlobalIndexHealthState& state, const std::vector<PackageIndexCandidate>& candidates) {
  for (const auto& candidate : candidates) {
    bool known = false;
    for (auto& record : state.sources) {
      // The scan does not stop at the first match, so if an id has several records, all of them
      // get the URL.
      if (record.id != candidate.id) continue;
      // A record names its index by id; the URL is always the candidate's.
      record.index_url = candidate.index_url;
      known = true;
    }
    // Appending waits until the inner loop has ended, since push_back may invalidate the iterators
    // it runs on. A second candidate with the same id then finds this new record and adds none.
    if (!known) state.sources.push_back(fresh_source_health_record(candidate));
  }
}

}  // namespace vantorel::python
