/*
 * Copies the sessions, images and tombstones of a legacy store into a target store without
 * replacing what is already there. `migrate_legacy_store` first gathers the legacy ids from three
 * places, then settles a target id per session and copies its files. Tombstones come last, because
 * the ids inside them are rewritten through the session map that the session loop completes. The
 * two id maps start from the caller's entries and are returned in the result, so a later run given
 * them aims at the same targets. An error stops the run at once, and files copied before it stay
 * in the target.
 */
#include "session/migration.h"

#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/input_limits.h"
#include "base/json.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/text.h"
#include "session/image_store.h"
#include "session/layout.h"
#include "session/records.h"
#include "session/tombstone.h"

namespace vantorel::session {

namespace fs = std::filesystem;
namespace record = base::record;
using Json = nlohmann::json;

namespace {

using Error = LegacyStoreMigrationError;
// The first failure is passed up unchanged through each caller, so the error a caller of the
// migration sees is the one built where the step failed.
template <class T>
using Result = std::expected<T, Error>;

std::unexpected<Error> io(const base::FsError& e) {
  return std::unexpected(Error{Error::Kind::kIo, fmt::format("IO error: {}", e.message)});
}
// For failures found in the content after a successful read; they carry the same kind as a file
// system error.
std::unexpected<Error> migration_io_text(std::string_view text) {
  return std::unexpected(Error{Error::Kind::kIo, fmt::format("IO error: {}", text)});
}
std::unexpected<Error> deserialize(std::string_view text) {
  return std::unexpected(Error{Error::Kind::kDeserialize, fmt::format("Deserialize error: {}", text)});
}
std::unexpected<Error> invalid_input(std::string_view text) {
  return std::unexpected(Error{Error::Kind::kInvalidInput, fmt::format("Invalid input: {}", text)});
}

// The first 8 hex digits are 32 bits of the hash: enough to tell conflict names apart in practice,
// and the same input gives the same digits on every run.
std::string short_hex(std::string_view data) { return base::sha256_hex(data).substr(0, 8); }

// The file steps of one migration over its four root directories. It holds references, so the
// input and the file system must outlive it. `migrate_legacy_store` fills it by position, which
// ties the member order here to that initializer.
struct Migrator {
  const LegacyStoreMigrationInput& in;
  base::FileSystem& fs;
  fs::path legacy_sessions, legacy_images, target_sessions, target_images;

  // Whether an entry is at `path`; a symbolic link, dangling or not, is one.
  Result<bool> path_exists(const fs::path& path) {
    // `lstat` looks at the entry itself. Following links would report a dangling link as absent,
    // and a copy would then be attempted onto a taken name.
    auto st = fs.lstat(path);
    if (st) return true;
    if (st.error().not_found()) return false;
    return io(st.error());
  }

  // A directory that does not exist lists as empty, so a legacy store without images or tombstones
  // migrates as one that has none. Other listing errors are returned.
  Result<std::vector<base::DirEntry>> list_dir_entries(const fs::path& dir) {
    auto entries = fs.list(dir);
    if (!entries) {
      if (entries.error().not_found()) return std::vector<base::DirEntry>();
      return io(entries.error());
    }
    return std::move(*entries);
  }

  // A legacy session file is bounded as one of the store's; its side files
  // and tombstones are far smaller.
  Result<std::string> read_text(const fs::path& path) {
    auto text = fs.read_file(path, base::kMaxStoredFileBytes);
    if (!text) return io(text.error());
    // Checked before parsing, so that bytes which are not text are reported as a read failure and
    // not as malformed JSON.
    if (!base::is_valid_utf8(*text)) return migration_io_text("stream did not contain valid UTF-8");
    return std::move(*text);
  }

  // Creates `path` with `content` without replacing anything: a temporary
  // file linked into place, failing when any entry has the name meanwhile.
  Result<void> write_new(const fs::path& path, std::string_view content) {
    // The parent may not exist yet: only the two target roots are made up front, not the
    // directories below them, such as the one for tombstones.
    if (auto made = fs.create_dirs(path.parent_path()); !made) return io(made.error());
    if (auto w = fs.atomic_write(path, content, {.mode = 0644, .replace = false}); !w) return io(w.error());
    return {};
  }

  // A name that is not UTF-8 gives no session id that leads back to it: it
  // is named in a warning and left where it is, never counted as copied.
  static bool not_utf8(const fs::path& dir, const std::string& name) {
    if (base::is_valid_utf8(name)) return false;
    base::log::warn("session", "not migrating an entry whose name is not UTF-8",
                    {{"path", base::lossy_utf8((dir / name).string())}});
    return true;
  }

  // Unites the ids from session files, image directories and tombstone contents, so a session with
  // only images left, or one only named by a tombstone, is handled too. The set removes duplicates
  // and fixes a sorted order. One unreadable or malformed tombstone fails the whole collection,
  // which happens before any session is copied.
  Result<std::set<std::string>> collect_legacy_session_ids() {
    std::set<std::string> ids;
    auto sessions = list_dir_entries(legacy_sessions);
    if (!sessions) return std::unexpected(sessions.error());
    for (const auto& e : *sessions) {
      if (e.type != base::FileType::kRegular) continue;
      auto stem = SessionPaths::stem_of_file_name(e.name);
      if (stem && !not_utf8(legacy_sessions, e.name)) ids.insert(std::move(*stem));
    }
    auto images = list_dir_entries(legacy_images);
    if (!images) return std::unexpected(images.error());
    for (const auto& e : *images) {
      if (e.type == base::FileType::kDirectory && !not_utf8(legacy_images, e.name)) ids.insert(e.name);
    }
    const fs::path tombstones = SessionPaths{legacy_sessions, legacy_images}.tombstones_dir();
    auto files = list_dir_entries(tombstones);
    if (!files) return std::unexpected(files.error());
    for (const auto& e : *files) {
      // A file named just ".json" has an empty extension for `fs::path` and is passed over here.
      if (e.type != base::FileType::kRegular || fs::path(e.name).extension() != ".json") continue;
      auto text = read_text(tombstones / e.name);
      if (!text) return std::unexpected(text.error());
      auto json = base::parse(*text);
      if (!json) return deserialize(json.error().message);
      // Values that are not strings and blank strings are ignored without an error. `trimmed`
      // points into the parsed document; `emplace` makes the set's own copy.
      auto take = [&](const Json& v) {
        if (!v.is_string()) return;
        std::string_view trimmed = base::trim(v.get_ref<const std::string&>());
        if (!trimmed.empty()) ids.emplace(trimmed);
      };
      // A tombstone that is valid JSON but not an object adds no ids and is no error.
      if (json->is_object()) {
        if (auto it = json->find("session_ids"); it != json->end() && it->is_array()) {
          for (const auto& v : *it) take(v);
        }
        if (auto it = json->find("linked_session_id"); it != json->end()) take(*it);
      }
    }
    return ids;
  }

  // Whether any of the four resources of `stem` is in the target. One is enough to make the id
  // taken: an image directory alone would otherwise be merged with another session's files. `stem`
  // must already be sanitized.
  Result<bool> session_resource_exists(const std::string& stem) {
    const SessionFiles files = SessionPaths{target_sessions, target_images}.of_stem(stem);
    for (const auto& path : {files.messages, files.meta, files.compaction, files.images}) {
      auto e = path_exists(path);
      if (!e) return std::unexpected(e.error());
      if (*e) return true;
    }
    return false;
  }

  // Whether there is something to copy from `from` to `to`.
  Result<bool> should_copy(const fs::path& from, const fs::path& to) {
    // False when the source is missing, which is normal for optional side files, and false when
    // the target has any entry, which keeps target data from being overwritten. Only a failed
    // check is an error.
    auto source = path_exists(from);
    if (!source) return std::unexpected(source.error());
    if (!*source) return false;
    auto target = path_exists(to);
    if (!target) return std::unexpected(target.error());
    return !*target;
  }

  // Copies a record file line by line, moving image references from session `l` to `t`. Two
  // records with an empty line between them and "\r\n" endings come out as two lines ending in
  // "\n". The output is built in memory and written once at the end, so a malformed line fails the
  // copy without leaving a partial target file.
  Result<bool> copy_jsonl_with_ref_rewrite(const fs::path& from, const fs::path& to, const std::string& l,
                                           const std::string& t) {
    auto go = should_copy(from, to);
    // Returns either the error or the false, so callers see "nothing copied" as a success.
    if (!go || !*go) return go;
    auto text = read_text(from);
    if (!text) return std::unexpected(text.error());
    std::string out;
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t end = text->find('\n', start);
      // A last line without a newline ends at the end of the text; `start` then becomes size + 1
      // and the loop stops.
      if (end == std::string::npos) end = text->size();
      std::string_view line = std::string_view(*text).substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // An empty line is not a JSON value, so parsing it would fail the whole file.
      if (base::trim(line).empty()) continue;
      auto json = base::parse(line);
      if (!json) return deserialize(json.error().message);
      rewrite_managed_image_refs(*json, l, t);
      out += base::dump(*json);
      out += '\n';
    }
    if (auto w = write_new(to, out); !w) return std::unexpected(w.error());
    return true;
  }

  // The counterpart of the line-wise copy for a file holding one JSON value. Since it is parsed
  // and printed again, the layout of the copy can differ from the source.
  Result<bool> copy_json_with_ref_rewrite(const fs::path& from, const fs::path& to, const std::string& l,
                                          const std::string& t) {
    auto go = should_copy(from, to);
    if (!go || !*go) return go;
    auto text = read_text(from);
    if (!text) return std::unexpected(text.error());
    auto json = base::parse(*text);
    if (!json) return deserialize(json.error().message);
    rewrite_managed_image_refs(*json, l, t);
    if (auto w = write_new(to, base::dump_pretty(*json)); !w) return std::unexpected(w.error());
    return true;
  }

  // Copies the bytes as they are: nothing is decoded, parsed or rewritten.
  Result<bool> copy_file_if_missing(const fs::path& from, const fs::path& to) {
    auto go = should_copy(from, to);
    if (!go || !*go) return go;
    auto bytes = fs.read_file(from);
    if (!bytes) return io(bytes.error());
    if (auto w = write_new(to, *bytes); !w) return std::unexpected(w.error());
    return true;
  }

  // Merges a directory tree into the target using a stack instead of recursion. Existing target
  // files are kept, and the returned count covers only files written by this call. Entries that
  // are neither directories nor regular files are not copied. A missing source root gives 0.
  Result<std::uint64_t> copy_directory_contents_if_missing(const fs::path& source_root, const fs::path& target_root) {
    auto exists = path_exists(source_root);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return std::uint64_t{0};
    std::uint64_t copied = 0;
    std::vector<std::pair<fs::path, fs::path>> stack{{source_root, target_root}};
    while (!stack.empty()) {
      // Binds to a copy of the pair, so both paths stay valid after `pop_back` and while
      // `emplace_back` below may move the stack's storage.
      auto [source, target] = stack.back();
      stack.pop_back();
      // A target directory that is a link (or no directory) is not written through.
      if (auto st = fs.lstat(target); st && st->type != base::FileType::kDirectory) {
        base::log::warn("session", "not copying images into an entry that is not a directory",
                        {{"path", target.string()}});
        continue;
      }
      // Also reached when the `lstat` above failed, as it does for a target directory that does
      // not exist yet.
      if (auto made = fs.create_dirs(target); !made) return io(made.error());
      auto entries = list_dir_entries(source);
      if (!entries) return std::unexpected(entries.error());
      for (const auto& e : *entries) {
        fs::path from = source / e.name;
        fs::path to = target / e.name;
        if (e.type == base::FileType::kDirectory) {
          stack.emplace_back(from, to);
          continue;
        }
        if (e.type != base::FileType::kRegular) continue;
        auto present = path_exists(to);
        if (!present) return std::unexpected(present.error());
        if (*present) continue;
        auto bytes = fs.read_file(from);
        if (!bytes) return io(bytes.error());
        if (auto w = fs.create_exclusive(to, *bytes); !w) return io(w.error());
        ++copied;
      }
    }
    return copied;
  }

  // What one call wrote, not what the session has: both members stay at their defaults when every
  // target was already there.
  struct Copied {
    bool session_files = false;
    std::uint64_t images = 0;
  };

  // Copies the four resources of one session in turn. A failure leaves the earlier ones in place;
  // a later run with the same target id finds them and goes on with the rest.
  Result<Copied> migrate_session_resources(const std::string& legacy_id, const std::string& target_id) {
    const SessionFiles from = SessionPaths{legacy_sessions, legacy_images}.of(legacy_id);
    const SessionFiles to = SessionPaths{target_sessions, target_images}.of(target_id);
    Copied out;
    auto jsonl = copy_jsonl_with_ref_rewrite(from.messages, to.messages, legacy_id, target_id);
    if (!jsonl) return std::unexpected(jsonl.error());
    auto meta = copy_json_with_ref_rewrite(from.meta, to.meta, legacy_id, target_id);
    if (!meta) return std::unexpected(meta.error());
    auto compaction = copy_file_if_missing(from.compaction, to.compaction);
    if (!compaction) return std::unexpected(compaction.error());
    auto images = copy_directory_contents_if_missing(from.images, to.images);
    if (!images) return std::unexpected(images.error());
    // Images do not count here, so a session with nothing but images to copy is later counted as
    // skipped while its images still add to the image total.
    out.session_files = *jsonl || *meta || *compaction;
    out.images = *images;
    return out;
  }

  // Copies each tombstone under its own id, its mapped id or a conflict id, and returns how many
  // were written. `session_map` must already cover the migrated sessions. `tombstone_map` is read
  // for the caller's choices and extended with the id used for each file.
  Result<std::uint64_t> migrate_legacy_tombstones(const std::map<std::string, std::string>& session_map,
                                                  std::map<std::string, std::string>& tombstone_map,
                                                  std::uint64_t& conflicts) {
    const fs::path legacy_dir = SessionPaths{legacy_sessions, legacy_images}.tombstones_dir();
    const fs::path target_dir = SessionPaths{target_sessions, target_images}.tombstones_dir();
    auto entries = list_dir_entries(legacy_dir);
    if (!entries) return std::unexpected(entries.error());
    std::uint64_t written = 0;
    for (const auto& e : *entries) {
      if (e.type != base::FileType::kRegular || fs::path(e.name).extension() != ".json") continue;
      std::string legacy_id = base::is_valid_utf8(e.name) ? e.name.substr(0, e.name.size() - 5) : std::string();
      auto text = read_text(legacy_dir / e.name);
      if (!text) return std::unexpected(text.error());
      auto json = base::parse(*text);
      if (!json) return deserialize(json.error().message);
      // Must come before the comparison below: a tombstone written by an earlier run holds
      // rewritten ids and would otherwise look different from its own source.
      rewrite_tombstone_session_ids(*json, session_map);

      auto mapped = tombstone_map.find(legacy_id);
      std::string target_id = mapped != tombstone_map.end() ? mapped->second : legacy_id;
      fs::path target = target_dir / (target_id + ".json");
      auto present = path_exists(target);
      if (!present) return std::unexpected(present.error());
      // A target id given in the map is taken as decided: an existing file there is kept without
      // comparing contents or choosing another name.
      if (*present && mapped == tombstone_map.end()) {
        auto existing_text = read_text(target);
        if (!existing_text) return std::unexpected(existing_text.error());
        auto existing = base::parse(*existing_text);
        if (!existing) return deserialize(existing.error().message);
        // Compares parsed values, so whitespace and key order make no conflict. An equal tombstone
        // keeps its id and is not written again.
        if (*existing != *json) {
          target_id = build_conflict_tombstone_id(legacy_id);
          target = target_dir / (target_id + ".json");
          ++conflicts;
        }
      }
      tombstone_map[legacy_id] = target_id;
      // Checked again because `target` may now be the conflict name, which is the same on every
      // run and may exist from an earlier one.
      present = path_exists(target);
      if (!present) return std::unexpected(present.error());
      if (*present) continue;
      if (auto w = write_new(target, base::dump_pretty(*json)); !w) return std::unexpected(w.error());
      ++written;
    }
    return written;
  }
};

}  // namespace

// Reads the input from JSON. Both id maps may be left out and are then empty. The fields only have
// to be present here; blank target directories are turned down by `migrate_legacy_store`.
record::Result<LegacyStoreMigrationInput> read_value(const record::Input& in, record::As<LegacyStoreMigrationInput>) {
  using T = LegacyStoreMigrationInput;
  static const auto kFields = record::Fields<T>("LegacyStoreMigrationInput")
                                  .required("legacy_sessions_dir", &T::legacy_sessions_dir)
                                  .required("legacy_images_dir", &T::legacy_images_dir)
                                  .required("target_sessions_dir", &T::target_sessions_dir)
                                  .required("target_images_dir", &T::target_images_dir)
                                  .optional("account_scope_id", &T::account_scope_id)
                                  .optional("migration_id", &T::migration_id)
                                  .defaulted("session_id_map", &T::session_id_map, {})
                                  .defaulted("tombstone_id_map", &T::tombstone_id_map, {});
  return kFields.read(in);
}

void to_json(Json& out, const LegacyStoreMigrationStats& s) {
  out = Json{{"migrated_sessions", s.migrated_sessions},
             {"migrated_images", s.migrated_images},
             {"migrated_tombstones", s.migrated_tombstones},
             {"skipped_sessions", s.skipped_sessions},
             {"conflicts", s.conflicts}};
}

// Absent optional ids are written as null, so the object has the same keys for every result.
void to_json(Json& out, const LegacyStoreMigrationResult& r) {
  out = Json::object();
  out["account_scope_id"] = r.account_scope_id ? Json(*r.account_scope_id) : Json(nullptr);
  out["migration_id"] = r.migration_id ? Json(*r.migration_id) : Json(nullptr);
  out["completed"] = r.completed;
  out["session_id_map"] = r.session_id_map;
  out["tombstone_id_map"] = r.tombstone_id_map;
  out["stats"] = r.stats;
}

// Derives the name from the legacy id alone, so repeated runs agree on it: "s1" becomes
// "s1__legacy_" plus 8 hex digits of the hash of "legacy-session:s1".
std::string build_conflict_session_id(std::string_view legacy_id) {
  return fmt::format("{}__legacy_{}", legacy_id, short_hex(fmt::format("legacy-session:{}", legacy_id)));
}

// For "t1" the result is "legacy-", 8 hex digits, then "-t1". The hashed text starts with
// "legacy-tombstone:", so a session and a tombstone with the same id are hashed from different
// texts.
std::string build_conflict_tombstone_id(std::string_view legacy_tombstone_id) {
  return fmt::format("legacy-{}-{}", short_hex(fmt::format("legacy-tombstone:{}", legacy_tombstone_id)),
                     legacy_tombstone_id);
}

// Replaces the image reference prefix of the old session in every string value at any depth. Only
// a match at the very start of a string counts; object keys and references inside longer text stay
// as they are. When both ids sanitize to the same text, nothing changes.
void rewrite_managed_image_refs(Json& value, std::string_view old_id, std::string_view new_id) {
  const std::string old_prefix = build_image_ref(sanitize_session_id(old_id), "");
  const std::string new_prefix = build_image_ref(sanitize_session_id(new_id), "");
  // A lambda cannot name itself, so it is passed in as `self`. The explicit `void` is needed
  // because the body calls itself before a return type could be deduced.
  auto walk = [&](auto& self, Json& v) -> void {
    if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      // `s` refers into `v`, but the new string is complete before the assignment replaces the old
      // one.
      if (s.starts_with(old_prefix)) v = new_prefix + s.substr(old_prefix.size());
    } else if (v.is_array() || v.is_object()) {
      for (auto& child : v) self(self, child);
    }
  };
  walk(walk, value);
}

// Ids without a mapping are kept, and values in the list that are not strings are dropped: with
// "a" mapped to "x", ["a", 7, "b"] becomes ["x", "b"]. A value that is not an object is left
// alone.
void rewrite_tombstone_session_ids(Json& value, const std::map<std::string, std::string>& session_map) {
  if (!value.is_object()) return;
  if (auto it = value.find("session_ids"); it != value.end() && it->is_array()) {
    Json ids = Json::array();
    for (const auto& v : *it) {
      if (!v.is_string()) continue;
      auto mapped = session_map.find(v.get<std::string>());
      ids.push_back(mapped != session_map.end() ? mapped->second : v.get<std::string>());
    }
    *it = std::move(ids);
  }
  if (auto it = value.find("linked_session_id"); it != value.end() && it->is_string()) {
    auto mapped = session_map.find(it->get<std::string>());
    if (mapped != session_map.end()) *it = mapped->second;
  }
}

// Runs the whole migration. The input checks come before the first write. On failure or
// cancellation only the error is returned, without the maps built so far, and what was already
// copied remains.
std::expected<LegacyStoreMigrationResult, LegacyStoreMigrationError> migrate_legacy_store(
    const LegacyStoreMigrationInput& input, StoreOptions options, const base::CancellationToken* cancel) {
  if (base::trim(input.target_sessions_dir).empty()) return invalid_input("missing target_sessions_dir");
  if (base::trim(input.target_images_dir).empty()) return invalid_input("missing target_images_dir");
  // Target tombstone ids become file names: each must be one safe component.
  for (const auto& [legacy, target] : input.tombstone_id_map) {
    if (!is_safe_file_component(target)) {
      return invalid_input(fmt::format("tombstone_id_map maps `{}` to `{}`, which is not a file name", legacy, target));
    }
  }
  Migrator m{input,
             options.machine.fs,
             input.legacy_sessions_dir,
             input.legacy_images_dir,
             input.target_sessions_dir,
             input.target_images_dir};
  // Both roots are created even when the legacy store turns out to hold nothing.
  if (auto made = options.machine.fs.create_dirs(m.target_sessions); !made) return io(made.error());
  if (auto made = options.machine.fs.create_dirs(m.target_images); !made) return io(made.error());

  auto ids = m.collect_legacy_session_ids();
  if (!ids) return std::unexpected(ids.error());
  LegacyStoreMigrationResult result;
  result.account_scope_id = input.account_scope_id;
  result.migration_id = input.migration_id;
  // Starting from the caller's maps means their entries win over the ids chosen below, and entries
  // for ids not found in the legacy store are returned as well.
  result.session_id_map = input.session_id_map;
  result.tombstone_id_map = input.tombstone_id_map;
  auto& stats = result.stats;
  for (const auto& legacy_id : *ids) {
    // Looked at between sessions only, so a session already begun is finished, and the tombstone
    // step is not interrupted.
    if (cancel != nullptr && cancel->is_cancelled()) {
      return std::unexpected(Error{Error::Kind::kCancelled, "request cancelled"});
    }
    // An empty id names no session: its image directory would be the whole
    // legacy images directory.
    if (sanitize_session_id(legacy_id).empty()) {
      base::log::warn("session", "skipping a legacy session with an empty id");
      continue;
    }
    std::string target_id;
    // A mapped id skips the check for existing resources. This is what lets a repeated run fill in
    // missing files under the same id instead of treating its own earlier copies as a conflict.
    if (auto mapped = result.session_id_map.find(legacy_id); mapped != result.session_id_map.end()) {
      target_id = mapped->second;
    } else {
      auto present = m.session_resource_exists(sanitize_session_id(legacy_id));
      if (!present) return std::unexpected(present.error());
      // With "s1" already in the target, the legacy "s1" gets the conflict name; otherwise it
      // keeps its id. The choice is recorded even when it is unchanged, so the map covers every
      // session handled.
      target_id = *present ? build_conflict_session_id(legacy_id) : legacy_id;
      result.session_id_map[legacy_id] = target_id;
    }
    // Counts every changed id, including those the caller's map asked for.
    if (target_id != legacy_id) ++stats.conflicts;
    auto copied = m.migrate_session_resources(legacy_id, target_id);
    if (!copied) return std::unexpected(copied.error());
    // The conditional picks one of the two counters and the increment applies to that one, so each
    // session handled is counted exactly once.
    ++(copied->session_files ? stats.migrated_sessions : stats.skipped_sessions);
    stats.migrated_images += copied->images;
  }
  // `stats.conflicts` is passed by reference: renamed tombstones add to the same counter as
  // renamed sessions.
  auto tombstones = m.migrate_legacy_tombstones(result.session_id_map, result.tombstone_id_map, stats.conflicts);
  if (!tombstones) return std::unexpected(tombstones.error());
  stats.migrated_tombstones = *tombstones;
  return result;
}

}  // namespace vantorel::session
