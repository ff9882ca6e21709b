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

}  // namespace

void start_detached_thread(std::function<void()> body, std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
  struct AttrGuard {
    pthread_attr_t* attr;
    ~AttrGuard() { pthread_attr_destroy(attr); }
  } guard{&attr};
  if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "pthread_attr_setstacksize");
  }
  if (int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "pthread_attr_setdetachstate");
  }
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, thread_main, owned.get()); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "pthread_create");
  }
  owned.release();  // the thread owns it now
}

}  // namespace vantorel::base
