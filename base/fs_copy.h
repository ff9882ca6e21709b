#pragma once
// Copying a file's bytes inside the kernel, without passing them through a
// buffer of ours: a file copied this way costs one or two system calls
// instead of a read and a write per piece. One file per platform behind
// this header:
//
//   fs_copy_linux.cc  copy_file_range, then sendfile where the file systems
//                     refuse it
//   fs_copy_posix.cc  any other system: nothing is copied here, the caller
//                     copies through its own buffer
//
// The build takes fs_copy_posix.cc off Linux, and on Linux too when
// VANTOREL_PORTABLE_POSIX is defined.

#include <cstdint>

#include "base/fs.h"

namespace vantorel::base::fs_copy {

// Copies from `from_fd` at `offset` to `to_fd` at its own position until the
// end of the source, moving `offset` past what was copied. True when the
// whole rest was copied; false when the system cannot copy between these
// two files inside the kernel (what was copied so far stands, and the caller
// goes on from `offset` with reads and writes); an error otherwise.
FsResult<bool> copy_rest(int from_fd, std::uint64_t& offset, int to_fd);

}  // namespace vantorel::base::fs_copy
