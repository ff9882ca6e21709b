#include "net/http_client.h"

#include <mutex>
#include <utility>

namespace vantorel::net {

void AbortSignal::abort() {
  std::lock_guard lock(mutex_);
  aborted_ = true;
  if (wake_) wake_();
}

bool AbortSignal::aborted() const {
  std::lock_guard lock(mutex_);
  return aborted_;
}

bool AbortSignal::attach(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (aborted_) return false;
  wake_ = std::move(wake);
  return true;
}

void AbortSignal::detach() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
}

namespace {

class OnFirstUseClient final : public HttpClient {
 public:
  TransferResult send(const HttpRequest& request, ResponseHandler& handler,
                      const std::shared_ptr<AbortSignal>& abort) override {
    std::call_once(made_, [this] { client_ = make_http_client(); });
    return client_->send(request, handler, abort);
  }

 private:
  std::once_flag made_;
  std::shared_ptr<HttpClient> client_;
};

}  // namespace

std::shared_ptr<HttpClient> make_http_client_on_first_use() { return std::make_shared<OnFirstUseClient>(); }

}  // namespace vantorel::net
