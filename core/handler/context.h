#pragma once
// What a request handler is given beside its request, and the two shapes of
// a handler. Every file under core/handler builds on this header alone; the
// router (core/router.h), which picks the handler of a method, is above
// them and none of them needs it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/cancellation.h"
#include "base/json.h"
#include "core/services.h"
#include "protocol/line_sender.h"
#include "protocol/profile.h"
#include "protocol/request.h"
#include "protocol/response.h"

namespace vantorel::core {

// The protocol's names, as every handler writes them.
using base::Json;
using protocol::ErrorBody;
using protocol::kFailed;
using protocol::kInvalidRequest;
using protocol::kUnknownMethod;
using protocol::Request;
using protocol::Response;
using protocol::RuntimeProfile;

}  // namespace vantorel::core

namespace vantorel::core::handler {

// What a request's owner may need beside the request itself. Copies are cheap
// and share everything they point to.
struct RouterContext {
  RuntimeProfile profile = RuntimeProfile::Local;
  // Set only for the methods the server registers as cancellable, and for
  // every streaming request.
  std::optional<base::CancellationToken> cancel;
  // The token as the stores' waits take it: null without one.
  const base::CancellationToken* cancel_token() const { return cancel ? &*cancel : nullptr; }
  // Cancelled when the server ends its requests (a signal, a failing
  // output, the end of the input once its wait ran out), never by a Stop:
  // what a Stop leaves running (a compaction's model call) ends on it.
  // Unset on the one-shot command line, which leaves at a signal.
  std::optional<base::CancellationToken> server_end;
  // Never null once routed: the server's services, or the minimal ones of the
  // one-shot command line.
  std::shared_ptr<Services> services;
  // A sender of the output channel, for owners that write event lines while
  // they run; invalid on the command-line road.
  protocol::LineSender output;
  // Lets the later requests that change what this one changes go before it
  // has answered (a run calls it once its prompt is stored); empty where no
  // turn is kept. The stdio server lets them go at the request's end in
  // any case.
  std::function<void()> release_turn;
  // On the stdio server's reader thread, its turn of the configuration cache
  // (config::store::ConfigCache::begin_turn) for the requests of its last
  // read; 0 everywhere else.
  std::uint64_t input_turn = 0;
  // Asked by a streaming handler before it writes the lines that answer its
  // request at its end (a run's "agent_end" and what follows it, a
  // compaction's answer): false when the server has answered the request
  // already (it abandoned it at its end, a task that ignored its
  // cancellation), and the handler then writes none of them. Empty: the
  // handler's always.
  std::function<bool()> begin_answer;
  bool may_answer() const { return !begin_answer || begin_answer(); }

  // A request another thread answers for the reader (a configuration getter
  // that joined a load in progress): entered with the stdio server among
  // the requests it answers at its end. `write` hands the answer to the
  // output, unless the server answered the request as cancelled already;
  // `withdraw` takes it back when no other thread will answer it after all.
  struct LaterAnswer {
    std::function<void(std::string line)> write;
    std::function<void()> withdraw;
  };
  // Set on the stdio server's reader only.
  std::function<LaterAnswer(const std::optional<std::string>& id)> answer_later;

  // The one-shot command line's context: Local, no token, minimal services,
  // no output.
  static RouterContext one_shot();
};

// The handler of a method family: one response per request, carrying the
// request's id. Never throws for ordinary failures; those are responses.
using Handler = Response (*)(Request request, const RouterContext& context);

// The handler of a streaming ("agent.") request: answers only through
// context.output (event lines, error lines, final responses) and returns
// when the request is finished.
using StreamingHandler = void (*)(Request request, const RouterContext& context);

}  // namespace vantorel::core::handler
