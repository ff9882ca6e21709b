#pragma once
// The output side of the protocol: an unbounded queue of complete output
// lines (compact JSON, no line end) read by one writer. The server, every
// request and the brokers hold senders; a send never blocks, and a send after
// the writer has stopped is dropped (send answers false). A send_inline
// writes its line on the sender's thread when nothing is queued and the
// writer is idle (core/stdio/writer.h), so it may block while the output
// does.

#include <cstddef>
#include <string>

#include "base/channel.h"

namespace vantorel::protocol {

using LineChannel = base::Channel<std::string>;
using LineSender = LineChannel::Sender;

// Output queued for the writer past which the producers that can wait hold
// back until the writer drains it: the stdio reader stops reading requests,
// an agent run's event forwarder stops forwarding (and so, in turn, the run
// and its model stream). A host that does not read its answers would
// otherwise grow the queue without bound.
inline constexpr std::size_t kMaxQueuedOutputBytes = 1024 * 1024;

}  // namespace vantorel::protocol
