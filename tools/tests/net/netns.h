#pragma once
// The guard of the web network tests: they run only inside a private
// network namespace whose only interface is loopback (CTest starts the
// program through run-in-netns), so nothing a test does can leave the
// machine, whatever the code under test gets wrong.

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

namespace vantorel::tools::testing {

// None when this process sits in a loopback-only namespace (loopback is
// brought up, as a new namespace starts with it down); else why not.
inline std::optional<std::string> loopback_only_namespace_problem() {
  struct if_nameindex* names = ::if_nameindex();
  if (names == nullptr) return std::string("cannot list network interfaces");
  std::string others;
  for (auto* n = names; n->if_index != 0; ++n) {
    if (std::strcmp(n->if_name, "lo") != 0) others += std::string(others.empty() ? "" : ", ") + n->if_name;
  }
  ::if_freenameindex(names);
  if (!others.empty()) return "interfaces other than loopback present: " + others;

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("cannot open a socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::optional<std::string> problem;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    problem = "cannot read the loopback interface's flags";
  } else if ((request.ifr_flags & IFF_UP) == 0) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) problem = "cannot bring the loopback interface up";
  }
  ::close(fd);
  return problem;
}

}  // namespace vantorel::tools::testing

// Skips the current test unless it runs in a loopback-only namespace.
#define VANTOREL_REQUIRE_LOOPBACK_NAMESPACE()                                                                \
  do {                                                                                                        \
    if (auto problem = ::vantorel::tools::testing::loopback_only_namespace_problem()) {                       \
      GTEST_SKIP() << "web network tests run only in a private network namespace with loopback alone "        \
                      "(started through run-in-netns, which needs unshare -rn): "                             \
                   << *problem;                                                                               \
    }                                                                                                         \
  } while (false)
