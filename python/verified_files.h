#pragma once
// What a content check of a venv's package files last verified, kept beside
// them in the venv (kVerifiedFilesName), so that a later check, in this
// server or the next, reads again only a file that changed since. A file is
// known by its signature: size, modification and status-change times to the
// nanosecond, device and inode (base::FileSignature). Any write, rename or change of mode moves the
// status-change time, which no program can set back, and a file replaced by
// another has another inode: a file whose signature is the one remembered
// still holds the content that was hashed. Each entry also carries the
// digest its RECORD line gave, so a changed RECORD line is hashed again.
//
// The memory is a cache and is read leniently: a file that is not ours, not
// this venv's, torn short or too large is ignored whole, and a line that
// does not read is left out; nothing in it is taken for more than a file
// with exactly that signature hashing to exactly that digest. Only a file
// whose digest matched its RECORD is remembered, and only one last changed
// well before the check began: a change within the same tick of the file
// system's coarse clock leaves the times as they were, so a file changed
// just before it was read could change again unseen.
//
// Not thread-safe: one object per check, on the caller's thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/clock.h"
#include "base/fd.h"
#include "base/fs.h"

namespace vantorel::python {

// The memory's file name in the venv's directory.
inline constexpr std::string_view kVerifiedFilesName = ".vantorel-verified-files";

// A file's signature (base/fs.h): only regular files are remembered.
using base::FileSignature;

class VerifiedFiles {
 public:
  // A file changed less than this before a check began is not remembered.
  static constexpr std::chrono::seconds kSettleTime{2};
  // A memory larger than this is ignored, and a new one stops growing there.
  static constexpr std::uint64_t kMaxBytes = 64u << 20;

  // The memory of the venv open at `venv_dir` (as `venv` names it), for a
  // check that begins at `clock`'s now. Nothing is read or kept when the
  // venv cannot be looked at.
  VerifiedFiles(base::FileSystem& fs, const std::filesystem::path& venv, const base::Clock& clock);

  // Whether the file at `path` (relative to the venv, normalised) with the
  // signature `now` was verified against `digest` ("sha256=..." as its
  // RECORD gives it) and has not changed since.
  bool vouches(const std::string& path, const FileSignature& now, std::string_view digest);
  // The file at `path` with signature `hashed` (taken when it was opened)
  // hashed to `digest`, its RECORD's.
  void verified(const std::string& path, const FileSignature& hashed, std::string_view digest);
  // The file at `path` is not as its RECORD line says (or could not be read).
  void failed(const std::string& path);

  // Writes the memory back when it changed (atomically, replacing whatever
  // entry is at its name). With `keep_unvisited`, what was remembered of
  // files this check did not look at is kept; without, only what this check
  // verified. Failures are ignored: the next check hashes again.
  void save(bool keep_unvisited);

 private:
  // The path and digest of an entry are views into the text read or into
  // `owned_`, so that a memory of many files is read without an allocation
  // per entry.
  struct Entry {
    FileSignature signature;
    std::string_view digest;
    bool stored = false;  // read from the file
    bool visited = false;
    bool good = false;
  };

  std::string header() const;
  void load();
  bool settled(const FileSignature& signature) const;
  std::string_view own(std::string_view text);

  base::FileSystem& fs_;
  std::filesystem::path venv_;
  bool usable_ = false;
  std::uint64_t venv_device_ = 0;
  std::uint64_t venv_inode_ = 0;
  std::int64_t begun_sec_ = 0;
  std::int64_t begun_nsec_ = 0;
  // The memory as read (empty when none was taken from it).
  std::string stored_;
  std::deque<std::string> owned_;
  std::unordered_map<std::string_view, Entry> entries_;
  // Whether an entry was added, changed or found wrong since it was read.
  bool changed_ = false;
  // How many of the entries read a check looked at.
  std::size_t read_entries_ = 0;
  std::size_t read_visited_ = 0;
};

}  // namespace vantorel::python
