// Systems other than Linux: the allocator's own policy stands (large blocks
// there are mapped for themselves and given back when freed).
#if !defined(__linux__) || defined(VANTOREL_PORTABLE_POSIX)

#include "base/memory.h"

namespace vantorel::base::memory {

void reuse_freed_blocks_up_to(std::size_t) {}

void share_heaps(int) {}

void give_back_freed_memory() {}

}  // namespace vantorel::base::memory

#endif
