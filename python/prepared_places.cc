/*
 * Maps a directory to the path of a small JSON record, writes that record and reads it back.
 * Writer and reader both take the path from prepared_place_record, so they agree on the file, and
 * both do nothing when it gives none. The file is all that passes between them, so the reader
 * checks its shape and its directory before it believes it.
 */
#include "python/prepared_places.h"

#include "base/json.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "base/text.h"
#include "python/context.h"
#include "python/files.h"

namespace vantorel::python {

namespace stdfs = std::filesystem;

namespace {

// A record is a path, a flag and a line; anything larger is not one of ours.
constexpr std::uint64_t kMaxRecordBytes = 64 * 1024;

}  // namespace

std::optional<stdfs::path> prepared_place_record(const base::Environment& env, const stdfs::path& dir) {
  auto root = base::vantorel_user_dir(env, "python-runtime");
  if (!root) return std::nullopt;
  // The digest is of the path as spelled, so /a/b and /a/./b get separate records.
  return *root / "prepared" / (base::sha256_hex(dir.native()) + ".json");
}

void record_prepared_place(base::FileSystem& fs, const base::Environment& env, const stdfs::path& dir,
                           const PreparedPlace& place) {
  auto path = prepared_place_record(env, dir);
  if (!path) return;
  base::OrderedJson record = base::OrderedJson::object();
  record["dir"] = base::lossy_utf8(dir.native());
  record["workspace"] = place.workspace;
  // Left out when empty; the reader then leaves the field empty too, so both sides agree.
  if (!place.interpreter.empty()) record["interpreter"] = place.interpreter;
  if (auto written = write_json_file(fs, *path, record); !written) {
    base::log::warn(kLogTarget, "python-runtime:prepared-place-not-recorded",
                    {{"dir", base::lossy_utf8(dir.native())}, {"error", written.error()}});
  }
}

std::optional<PreparedPlace> recorded_preparation(base::FileSystem& fs, const base::Environment& env,
                                                  const stdfs::path& dir) {
  auto path = prepared_place_record(env, dir);
  if (!path) return std::nullopt;
  auto text = fs.read_file(*path, kMaxRecordBytes);
  // A failed read counts as no record, and earlier_snapshot then goes by the marks in the
  // directory.
  if (!text) return std::nullopt;
  auto record = base::parse(*text);
  if (!record || !record->is_object()) return std::nullopt;
  auto recorded_dir = record->find("dir");
  auto workspace = record->find("workspace");
  if (recorded_dir == record->end() || !recorded_dir->is_string() || workspace == record->end() ||
      !workspace->is_boolean()) {
    return std::nullopt;
  }
  // A path that is no UTF-8 was recorded with its bytes replaced: the
  // digest in the name, taken from the bytes, still tells it from others.
  if (recorded_dir->get<std::string>() != base::lossy_utf8(dir.native())) return std::nullopt;
  PreparedPlace place;
  place.workspace = workspace->get<bool>();
  // Optional, unlike the two keys above: without it the record still counts, and prepared_fault
  // just skips comparing identities.
  if (auto interpreter = record->find("interpreter"); interpreter != record->end() && interpreter->is_string()) {
    place.interpreter = interpreter->get<std::string>();
  }
  return place;
}

}  // namespace vantorel::python
