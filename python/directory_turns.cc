#include "python/directory_turns.h"

#include <deque>
#include <map>
#include <system_error>
#include <utility>

#include "base/mutex.h"

namespace vantorel::python {

struct DirectoryTurns::Core {
  explicit Core(base::TaskSet& set) : background(set) {}

  base::TaskSet& background;
  base::Mutex mutex;
  // A directory is held while its key is here; its queue holds what gives
  // the turn to each one waiting, in order.
  std::map<std::string, std::deque<std::function<void()>>> held VANTOREL_GUARDED_BY(mutex);

  // Holds `key` when no one does; otherwise queues `resume`, called with the
  // turn handed over (outside the lock).
  bool take_or_queue(const std::string& key, std::function<void()> resume) {
    base::MutexLock lock(mutex);
    auto [it, inserted] = held.try_emplace(key);
    if (!inserted) it->second.push_back(std::move(resume));
    return inserted;
  }

  // Gives the turn of `key` to the next in line, or frees it.
  void hand_over(const std::string& key) {
    std::function<void()> next;
    {
      base::MutexLock lock(mutex);
      auto it = held.find(key);
      if (it == held.end()) return;
      if (it->second.empty()) {
        held.erase(it);
        return;
      }
      next = std::move(it->second.front());
      it->second.pop_front();
    }
    next();
  }
};

DirectoryTurns::Turn::Turn(std::shared_ptr<Core> core, std::string key)
    : core_(std::move(core)), key_(std::move(key)) {}

DirectoryTurns::Turn& DirectoryTurns::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    end();
    core_ = std::move(other.core_);
    key_ = std::move(other.key_);
  }
  return *this;
}

DirectoryTurns::Turn::~Turn() { end(); }

void DirectoryTurns::Turn::end() {
  if (auto core = std::move(core_)) core->hand_over(key_);
}

DirectoryTurns::DirectoryTurns(base::TaskSet& background) : core_(std::make_shared<Core>(background)) {}

void DirectoryTurns::when_free(const std::string& key, std::function<void(Turn)> work) {
  // Started with the turn; should no thread be startable when the turn is
  // handed over, the work runs on the thread that handed it over, so that
  // it still ends (a preparation publishes) and lets the next one in.
  auto start = [core = core_, key, work](bool inline_fallback) {
    auto body = [work, turn = std::make_shared<Turn>(core, key)] { work(std::move(*turn)); };
    if (!inline_fallback) {
      core->background.spawn(body);
      return;
    }
    try {
      core->background.spawn(body);
    } catch (const std::system_error&) {
      body();
    }
  };
  if (core_->take_or_queue(key, [start] { start(true); })) start(false);
}

DirectoryTurns::Turn DirectoryTurns::wait(const std::string& key) {
  struct Handed {
    base::Mutex mutex;
    base::CondVar changed;
    bool done VANTOREL_GUARDED_BY(mutex) = false;
  };
  auto handed = std::make_shared<Handed>();
  if (!core_->take_or_queue(key, [handed] {
        base::MutexLock lock(handed->mutex);
        handed->done = true;
        handed->changed.notify_all();
      })) {
    base::MutexLock lock(handed->mutex);
    handed->changed.wait(lock, [&] {
      handed->mutex.assert_held();
      return handed->done;
    });
  }
  return Turn(core_, key);
}

}  // namespace vantorel::python
