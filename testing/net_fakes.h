#pragma once
// Fakes for the web tools' seams: a resolver that answers from a table and
// counts its calls, and the address policy of the web tests, which allows
// 127.0.0.1 (where "pages.test" points) and keeps every other rule.

#include <atomic>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "net/host_check.h"

namespace vantorel::testing {

// Concatenation by appending (g++ 12 warns falsely on chains of operator+
// over long temporaries).
inline std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out.append(p);
  return out;
}

// `n` copies of `c`.
inline std::string rep(std::size_t n, char c) { return std::string(n, c); }

class TableResolver final : public net::Resolver {
 public:
  // `addresses` empty: the name resolves to nothing.
  void add(std::string host, std::vector<std::string> addresses) {
    std::vector<net::IpAddress> parsed;
    for (const auto& a : addresses) parsed.push_back(*net::IpAddress::parse(a));
    table_[std::move(host)] = std::move(parsed);
  }
  // Holds every lookup until release() (a lookup slower than any wait).
  void hold() {
    base::MutexLock lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      base::MutexLock lock(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }

  std::expected<std::vector<net::IpAddress>, std::string> resolve(const std::string& host,
                                                                  std::uint16_t port) override {
    ++calls;
    last_port = port;
    {
      base::MutexLock lock(mutex_);
      cv_.wait(lock, [&]() VANTOREL_REQUIRES(mutex_) { return !held_; });
    }
    const auto it = table_.find(host);
    if (it == table_.end()) return std::unexpected(std::string("name not known"));
    return it->second;
  }

  std::atomic<int> calls{0};
  std::atomic<int> last_port{0};

 private:
  std::map<std::string, std::vector<net::IpAddress>> table_;
  base::Mutex mutex_;
  base::CondVar cv_;
  bool held_ VANTOREL_GUARDED_BY(mutex_) = false;
};

class LoopbackTestPolicy final : public net::AddressPolicy {
 public:
  bool refuses(const net::IpAddress& address) const override {
    if (address == net::IpAddress::v4(0x7f000001)) return false;
    return net::is_refused_address(address);
  }
};

}  // namespace vantorel::testing
