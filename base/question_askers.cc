#include "base/question_askers.h"

#include "base/mutex.h"

namespace vantorel::base {

struct QuestionAskers::State {
  explicit State(CancellationToken question) : token(std::move(question)) {}
  const CancellationToken token;
  Mutex mutex;
  // Askers that still want the answer.
  std::size_t wanting VANTOREL_GUARDED_BY(mutex) = 0;
  bool given_up VANTOREL_GUARDED_BY(mutex) = false;

  // One asker stops wanting the answer; the last one cancelled gives the
  // question up. The question's token is cancelled under the mutex, so
  // that no asker joins between the count and the cancel (its callbacks
  // only wake the waits of what the question runs).
  void leave(bool cancelled) {
    MutexLock lock(mutex);
    if (--wanting == 0 && cancelled && !given_up) {
      given_up = true;
      token.cancel();
    }
  }
};

struct QuestionAskers::Asker::Seat {
  std::shared_ptr<State> state;
  Mutex mutex;
  bool left VANTOREL_GUARDED_BY(mutex) = false;

  // Once per asker, whichever comes first: its cancellation or its end.
  void leave(bool cancelled) {
    {
      MutexLock lock(mutex);
      if (left) return;
      left = true;
    }
    state->leave(cancelled);
  }
};

QuestionAskers::QuestionAskers() : state_(std::make_shared<State>(token_)) {}

QuestionAskers::Asker::~Asker() {
  registration_.reset();
  if (seat_) seat_->leave(false);
}

std::optional<QuestionAskers::Asker> QuestionAskers::join(const CancellationToken* cancel) {
  {
    MutexLock lock(state_->mutex);
    if (state_->given_up) return std::nullopt;
    ++state_->wanting;
  }
  auto seat = std::make_shared<Asker::Seat>();
  seat->state = state_;
  Asker asker(seat);
  // Registered with no lock held: an asker cancelled already leaves at once.
  if (cancel) asker.registration_ = cancel->on_cancel([seat] { seat->leave(true); });
  return asker;
}

}  // namespace vantorel::base
