#include "net/http_client.h"

#include <utility>

namespace vantorel::net {

void AbortSignal::abort() {
  std::lock_guard lock(mutex_);
  aborted_ = true;
  if (wake_) wake_();
}

bool AbortSignal::aborted() const {
  std::lock_guard lock(mutex_);
  return aborted_;
}

bool AbortSignal::attach(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (aborted_) return false;
  wake_ = std::move(wake);
  return true;
}

void AbortSignal::detach() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
}

}  // namespace vantorel::net
