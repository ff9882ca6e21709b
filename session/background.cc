#include "session/background.h"

namespace vantorel::session {

bool wait_for_background_idle(const Registry& registry, std::chrono::milliseconds timeout) {
  return registry.wait_idle(timeout);
}

bool wait_for_background_idle(std::chrono::milliseconds timeout) {
  return wait_for_background_idle(default_registry(), timeout);
}

}  // namespace vantorel::session
