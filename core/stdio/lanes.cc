#include "core/stdio/lanes.h"

#include <algorithm>

namespace vantorel::core::stdio {

RequestLanes::RequestLanes(base::ThreadStarter start)
    : long_(base::TaskSet::kDefaultIdleTime, kMaxLongTasks, base::TaskSet::kKeptIdle, start),
      quick_(base::TaskSet::kDefaultIdleTime, kMaxQuickTasks, base::TaskSet::kKeptIdle, start) {}

void RequestLanes::spawn(handler::Lane lane, std::uint64_t arrival, std::function<void()> body,
                         std::function<void(const std::string&)> on_exception, std::function<void()> on_given_up) {
  base::TaskSet& set = lane == handler::Lane::kLong ? long_ : quick_;
  set.spawn_in_order(arrival, std::move(body), std::move(on_exception), std::move(on_given_up));
}

void RequestLanes::give_up_waiting_long() { long_.give_up_waiting(); }

std::size_t RequestLanes::running() const { return long_.running() + quick_.running(); }

bool RequestLanes::wait_all_for(std::chrono::milliseconds timeout, const base::Clock& clock) {
  const auto start = clock.steady_now();
  if (!quick_.wait_all_for(timeout)) return false;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start);
  return long_.wait_all_for(std::max(timeout - spent, std::chrono::milliseconds::zero()));
}

void RequestLanes::join_all() {
  quick_.join_all();
  long_.join_all();
}

}  // namespace vantorel::core::stdio
