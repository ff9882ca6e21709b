#pragma once
// Whole-file copies for saving and restoring workspace files. The copy takes
// the source's permission bits (without set-id bits), so a restored file gets
// back the mode it had when it was saved.
//
// The copy is written to a temporary file beside the target and renamed over
// it, so a copy that fails leaves the target as it was, and nothing is ever
// written through a link at the target. Neither side blocks on a FIFO or a
// device: the source must be a regular file, and so must the target when
// there is one.

#include <filesystem>
#include <optional>

#include "base/fs.h"

namespace vantorel::tools::backup {

enum class FinalLink {
  // A symbolic link at the target is an error (ELOOP): for copies into the
  // checkpoint tree, which only this code writes.
  kRefuse,
  // A symbolic link at the target is replaced by a regular file, so a
  // restore never writes through a link planted in the workspace. The copy
  // is synced: it puts back a user's file.
  kReplace,
};

// Copies the regular file `from` over `to`, creating or replacing it;
// missing parent directories are not created. Gives the status of the file
// copied (as it was opened, links followed). The error text names the file
// that failed. One open of each file, the bytes copied inside the kernel
// where the system can, one rename.
base::FsResult<base::FileStat> copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                         FinalLink final_link, base::FileSystem& files);

// A copy into the checkpoint tree as copy_file with FinalLink::kRefuse, for
// many copies into one directory: `dir` is that directory, opened once by the
// caller (base::FileSystem::open_dir_beneath), and `name` the entry to
// create or replace. `listed` is the type a listing of `dir` gave the entry
// (none: there was none), taken while the caller held what serialises every
// write into the directory; it stands in for the copy's own look at the
// target. `to` names the target in messages.
base::FsResult<base::FileStat> stage_copy(const std::filesystem::path& from, const base::Fd& dir,
                                          const std::filesystem::path& name, std::optional<base::FileType> listed,
                                          const std::filesystem::path& to, base::FileSystem& files);

// A restore's copy: as copy_file with FinalLink::kReplace, into the entry
// named by `to`'s file name of `dir`, the directory of `to` opened without
// following links (base::FileSystem::open_dir_beneath); `to` names the file
// in messages. The copy is staged in `staging` (named `staging_shown`), a
// directory of the checkpoint, where that lies on the workspace's file
// system: a restore cut short by a crash then leaves no temporary copy
// among the user's files.
base::FsResult<void> restore_copy(const std::filesystem::path& from, const base::Fd& dir,
                                  const std::filesystem::path& to, const base::Fd* staging,
                                  const std::filesystem::path& staging_shown, base::FileSystem& files);

}  // namespace vantorel::tools::backup
