#pragma once
// A company proxy for tests: HTTP CONNECT on 127.0.0.1 that resolves host
// names itself, as a proxy does where the machine has no name service of
// its own. Each name the test maps is served through TLS, with a
// certificate for that name signed by the proxy's own authority, by a
// plain-HTTP server on loopback (a testing::ScriptedHttpServer): the proxy
// ends the TLS and relays the bytes. Any other name, and any address, is
// answered "502 Bad Gateway". Every CONNECT is recorded.
//
// A client trusts the authority through authority_pem(); the real binary
// is given it in place of the system's bundle (a private mount namespace,
// package_index_proxy_test.cc). OpenSSL does the TLS and makes the keys
// and certificates (EC P-256, valid for a day).
//
// Thread-safe; the destructor stops accepting, ends every relay and joins
// its threads.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace vantorel::tools::testing {

class TlsConnectProxy {
 public:
  // Writes the authority's certificate into `dir`.
  explicit TlsConnectProxy(const std::filesystem::path& dir);
  ~TlsConnectProxy();
  TlsConnectProxy(const TlsConnectProxy&) = delete;
  TlsConnectProxy& operator=(const TlsConnectProxy&) = delete;

  // `host` (a name) is served by the plain-HTTP server on 127.0.0.1:`port`.
  void map(const std::string& host, std::uint16_t port);

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  const std::filesystem::path& authority_pem() const { return authority_pem_; }
  // The targets of every CONNECT received, as written ("host:443"), in
  // arrival order.
  std::vector<std::string> connects() const;

 private:
  struct Tls;
  void accept_loop();
  void serve(int client);

  std::unique_ptr<Tls> tls_;
  std::filesystem::path authority_pem_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable base::Mutex mutex_;
  std::map<std::string, std::uint16_t> hosts_ VANTOREL_GUARDED_BY(mutex_);
  std::vector<std::string> connects_ VANTOREL_GUARDED_BY(mutex_);
  std::vector<std::thread> relays_ VANTOREL_GUARDED_BY(mutex_);
  std::thread acceptor_;
};

}  // namespace vantorel::tools::testing
