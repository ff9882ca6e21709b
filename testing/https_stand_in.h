#pragma once
// An HTTP client that plays the network for code that speaks only https to
// public addresses (the package-index probes): requests for https URLs are
// sent as plain http to the scripted server on 127.0.0.1, and a host pinned
// to the stand-in public address is pinned to 127.0.0.1 instead, its
// connections checked as if they went to the public address. Everything
// else (the address rules, the pinning, every redirect decision) runs as
// in production. A request the code under test sends where it should not
// (a loopback URL, a plain-http URL) still reaches loopback, so a test can
// see it arrive.

#include <atomic>
#include <memory>
#include <string>

#include "net/http_client.h"

namespace vantorel::testing {

// TEST-NET-2: public by every rule, never routed here.
inline constexpr char kStandInPublicAddress[] = "198.51.100.7";

class HttpsStandInClient final : public net::HttpClient {
 public:
  HttpsStandInClient() : inner_(net::make_http_client()) {}

  net::TransferResult send(const net::HttpRequest& request, net::ResponseHandler& handler,
                           const std::shared_ptr<net::AbortSignal>& abort) override;

  // How many requests arrived with an https URL (and went on as http).
  int https_requests() const { return https_requests_.load(); }

 private:
  std::shared_ptr<net::HttpClient> inner_;
  std::atomic<int> https_requests_{0};
};

}  // namespace vantorel::testing
