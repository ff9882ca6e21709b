#pragma once
// How long the allocator holds on to freed memory. One file per platform
// behind this header:
//
//   memory_linux.cc  the GNU C library: mallopt and malloc_trim
//   memory_posix.cc  any other system: its allocator keeps its own policy
//
// The build takes memory_posix.cc off Linux, and on Linux too when
// VANTOREL_PORTABLE_POSIX is defined.

#include <cstddef>

namespace vantorel::base::memory {

// Blocks of up to `bytes` come from the heap, and up to twice that much
// freed memory stays there: a process that takes one large input after
// another reuses pages it has already touched, instead of mapping, faulting
// in and unmapping fresh ones for each. Process-wide: for a process's owner,
// once, before its threads start.
void reuse_freed_blocks_up_to(std::size_t bytes);

// Threads share at most `heaps` heaps. The GNU C library gives a thread
// that meets a busy heap a heap of its own, each reserving 64 MiB of
// address space whether it is used or not: a runtime whose host caps its
// address space would lose hundreds of MiB of the cap to a few requests'
// threads, and a request that fits would find no room. Process-wide: for a
// process's owner, once, before its threads start.
void share_heaps(int heaps);

// Gives the memory that is free back to the system.
void give_back_freed_memory();

}  // namespace vantorel::base::memory
