#pragma once
// The method router: the single entry through which every request that the
// stdio server does not answer itself reaches the family that owns its
// method. It decides by the method name alone, holds no state and does no
// I/O.
//
// Every method is one row of one table (core/router.cc): its family's
// handler, the lane the stdio server runs it in, the locks of other
// processes its handler may take and whether a cancel reaches it. A method
// with no row is unknown, so none can be added without saying all four; the
// server looks the row up once per request.
//
// The rule of core/handler: a file there turns a request into a response.
// It reads its parameters with the shared helpers (core/handler/params.h),
// calls one component, and does no file or network work itself. A new method
// family is one `handle_<family>` function in core/handler/<family> and one
// row per method in the router's table.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/handler/context.h"

namespace vantorel::core::handler {

// Where the stdio server answers a method. The reader answers it before it
// reads the next line (it takes no lock a task holds and waits for nothing;
// a line longer than the reader takes goes to the quick lane). A long
// request may wait for a long time (a model, a child process, the network,
// the host's answer, another process's lock) and runs under a bound, the
// rest waiting their turn in arrival order; a quick one is short by
// construction (configuration, sessions, skills, images, pure computations)
// and never queues behind long ones.
enum class Lane { kReader, kQuick, kLong };

// The locks another process may hold that a method's handler takes before
// it changes anything. The stdio server parks a request whose lock another
// holder has, without a thread, until the lock is free.
enum class Locks {
  kNone,
  // The file of the session "session_id" names.
  kSessionFile,
  // The file of every session "session_ids" names.
  kSessionFiles,
  // The deletion tombstones' lock; the request is ordered behind the earlier
  // parked requests of the session it deletes ("session_id"), whose
  // clean-up is the background's.
  kTombstones,
  // The same, for a request naming its sessions in "session_ids" and the
  // one it changes beside them in "linked_session_id".
  kTombstonesOfSessions,
  // The lock beside the configuration file (past its links).
  kConfigFile,
  // An agent run's session file ("session_id"), unless "persist_session" is
  // false: the run stores its prompt under it before it starts, and its
  // turn after it.
  kRunSession,
};

// Whether a cancel ("request.cancel"; "agent.cancel" for the runs) reaches
// the request: it is then answered at once while it waits (for a thread, for
// a lock) and never starts; once started, its handler sees the token and
// answers -3 "request cancelled" only when it changed nothing.
enum class Cancel { kUnreached, kReached };

struct MethodRow {
  std::string_view name;
  // The family's handler; null for a streaming ("agent.") method, which the
  // server runs through handle_agent.
  Handler handle;
  Lane lane;
  Locks locks;
  Cancel cancel;
  // A configuration getter whose answer may be at hand without reading a
  // file (route_without_io).
  bool cached = false;
};

// The row of every method, in one table.
std::span<const MethodRow> method_rows();

// The parameters that name the sessions a request of a row with `locks`
// changes, as its method reads them: "session_id", "session_ids" (a list
// of names), "linked_session_id". No other key of the request counts.
std::span<const std::string_view> session_keys(Locks locks);

// A family of methods: those whose names begin with `prefix`, served by one
// handler (core/handler/<family>).
struct MethodFamily {
  std::string_view prefix;
  // The row of a name of the family that no row lists: the family's
  // handler answers it with the family's unknown-method error.
  MethodRow unknown;
  // Every name the family's handler serves; each has a row.
  std::vector<std::string_view> (*names)();
};
std::span<const MethodFamily> method_families();

// The row of `method`; for a name no row lists, a quick row that takes no
// lock and answers the unknown-method error (its family's, for a name
// within a family).
const MethodRow& method_row(std::string_view method);

// What a request waits for before it may start: the lock files of `locks`,
// all free, and every earlier parked request for one of `order` (the locks,
// and the files it changes without their lock) started and ended, so that
// requests that change one session are applied in the order they arrived.
struct LockWait {
  std::vector<std::filesystem::path> locks;
  std::vector<std::filesystem::path> order;
};

// The lock wait of `request`, as its row marks it. Reads no file (it only
// follows the configuration file's links).
LockWait locks_waited_for(const MethodRow& row, const Request& request, const RouterContext& context);

// Routes one request: the profile gate, then the family's handler. A context
// without services is given the minimal ones.
Response route(Request request, const RouterContext& context);
// The same, for a request whose row is known.
Response route(const MethodRow& row, Request request, const RouterContext& context);

// The answer `route` would give when it is at hand without reading or
// writing a file (a configuration getter whose file is unchanged since it was
// cached costs one stat); nullopt otherwise. For the stdio reader, which must
// not block on a request.
std::optional<Response> route_without_io(const MethodRow& row, const Request& request, const RouterContext& context);

}  // namespace vantorel::core::handler
