#include "session/registry.h"

#include <exception>

#include "base/log.h"

namespace vantorel::session {

Registry::Registry(base::TaskSet& background) : background_(background) {}

Registry::~Registry() = default;

void Registry::spawn(std::function<void()> body) {
  try {
    background_.spawn(std::move(body), [](const std::string& error) {
      base::log::error("session", "background task failed", {{"error", error}});
    });
  } catch (const std::exception& e) {
    base::log::warn("session", "could not start a background task", {{"error", e.what()}});
  }
}

bool Registry::wait_idle(std::chrono::milliseconds timeout) const { return background_.wait_all_for(timeout); }

std::unique_ptr<base::TaskSet> make_background_task_set() {
  return std::make_unique<base::TaskSet>(std::chrono::milliseconds(0), 0, 0);
}

Registry& default_registry() {
  // Never destroyed: the stores of callers without a registry start
  // background work nobody drains, which may still run while the process
  // ends (and ending a task set waits for its tasks).
  static base::TaskSet* const background = make_background_task_set().release();
  static Registry* const registry = new Registry(*background);
  return *registry;
}

}  // namespace vantorel::session
