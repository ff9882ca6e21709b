#include "base/out_of_memory.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#if defined(__GLIBC__)
#include <execinfo.h>
#endif

namespace vantorel::base {

namespace {

constexpr char kLine[] = "error: out of memory\n";

// What the last words are at: none kept, kept, due (memory ran out) or
// forgotten.
enum class Words : int { kNone, kKept, kDue, kForgotten };

// Read by the handler on any thread, so plain atomics of static storage
// that need no destruction.
struct LastWords {
  std::atomic<Words> state{Words::kNone};
  std::atomic<void*> reserve{nullptr};
  std::atomic<std::size_t> reserve_bytes{0};
  // An allocation has failed: the line is written.
  std::atomic<bool> ran_out{false};
};
constinit LastWords g_words;

void write_line() noexcept {
  const char* at = kLine;
  std::size_t left = sizeof kLine - 1;
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Waits for the last words to end the process, and ends it when they have
// not within their time.
[[noreturn]] void wait_for_the_end() noexcept {
  timespec left{static_cast<time_t>(kLastWordsTime.count()), 0};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  ::_exit(kOutOfMemoryStatus);
}

void release_reserve() noexcept {
  if (void* reserve = g_words.reserve.exchange(nullptr)) ::munmap(reserve, g_words.reserve_bytes.load());
}

void on_failed_allocation() {
  if (g_words.ran_out.exchange(true)) {
    // The line is written, and the last words are being said (or none).
    if (g_words.state.load() == Words::kDue) wait_for_the_end();
    ::_exit(kOutOfMemoryStatus);
  }
  write_line();
  Words kept = Words::kKept;
  if (!g_words.state.compare_exchange_strong(kept, Words::kDue)) ::_exit(kOutOfMemoryStatus);
  release_reserve();
  g_words.state.notify_all();
  wait_for_the_end();
}

}  // namespace

void leave_out_of_memory() noexcept {
  write_line();
  ::_exit(kOutOfMemoryStatus);
}

void keep_last_words(std::size_t reserve_bytes) {
  release_reserve();
  void* reserve = ::mmap(nullptr, reserve_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  g_words.reserve_bytes = reserve_bytes;
  g_words.reserve = reserve == MAP_FAILED ? nullptr : reserve;
  g_words.state = Words::kKept;
}

bool await_last_words() {
  g_words.state.wait(Words::kKept);
  return g_words.state.load() == Words::kDue;
}

void forget_last_words() {
  Words kept = Words::kKept;
  if (g_words.state.compare_exchange_strong(kept, Words::kForgotten)) {
    release_reserve();
    g_words.state.notify_all();
  }
}

void end_process_when_memory_runs_out() {
  std::set_new_handler(&on_failed_allocation);
#if defined(__GLIBC__)
  // The C library opens its unwinder (libgcc_s) the first time a thread
  // unwinds or a backtrace is taken, and aborts without a word when that
  // open finds no memory; a backtrace now opens it while there is some.
  void* frame = nullptr;
  (void)::backtrace(&frame, 1);
#endif
}

}  // namespace vantorel::base
