#pragma once
// The records of the session store.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ai/types.h"
#include "base/record.h"

namespace vantorel::session {

using Json = nlohmann::json;

// One line of a session file: {"record_id"?, "ts", "message"} in that order.
// `message` is the storage form of a message (keys sorted, image data moved
// to the image store where the block has a reference).
struct StoredSessionRecord {
  std::optional<std::string> record_id;
  std::string ts;
  Json message;
};

// A record as handed to the host: its message decoded and its images
// restored. JSON form: {"message", "record_id" (left out when none), "ts"}.
struct SessionRecord {
  std::optional<std::string> record_id;
  std::string ts;
  ai::types::Message message;
};
void to_json(Json& out, const SessionRecord& record);

// The compaction summary kept beside a session. On disk it is pretty JSON in
// this field order; in responses a JSON value with sorted keys.
struct CompactionData {
  std::string summary;
  std::uint64_t covered_message_count = 0;
  std::optional<std::string> updated_at;
};
void to_json(Json& out, const CompactionData& data);
base::record::Result<CompactionData> read_value(const base::record::Input& in, base::record::As<CompactionData>);

}  // namespace vantorel::session
