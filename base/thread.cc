/*
 * Starts threads with an explicit stack size through pthreads. Detached and joinable threads share
 * one path: start_thread moves the body to the heap and passes its address to thread_main, which
 * runs and frees it. SizedThread pairs the handle with a flag saying whether a join is still owed;
 * the handle counts only while that flag is set.
 */
#include "base/thread.h"

#include <pthread.h>

#include <memory>
#include <system_error>

namespace vantorel::base {

namespace {

void* thread_main(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

// A started thread owns its body; the attributes are destroyed on every path.
pthread_t start_thread(std::function<void()> body, std::size_t stack_bytes, bool detached) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
  // Declared only once pthread_attr_init has succeeded, so the destructor never sees an
  // uninitialised attribute object.
  struct AttrGuard {
    pthread_attr_t* attr;
    ~AttrGuard() { pthread_attr_destroy(attr); }
  } guard{&attr};
  if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "pthread_attr_setstacksize");
  }
  const int state = detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE;
  if (int rc = pthread_attr_setdetachstate(&attr, state); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "pthread_attr_setdetachstate");
  }
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, thread_main, owned.get()); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "pthread_create");
  }
  // Until creation succeeds, `owned` frees the body if the throw above is taken. The new thread
  // may already have finished and deleted it here, so the pointer is only dropped, not
  // dereferenced.
  owned.release();  // the thread owns it now
  return thread;
}

}  // namespace

void start_detached_thread(std::function<void()> body, std::size_t stack_bytes) {
  start_thread(std::move(body), stack_bytes, true);
}

void start_thread_with(const ThreadStarter& starter, std::function<void()> body) {
  if (starter) {
    starter(std::move(body));
  } else {
    start_detached_thread(std::move(body));
  }
}

SizedThread::SizedThread(std::function<void()> body, std::size_t stack_bytes)
    : thread_(start_thread(std::move(body), stack_bytes, false)), joinable_(true) {}

SizedThread::SizedThread(SizedThread&& other) noexcept : thread_(other.thread_), joinable_(other.joinable_) {
  // Clearing the source's flag leaves one object to join the handle.
  other.joinable_ = false;
}

SizedThread& SizedThread::operator=(SizedThread&& other) noexcept {
  if (this != &other) {
    // Blocks until the thread held so far ends; overwriting its handle first would leave it
    // unjoinable.
    join();
    thread_ = other.thread_;
    joinable_ = other.joinable_;
    other.joinable_ = false;
  }
  return *this;
}

SizedThread::~SizedThread() { join(); }

void SizedThread::join() {
  if (!joinable_) return;
  // Cleared first, so a later call, including the destructor's, returns at once.
  joinable_ = false;
  pthread_join(thread_, nullptr);
}

}  // namespace vantorel::base
