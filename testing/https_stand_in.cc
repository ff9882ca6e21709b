#include "testing/https_stand_in.h"

namespace vantorel::testing {

net::TransferResult HttpsStandInClient::send(const net::HttpRequest& request, net::ResponseHandler& handler,
                                             const std::shared_ptr<net::AbortSignal>& abort) {
  net::HttpRequest plain = request;
  if (plain.url.starts_with("https://")) {
    plain.url.erase(4, 1);
    ++https_requests_;
  }
  bool translated = false;
  for (auto& entry : plain.options.resolve) {
    for (auto& address : entry.addresses) {
      if (address == kStandInPublicAddress) {
        address = "127.0.0.1";
        translated = true;
      }
    }
  }
  if (translated && request.options.address_check) {
    plain.options.address_check = [check = request.options.address_check](const net::ConnectTarget& target) {
      net::ConnectTarget seen = target;
      if (seen.address == "127.0.0.1") seen.address = kStandInPublicAddress;
      return check(seen);
    };
  }
  return inner_->send(plain, handler, abort);
}

}  // namespace vantorel::testing
