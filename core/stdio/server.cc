#include "core/stdio/server.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/cancellation.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/live_groups.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/mutex.h"
#include "base/out_of_memory.h"
#include "base/signal_watch.h"
#include "base/task_set.h"
#include "base/text.h"
#include "base/thread.h"
#include "config/cache.h"
#include "core/handler/agent/methods.h"
#include "core/handler/cancelable.h"
#include "core/handler/tool_rpc.h"
#include "core/router.h"
#include "core/stdio/answer_book.h"
#include "core/stdio/lanes.h"
#include "core/stdio/line_reader.h"
#include "core/stdio/lock.h"
#include "core/stdio/lock_waiter.h"
#include "core/stdio/token_map.h"
#include "core/stdio/writer.h"
#include "core/version.h"
#include "protocol/event.h"
#include "tools/backup/gc.h"

namespace vantorel::core::stdio {

namespace {

constexpr std::string_view kTarget = "core::stdio";

// The reader's own answers are handed to the writer at least this often.
constexpr std::size_t kReaderBatchBytes = 64 * 1024;

// A request line this long leaves memory behind (the line, its check, what
// its handler built); the blocks of such lines stay with the process while
// the host keeps sending, and are given back once it has been quiet this
// long, so that large requests a few seconds apart (an image, a document)
// do not fault fresh pages in for each one and an idle runtime does not
// keep them.
constexpr std::size_t kLargeLine = 256 * 1024;
constexpr std::size_t kReusedBlocks = 4 * 1024 * 1024;
// The heaps the server's threads share: its requests wait on files, children
// and the network far more than on the allocator, and every heap more costs
// 64 MiB of a host's address-space cap.
constexpr int kSharedHeaps = 2;
constexpr std::chrono::milliseconds kQuietBeforeGivingBack{5000};

// Request tasks run in two lanes (core/stdio/lanes.h): long requests under a
// bound, quick ones in a small pool of their own. Nothing a task waits for
// runs as a task: permission answers, cancellations and host-tool answers
// are the reader's own.

// At shut-down, how long the children still running get between SIGTERM
// and SIGKILL to their groups.
constexpr std::chrono::milliseconds kChildGrace{2000};
// After a signal, how long the requests, their runs cancelled and their
// programs ended, get to finish what they write (a session's last lines).
constexpr std::chrono::milliseconds kSignalTaskGrace{2000};
// After that, how long the output gets to write what was sent.
constexpr std::chrono::milliseconds kSignalOutputGrace{1000};
// How long the end of the process waits for the reader to let go of the
// answers it made itself (it holds them only while it adds one).
constexpr std::chrono::milliseconds kReaderPatience{100};
// Address space held back for the last words when memory runs out: what
// answering every request read takes (a line of each).
constexpr std::size_t kLastWordsReserve = 8 * 1024 * 1024;

using Route = std::function<Response(Request, const handler::RouterContext&)>;
using StreamingRoute = std::function<void(Request, const handler::RouterContext&)>;

// The answers the reader makes itself, joined into one item of the channel
// (lines hold no raw line feed, and the writer ends the item with one).
// They leave before the reader could block on input, so none waits for
// more input; a burst of short requests costs the writer one wake-up. The
// reader alone adds to them; the end of the process by a signal (or when
// memory runs out) hands what they hold to the output too, from its own
// thread.
class ReaderAnswers {
 public:
  void answer(const Response& response) {
    if (response.delivered) return;  // answered by another thread (a getter that joined a load)
    append_whole([&](std::string& out) { response.append_line(out); });
  }
  void answer_line(const std::string& line) {
    append_whole([&](std::string& out) { out += line; });
  }
  void flush(const protocol::LineSender& output) {
    base::MutexLock lock(mutex_);
    flush_locked(output);
  }
  // For another thread than the reader: flushes unless the reader holds
  // the answers past `patience` (an allocation of its that failed).
  void flush_from_elsewhere(const protocol::LineSender& output, std::chrono::milliseconds patience,
                            const base::Clock& clock) {
    const auto until = clock.steady_now() + patience;
    while (true) {
      if (mutex_.try_lock()) {
        flush_locked(output);
        mutex_.unlock();
        return;
      }
      if (clock.steady_now() >= until) return;
      clock.sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::size_t size() const {
    base::MutexLock lock(mutex_);
    return lines_.size();
  }

 private:
  void flush_locked(const protocol::LineSender& output) VANTOREL_REQUIRES(mutex_) {
    if (lines_.empty()) return;
    output.send(std::move(lines_));
    lines_.clear();
  }
  // Appends one line whole or not at all: an answer that fails half-way
  // leaves no half line before the one that replaces it.
  template <typename Append>
  void append_whole(const Append& append) {
    base::MutexLock lock(mutex_);
    const std::size_t before = lines_.size();
    try {
      if (before != 0) lines_ += '\n';
      append(lines_);
    } catch (...) {
      lines_.resize(before);
      throw;
    }
  }

  mutable base::Mutex mutex_;
  std::string lines_ VANTOREL_GUARDED_BY(mutex_);
};

// State every request task shares with the reader loop. Held through a
// shared pointer so that tasks abandoned at shut-down keep it alive.
struct Shared {
  Shared(protocol::LineSender out, std::shared_ptr<Services> s, protocol::RuntimeProfile p, Route r, StreamingRoute sr)
      : output(std::move(out)),
        services(std::move(s)),
        profile(p),
        route(std::move(r)),
        route_streaming(std::move(sr)) {}

  protocol::LineSender output;
  TokenMap streaming_tokens;
  TokenMap cancellable_tokens;
  std::shared_ptr<Services> services;
  protocol::RuntimeProfile profile;
  // Replaces the real router when set (tests).
  Route route;
  StreamingRoute route_streaming;
  // Told of each request handed to its lane (tests).
  std::function<void(const std::optional<std::string>&)> on_queued;
  // What the reader answered itself and has not handed to the output yet.
  ReaderAnswers reader_answers;

  // The answer of a request task: the real router for the methods the
  // reader answers (they are the server's own), the given one otherwise.
  Response answer(const handler::MethodRow& row, Request request, const handler::RouterContext& context) const {
    if (!route || row.lane == handler::Lane::kReader) return handler::route(row, std::move(request), context);
    return route(std::move(request), context);
  }

  // Every request read and handed to a lane (or the lock watch), from then
  // until its answer: the runs ("agent.chat", "agent.start"), which
  // "agent.cancel" reaches, and the rest. A cancel of a request that still
  // waits answers it at once, and so does the end of the server: the
  // request then never starts.
  AnswerBook pending_requests;
  AnswerBook pending_runs;

  std::size_t unanswered() const { return pending_requests.unanswered() + pending_runs.unanswered(); }

  // True when every request read is answered, waiting up to `timeout`.
  bool wait_answered(std::chrono::milliseconds timeout) {
    const base::Clock& clock = *services->clock;
    const auto until = clock.steady_now() + timeout;
    if (!pending_runs.wait_answered_for(timeout)) return false;
    return pending_requests.wait_answered_for(left_until(until));
  }

  // What is left of the time until `until`, on the services' clock.
  std::chrono::milliseconds left_until(base::Clock::SteadyTime until) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - services->clock->steady_now());
    return std::max(left, std::chrono::milliseconds::zero());
  }

  // Requests that waited when the input ended, answered as cancelled by
  // the server (for the log).
  std::atomic<std::size_t> ended_waiting{0};

  // A request that waited when the input ended and will never start (given
  // up by its lane or the lock watch): answered now, unless it was already.
  void give_up(AnswerBook& book, const AnswerBook::Claim& claim) {
    try {
      if (auto lines = book.take(claim)) {
        send_lines(*lines);
        ++ended_waiting;
      }
    } catch (const std::exception& ex) {
      base::log::error(kTarget, "cancelled request not answered", {{"error", ex.what()}});
    }
  }

  // Cancelled with every request by cancel_all: what a Stop does not end
  // (a compaction's model call) watches it.
  base::CancellationToken ending;

  // Asks every running request and run to stop; those still waiting for a
  // thread or a lock are answered at once and never start (taken before
  // any token is cancelled: a request that ends on its cancel frees a
  // thread, which a waiting one would otherwise start on).
  void cancel_all() {
    std::size_t answered = send_endings([&] { return pending_requests.take_waiting(AnswerBook::Lanes::kEvery); });
    answered += send_endings([&] { return pending_runs.take_waiting(AnswerBook::Lanes::kEvery); });
    if (answered > 0) {
      base::log::info(kTarget, "requests still waiting were answered as cancelled", {{"count", answered}});
    }
    ending.cancel();
    cancellable_tokens.cancel_all();
    streaming_tokens.cancel_all();
  }

  // The lines of what a take answered, sent; how many requests they answer.
  std::size_t send_endings(const AnswerBook::Taken& taken) {
    send_lines(taken.lines);
    return taken.requests;
  }
  template <typename Take>
  std::size_t send_endings(const Take& take) {
    try {
      return send_endings(take());
    } catch (const std::exception& ex) {
      base::log::error(kTarget, "cancelled requests not answered", {{"error", ex.what()}});
      return 0;
    }
  }

  // The requests still unanswered once every grace has passed (their tasks
  // ignored their cancellation: a hung file system, a process crawling at
  // its memory limit), and those still waiting for a thread behind them,
  // are answered as cancelled ones, so that the process never leaves with a
  // request unanswered; what their tasks write later is not theirs to write
  // any more. An answer a task has begun is waited for `grace` instead. How
  // many were answered.
  std::size_t answer_abandoned(std::chrono::milliseconds grace) {
    std::size_t answered = send_endings([&] { return pending_runs.take_unanswered(); });
    answered += send_endings([&] { return pending_requests.take_unanswered(); });
    const auto until = services->clock->steady_now() + grace;
    if (pending_runs.wait_begun_for(grace)) pending_requests.wait_begun_for(left_until(until));
    return answered;
  }

  void send_lines(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::string joined;
    for (const std::string& line : lines) {
      if (!joined.empty()) joined += '\n';
      joined += line;
    }
    output.send(std::move(joined));
  }

  // The context of one request of this server.
  handler::RouterContext context(std::optional<base::CancellationToken> cancel) const {
    handler::RouterContext c;
    c.profile = profile;
    c.cancel = std::move(cancel);
    c.server_end = ending;
    c.services = services;
    c.output = output;
    return c;
  }
};

void log_task_failure(std::string_view method, const std::optional<std::string>& id, const std::string& what) {
  base::log::error(kTarget, "request task failed", {{"method", method}, {"id", id.value_or("")}, {"error", what}});
}

// The text of every answer to a request whose handling threw.
std::string internal_error(const std::string& what) { return "internal error: " + what; }

// Runs a request's body; an exception escaping it is logged and its text,
// "internal error: {}", handed to `fail`, which answers the request.
void run_guarded(std::string_view method, const std::optional<std::string>& id, const std::function<void()>& body,
                 const std::function<void(const std::string&)>& fail) {
  try {
    body();
  } catch (...) {
    const std::string what = base::current_exception_text();
    log_task_failure(method, id, what);
    fail(internal_error(what));
  }
}

// The answer of a request that is no run, cancelled.
AnswerBook::Ending cancelled_request_ending(const std::optional<std::string>& id) {
  return [id] { return std::vector<std::string>{Response::err(id, kFailed, handler::kRequestCancelled).to_line()}; };
}

// A started request's entry in its book, while its task runs: on every road
// out of the task it leaves the book, answered or not.
struct LeavesTheBook {
  AnswerBook& book;
  const AnswerBook::Claim& claim;
  ~LeavesTheBook() { book.end(claim); }
};

// Starts the clean-up of old workspace backups on its own thread, on the
// services' clock and file system; it runs its first pass at once without
// holding up the first request.
std::unique_ptr<tools::backup::GcTask> start_backup_gc(const Services& services) {
  try {
    return tools::backup::spawn_gc_task(services.machine());
  } catch (const std::exception& ex) {
    base::log::warn(kTarget, "backup clean-up not started", {{"error", ex.what()}});
    return nullptr;
  }
}

std::string target_of(const Request& request) {
  auto target = request.param_string("target_id");
  return target.value_or("");
}

// What a cancel found: its target's token, and where the target is kept.
struct CancelTarget {
  std::string id;
  TokenMap::Found found;
  TokenMap* tokens = nullptr;
  AnswerBook* waiting = nullptr;
};

// Answers "request.cancel", "agent.cancel", "tool.respond", "tool.update"
// when the method is one of them. A cancel that found its target leaves it
// in `cancel`: the caller cancels its token once the answer has gone to the
// output, so that the answer comes before every line the cancelled request
// writes after it (its "agent_end", its "done").
std::optional<Response> answer_builtin(const Request& request, Shared& shared, std::optional<CancelTarget>& cancel) {
  const std::string& m = request.method;
  if (m == "request.cancel" || m == "agent.cancel") {
    std::string target = target_of(request);
    const bool any = m == "request.cancel";
    // "agent.cancel" reaches every "agent." request: the runs, and a
    // compaction, which is kept with the other cancellable requests.
    if (auto found = shared.cancellable_tokens.find(target, /*agent_only=*/!any)) {
      cancel = CancelTarget{target, std::move(*found), &shared.cancellable_tokens, &shared.pending_requests};
    } else if (auto agent_found = shared.streaming_tokens.find(target)) {
      cancel = CancelTarget{target, std::move(*agent_found), &shared.streaming_tokens, &shared.pending_runs};
    }
    if (cancel) return Response::ok(request.id, "cancelled");
    if (any) return Response::err(request.id, kInvalidRequest, "no active request with id: " + target);
    return Response::err(request.id, kInvalidRequest, "no active agent with id: " + target);
  }
  if (m == "tool.respond" || m == "tool.update") {
    if (m == "tool.respond") return handler::tool_respond(*shared.services->tool_rpc, request);
    return handler::tool_update(*shared.services->tool_rpc, request);
  }
  return std::nullopt;
}

// A request of the reader's whose line is longer than this goes to the
// quick lane instead: its work grows with its size (a
// simulated run of many thousand replies takes seconds), and the reader
// must go on reading cancels and permission answers meanwhile.
constexpr std::size_t kMaxLineAnsweredOnReader = 64 * 1024;

// The real router's answer when it needs no file read (a configuration
// getter whose file is unchanged since it was cached); nullopt when the
// request is a task's to answer.
std::optional<Response> answer_without_io(const handler::MethodRow& row, const Request& request,
                                          const handler::RouterContext& context) {
  std::optional<Response> response;
  try {
    response = handler::route_without_io(row, request, context);
  } catch (...) {
    // The task that answers it instead logs and reports what it meets.
    return std::nullopt;
  }
  return response;
}

// The locks `request` waits for; none when they cannot be told (the request
// meets and reports what that found).
handler::LockWait lock_wait_of(const handler::MethodRow& row, const Request& request,
                               const handler::RouterContext& context) {
  try {
    return handler::locks_waited_for(row, request, context);
  } catch (const std::exception&) {
    return {};
  }
}

// Takes a request that did not start back out of the server's tables;
// false when it was answered meanwhile (a cancel, or the end of the server,
// reached it while it waited), and is no one else's to answer.
using TakeBack = std::function<bool()>;

// What answers a request that will never start (given up when the input
// ended: it would wait for a thread of its lane or for another holder's
// lock).
using GiveUp = std::function<void()>;

// Starts `body` as a task. When no thread can be started (or anything else
// fails on the way) the request is answered at once instead of being left
// without an answer, unless it was answered already. Called on the reader,
// or on the lock watch for a request it parked: it never throws.
void spawn_or_answer(RequestLanes& lanes, handler::Lane lane, std::uint64_t arrival,
                     const std::shared_ptr<Shared>& shared, const std::string& method,
                     const std::optional<std::string>& id, const TakeBack& take_back, const GiveUp& give_up,
                     std::function<void()> body) {
  try {
    lanes.spawn(
        lane, arrival, std::move(body), [method, id](const std::string& what) { log_task_failure(method, id, what); },
        give_up);
    if (shared->on_queued) shared->on_queued(id);
  } catch (...) {
    const std::string what = base::current_exception_text();
    log_task_failure(method, id, what);
    try {
      if (take_back()) shared->output.send(Response::err(id, kFailed, internal_error(what)).to_line());
    } catch (...) {
      log_task_failure(method, id, "not answered: " + base::current_exception_text());
    }
  }
}

// For the reader, after a request's setup threw before it was handed on:
// rethrows (the reader answers it), unless it was answered meanwhile.
void take_back_and_rethrow(const TakeBack& take_back, std::string_view method, const std::optional<std::string>& id) {
  if (take_back()) throw;
  log_task_failure(method, id, base::current_exception_text() + " (answered already)");
}

// A request's task: runs `body` with the turn, which the body releases when
// it has answered, and frees what the body holds before the task's own copy
// of the turn goes, so that the lock watch, which gives a drained burst's
// memory back once no turn is left, finds it free.
template <typename Body>
std::function<void()> run_keeping_turn(const Body& body, LockTurn turn) {
  return [body = std::optional<Body>(body), turn = std::move(turn)]() mutable {
    turn.began();
    (*body)(turn);
    body.reset();
  };
}

// Hands a request to its lane once the lock watch gives it its turn: at
// once, or when its locks are free. `launch` starts its task with the turn.
void enter_with_locks(LockWaiter& locks, handler::LockWait wait, const std::optional<base::CancellationToken>& cancel,
                      const std::function<void(LockTurn)>& launch, const GiveUp& give_up) {
  auto turn = locks.enter(std::move(wait), cancel, launch, give_up);
  if (turn) launch(std::move(*turn));
}

// Streaming ("agent.") requests always run in the long lane. A run that can
// be cancelled (it has an id) and is cancelled while it waits (for a thread,
// for its session's lock) ends at once with its cancelled ending and never
// starts; so does every one, with an id or without, at the end of the
// server. An exception leaves nothing registered and nothing started.
void start_streaming_task(const handler::MethodRow& row, Request request, std::uint64_t arrival,
                          const std::shared_ptr<Shared>& shared, RequestLanes& lanes, LockWaiter& locks) {
  // A run is ended at end of input with the runs ("agent.cancel" reaches
  // it); a compaction, which runs whatever its token says once it began,
  // is cancelled there with the other requests.
  const bool run = row.locks == handler::Locks::kRunSession;
  TokenMap& tokens = run ? shared->streaming_tokens : shared->cancellable_tokens;
  // How it is answered when it never starts. One the profile refuses or no
  // one serves, or a run without params, is answered as it is when its
  // thread comes: a cancel reaches it through its token only, and the end
  // of the server answers it -3, as any other request that is no run.
  handler::CancelledEnding ending = handler::cancelled_agent_ending(request, shared->profile);
  const bool answered_as_run = run && ending;
  AnswerBook& book = answered_as_run ? shared->pending_runs : shared->pending_requests;
  // A cancel finds it by a non-empty id; the end of the server, always.
  std::optional<std::string> registered = request.id;
  if (registered && registered->empty()) registered.reset();
  base::CancellationToken token;
  // Every request started here is an "agent." one, which "agent.cancel"
  // reaches.
  const TokenMap::Ticket ticket = tokens.insert(registered, token, /*agent=*/true);
  AnswerBook::Claim claim;
  try {
    if (ending) {
      claim = book.add(registered, std::move(ending), /*quick=*/false);
    } else {
      claim = book.add(std::nullopt, cancelled_request_ending(request.id), /*quick=*/false);
    }
  } catch (...) {
    tokens.remove(registered, ticket);
    throw;
  }
  // By value: a parked request runs it after this function returned.
  TakeBack take_back = [&tokens, &book, registered, ticket, claim] {
    tokens.remove(registered, ticket);
    return book.take_back(claim);
  };
  GiveUp give_up = [shared, &tokens, &book, registered, ticket, claim] {
    tokens.remove(registered, ticket);
    shared->give_up(book, claim);
  };
  const std::string method = request.method;
  const std::optional<std::string> id = request.id;
  try {
    handler::LockWait wait = lock_wait_of(row, request, shared->context(token));
    auto body = [shared, &tokens, &book, request = std::move(request), registered, ticket, token,
                 claim](LockTurn turn) mutable {
      // Cancelled while it waited, and answered then.
      if (!book.start(claim)) {
        tokens.remove(std::nullopt, ticket);
        return;
      }
      const LeavesTheBook leaves{book, claim};
      std::optional<std::string> id = request.id;
      std::string method = request.method;
      // The session's later requests go once the request lets them: a run
      // once its prompt is stored (it need not hold them for the whole run),
      // a compaction once it has answered.
      handler::RouterContext context = shared->context(token);
      context.release_turn = [turn]() mutable { turn.release(); };
      context.begin_answer = [&book, claim] { return book.begin(claim); };
      run_guarded(
          method, id, [&] { shared->route_streaming(std::move(request), context); },
          [&](const std::string& message) {
            if (book.begin(claim)) protocol::send_error_response(shared->output, id, kFailed, message);
          });
      turn.release();
      tokens.remove(registered, ticket);
    };
    enter_with_locks(
        locks, std::move(wait), token,
        [&lanes, arrival, shared, method, id, take_back, give_up, body = std::move(body)](LockTurn turn) {
          spawn_or_answer(lanes, handler::Lane::kLong, arrival, shared, method, id, take_back, give_up,
                          run_keeping_turn(body, std::move(turn)));
        },
        give_up);
  } catch (...) {
    take_back_and_rethrow(take_back, method, id);
  }
}

// Every other request runs in its row's lane. It is in the server's book
// from here until it has answered: a cancellable one cancelled while it
// waits (for a thread, for a lock) is answered at once and never starts; so
// is every long one at the end of the input, and every one, with an id or
// without, at the end of the server. An exception leaves nothing registered
// and nothing started.
void start_request_task(const handler::MethodRow& row, Request request, std::uint64_t arrival,
                        const std::shared_ptr<Shared>& shared, RequestLanes& lanes, LockWaiter& locks) {
  std::optional<base::CancellationToken> cancel;
  if (row.cancel == handler::Cancel::kReached) cancel.emplace();
  handler::RouterContext context = shared->context(cancel);
  std::string method = request.method;
  std::optional<std::string> id = request.id;
  const handler::Lane lane = row.lane == handler::Lane::kLong ? handler::Lane::kLong : handler::Lane::kQuick;
  TokenMap::Ticket ticket = 0;
  if (cancel) ticket = shared->cancellable_tokens.insert(id, *cancel);
  AnswerBook::Claim claim;
  try {
    // Under its id only when a cancel reaches it.
    claim = shared->pending_requests.add(cancel ? id : std::nullopt, cancelled_request_ending(id),
                                         lane == handler::Lane::kQuick);
  } catch (...) {
    if (cancel) shared->cancellable_tokens.remove(id, ticket);
    throw;
  }
  // By value: a parked request runs it after this function returned.
  const bool cancellable = cancel.has_value();
  TakeBack take_back = [shared, id, ticket, claim, cancellable] {
    if (cancellable) shared->cancellable_tokens.remove(id, ticket);
    return shared->pending_requests.take_back(claim);
  };
  GiveUp give_up = [shared, id, ticket, claim, cancellable] {
    if (cancellable) shared->cancellable_tokens.remove(id, ticket);
    shared->give_up(shared->pending_requests, claim);
  };
  try {
    handler::LockWait wait = lock_wait_of(row, request, context);
    auto body = [&row, shared, request = std::move(request), context, ticket, claim,
                 cancellable](LockTurn turn) mutable {
      std::optional<std::string> id = request.id;
      std::string method = request.method;
      // Answered while it waited: cancelled, or the end came.
      if (!shared->pending_requests.start(claim)) {
        if (cancellable) shared->cancellable_tokens.remove(std::nullopt, ticket);
        return;
      }
      const LeavesTheBook leaves{shared->pending_requests, claim};
      Response response;
      run_guarded(
          method, id, [&] { response = shared->answer(row, std::move(request), context); },
          [&](const std::string& message) { response = Response::err(id, kFailed, message); });
      // Removes the entry under this id even when a later request with
      // the same id put it there: the first of them to finish clears it.
      if (cancellable) shared->cancellable_tokens.remove(id, ticket);
      shared->pending_requests.answer(claim, shared->output, response.to_line());
      // Answered: the next request for its files may go.
      turn.release();
    };
    enter_with_locks(
        locks, std::move(wait), cancel,
        [&lanes, lane, arrival, shared, method, id, take_back, give_up, body = std::move(body)](LockTurn turn) {
          spawn_or_answer(lanes, lane, arrival, shared, method, id, take_back, give_up,
                          run_keeping_turn(body, std::move(turn)));
        },
        give_up);
  } catch (...) {
    take_back_and_rethrow(take_back, method, id);
  }
}

// Ends the server's own process when a signal arrives or its output fails,
// in order: every request and run cancelled, the process groups of every
// child the server started ended (SIGTERM, then SIGKILL after kChildGrace),
// the requests given kSignalTaskGrace to finish what they write, then the
// process leaves with the status. The slow part runs on a thread of its
// own, so that a second signal meanwhile kills the groups and leaves at
// once.
class ProcessEnder {
 public:
  // The server whose requests and children to end; before it is attached
  // the process just leaves.
  void attach(std::shared_ptr<Shared> shared) {
    base::MutexLock lock(mutex_);
    shared_ = std::move(shared);
  }

  void on_signal(int signal) {
    base::log::info(kTarget, fmt::format("signal {} \xE2\x80\x94 shutting down", signal));
    begin(128 + signal, true);
  }

  // Memory ran out on another thread, which waits (base/out_of_memory.h):
  // on this one, with what the reserve gave back, the requests read are
  // answered as after a signal and the process leaves with the
  // out-of-memory status. Nothing when a signal's shut-down runs already.
  void on_out_of_memory() {
    std::shared_ptr<Shared> shared;
    {
      base::MutexLock lock(mutex_);
      if (started_) return;
      started_ = true;
      shared = shared_;
    }
    if (!shared) leave(base::kOutOfMemoryStatus);
    end_in_order(*shared, base::kOutOfMemoryStatus);
  }

  void on_output_error(int error) {
    base::log::error(kTarget,
                     "stdout write error: " + std::system_category().message(error) + " \xE2\x80\x94 shutting down");
    begin(1, false);
  }

 private:
  void begin(int status, bool hurry) {
    std::shared_ptr<Shared> shared;
    {
      base::MutexLock lock(mutex_);
      if (started_) {
        if (!hurry) return;
        if (shared_) shared_->services->process_groups->kill_live_groups();
        leave(status);
      }
      started_ = true;
      shared = shared_;
    }
    if (!shared) leave(status);
    try {
      base::start_detached_thread([shared, status] { end_in_order(*shared, status); });
    } catch (const std::exception&) {
      end_in_order(*shared, status);
    }
  }

  static void end_in_order(Shared& shared, int status) {
    // What the reader answered itself goes first, and again at the end:
    // the reader may still read meanwhile.
    shared.reader_answers.flush_from_elsewhere(shared.output, kReaderPatience, *shared.services->clock);
    shared.cancel_all();
    shared.services->process_groups->end_live_groups(kChildGrace);
    if (!shared.wait_answered(kSignalTaskGrace)) {
      const std::size_t answered = shared.answer_abandoned(kSignalOutputGrace);
      base::log::warn(kTarget, "requests still running at shut-down were abandoned, answered as cancelled",
                      {{"count", answered}});
    }
    shared.reader_answers.flush_from_elsewhere(shared.output, kReaderPatience, *shared.services->clock);
    // The answers and closing lines sent meanwhile (those of the requests
    // that waited for a thread or a lock among them) are written before the
    // process leaves, unless the host has stopped reading.
    shared.output.wait_delivered_for(kSignalOutputGrace);
    leave(status);
  }

  [[noreturn]] static void leave(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
  }

  base::Mutex mutex_;
  std::shared_ptr<Shared> shared_ VANTOREL_GUARDED_BY(mutex_);
  bool started_ VANTOREL_GUARDED_BY(mutex_) = false;
};

}  // namespace

ShutdownReport run_stdio_with_options(StdioOptions options) {
  return run_stdio_with_wiring(std::move(options), ServerWiringOptions{});
}

namespace {

// What the reader loop and the shut-down at the end of the input share. The
// lock watch is declared after the lanes it hands requests to, so that it
// stops first.
struct Serving {
  std::shared_ptr<Shared> shared;
  const ServerWiringOptions& wiring;
  OutputWriter& writer;
  std::unique_ptr<RequestLanes> tasks;
  std::unique_ptr<LockWaiter> locks;
  ReaderAnswers& answers;
  // The context of the requests answered on the reader's thread, made once;
  // only its turn changes, before each read.
  handler::RouterContext reader_context;
  // Requests handed to a lane (or the lock watch) so far: each one's number
  // is its place in the order they came.
  std::uint64_t arrivals = 0;
};

// Answers `request` on the reader's thread, or hands it to its lane (or the
// lock watch).
void dispatch(Serving& serving, Request& request, std::size_t line_size) {
  Shared& shared = *serving.shared;
  if (serving.wiring.on_dispatch) serving.wiring.on_dispatch(request);
  std::optional<CancelTarget> cancel;
  if (auto builtin = answer_builtin(request, shared, cancel)) {
    serving.answers.answer(*builtin);
    if (cancel) {
      serving.answers.flush(shared.output);
      // A cancelled request that was still waiting (for a thread, for a
      // lock) never starts: it is taken before its token is cancelled (a
      // thread that came meanwhile finds it taken) and answered here, at
      // once.
      std::optional<std::vector<std::string>> ending;
      run_guarded(
          request.method, cancel->id, [&] { ending = cancel->waiting->take(cancel->id); }, [](const std::string&) {});
      cancel->found.token.cancel();
      if (ending) {
        cancel->tokens->remove(cancel->id, cancel->found.ticket);
        for (const std::string& line : *ending) serving.answers.answer_line(line);
      }
      serving.locks->wake_cancelled();
    }
    return;
  }
  // The request's row, looked up once: where it is answered, the locks it
  // waits for, whether a cancel reaches it.
  const handler::MethodRow& row = handler::method_row(request.method);
  if (row.lane == handler::Lane::kReader && line_size <= kMaxLineAnsweredOnReader) {
    std::optional<std::string> id = request.id;
    std::string method = request.method;
    Response response;
    run_guarded(
        method, id, [&] { response = handler::route(row, std::move(request), serving.reader_context); },
        [&](const std::string& message) { response = Response::err(id, kFailed, message); });
    serving.answers.answer(response);
  } else if (auto quick = answer_without_io(row, request, serving.reader_context)) {
    serving.answers.answer(*quick);
  } else if (row.handle == nullptr) {
    start_streaming_task(row, std::move(request), ++serving.arrivals, serving.shared, *serving.tasks, *serving.locks);
  } else {
    start_request_task(row, std::move(request), ++serving.arrivals, serving.shared, *serving.tasks, *serving.locks);
  }
}

// The refusal of a line that is no request, with the id it was read with
// when one was: a host matches answers by id.
Response refused_line(const std::optional<std::string>& id, const std::string& why) {
  return Response::err(id, kInvalidRequest, "invalid JSON: " + why);
}

// Reads and dispatches requests until the input ends or fails; what ended
// the reading when an exception did (empty otherwise), for the process's
// last line.
std::string read_requests(Serving& serving, LineReader& reader, protocol::LineChannel::Receiver& receiver) {
  Shared& shared = *serving.shared;
  vantorel::config::store::ConfigCache* config_cache = shared.services->config_cache.get();
  bool large_line_read = false;  // since memory was last given back
  while (true) {
    std::optional<Request> request;
    std::size_t line_size = 0;
    try {
      const bool will_read = !reader.has_buffered_line();
      if (serving.answers.size() >= kReaderBatchBytes || will_read) serving.answers.flush(shared.output);
      if (will_read && large_line_read && !reader.wait_readable(kQuietBeforeGivingBack)) {
        reader.shrink();
        base::memory::give_back_freed_memory();
        large_line_read = false;
      }
      // A configuration getter answered inline looks the file's status up
      // once per read: the requests of one read were all sent before it
      // returned.
      if (will_read && config_cache != nullptr) serving.reader_context.input_turn = config_cache->begin_turn();
      receiver.wait_until_below(protocol::kMaxQueuedOutputBytes);
      auto next = reader.next();
      if (!next && next.error().line_too_long) {
        // Dropped as it was read: refused like any line that is no request,
        // with the id its start gave.
        large_line_read = true;
        serving.answers.answer(refused_line(Request::leading_id(next.error().head), next.error().text));
        continue;
      }
      if (!next) {
        base::log::error(kTarget, "stdin read error: " + next.error().text + " \xE2\x80\x94 shutting down");
        return {};
      }
      if (!*next) {
        base::log::info(kTarget, "stdin EOF \xE2\x80\x94 shutting down");
        return {};
      }
      if (base::trim(**next).empty()) continue;
      line_size = (**next).size();
      if (line_size >= kLargeLine) large_line_read = true;

      auto parsed = Request::parse_owned(std::move(**next));
      if (!parsed) {
        serving.answers.answer(refused_line(parsed.error().id, parsed.error().text));
        continue;
      }
      request = std::move(*parsed);
    } catch (...) {
      // Reading failed, not a request: the end of the input as after a read
      // error, with what failed kept for the process's last line.
      std::string failure = base::current_exception_text();
      base::log::error(kTarget, "stdin read error: " + internal_error(failure) + " \xE2\x80\x94 shutting down");
      return failure;
    }
    // A request whose dispatch fails is answered, and the reading goes on.
    // Everything from here to the dispatch is inside the scope that answers:
    // its copies of the id and method, which the answer needs once the
    // request has been handed on, and the log line allocate too.
    std::optional<std::string> id;
    std::string method;
    try {
      if (base::log::enabled(base::log::Level::Debug, kTarget)) {
        base::log::debug(kTarget, "request received", {{"method", request->method}, {"id", request->id.value_or("")}});
      }
      id = request->id;
      method = request->method;
      dispatch(serving, *request, line_size);
    } catch (...) {
      try {
        // Failed before the request was handed on: its own id is still there.
        if (!id) id = request->id;
        const std::string what = base::current_exception_text();
        log_task_failure(method, id, what);
        serving.answers.answer(Response::err(id, kFailed, internal_error(what)));
      } catch (...) {
        std::string failure = base::current_exception_text();
        base::log::error(kTarget, "request not answered: " + internal_error(failure) + " \xE2\x80\x94 shutting down");
        return failure;
      }
    }
  }
}

// Until every request read has been answered, or the wait's bound has
// passed with requests that do not end: `budget` from now for the long lane
// (a run that heeds no cancel, a hung file system); the quick lane, whose
// requests are short by construction, is waited for as long as it moves (a
// request of it answered at least every `budget`), so that a burst of quick
// requests read before the end is served whole however long it queued.
// False when requests are left.
bool wait_answered(Serving& serving, std::chrono::milliseconds budget) {
  Shared& shared = *serving.shared;
  const base::Clock& clock = *shared.services->clock;
  const auto until = base::saturating_add(clock.steady_now(), budget);
  auto moved = clock.steady_now();
  std::uint64_t quick_done = shared.pending_requests.quick_done();
  // How often the quick lane's progress is looked at.
  constexpr std::chrono::milliseconds kLook{50};
  while (shared.unanswered() > 0) {
    const auto now = clock.steady_now();
    if (const std::uint64_t done = shared.pending_requests.quick_done(); done != quick_done) {
      quick_done = done;
      moved = now;
    }
    const bool quick_moves = shared.pending_requests.quick_unanswered() > 0 && now - moved < budget;
    if (now >= until && !quick_moves) return false;
    if (shared.wait_answered(std::min(kLook, budget))) break;
  }
  return true;
}

// The requests still unanswered once the wait at the end of the input ran
// out: they are cancelled (those still waiting for a thread answered at
// once), their programs ended, and, as after a signal, they get a grace to
// write their answers (a cancelled request's -3 "request cancelled", a
// session's last lines) before the output is finished: every request that
// heeds its cancellation is answered before the process leaves. Threads
// that still run cannot be stopped from outside: their requests are
// answered as cancelled ones, they are left running detached from the rest
// of the shut-down (handed to the caller in `report`), and the output ends
// now, so that nothing they write later follows those answers.
void abandon_the_rest(Serving& serving, ShutdownReport& report) {
  Shared& shared = *serving.shared;
  shared.cancel_all();
  shared.services->process_groups->end_live_groups(kChildGrace);
  const bool answered = shared.wait_answered(kSignalTaskGrace);
  if (answered && serving.tasks->wait_all_for(kSignalOutputGrace, *shared.services->clock)) return;
  if (!answered) {
    const std::size_t count = shared.answer_abandoned(kSignalOutputGrace);
    base::log::warn(kTarget, "requests still running at shut-down were abandoned, answered as cancelled",
                    {{"count", count}});
  }
  report.abandoned = serving.tasks->running();
  report.leftover = std::move(serving.tasks);
  serving.writer.finish(shared.output);
}

// The shut-down at the end of the input (or a read that failed with
// `failure`): nothing that waits starts any more, the runs are told, the
// requests and the background work they left are waited for within the
// wiring's wait, and what outlives it is abandon_the_rest's.
ShutdownReport end_of_input(Serving& serving, std::string failure) {
  Shared& shared = *serving.shared;
  ShutdownReport report;
  try {
    serving.answers.flush(shared.output);
    // With the input gone nobody answers a run's prompts or its host tools:
    // every run ends now as "agent.cancel" ends it, writing its stored turn
    // and its closing lines while the requests are waited for. Every long
    // request still waiting for a thread or a lock (a run, a program, a
    // preparation, a session write) is answered now and never starts.
    // A run waits no more: taken before any token is cancelled (a running
    // run that ends on its cancel frees a thread, which a waiting one would
    // otherwise start on), and so are the other long requests that wait for
    // a thread. Those parked for a lock another holder has are given up by
    // the lock watch, those behind an earlier request of their session
    // that runs still go in turn (those behind one that never began are
    // given up with it), and nothing that would have to wait for a thread or
    // another holder's lock starts from now on: each is answered as
    // cancelled instead. The quick requests all run.
    shared.ended_waiting +=
        shared.send_endings([&] { return shared.pending_runs.take_waiting(AnswerBook::Lanes::kLong); });
    // The lock watch first: a request it has not looked at yet goes to its
    // lane (or is given up) before the lane gives up what waits in it.
    serving.locks->give_up_waiting();
    serving.tasks->give_up_waiting_long();
    shared.streaming_tokens.cancel_all();
    serving.locks->wake_cancelled();
    // One wait covers the requests and then the background work they left.
    const base::Clock& clock = *shared.services->clock;
    const auto drain_deadline = base::saturating_add(clock.steady_now(), serving.wiring.shutdown_wait);
    if (std::size_t unanswered = shared.unanswered(); unanswered > 0) {
      base::log::info(kTarget, fmt::format("waiting for {} in-flight tasks to complete", unanswered));
      if (!wait_answered(serving, serving.wiring.shutdown_wait)) abandon_the_rest(serving, report);
    }
    if (const std::size_t waited = shared.ended_waiting; waited > 0) {
      base::log::info(kTarget, "requests waiting at the end of the input were answered as cancelled",
                      {{"count", waited}});
    }
    serving.locks.reset();
    // Every request has answered; their tasks end.
    if (serving.tasks) serving.tasks->join_all();
    // What the requests left running (a preparation's uv, a runner without
    // a token) and what an abandoned request still runs ends with the
    // server.
    shared.services->process_groups->end_live_groups(kChildGrace);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(drain_deadline - clock.steady_now());
    // Past a day a wait is as good as unbounded (and a longer one overflows).
    if (!shared.services->drain(
            std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds::zero(), std::chrono::hours(24)))) {
      base::log::warn(kTarget, "background work still running at shut-down was abandoned",
                      {{"count", shared.services->background->running()}});
      report.services_in_use = shared.services;
    } else if (report.leftover) {
      report.services_in_use = shared.services;
    }
  } catch (...) {
    // The shut-down itself failed: what still runs is left running, as when
    // its wait runs out, and the caller leaves without waiting for it; what
    // was read is answered.
    const std::string what = base::current_exception_text();
    if (failure.empty()) failure = what;
    if (serving.tasks) report.leftover = std::move(serving.tasks);
    report.services_in_use = shared.services;
    try {
      base::log::error(kTarget, "shut-down failed: " + internal_error(what));
      shared.cancel_all();
      shared.answer_abandoned(kSignalOutputGrace);
    } catch (...) {
    }
  }
  report.failure = std::move(failure);
  return report;
}

}  // namespace

ShutdownReport run_stdio_with_wiring(StdioOptions options, ServerWiringOptions wiring) {
  // First, before the server starts any thread: every thread it starts
  // leaves the signals to the watch.
  ProcessEnder ender;
  std::optional<base::SignalWatch> signals;
  if (options.own_process) {
    signals.emplace({SIGTERM, SIGINT, SIGHUP, SIGQUIT}, [&ender](int signal) { ender.on_signal(signal); });
    base::memory::reuse_freed_blocks_up_to(kReusedBlocks);
    base::memory::share_heaps(kSharedHeaps);
  }
  base::log::info(kTarget, "stdio starting", {{"runtime", options.name}, {"version", kVersion}});

  LineReader reader(wiring.input_fd);
  auto [sender, receiver] = protocol::LineChannel::make();
  // Empty: the real router, given each request's row.
  Route route = std::move(wiring.route);
  StreamingRoute route_streaming =
      wiring.route_streaming ? std::move(wiring.route_streaming) : StreamingRoute(handler::handle_agent);
  std::shared_ptr<Services> services =
      wiring.make_services ? wiring.make_services(sender) : Services::for_server(sender);
  if (!services) services = Services::for_server(sender);
  // The lock file goes through the services' file system like every other
  // file; making the services first starts no work and creates no file.
  std::unique_ptr<base::FileLock> lock;
  if (options.acquire_lock) lock = acquire_stdio_lock(options, *services->fs, *services->env);
  // The server answers "tool.respond" and "tool.update" itself: it always has a broker.
  if (!services->tool_rpc) services->tool_rpc = std::make_shared<vantorel::agent::ToolRpcBroker>(sender);
  auto shared = std::make_shared<Shared>(sender, std::move(services), options.profile, std::move(route),
                                         std::move(route_streaming));
  shared->on_queued = std::move(wiring.on_queued);
  // Declared after `shared`, whose services it uses, so that it stops first.
  std::unique_ptr<tools::backup::GcTask> backup_gc;
  if (options.spawn_backup_gc) backup_gc = start_backup_gc(*shared->services);
  std::function<void(int)> on_output_error;
  if (options.own_process) on_output_error = [&ender](int error) { ender.on_output_error(error); };
  ender.attach(shared);
  // Out of memory, the requests read are answered from a reserve before the
  // process leaves: a thread of its own waits for that moment. It ends with
  // the server (on every road out of here) when memory never ran out.
  struct LastWords {
    std::thread thread;
    ~LastWords() {
      if (!thread.joinable()) return;
      base::forget_last_words();
      thread.join();
    }
  } last_words;
  if (options.own_process) {
    try {
      base::keep_last_words(kLastWordsReserve);
      last_words.thread = std::thread([&ender] {
        if (base::await_last_words()) ender.on_out_of_memory();
      });
    } catch (const std::exception& ex) {
      base::forget_last_words();
      base::log::warn(kTarget, "no last words when memory runs out", {{"error", ex.what()}});
    }
  }
  OutputWriter writer(receiver, wiring.output_fd, std::move(on_output_error));
  // Ends the output on every road out of here, an exception's included: the
  // writer's thread waits for a channel the shared state holds open, so
  // only its stop lets it (and this function) end.
  struct OutputEnd {
    OutputWriter& writer;
    const protocol::LineSender& sender;
    ~OutputEnd() {
      try {
        writer.finish(sender);
      } catch (...) {
        base::log::error(kTarget, "output not ended", {{"error", base::current_exception_text()}});
      }
    }
  } output_end{writer, shared->output};
  // The lanes are handed to the caller at shut-down when threads must be
  // abandoned: destroying them joins their threads.
  Serving serving{shared,
                  wiring,
                  writer,
                  std::make_unique<RequestLanes>(wiring.start_thread),
                  std::make_unique<LockWaiter>(*shared->services->fs, wiring.start_thread),
                  shared->reader_answers,
                  shared->context(std::nullopt)};
  // A getter answered by another thread for the reader is one the server
  // answers at its end like any other.
  serving.reader_context.answer_later = [shared](const std::optional<std::string>& id) {
    AnswerBook& book = shared->pending_requests;
    AnswerBook::Claim claim = book.add(std::nullopt, cancelled_request_ending(id), /*quick=*/true);
    book.start(claim);
    return handler::RouterContext::LaterAnswer{
        [shared, claim](std::string line) { shared->pending_requests.answer(claim, shared->output, std::move(line)); },
        [shared, claim] { shared->pending_requests.end(claim); }};
  };

  ShutdownReport report = end_of_input(serving, read_requests(serving, reader, receiver));
  writer.finish(shared->output);
  lock.reset();
  return report;
}

}  // namespace vantorel::core::stdio
