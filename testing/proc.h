#pragma once
// Process inspection for tests: what outlives a killed group, how much
// memory a process holds.

#include <cstddef>

namespace vantorel::testing {

#if defined(__has_feature)
#define VANTOREL_TESTING_HAS_FEATURE(name) __has_feature(name)
#else
#define VANTOREL_TESTING_HAS_FEATURE(name) 0
#endif

// The address sanitizer's shadow memory and quarantine inflate resident
// memory several times over; memory bounds are checked without it. The
// thread sanitizer's shadow adds to it too, which only generous bounds
// absorb; tight ones need a build without either.
#if defined(__SANITIZE_ADDRESS__) || VANTOREL_TESTING_HAS_FEATURE(address_sanitizer)
inline constexpr bool kMemoryIsMeasurable = false;
#else
inline constexpr bool kMemoryIsMeasurable = true;
#endif
#if defined(__SANITIZE_THREAD__) || VANTOREL_TESTING_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kMemoryIsNative = false;
#else
inline constexpr bool kMemoryIsNative = kMemoryIsMeasurable;
#endif

// The resident memory of process `pid` in KiB ("VmRSS"); 0 when unknown.
std::size_t resident_kib(int pid);

// The threads of process `pid` ("Threads"); 0 when unknown.
std::size_t thread_count(int pid);

// Live (non-zombie) processes whose process group is `pgid`, read from
// /proc; -1 when /proc cannot be read.
int live_group_members(int pgid);

}  // namespace vantorel::testing
