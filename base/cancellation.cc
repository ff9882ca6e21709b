/*
 * Cancellation is a one-way flag in a state shared by copies of a token, with a condition variable
 * for waiters and a map of callbacks. Cancelling sets the flag once, wakes the waiters and then
 * runs the callbacks. A child token is a fresh state whose cancel is registered as a callback on
 * its parent, so cancellation travels down, not up. Registrations and child links hold weak
 * references, so neither keeps a state alive.
 */
#include "base/cancellation.h"

#include <map>
#include <vector>

#include "base/mutex.h"

namespace vantorel::base {

struct CancellationToken::State {
  Mutex mutex;
  CondVar cv;
  bool cancelled VANTOREL_GUARDED_BY(mutex) = false;
  std::uint64_t next_id VANTOREL_GUARDED_BY(mutex) = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks VANTOREL_GUARDED_BY(mutex);
  // Registration of this token's callback on its parent, kept alive as long
  // as the child lives so the parent does not accumulate dead callbacks.
  Registration parent_link;

  void remove(std::uint64_t id) {
    MutexLock lock(mutex);
    callbacks.erase(id);
  }
};

CancellationToken::Registration::Registration(std::weak_ptr<void> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // Drops the registration held so far; otherwise its callback would stay in the map with
    // nothing left to remove it.
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

CancellationToken::Registration::~Registration() { reset(); }

void CancellationToken::Registration::reset() {
  if (id_ == 0) return;
  if (auto locked = state_.lock()) {
    static_cast<CancellationToken::State*>(locked.get())->remove(id_);
  }
  id_ = 0;
  state_.reset();
}

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}
CancellationToken::CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}

void CancellationToken::cancel() const {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    MutexLock lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    // Taking the map out under the lock lets callbacks run without it, so they may use this token
    // again. A registration reset after this point no longer stops its callback.
    callbacks.swap(state_->callbacks);
  }
  state_->cv.notify_all();
  for (auto& [id, callback] : callbacks) {
    try {
      callback();
    } catch (...) {
      // A cancellation callback must never take down the cancelling thread.
    }
  }
}

bool CancellationToken::is_cancelled() const {
  MutexLock lock(state_->mutex);
  return state_->cancelled;
}

CancellationToken CancellationToken::child_token() const {
  auto child = std::make_shared<State>();
  std::weak_ptr<State> weak_child = child;
  auto link = on_cancel([weak_child] {
    if (auto c = weak_child.lock()) CancellationToken(c).cancel();
  });
  // If the parent was already cancelled, on_cancel has cancelled the child by now and link is
  // empty.
  child->parent_link = std::move(link);
  return CancellationToken(child);
}

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> callback) const {
  {
    // Checking the flag and adding the callback under one lock means a concurrent cancel cannot
    // miss it. When already cancelled, the callback runs at once on the calling thread.
    MutexLock lock(state_->mutex);
    if (!state_->cancelled) {
      std::uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(callback));
      return Registration(std::weak_ptr<void>(std::static_pointer_cast<void>(state_)), id);
    }
  }
  try {
    callback();
  } catch (...) {
  }
  return Registration();
}

bool CancellationToken::wait_for(std::chrono::milliseconds timeout) const {
  MutexLock lock(state_->mutex);
  // Returns true if cancelled, false if the time ran out first.
  return state_->cv.wait_for(lock, timeout, [&]() VANTOREL_REQUIRES(state_->mutex) { return state_->cancelled; });
}

void CancellationToken::wait() const {
  MutexLock lock(state_->mutex);
  state_->cv.wait(lock, [&]() VANTOREL_REQUIRES(state_->mutex) { return state_->cancelled; });
}

}  // namespace vantorel::base
