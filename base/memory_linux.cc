// The GNU C library: the thresholds are set with mallopt, which also stops
// the library from moving them as blocks are freed, and malloc_trim gives
// back what is free in every arena; M_ARENA_MAX bounds how many there are.
#if defined(__linux__) && !defined(VANTOREL_PORTABLE_POSIX)

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstddef>

#include "base/memory.h"

namespace vantorel::base::memory {

void reuse_freed_blocks_up_to(std::size_t bytes) {
#if defined(__GLIBC__)
  const int block = static_cast<int>(std::min<std::size_t>(bytes, INT_MAX / 2));
  mallopt(M_MMAP_THRESHOLD, block);
  mallopt(M_TRIM_THRESHOLD, 2 * block);
#else
  (void)bytes;
#endif
}

void share_heaps(int heaps) {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, heaps);
#else
  (void)heaps;
#endif
}

void give_back_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace vantorel::base::memory

#endif
