/*
 * Forwards the wait to the default registry and returns its answer.
 */
#include "session/background.h"

namespace vantorel::session {

bool wait_for_background_idle(std::chrono::milliseconds timeout) { return default_registry().wait_idle(timeout); }

}  // namespace vantorel::session
