#pragma once
// Starting a detached thread with a stack of known size.
//
// std::thread takes the platform's default stack: 8 MiB on Linux but 512 KiB
// for secondary threads on macOS, and less room still under the sanitizers.
// Request handlers walk and copy JSON trees recursively (up to the reader's
// 512 levels of nesting), so the threads that run them get a stack that is
// the same size everywhere.

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace vantorel::base {

inline constexpr std::size_t kTaskStackBytes = std::size_t{8} << 20;

// Runs `body` on a new detached thread with a stack of `stack_bytes`.
// Throws std::system_error when the thread cannot be started (nothing runs).
void start_detached_thread(std::function<void()> body, std::size_t stack_bytes = kTaskStackBytes);

// How a component that keeps threads of its own starts one: detached, with
// a stack of kTaskStackBytes, the body given to it on every path (it runs,
// or the starter throws and nothing runs). Empty means start_detached_thread.
// A seam: a test hands one that refuses, as a process at its thread limit
// (RLIMIT_NPROC) does, and sees what each caller does then.
using ThreadStarter = std::function<void(std::function<void()> body)>;

// Starts `body` through `starter`, or start_detached_thread when it is empty.
void start_thread_with(const ThreadStarter& starter, std::function<void()> body);

// A joinable thread with a stack of `stack_bytes` (std::thread cannot be
// given one). Joined by join() or by the destructor.
class SizedThread {
 public:
  SizedThread() = default;
  // Throws std::system_error when the thread cannot be started.
  explicit SizedThread(std::function<void()> body, std::size_t stack_bytes = kTaskStackBytes);
  SizedThread(SizedThread&& other) noexcept;
  SizedThread& operator=(SizedThread&& other) noexcept;
  SizedThread(const SizedThread&) = delete;
  SizedThread& operator=(const SizedThread&) = delete;
  ~SizedThread();

  bool joinable() const { return joinable_; }
  void join();

 private:
  pthread_t thread_{};
  bool joinable_ = false;
};

}  // namespace vantorel::base
