#pragma once
// Opening a directory below another without following any symbolic link on
// the way and without leaving it, so that a caller reaches the very
// directory it judged even when a step of the path is swapped for a link in
// the meantime (the step then fails with ELOOP or EXDEV instead). One file
// per platform behind this header:
//
//   fs_beneath_linux.cc  Linux: openat2 with RESOLVE_BENEATH |
//                        RESOLVE_NO_SYMLINKS (the portable walk when the
//                        kernel has no openat2)
//   fs_beneath_posix.cc  macOS: openat with O_NOFOLLOW_ANY; any other POSIX
//                        system: the portable walk
//
// The build takes fs_beneath_posix.cc off Linux, and on Linux too when
// VANTOREL_PORTABLE_POSIX is defined. Used through FileSystem::open_dir_beneath;
// the portable walk is declared here so that it is tested on Linux as well.

#include <filesystem>

#include "base/fd.h"
#include "base/fs.h"

namespace vantorel::base::fs_beneath {

// `relative` must be relative and hold no ".." (checked by the caller); an
// empty path or "." opens `root_fd` again.
FsResult<Fd> open_dir_native(int root_fd, const std::filesystem::path& relative);

// One step at a time: openat(O_DIRECTORY | O_NOFOLLOW) per component,
// creating a missing one with `mode` when `create` is set.
FsResult<Fd> open_dir_portable(int root_fd, const std::filesystem::path& relative, bool create, unsigned mode);

// Whether the volume holding the directory `dir` tells names apart by letter
// case. macOS asks the volume (pathconf _PC_CASE_SENSITIVE); elsewhere the
// name of `dir` (or of its nearest ancestor with a letter) is looked up with
// its case flipped: reaching the same directory means case is ignored. True
// when it cannot be told.
bool names_are_case_sensitive(const std::filesystem::path& dir);

}  // namespace vantorel::base::fs_beneath
