#include "net/http_client.h"

#include <mutex>
#include <utility>

#include "base/text.h"

namespace vantorel::net {

bool ReplyCollector::on_head(int status_code, const HttpHeaders& headers) {
  status = status_code;
  if (auto type = headers.get("content-type")) content_type = std::string(*type);
  return true;
}

bool ReplyCollector::on_body(std::string_view bytes) {
  body.append(bytes);
  return true;
}

std::string classify_transport_error(const TransferResult& result) {
  if (result.outcome == Outcome::kTimedOut) return "timeout";
  switch (result.failed_stage) {
    case FailedStage::kResolve:
      return "dns";
    case FailedStage::kTls:
      return "tls";
    case FailedStage::kConnect: {
      const std::string text = base::ascii_lower(result.error);
      if (text.find("dns") != std::string::npos || text.find("name or service not known") != std::string::npos) {
        return "dns";
      }
      for (const char* word : {"certificate", "tls", "ssl"}) {
        if (text.find(word) != std::string::npos) return "tls";
      }
      return "connect";
    }
    case FailedStage::kNone:
    case FailedStage::kOther:
      break;
  }
  return "network";
}

void AbortSignal::abort() {
  base::MutexLock lock(mutex_);
  aborted_ = true;
  if (wake_) wake_();
}

bool AbortSignal::aborted() const {
  base::MutexLock lock(mutex_);
  return aborted_;
}

bool AbortSignal::attach(std::function<void()> wake) {
  base::MutexLock lock(mutex_);
  if (aborted_) return false;
  wake_ = std::move(wake);
  return true;
}

void AbortSignal::detach() {
  base::MutexLock lock(mutex_);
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
