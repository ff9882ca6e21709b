#pragma once
// The output channel of stdio mode: an unbounded queue of complete output
// lines (compact JSON, no line end) read by one writer. The server, every
// request and the brokers hold senders; a send never blocks, and a send after
// the writer has stopped is dropped.

#include <string>

#include "base/channel.h"

namespace vantorel::core::stdio {

using OutputChannel = base::Channel<std::string>;
using OutputSender = OutputChannel::Sender;

}  // namespace vantorel::core::stdio
