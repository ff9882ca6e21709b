#include "session/tombstone.h"

#include <set>

#include "base/json.h"
#include "base/text.h"
#include "session/records.h"

namespace vantorel::session {

namespace record = base::record;

namespace {

const record::Enum<SessionDeleteState>& state_enum() {
  static const record::Enum<SessionDeleteState> kEnum({
      {"pending", SessionDeleteState::kPending},
      {"primary_deleted", SessionDeleteState::kPrimaryDeleted},
      {"secondary_pending", SessionDeleteState::kSecondaryPending},
      {"cleanup_failed", SessionDeleteState::kCleanupFailed},
      {"purged", SessionDeleteState::kPurged},
  });
  return kEnum;
}

}  // namespace

std::string_view to_string(SessionDeleteState state) { return state_enum().name_of(state); }

record::Result<SessionDeleteState> read_value(const record::Input& in, record::As<SessionDeleteState>) {
  return state_enum().read(in);
}

record::Result<ChannelPatchSummary> read_value(const record::Input& in, record::As<ChannelPatchSummary>) {
  static const auto kFields = record::Fields<ChannelPatchSummary>("ChannelPatchSummary")
                                  .optional("channel", &ChannelPatchSummary::channel)
                                  .optional("channel_ref", &ChannelPatchSummary::channel_ref);
  return kFields.read(in);
}

record::Result<SessionDeleteTombstone> read_value(const record::Input& in, record::As<SessionDeleteTombstone>) {
  using T = SessionDeleteTombstone;
  static const auto kFields = record::Fields<T>("SessionDeleteTombstone")
                                  .required("schema_version", &T::schema_version)
                                  .required("tombstone_id", &T::tombstone_id)
                                  .required("session_ids", &T::session_ids)
                                  .optional("linked_session_id", &T::linked_session_id)
                                  .required("state", &T::state)
                                  .required("requested_at", &T::requested_at)
                                  .required("retry_count", &T::retry_count)
                                  .optional("last_error", &T::last_error)
                                  .optional("next_retry_at", &T::next_retry_at)
                                  .defaulted("abandon_scratch", &T::abandon_scratch, false)
                                  .optional("scratch_root", &T::scratch_root)
                                  .optional("channel_patch", &T::channel_patch)
                                  .optional("purged_at", &T::purged_at);
  return kFields.read(in);
}

SessionDeleteStatus SessionDeleteTombstone::to_status() const {
  SessionDeleteStatus s;
  s.tombstone_id = tombstone_id;
  s.session_ids = session_ids;
  s.linked_session_id = linked_session_id;
  s.state = state;
  s.requested_at = requested_at;
  s.retry_count = retry_count;
  s.last_error = last_error;
  s.next_retry_at = next_retry_at;
  s.channel_patch = channel_patch;
  s.purged_at = purged_at;
  return s;
}

void to_json(nlohmann::json& out, const ChannelPatchSummary& patch) {
  out = nlohmann::json::object();
  if (patch.channel) out["channel"] = *patch.channel;
  if (patch.channel_ref) out["channel_ref"] = *patch.channel_ref;
}

void to_json(nlohmann::json& out, const SessionDeleteStatus& s) {
  out = nlohmann::json::object();
  out["tombstone_id"] = s.tombstone_id;
  out["session_ids"] = s.session_ids;
  if (s.linked_session_id) out["linked_session_id"] = *s.linked_session_id;
  out["state"] = std::string(to_string(s.state));
  out["requested_at"] = s.requested_at;
  out["retry_count"] = s.retry_count;
  if (s.last_error) out["last_error"] = *s.last_error;
  if (s.next_retry_at) out["next_retry_at"] = *s.next_retry_at;
  if (s.channel_patch) out["channel_patch"] = *s.channel_patch;
  if (s.purged_at) out["purged_at"] = *s.purged_at;
}

std::string tombstone_file_text(const SessionDeleteTombstone& t) {
  base::OrderedJson j = base::OrderedJson::object();
  j["schema_version"] = t.schema_version;
  j["tombstone_id"] = t.tombstone_id;
  j["session_ids"] = t.session_ids;
  if (t.linked_session_id) j["linked_session_id"] = *t.linked_session_id;
  j["state"] = std::string(to_string(t.state));
  j["requested_at"] = t.requested_at;
  j["retry_count"] = t.retry_count;
  if (t.last_error) j["last_error"] = *t.last_error;
  if (t.next_retry_at) j["next_retry_at"] = *t.next_retry_at;
  j["abandon_scratch"] = t.abandon_scratch;
  if (t.scratch_root) j["scratch_root"] = *t.scratch_root;
  if (t.channel_patch) {
    base::OrderedJson patch = base::OrderedJson::object();
    if (t.channel_patch->channel) patch["channel"] = *t.channel_patch->channel;
    if (t.channel_patch->channel_ref) patch["channel_ref"] = *t.channel_patch->channel_ref;
    j["channel_patch"] = std::move(patch);
  }
  if (t.purged_at) j["purged_at"] = *t.purged_at;
  return base::dump_pretty(j);
}

std::expected<SessionDeleteTombstone, std::string> parse_tombstone(std::string_view text) {
  auto json = base::parse_strict(text);
  if (!json) return std::unexpected(json.error().message);
  auto t = record::read<SessionDeleteTombstone>(*json);
  if (!t) return std::unexpected(at_end_of(t.error().message, text));
  return std::move(*t);
}

std::vector<std::string> normalize_session_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  for (const auto& id : ids) {
    std::string_view trimmed = base::trim(id);
    if (trimmed.empty() || seen.contains(trimmed)) continue;
    seen.insert(trimmed);
    out.emplace_back(trimmed);
  }
  return out;
}

bool is_safe_file_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace vantorel::session
