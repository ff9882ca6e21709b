#pragma once
// The askers of one question that several callers may wait for at once (a
// program asked for its answer, say): the first starts it, later ones join
// it, and the question lives only as long as somebody wants its answer.
// Each asker comes with its own token; once every asker has been cancelled
// the question's own token is cancelled (what the question runs is ended
// at once), and from then on nobody joins it. An asker that leaves without
// being cancelled (its answer came) cancels nothing. Thread-safe.

#include <cstddef>
#include <memory>
#include <optional>

#include "base/cancellation.h"

namespace vantorel::base {

class QuestionAskers {
 public:
  // One asker, counted while it is held.
  class Asker {
   public:
    Asker(Asker&&) noexcept = default;
    Asker& operator=(Asker&&) noexcept = default;
    ~Asker();

   private:
    friend class QuestionAskers;
    struct Seat;
    explicit Asker(std::shared_ptr<Seat> seat) : seat_(std::move(seat)) {}
    std::shared_ptr<Seat> seat_;
    CancellationToken::Registration registration_;
  };

  QuestionAskers();

  // The question's token, for what the question runs.
  const CancellationToken& token() const { return token_; }

  // Counts an asker that leaves early when `cancel` is (none: only when it
  // is destroyed); nothing when every earlier asker has been cancelled and
  // the question was given up (the caller asks a question of its own).
  std::optional<Asker> join(const CancellationToken* cancel);

 private:
  struct State;
  CancellationToken token_;
  std::shared_ptr<State> state_;
};

}  // namespace vantorel::base
