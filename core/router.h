#pragma once
// The method router: the single entry through which every request that the
// stdio server does not answer itself reaches the owner of its method. It
// decides by the method name alone, holds no state and does no I/O.

#include <memory>
#include <optional>

#include "base/cancellation.h"
#include "core/profile.h"
#include "core/protocol.h"
#include "core/stdio/output.h"

namespace vantorel::core::handler {

// Shared policy engine, permission broker and backup managers; made once by
// the stdio server, absent on the one-shot command line.
struct SecurityContext;

// What a request's owner may need beside the request itself. Copies are cheap
// and share everything they point to.
struct RouterContext {
  profile::RuntimeProfile profile = profile::RuntimeProfile::Local;
  // Set only for the methods the server registers as cancellable.
  std::optional<base::CancellationToken> cancel;
  // Null on the command-line road: methods that need it answer -3.
  std::shared_ptr<SecurityContext> security;
  // A sender of the output channel, for owners that write event lines while
  // they run; invalid on the command-line road.
  stdio::OutputSender output;
};

// Routes one request and returns its single response, which carries the
// request's id. Never throws for an owner's ordinary failures; those are
// responses already.
Response handle_with_profile(Request request, const RouterContext& context);

// The command-line road: the Local profile, no token, no security context,
// no output sender.
Response handle(Request request);

}  // namespace vantorel::core::handler
