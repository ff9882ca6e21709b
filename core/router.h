#pragma once
// The method router: the single entry through which every request that the
// stdio server does not answer itself reaches the family that owns its
// method. It decides by the method name alone, holds no state and does no
// I/O.
//
// The rule of core/handler: a file there turns a request into a response.
// It reads its parameters with the shared helpers (core/handler/params.h),
// calls one component, and does no file or network work itself. A new method
// family is one `handle_<family>` function in core/handler/<family> and one
// row in the router's table.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/handler/context.h"

namespace vantorel::core::handler {

// The stdio server's two lanes of request tasks. A long request may wait for
// a long time (a model, a child process, the network, the host's answer) and
// runs under a bound, the rest waiting their turn in arrival order; a quick
// one is short by construction (configuration, sessions, skills, images,
// pure computations) and never queues behind long ones.
enum class Lane { kQuick, kLong };

// The lane of `method`, by the name alone (the table beside the router's).
// Names no row lists, unknown ones included, are quick.
Lane lane_of(std::string_view method);

// The lock files another process may hold that `request` would wait for
// before it writes (a session file's, the tombstones', the one beside the
// configuration file), as the lane table marks its method; none for every
// other request. Reads no file (it only follows the configuration file's
// links).
std::vector<std::filesystem::path> locks_waited_for(const Request& request, const RouterContext& context);

// True when `method` is answered from its request alone, reading no file,
// reaching no network, taking no lock a task holds and waiting for nothing
// (the pure "weixin." steps): the stdio reader answers these through `route`
// itself, as it answers "ping".
bool answers_from_request_alone(std::string_view method);

// Routes one request: the profile gate, then the family's handler. A context
// without services is given the minimal ones.
Response route(Request request, const RouterContext& context);

// The answer `route` would give when it is at hand without reading or
// writing a file (a configuration getter whose file is unchanged since it was
// cached costs one stat); nullopt otherwise. For the stdio reader, which must
// not block on a request.
std::optional<Response> route_without_io(const Request& request, const RouterContext& context);

}  // namespace vantorel::core::handler
