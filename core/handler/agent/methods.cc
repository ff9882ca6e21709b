#include "core/handler/agent/dispatch.h"

#include <string>

#include "core/handler/agent/compact.h"
#include "core/handler/agent/send_error.h"

namespace vantorel::core::handler::agent {

namespace {

// Stand-in for the chat and compaction handling, which this build does not
// carry yet: the request is ended with one error line so the host never waits.
void run_unavailable(const Request& request, const stdio::OutputSender& sender) {
  send_error_response(sender, request.id, kFailed, request.method + " is not available in this build");
}

// "agent.chat" (final response off) and "agent.start" (final response on).
void run_chat(Request request, const stdio::OutputSender& sender, const base::CancellationToken&,
              const ToolRpcBroker&, profile::RuntimeProfile, bool /*final_response*/) {
  run_unavailable(request, sender);
}

void run_compact(Request request, const stdio::OutputSender& sender) { handle_compact(request, sender); }

}  // namespace

void handle_with_profile(Request request, const stdio::OutputSender& sender, const base::CancellationToken& token,
                         const ToolRpcBroker& broker, profile::RuntimeProfile profile) {
  if (!profile::allows_method(profile, request.method)) {
    std::string message = "method is not allowed in cloud profile: " + request.method;
    sender.send(Response::err(std::move(request.id), kUnknownMethod, message).to_line());
    return;
  }
  if (request.method == "agent.chat") {
    run_chat(std::move(request), sender, token, broker, profile, false);
  } else if (request.method == "agent.start") {
    run_chat(std::move(request), sender, token, broker, profile, true);
  } else if (request.method == "agent.compact") {
    run_compact(std::move(request), sender);
  } else {
    send_error_response(sender, request.id, kUnknownMethod, "unknown agent method: " + request.method);
  }
}

}  // namespace vantorel::core::handler::agent
