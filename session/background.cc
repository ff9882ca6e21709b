#include "session/background.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "base/log.h"

namespace vantorel::session {

namespace {

struct Counter {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
};

Counter& counter() {
  static auto* c = new Counter();  // never destroyed: detached threads may outlive main
  return *c;
}

void finished() {
  auto& c = counter();
  std::lock_guard lock(c.mutex);
  if (--c.running == 0) c.idle.notify_all();
}

}  // namespace

void spawn_background(std::function<void()> body) {
  auto& c = counter();
  {
    std::lock_guard lock(c.mutex);
    ++c.running;
  }
  try {
    std::thread([body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& e) {
        base::log::error("session", "background task failed", {{"error", e.what()}});
      } catch (...) {
        base::log::error("session", "background task failed");
      }
      finished();
    }).detach();
  } catch (const std::exception& e) {
    base::log::warn("session", "could not start a background task", {{"error", e.what()}});
    finished();
  }
}

bool wait_for_background_idle(std::chrono::milliseconds timeout) {
  auto& c = counter();
  std::unique_lock lock(c.mutex);
  return c.idle.wait_for(lock, timeout, [&] { return c.running == 0; });
}

}  // namespace vantorel::session
