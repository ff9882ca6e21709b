#pragma once
// The requests a stdio server has read and not yet answered, each from the
// moment it is read until its answer is handed to the output, with the lines
// that answer it as cancelled. Whoever claims a request first answers it:
// its task (which then runs it and writes its answer), a cancel of its id
// while it waits, or the end of the server, with its cancelled ending (the
// task then runs nothing, or writes nothing). So every request read gets
// exactly one answer, whatever ends it: a request waiting for a thread of
// its lane or for a lock is in the book as much as a running one.
//
// A request is waiting until its task starts, then running until its task
// answers. A task that writes its answer in one line hands it to the book
// (answer), which sends it only while the request is still the task's, under
// the book's lock, so the end of the server can never answer it too; one that
// writes several lines (a run's closing lines) begins its answer first
// (begin), and the end of the server waits a grace for those.
//
// Thread-safe. Each operation holds the mutex only for itself; the endings
// are made outside it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/mutex.h"
#include "protocol/line_sender.h"

namespace vantorel::core::stdio {

class AnswerBook {
 public:
  // The lines that answer a request cancelled before it answered.
  using Ending = std::function<std::vector<std::string>()>;
  // Which requests a take reaches by the lane they run in.
  enum class Lanes { kLong, kEvery };

  class Entry;
  using Claim = std::shared_ptr<Entry>;

  // Enters a request read, waiting; under `id` too when given (a cancel of
  // that id reaches it while it waits), replacing an entry already under
  // that id for a cancel (the end of the server still reaches both). `quick`:
  // it runs in the quick lane.
  Claim add(std::optional<std::string> id, Ending ending, bool quick);

  // The task's side when it starts: true when the request is the task's to
  // run and answer; false when it was answered (cancelled) while it waited,
  // and the task runs nothing.
  bool start(const Claim& claim);
  // Takes a waiting request back when its task could not be started: true
  // when it is the caller's to answer.
  bool take_back(const Claim& claim);
  // The task's answer, one item of the output: sent now, unless the server
  // answered the request already (false, nothing sent). The request leaves
  // the book.
  bool answer(const Claim& claim, const protocol::LineSender& output, std::string line);
  // For a task that writes its answer itself, line by line: true when the
  // lines are the task's to write (and on every later call), false when the
  // server answered the request already.
  bool begin(const Claim& claim);
  // The task's end, whether it answered or not: the request leaves the book.
  void end(const Claim& claim);

  // A cancel of `id`: the ending's lines when the request under `id` was
  // still waiting and is now the caller's to answer.
  std::optional<std::vector<std::string>> take(const std::string& id);
  // The same for the request of `claim` (one that will never start: given
  // up at the end of the input).
  std::optional<std::vector<std::string>> take(const Claim& claim);
  // What a take of several requests gives: how many, and the lines of
  // their endings in the order the requests were read.
  struct Taken {
    std::size_t requests = 0;
    std::vector<std::string> lines;
  };
  // Takes every request still waiting in `lanes`, with an id or without, as
  // `take` does.
  Taken take_waiting(Lanes lanes);
  // The end of the server: takes every request whose answer no task has
  // begun, waiting or running.
  Taken take_unanswered();
  // Waits, at most `timeout`, for the answers tasks have begun to be written
  // (ended); true when none is left.
  bool wait_begun_for(std::chrono::milliseconds timeout) const;

  // Requests not answered yet; of the quick lane.
  std::size_t unanswered() const;
  std::size_t quick_unanswered() const;
  // Requests of the quick lane answered (or taken) since the book was made:
  // whether that lane still moves.
  std::uint64_t quick_done() const;
  // Waits, at most `timeout`, until every request is answered; true then.
  bool wait_answered_for(std::chrono::milliseconds timeout) const;

 private:
  // Under the mutex: the entry leaves the book and its id.
  void erase(const Claim& claim) VANTOREL_REQUIRES(mutex_);
  // The endings of requests the server took, in the order they were read.
  static Taken taken(std::vector<Claim>& claims);

  mutable base::Mutex mutex_;
  mutable base::CondVar changed_;
  std::unordered_map<std::string, Claim> by_id_ VANTOREL_GUARDED_BY(mutex_);
  std::unordered_set<Claim> all_ VANTOREL_GUARDED_BY(mutex_);
  std::uint64_t read_ VANTOREL_GUARDED_BY(mutex_) = 0;
  std::uint64_t quick_done_ VANTOREL_GUARDED_BY(mutex_) = 0;
  std::size_t quick_ VANTOREL_GUARDED_BY(mutex_) = 0;  // unanswered of the quick lane
  std::size_t begun_ VANTOREL_GUARDED_BY(mutex_) = 0;  // answers a task has begun
};

}  // namespace vantorel::core::stdio
