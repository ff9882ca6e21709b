#pragma once
// Background work of the session component (the processing task of a delete
// intent, the reconciliation passes a store starts): each task runs on a
// detached thread of its own and is counted, so a test can wait until all of
// them have ended before it removes the directories and the clock they use.

#include <chrono>
#include <functional>

namespace vantorel::session {

// Starts `body` on a detached thread. Exceptions never escape it; when no
// thread can be started the task is dropped with a WARN.
void spawn_background(std::function<void()> body);

// Blocks (real time, at most `timeout`) until no background task runs; true
// when none does.
bool wait_for_background_idle(std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace vantorel::session
