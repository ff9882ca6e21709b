// Systems without a copy inside the kernel between two open files: the
// caller copies through its own buffer.
#if !defined(__linux__) || defined(VANTOREL_PORTABLE_POSIX)

#include "base/fs_copy.h"

namespace vantorel::base::fs_copy {

FsResult<bool> copy_rest(int, std::uint64_t&, int) { return false; }

}  // namespace vantorel::base::fs_copy

#endif
