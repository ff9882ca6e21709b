#pragma once
// Waiting for the background work of the session component (the processing
// task of a delete intent, the reconciliation passes a store starts), which
// runs on the task set of the stores' registry (session/registry.h), so a
// test can wait until all of it has ended before it removes the directories
// and the clock it uses.

#include <chrono>

#include "session/registry.h"

namespace vantorel::session {

// Blocks (real time, at most `timeout`) until no background task of the
// default registry (stores opened without one) runs; true when none does.
// A server's own registry is waited for with Registry::wait_idle.
bool wait_for_background_idle(std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace vantorel::session
