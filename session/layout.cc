#include "session/layout.h"

#include "base/text.h"
#include "session/records.h"

namespace vantorel::session {

namespace fs = std::filesystem;

SessionFiles SessionPaths::of(std::string_view session_id) const { return of_stem(sanitize_session_id(session_id)); }

SessionFiles SessionPaths::of_stem(const std::string& stem) const {
  return SessionFiles{sessions_dir / (stem + std::string(kMessagesSuffix)), sessions_dir / (stem + ".meta.json"),
                      sessions_dir / (stem + ".compaction.json"), images_dir / stem};
}

fs::path SessionPaths::tombstones_dir() const { return sessions_dir / ".delete-tombstones"; }

fs::path SessionPaths::tombstone_file(std::string_view tombstone_id) const {
  return tombstones_dir() / (std::string(tombstone_id) + ".json");
}

std::optional<std::string> SessionPaths::stem_of_file_name(std::string_view name) {
  for (std::string_view suffix : kFileSuffixes) {
    if (name.ends_with(suffix)) return std::string(name.substr(0, name.size() - suffix.size()));
  }
  return std::nullopt;
}

std::optional<std::string> SessionPaths::listed_id_of_file_name(std::string_view name) {
  if (!name.ends_with(kMessagesSuffix) || !base::is_valid_utf8(name)) return std::nullopt;
  while (name.ends_with(kMessagesSuffix)) name.remove_suffix(kMessagesSuffix.size());
  return std::string(name);
}

}  // namespace vantorel::session
