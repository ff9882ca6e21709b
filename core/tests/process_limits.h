#pragma once
// Limits lowered on a running runtime from outside, as the tests that take
// it to the edge of its resources do. Test programs only.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace vantorel::core::process_limits {

// Lowers the soft limit of process `pid` (the hard one stays) from a
// process of user `uid`, as any process of the user running `pid` may do
// without privileges (root in a container may lack the one it would need).
inline void lower_soft_limit(uid_t uid, pid_t pid, __rlimit_resource resource, rlim_t value) {
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    // Only system calls between fork and _exit.
    if (uid != ::geteuid() && (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)) ::_exit(2);
    rlimit old{};
    if (::prlimit(pid, resource, nullptr, &old) != 0) ::_exit(3);
    const rlimit lowered{value, old.rlim_max};
    ::_exit(::prlimit(pid, resource, &lowered, nullptr) == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The address space of process `pid` in KiB ("VmSize").
inline std::size_t address_space_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key != "VmSize:") continue;
    std::size_t kib = 0;
    status >> kib;
    return kib;
  }
  return 0;
}

}  // namespace vantorel::core::process_limits
