#pragma once
// What every built-in tool reaches the machine through: the caller's
// machine (file system, clock, process runner, background task set,
// environment: the services' seams in the runtime, fakes in a test) and the
// HTTP client beside it. A tool never names the real machine's defaults
// itself, so a test can hand a whole tool set a faulty file system or a
// manual clock.

#include "base/machine.h"

// A pointer is all the options hold: the client's header stays with the
// tools that make requests.
namespace vantorel::net {
class HttpClient;
}  // namespace vantorel::net

namespace vantorel::tools {

// The machine's seams and the client must outlive the tools built with them
// (the services own both in the runtime, the fixture in a test). Work that
// outlives a tool's call (an abandoned listing, a name lookup past its
// deadline) runs on the machine's background task set and uses no client.
struct ToolOptions {
  base::Machine machine;
  // Null only for tools that make no HTTP request of their own. Wherever a
  // package command may choose an index (a run's uv install or lock, the
  // install of a Python tool owner or of the OCR runtime), a null client
  // means no package index of ours: the command runs once as given, with no
  // probe and no index state read or written. The other options that carry
  // a client that may be absent mean the same by null.
  net::HttpClient* http = nullptr;
};

}  // namespace vantorel::tools
