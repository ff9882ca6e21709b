#pragma once
// Thread-safe hand-over primitives: a multi-producer channel (unbounded, or
// bounded in items) and a one-shot slot. Both are shared handles: copies of
// a sender or receiver refer to the same state.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/mutex.h"

namespace vantorel::base {

// A queue. Made by make(), it is unbounded and sending never blocks; made by
// make_bounded(n), a send waits while n items are queued (until one is taken
// or the receiver closes). receive() blocks until an item arrives or every
// Sender is gone and the queue is drained (then nullopt). The receiver can
// also see how many bytes of text are queued (for string items), to slow
// down whatever feeds the senders.
//
// Inline delivery: a receiver that hands its items to a sink of its own (a
// writer of a file descriptor) may let senders call that sink themselves
// (set_inline_sink). A send_inline then hands its item to the sink on the
// sender's thread when nothing is queued and the receiver is not handling a
// batch (receive_batch .. end_batch): no hand-over and no wake-up. Only one
// party at a time hands items to the sink, and every item reaches it in the
// order of the sends, inline or queued. Such a receiver takes its items
// through receive_batch only.
template <typename T>
class Channel {
  struct State {
    Mutex mutex;
    CondVar cv;        // an item arrived, the last sender left, or the sink came free
    CondVar space_cv;  // an item was taken, or the receiver closed
    CondVar sink_cv;   // the sink came free (for a call that sets or clears it)
    std::deque<T> items VANTOREL_GUARDED_BY(mutex);
    std::size_t senders VANTOREL_GUARDED_BY(mutex) = 0;
    std::size_t capacity = 0;  // 0: unbounded; set before the channel is shared
    std::size_t queued_bytes VANTOREL_GUARDED_BY(mutex) = 0;
    bool receiver_closed VANTOREL_GUARDED_BY(mutex) = false;
    // Set and cleared under the mutex while the sink is free; called
    // without the mutex by whoever made it busy (sink_busy guards it then,
    // which the analysis cannot follow).
    std::function<void(T&)> inline_sink;
    bool sink_busy VANTOREL_GUARDED_BY(mutex) = false;  // a sender delivers inline, or the receiver handles a batch
    std::size_t sink_waiters VANTOREL_GUARDED_BY(mutex) = 0;  // calls waiting to set or clear the sink
  };

  // What an item counts for in queued_bytes: its text plus the queue's own
  // cost of holding it.
  static std::size_t weight(const T& item) {
    if constexpr (std::is_same_v<T, std::string>) {
      return item.size() + sizeof(std::string);
    } else {
      return sizeof(T);
    }
  }

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) { acquire(); }
    Sender(const Sender& o) : state_(o.state_) { acquire(); }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(state_, o.state_);
      return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone (the item is dropped).
    bool send(T item) const {
      if (!state_) return false;
      bool wake = false;
      {
        MutexLock lock(state_->mutex);
        if (!wait_for_room(lock)) return false;
        wake = enqueue(std::move(item));
      }
      if (wake) state_->cv.notify_one();
      return true;
    }
    // As send; with an inline sink set, the item goes to the sink on this
    // thread when nothing is queued and the sink is free (see the top of
    // Channel). The sink may block (a full pipe): so does this call.
    bool send_inline(T item) const {
      if (!state_) return false;
      {
        MutexLock lock(state_->mutex);
        if (!wait_for_room(lock)) return false;
        if (!state_->inline_sink || state_->sink_busy || !state_->items.empty()) {
          const bool wake = enqueue(std::move(item));
          lock.unlock();
          if (wake) state_->cv.notify_one();
          return true;
        }
        state_->sink_busy = true;
      }
      // Busy: nobody else touches the sink, nor replaces it, meanwhile.
      try {
        state_->inline_sink(item);
      } catch (...) {
        free_sink();
        throw;
      }
      free_sink();
      return true;
    }
    bool valid() const { return static_cast<bool>(state_); }
    // Waits while `limit` or more bytes are queued (see weight()); returns
    // at once when the receiver is closed. For a producer that can hold
    // back while its reader is slow.
    void wait_until_below(std::size_t limit) const {
      if (!state_) return;
      MutexLock lock(state_->mutex);
      state_->space_cv.wait(lock, [&]() VANTOREL_REQUIRES(state_->mutex) {
        return state_->receiver_closed || state_->queued_bytes < limit;
      });
    }

    // Waits, at most `timeout`, until everything sent has been handed to the
    // receiver's sink (nothing queued, no batch or inline delivery in
    // progress) or the receiver has closed; true then. For a process about
    // to leave that wants what it sent written first.
    bool wait_delivered_for(std::chrono::milliseconds timeout) const {
      if (!state_) return true;
      MutexLock lock(state_->mutex);
      // Counted with the calls waiting for the sink: whoever frees it wakes us.
      ++state_->sink_waiters;
      const bool delivered = state_->sink_cv.wait_for(lock, timeout, [&]() VANTOREL_REQUIRES(state_->mutex) {
        return state_->receiver_closed || (state_->items.empty() && !state_->sink_busy);
      });
      --state_->sink_waiters;
      return delivered;
    }

   private:
    // Under the mutex: waits for room in a bounded queue; false once the
    // receiver has closed.
    bool wait_for_room(MutexLock& lock) const VANTOREL_REQUIRES(state_->mutex) {
      if (state_->capacity > 0) {
        state_->space_cv.wait(lock, [&]() VANTOREL_REQUIRES(state_->mutex) {
          return state_->receiver_closed || state_->items.size() < state_->capacity;
        });
      }
      return !state_->receiver_closed;
    }
    // Under the mutex: queues `item`. True when the receiver is to be woken;
    // whoever holds the sink looks at the queue when it lets go.
    bool enqueue(T&& item) const VANTOREL_REQUIRES(state_->mutex) {
      state_->queued_bytes += weight(item);
      state_->items.push_back(std::move(item));
      return !state_->sink_busy;
    }
    void free_sink() const {
      bool queued = false;
      bool waiters = false;
      {
        MutexLock lock(state_->mutex);
        state_->sink_busy = false;
        queued = !state_->items.empty();
        waiters = state_->sink_waiters > 0;
      }
      // The receiver waits for what was queued meanwhile; a call may wait
      // to set or clear the sink. Nobody else is woken.
      if (queued) state_->cv.notify_one();
      if (waiters) state_->sink_cv.notify_all();
    }
    void acquire() {
      if (!state_) return;
      MutexLock lock(state_->mutex);
      ++state_->senders;
    }
    void release() {
      if (!state_) return;
      {
        MutexLock lock(state_->mutex);
        --state_->senders;
      }
      state_->cv.notify_all();
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    // Blocks for the next item; nullopt once all senders are gone and the
    // queue is empty.
    std::optional<T> receive() const {
      MutexLock lock(state_->mutex);
      state_->cv.wait(
          lock, [&]() VANTOREL_REQUIRES(state_->mutex) { return !state_->items.empty() || state_->senders == 0; });
      return pop_locked();
    }
    // As receive(), giving up after `timeout` (nullopt, check closed()).
    std::optional<T> receive_for(std::chrono::milliseconds timeout) const {
      MutexLock lock(state_->mutex);
      state_->cv.wait_for(lock, timeout, [&]() VANTOREL_REQUIRES(state_->mutex) {
        return !state_->items.empty() || state_->senders == 0;
      });
      return pop_locked();
    }
    // Blocks until something is queued, then takes everything queued at
    // once; empty once all senders are gone and the queue is empty. One
    // lock for a whole burst, where receive() takes one per item.
    std::deque<T> receive_all() const {
      MutexLock lock(state_->mutex);
      state_->cv.wait(
          lock, [&]() VANTOREL_REQUIRES(state_->mutex) { return !state_->items.empty() || state_->senders == 0; });
      std::deque<T> taken;
      taken.swap(state_->items);
      // Everything queued left at once: senders and byte waiters may go on.
      state_->queued_bytes = 0;
      state_->space_cv.notify_all();
      return taken;
    }
    // For a receiver with an inline sink: as receive_all, taken once the
    // sink is free, and the sink is the receiver's until end_batch(), so
    // that no sender delivers inline before the taken items are handled.
    // Nothing is held when it returns empty.
    std::deque<T> receive_batch() const {
      MutexLock lock(state_->mutex);
      state_->cv.wait(lock, [&]() VANTOREL_REQUIRES(state_->mutex) {
        return (!state_->items.empty() && !state_->sink_busy) || state_->senders == 0;
      });
      // Every sender gone: a sender delivering inline is one of them.
      if (state_->items.empty()) return {};
      std::deque<T> taken;
      taken.swap(state_->items);
      state_->queued_bytes = 0;
      state_->sink_busy = true;
      state_->space_cv.notify_all();
      return taken;
    }
    // Frees the sink after a batch receive_batch gave.
    void end_batch() const {
      bool waiters = false;
      {
        MutexLock lock(state_->mutex);
        state_->sink_busy = false;
        waiters = state_->sink_waiters > 0;
      }
      if (waiters) state_->sink_cv.notify_all();
    }
    // Lets senders deliver inline to `sink` (called with the item, on a
    // sender's thread); waits for the sink in use to come free. Not while
    // this receiver holds a batch.
    void set_inline_sink(std::function<void(T&)> sink) const {
      MutexLock lock(state_->mutex);
      ++state_->sink_waiters;
      state_->sink_cv.wait(lock, [&]() VANTOREL_REQUIRES(state_->mutex) { return !state_->sink_busy; });
      --state_->sink_waiters;
      state_->inline_sink = std::move(sink);
    }
    // Stops inline delivery: waits for a delivery in progress to end; every
    // later send is queued. Not while this receiver holds a batch.
    void clear_inline_sink() const { set_inline_sink(nullptr); }
    std::optional<T> try_receive() const {
      MutexLock lock(state_->mutex);
      return pop_locked();
    }
    // True when no sender is left and nothing is queued.
    bool closed() const {
      MutexLock lock(state_->mutex);
      return state_->senders == 0 && state_->items.empty();
    }
    // Refuses further sends (they return false, a waiting one too).
    void close() const {
      if (!state_) return;
      {
        MutexLock lock(state_->mutex);
        state_->receiver_closed = true;
      }
      state_->space_cv.notify_all();
    }
    // Waits while `limit` or more bytes are queued (see weight()); returns
    // at once when the receiver is closed.
    void wait_until_below(std::size_t limit) const {
      MutexLock lock(state_->mutex);
      state_->space_cv.wait(lock, [&]() VANTOREL_REQUIRES(state_->mutex) {
        return state_->receiver_closed || state_->queued_bytes < limit;
      });
    }
    std::size_t queued_bytes() const {
      MutexLock lock(state_->mutex);
      return state_->queued_bytes;
    }

   private:
    std::optional<T> pop_locked() const VANTOREL_REQUIRES(state_->mutex) {
      if (state_->items.empty()) return std::nullopt;
      T item = std::move(state_->items.front());
      state_->items.pop_front();
      state_->queued_bytes -= weight(item);
      state_->space_cv.notify_all();
      return item;
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
  static std::pair<Sender, Receiver> make_bounded(std::size_t capacity) {
    auto state = std::make_shared<State>();
    state->capacity = capacity;
    return {Sender(state), Receiver(state)};
  }
};

// A value sent at most once. The receiver learns when the sender is dropped
// without sending (receive() then gives nullopt).
template <typename T>
class OneShot {
  struct State {
    Mutex mutex;
    CondVar cv;
    std::optional<T> value VANTOREL_GUARDED_BY(mutex);
    bool done VANTOREL_GUARDED_BY(mutex) = false;  // value set or sender dropped
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) {
        drop();
        state_ = std::move(o.state_);
      }
      return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { drop(); }

    // False when already sent.
    bool send(T value) {
      if (!state_) return false;
      {
        MutexLock lock(state_->mutex);
        if (state_->done) return false;
        state_->value = std::move(value);
        state_->done = true;
      }
      state_->cv.notify_all();
      state_.reset();
      return true;
    }

   private:
    void drop() {
      if (!state_) return;
      {
        MutexLock lock(state_->mutex);
        state_->done = true;
      }
      state_->cv.notify_all();
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::optional<T> receive() {
      MutexLock lock(state_->mutex);
      state_->cv.wait(lock, [&]() VANTOREL_REQUIRES(state_->mutex) { return state_->done; });
      return take_locked();
    }
    // nullopt on time-out as well; ready() tells the two apart.
    std::optional<T> receive_for(std::chrono::milliseconds timeout) {
      MutexLock lock(state_->mutex);
      state_->cv.wait_for(lock, timeout, [&]() VANTOREL_REQUIRES(state_->mutex) { return state_->done; });
      return take_locked();
    }
    bool ready() const {
      MutexLock lock(state_->mutex);
      return state_->done;
    }

   private:
    std::optional<T> take_locked() VANTOREL_REQUIRES(state_->mutex) {
      if (!state_->value) return std::nullopt;
      std::optional<T> out = std::move(state_->value);
      state_->value.reset();
      return out;
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace vantorel::base
