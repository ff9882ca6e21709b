#pragma once
// Deletion tombstones: the file that records a request to delete sessions
// before anything is removed, and carries the progress of the clean-up.
// Pretty JSON in declared key order, times in milliseconds since the epoch.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record.h"
#include "session/error.h"

namespace vantorel::session {

enum class SessionDeleteState { kPending, kPrimaryDeleted, kSecondaryPending, kCleanupFailed, kPurged };
// "pending", "primary_deleted", "secondary_pending", "cleanup_failed", "purged".
std::string_view to_string(SessionDeleteState state);

// A note the host attaches to a delete intent; only stored and returned.
struct ChannelPatchSummary {
  std::optional<std::string> channel;
  std::optional<std::string> channel_ref;
  bool operator==(const ChannelPatchSummary&) const = default;
};

// What the host receives about a tombstone. JSON keys sorted, absent
// optionals left out.
struct SessionDeleteStatus {
  std::string tombstone_id;
  std::vector<std::string> session_ids;
  std::optional<std::string> linked_session_id;
  SessionDeleteState state = SessionDeleteState::kPending;
  std::uint64_t requested_at = 0;
  std::uint32_t retry_count = 0;
  std::optional<std::string> last_error;
  std::optional<std::uint64_t> next_retry_at;
  std::optional<ChannelPatchSummary> channel_patch;
  std::optional<std::uint64_t> purged_at;
};
void to_json(nlohmann::json& out, const SessionDeleteStatus& status);
void to_json(nlohmann::json& out, const ChannelPatchSummary& patch);

// One tombstone file; fields in file order.
struct SessionDeleteTombstone {
  std::uint32_t schema_version = 1;
  std::string tombstone_id;
  std::vector<std::string> session_ids;
  std::optional<std::string> linked_session_id;
  SessionDeleteState state = SessionDeleteState::kPending;
  std::uint64_t requested_at = 0;
  std::uint32_t retry_count = 0;
  std::optional<std::string> last_error;
  std::optional<std::uint64_t> next_retry_at;
  bool abandon_scratch = false;
  std::optional<std::string> scratch_root;
  std::optional<ChannelPatchSummary> channel_patch;
  std::optional<std::uint64_t> purged_at;

  SessionDeleteStatus to_status() const;
};

// The file text: two-space pretty JSON, no final newline.
std::string tombstone_file_text(const SessionDeleteTombstone& tombstone);
// Reads a file text; the error is the reader's message (unknown keys are
// ignored, a repeated key, a missing required key or a bad value fail).
std::expected<SessionDeleteTombstone, std::string> parse_tombstone(std::string_view text);

// Trims each id (Unicode white space), drops empty ones and repeats; keeps
// the order of first occurrence.
std::vector<std::string> normalize_session_ids(const std::vector<std::string>& ids);

// True when `name` can be used as one file-name component: not empty, no "/"
// or NUL, not "." or "..". Tombstone ids that fail this are never turned
// into paths (a copied tombstone could name one that climbs out of its
// directory).
bool is_safe_file_component(std::string_view name);

}  // namespace vantorel::session
