// The lock watch of the stdio server: the CPU it takes while 1, 100 and
// 20,000 requests are parked on a lock another holder has (one lock; and
// 100 and 1,000 on as many locks), while nothing is parked after they drained, and
// the memory a drained burst leaves. Plain figures: no program does this
// work to set them against. Run with `make bench`.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "core/stdio/lock_waiter.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using vantorel::core::handler::LockWait;
using vantorel::core::stdio::LockTurn;
using vantorel::core::stdio::LockWaiter;

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The process's resident memory in MiB, from /proc/self/statm.
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The share of one core the process takes over `window` while its main
// thread sleeps: the watch's.
double core_share(std::chrono::milliseconds window) {
  const double before = cpu_seconds();
  std::this_thread::sleep_for(window);
  return (cpu_seconds() - before) / std::chrono::duration<double>(window).count();
}

// Holds an exclusive flock on `path` through its own open file, as another
// process would.
int hold(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::flock(fd, LOCK_EX);
  return fd;
}

void run(std::size_t parked, bool distinct, const std::filesystem::path& dir) {
  LockWaiter watch(vantorel::base::default_file_system());
  std::vector<int> held;
  std::vector<std::filesystem::path> locks;
  const std::size_t lock_count = distinct ? parked : 1;
  for (std::size_t i = 0; i < lock_count; ++i) {
    locks.push_back(dir / ("l" + std::to_string(i) + ".lock"));
    held.push_back(hold(locks.back()));
  }
  std::atomic<std::size_t> started{0};
  for (std::size_t i = 0; i < parked; ++i) {
    LockWait wait;
    wait.locks = {locks[distinct ? i : 0]};
    wait.order = wait.locks;
    auto turn = watch.enter(std::move(wait), std::nullopt, [&started](LockTurn t) {
      ++started;
      t.release();
    });
    if (turn) std::printf("  (request %zu was not parked)\n", i);
  }
  const double share = core_share(2000ms);
  std::printf("lock watch, %zu parked on %zu lock%s: %.1f%% of a core\n", parked, lock_count, lock_count == 1 ? "" : "s",
              share * 100.0);
  const double during = resident_mib();
  for (int fd : held) ::close(fd);
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (started.load() < parked && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  std::printf("  drained %zu of %zu\n", started.load(), parked);
  std::this_thread::sleep_for(200ms);
  std::printf("  resident while parked %.1f MiB, after the drain %.1f MiB\n", during, resident_mib());
  std::printf("lock watch, nothing parked after the drain: %.2f%% of a core\n", core_share(2000ms) * 100.0);
}

}  // namespace

int main() {
  vantorel::testing::TempDir dir;
  std::printf("resident at start %.1f MiB\n", resident_mib());
  for (std::size_t parked : {1u, 100u, 20000u}) run(parked, false, dir.path());
  for (std::size_t parked : {100u, 1000u}) run(parked, true, dir.path());
  return 0;
}
