#pragma once
// A mutex that clang's thread-safety analysis can follow. A class says
// which mutex guards which member (VANTOREL_GUARDED_BY), which functions
// must be called with it held (VANTOREL_REQUIRES) or without it
// (VANTOREL_EXCLUDES), and the clang tree (-Wthread-safety, errors) refuses
// code that touches a guarded member without its lock. Other compilers see
// plain std::mutex semantics and empty annotations.
//
// Use base::Mutex for the mutex, base::MutexLock to hold it for a scope
// (it can be unlocked and locked again, and handed to a
// base::CondVar::wait), and base::CondVar to wait on it. Where many readers
// share what one writer changes, base::SharedMutex with base::ReaderLock
// and base::WriterLock.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

// Under ThreadSanitizer, a lock made of other primitives (TimedMutex) is
// told to it as a lock of its own; elsewhere that costs nothing.
#if defined(__SANITIZE_THREAD__)
#define VANTOREL_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTOREL_TSAN_BUILD 1
#endif
#endif
#if defined(VANTOREL_TSAN_BUILD)
#include <sanitizer/tsan_interface.h>
#endif

#if defined(__clang__)
#define VANTOREL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VANTOREL_THREAD_ANNOTATION(x)
#endif

#define VANTOREL_CAPABILITY(x) VANTOREL_THREAD_ANNOTATION(capability(x))
#define VANTOREL_SCOPED_CAPABILITY VANTOREL_THREAD_ANNOTATION(scoped_lockable)
#define VANTOREL_GUARDED_BY(x) VANTOREL_THREAD_ANNOTATION(guarded_by(x))
#define VANTOREL_REQUIRES(...) VANTOREL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VANTOREL_ACQUIRE(...) VANTOREL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VANTOREL_RELEASE(...) VANTOREL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VANTOREL_TRY_ACQUIRE(...) VANTOREL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VANTOREL_ACQUIRE_SHARED(...) VANTOREL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define VANTOREL_RELEASE_SHARED(...) VANTOREL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define VANTOREL_EXCLUDES(...) VANTOREL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VANTOREL_ASSERT_CAPABILITY(x) VANTOREL_THREAD_ANNOTATION(assert_capability(x))
// For the one function that takes a lock another function lets go (a C
// library's lock callback, a lock object's factory): the analysis skips
// its body, so it stays as small as that.
#define VANTOREL_NO_THREAD_SAFETY_ANALYSIS VANTOREL_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace vantorel::base {

#if defined(VANTOREL_TSAN_BUILD)
inline void tsan_mutex_create(void* m) { __tsan_mutex_create(m, __tsan_mutex_not_static); }
inline void tsan_mutex_destroy(void* m) { __tsan_mutex_destroy(m, __tsan_mutex_not_static); }
inline void tsan_mutex_pre_lock(void* m, bool trying) { __tsan_mutex_pre_lock(m, trying ? __tsan_mutex_try_lock : 0); }
inline void tsan_mutex_post_lock(void* m, bool trying, bool got) {
  unsigned flags = trying ? __tsan_mutex_try_lock : 0;
  if (!got) flags |= __tsan_mutex_try_lock_failed;
  __tsan_mutex_post_lock(m, flags, 0);
}
inline void tsan_mutex_pre_unlock(void* m) { __tsan_mutex_pre_unlock(m, 0); }
inline void tsan_mutex_post_unlock(void* m) { __tsan_mutex_post_unlock(m, 0); }
#else
inline void tsan_mutex_create(void*) {}
inline void tsan_mutex_destroy(void*) {}
inline void tsan_mutex_pre_lock(void*, bool) {}
inline void tsan_mutex_post_lock(void*, bool, bool) {}
inline void tsan_mutex_pre_unlock(void*) {}
inline void tsan_mutex_post_unlock(void*) {}
#endif

class MutexLock;

class VANTOREL_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() VANTOREL_ACQUIRE() { mutex_.lock(); }
  void unlock() VANTOREL_RELEASE() { mutex_.unlock(); }
  bool try_lock() VANTOREL_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  // For code the analysis cannot follow (a function that is only ever
  // called with the lock held, through a callback): says so to the
  // analysis without any run-time cost.
  void assert_held() const VANTOREL_ASSERT_CAPABILITY(this) {}

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope; unlock() and lock() let go of it and take it
// again within the scope (the destructor lets go only if it is held).
class VANTOREL_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) VANTOREL_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() VANTOREL_RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() VANTOREL_ACQUIRE() { lock_.lock(); }
  void unlock() VANTOREL_RELEASE() { lock_.unlock(); }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// A Mutex whose wait may end after a time, so that a cancellable wait can
// try it again and again. Built from a mutex and a condition variable, not
// from std::timed_mutex: the timed wait of that one goes through
// pthread_mutex_clocklock, which ThreadSanitizer does not follow (g++ 12's),
// so the lock, and a race on what it guards, would be invisible to it
// whenever a thread had waited for it. Every wait here is one the sanitizer
// sees (a mutex and a condition variable), and under it the lock is also
// told as a lock of its own, so that its misuse and its order against other
// locks are reported too.
class VANTOREL_CAPABILITY("mutex") TimedMutex {
 public:
  TimedMutex() { tsan_mutex_create(&identity_); }
  ~TimedMutex() { tsan_mutex_destroy(&identity_); }
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  void lock() VANTOREL_ACQUIRE() {
    tsan_mutex_pre_lock(&identity_, false);
    {
      std::unique_lock<std::mutex> state(state_);
      freed_.wait(state, [this] { return !held_; });
      held_ = true;
    }
    tsan_mutex_post_lock(&identity_, false, true);
  }
  void unlock() VANTOREL_RELEASE() {
    tsan_mutex_pre_unlock(&identity_);
    {
      // Told under the state's mutex: a waiter woken by it may let go of
      // the lock and destroy it as soon as that mutex is free.
      std::lock_guard<std::mutex> state(state_);
      held_ = false;
      freed_.notify_one();
    }
    tsan_mutex_post_unlock(&identity_);
  }
  bool try_lock() VANTOREL_TRY_ACQUIRE(true) {
    tsan_mutex_pre_lock(&identity_, true);
    bool got = false;
    {
      std::lock_guard<std::mutex> state(state_);
      got = !held_;
      if (got) held_ = true;
    }
    tsan_mutex_post_lock(&identity_, true, got);
    return got;
  }
  template <typename Rep, typename Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& d) VANTOREL_TRY_ACQUIRE(true) {
    tsan_mutex_pre_lock(&identity_, true);
    bool got = false;
    {
      std::unique_lock<std::mutex> state(state_);
      got = freed_.wait_for(state, d, [this] { return !held_; });
      if (got) held_ = true;
    }
    tsan_mutex_post_lock(&identity_, true, got);
    return got;
  }

 private:
  std::mutex state_;
  std::condition_variable freed_;
  bool held_ = false;  // under state_
  // The address the sanitizer knows this lock by: not state_'s, which
  // shares the object's own address and is a lock of its own to it.
  char identity_ = 0;
};

// A mutex readers can hold together (ReaderLock) and a writer alone
// (WriterLock); a member it guards may be read under either, changed only
// under the writer's.
class VANTOREL_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() VANTOREL_ACQUIRE() { mutex_.lock(); }
  void unlock() VANTOREL_RELEASE() { mutex_.unlock(); }
  void lock_shared() VANTOREL_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() VANTOREL_RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

class VANTOREL_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) VANTOREL_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
  ~ReaderLock() VANTOREL_RELEASE() { mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

class VANTOREL_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) VANTOREL_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriterLock() VANTOREL_RELEASE() { mutex_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// A condition variable over a base::Mutex. The waits take the MutexLock
// that holds the mutex; they return with it held, as std's do.
class CondVar {
 public:
  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  void wait(MutexLock& lock) { cv_.wait(lock.lock_); }
  template <typename Predicate>
  void wait(MutexLock& lock, Predicate ready) {
    cv_.wait(lock.lock_, std::move(ready));
  }
  template <typename Rep, typename Period>
  std::cv_status wait_for(MutexLock& lock, const std::chrono::duration<Rep, Period>& d) {
    return cv_.wait_for(lock.lock_, d);
  }
  template <typename Rep, typename Period, typename Predicate>
  bool wait_for(MutexLock& lock, const std::chrono::duration<Rep, Period>& d, Predicate ready) {
    return cv_.wait_for(lock.lock_, d, std::move(ready));
  }
  template <typename Clock, typename Duration>
  std::cv_status wait_until(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& t) {
    return cv_.wait_until(lock.lock_, t);
  }
  template <typename Clock, typename Duration, typename Predicate>
  bool wait_until(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& t, Predicate ready) {
    return cv_.wait_until(lock.lock_, t, std::move(ready));
  }

 private:
  std::condition_variable cv_;
};

}  // namespace vantorel::base
