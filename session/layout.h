#pragma once
// Where a session lives on disk: one place that names every file of the
// store, so that the store, deletion and the migration of an old store
// agree on them.
//
//   <sessions_dir>/<stem>.jsonl              the messages
//   <sessions_dir>/<stem>.meta.json          the session's metadata
//   <sessions_dir>/<stem>.compaction.json    the compaction record
//   <sessions_dir>/.delete-tombstones/<id>.json   pending deletions
//   <images_dir>/<stem>/                     the session's images
//
// The stem is the session id made safe as a file name (sanitize_session_id).

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::session {

// The files of one session.
struct SessionFiles {
  std::filesystem::path messages;
  std::filesystem::path meta;
  std::filesystem::path compaction;
  std::filesystem::path images;
};

struct SessionPaths {
  std::filesystem::path sessions_dir;
  std::filesystem::path images_dir;

  // The endings of a session's files in the sessions directory, in the
  // order a file name is matched against them.
  static constexpr std::string_view kMessagesSuffix = ".jsonl";
  static constexpr std::array<std::string_view, 3> kFileSuffixes = {kMessagesSuffix, ".meta.json", ".compaction.json"};

  // The files of the session `session_id` (its stem made here).
  SessionFiles of(std::string_view session_id) const;
  // The files of a stem that is already safe as a file name.
  SessionFiles of_stem(const std::string& stem) const;

  std::filesystem::path tombstones_dir() const;
  // <tombstones_dir>/<id>.json; only for ids safe as a file component.
  std::filesystem::path tombstone_file(std::string_view tombstone_id) const;

  // The stem of a session file name ("a.meta.json" gives "a"); none for a
  // name without one of the endings.
  static std::optional<std::string> stem_of_file_name(std::string_view name);
  // The session id that listings give a messages file: the name without
  // every trailing ".jsonl" ("a.jsonl.jsonl" is listed as "a"); none for a
  // name that does not end in it, and none for a name that is not valid
  // UTF-8: no id a request can carry leads back to such a file, so listing
  // it would offer an id that loads nothing and deletes nothing.
  static std::optional<std::string> listed_id_of_file_name(std::string_view name);
};

}  // namespace vantorel::session
