#pragma once
// The places this runtime prepared, kept on disk so that a server started
// later knows them whatever became of them since: a workspace whose
// pyproject.toml the user replaced, whose .venv was removed, a scratch area
// whose marks changed. Its status then says what no longer serves, as the
// server that prepared it does, instead of taking the place for one never
// prepared.
//
// One small file per place in python-runtime/prepared of the per-user
// directory, named by the SHA-256 of the place's path and holding that
// path, whether the place was prepared as a workspace and the identity of
// the venv's interpreter the preparation left (interpreter_identity in
// python/interpreter_answers.h). Written when a
// preparation ends ready (atomically, only when its text changes); never
// written elsewhere. Blocks on the given file system; keeps no state.

#include <filesystem>
#include <optional>
#include <string>

#include "base/environment.h"
#include "base/fs.h"

namespace vantorel::python {

// The record's path for `dir`; nothing without a per-user directory.
std::optional<std::filesystem::path> prepared_place_record(const base::Environment& env,
                                                           const std::filesystem::path& dir);

// What a record says of one place.
struct PreparedPlace {
  bool workspace = false;
  // The identity of the interpreter the preparation left; empty when the
  // record holds none (one written before records held it).
  std::string interpreter;
};

// Records that `dir` was prepared (as a workspace or not), leaving the
// interpreter of `interpreter` identity. Best effort: a record that cannot
// be written is logged, and a later server then knows the place only by the
// marks in it.
void record_prepared_place(base::FileSystem& fs, const base::Environment& env, const std::filesystem::path& dir,
                           const PreparedPlace& place);

// What the record for exactly the path `dir` says; nothing without one (no
// record, or one that is not ours).
std::optional<PreparedPlace> recorded_preparation(base::FileSystem& fs, const base::Environment& env,
                                                  const std::filesystem::path& dir);

}  // namespace vantorel::python
