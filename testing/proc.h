#pragma once
// Process inspection for tests: what outlives a killed group, how much
// memory a process holds.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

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

// A build whose code runs at the speed users get: no sanitizer slowing it
// several times over. A test that repeats a real run many times (rounds of
// the binary killed and started again) takes fewer rounds without it, so
// that it ends within its time-out in the sanitizer trees too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    VANTOREL_TESTING_HAS_FEATURE(address_sanitizer) || VANTOREL_TESTING_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kRunsAtNativeSpeed = false;
#else
inline constexpr bool kRunsAtNativeSpeed = true;
#endif

// The resident memory of process `pid` in KiB ("VmRSS"); 0 when unknown.
std::size_t resident_kib(int pid);

// The most resident memory process `pid` has held in KiB ("VmHWM"); 0 when
// unknown.
std::size_t peak_resident_kib(int pid);

// The number of threads of process `pid` ("Threads"); 0 when unknown.
std::size_t thread_count(int pid);

// How often each live thread of process `pid` gave up the processor, by
// thread id: its voluntary and forced context switches. A thread asleep
// adds none; one woken by a timer adds one a wake-up.
std::map<int, std::size_t> context_switches(int pid);

// The switches the threads alive at both readings made between them.
std::size_t wake_ups_between(const std::map<int, std::size_t>& before, const std::map<int, std::size_t>& after);

// Live (non-zombie) processes whose process group is `pgid`, read from
// /proc; -1 when /proc cannot be read.
int live_group_members(int pgid);

// Live (non-zombie) processes of ours whose environment holds `entry`
// ("HOME=/tmp/x": everything a sandboxed binary started), read from /proc.
std::vector<int> live_processes_with_env(std::string_view entry);

// Polls `count` until it gives 0 or `timeout` passes; true when it did.
bool becomes_zero(const std::function<std::size_t()>& count,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace vantorel::testing
