#pragma once
// The output side of the protocol: an unbounded queue of complete output
// lines (compact JSON, no line end) read by one writer. The server, every
// request and the brokers hold senders; a send never blocks, and a send after
// the writer has stopped is dropped (send answers false).

#include <string>

#include "base/channel.h"

namespace vantorel::protocol {

using LineChannel = base::Channel<std::string>;
using LineSender = LineChannel::Sender;

}  // namespace vantorel::protocol
