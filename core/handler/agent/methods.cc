/*
 * Routes streaming agent requests by comparing the whole method name with one fixed table, after
 * the profile has allowed the method. The same table supplies the list of served names. A separate
 * function builds the answer for a request cancelled before it began, returning null where the
 * request should take the normal road instead.
 */
#include "core/handler/agent/methods.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/handler/agent/chat.h"
#include "core/handler/agent/compact.h"
#include "core/handler/cancelable.h"
#include "core/handler/params.h"
#include "protocol/event.h"

namespace vantorel::core::handler {

namespace {

// "agent.chat" (final response off) and "agent.start" (final response on).
void run_chat(Request request, const RouterContext& context) { agent_chat(std::move(request), context, false); }
// The two wrappers fix the last argument of agent_chat so that both fit the handler signature of
// the table.
void run_start(Request request, const RouterContext& context) { agent_chat(std::move(request), context, true); }

struct Method {
  std::string_view name;
  StreamingHandler run;
};

// The array size must grow with the rows. With a size larger than the rows, the spare entries
// would have an empty name and a null handler.
constexpr std::array<Method, 3> kMethods = {{
    {"agent.chat", run_chat},
    {"agent.start", run_start},
    {"agent.compact", agent_compact},
}};

}  // namespace

// The views point at string literals, so they stay valid after the vector is gone.
std::vector<std::string_view> agent_method_names() {
  std::vector<std::string_view> names;
  for (const Method& method : kMethods) names.push_back(method.name);
  return names;
}

void handle_agent(Request request, const RouterContext& context) {
  if (!protocol::allows_method(context.profile, request.method)) {
    // Built before the id is moved out of the request, while the request is still whole.
    std::string message = "method is not allowed in cloud profile: " + request.method;
    context.output.send(Response::err(std::move(request.id), kUnknownMethod, message).to_line());
    return;
  }
  // The context is const, so services are filled in on a copy; handlers can then rely on having
  // them even if the caller gave none.
  RouterContext with_services = context;
  if (!with_services.services) with_services.services = Services::minimal();
  for (const Method& method : kMethods) {
    if (request.method == method.name) {
      method.run(std::move(request), with_services);
      return;
    }
  }
  // Reached only when no row matched, so the request has not been moved from and its id and method
  // are still readable.
  protocol::send_error_response(context.output, request.id, kUnknownMethod,
                                "unknown agent method: " + request.method);
}

CancelledEnding cancelled_agent_ending(const Request& request, protocol::RuntimeProfile profile) {
  if (!protocol::allows_method(profile, request.method)) return nullptr;
  // A compaction cancelled before it began changed nothing.
  if (request.method == "agent.compact") {
    // Captures a copy of the id, because the ending may be called after the request is gone.
    return [id = request.id] {
      return std::vector<std::string>{protocol::error_response_line(id, kFailed, kRequestCancelled)};
    };
  }
  const bool final_response = request.method == "agent.start";
  // "agent.start" passes because final_response is true, "agent.chat" by its name; another name
  // such as "agent.other" gives null.
  if (!final_response && request.method != "agent.chat") return nullptr;
  // A request that is no run is refused as such, cancelled or not: one
  // without params starts and says so whenever its thread comes.
  if (!require_params(request)) return nullptr;
  return [id = request.id, session_id = request.param_string("session_id"), final_response] {
    return cancelled_chat_ending(id, session_id, final_response);
  };
}

}  // namespace vantorel::core::handler
