#pragma once
// The HTTP seam of the model clients: one POST at a time on the calling
// thread, its response handed over as it arrives, and a way to stop it from
// any other thread at once.
//
// The production client sits on libcurl (OpenSSL, HTTP/2 where the server
// offers it, certificates verified against the system store, the standard
// proxy variables honoured). It sets no time-out and no user agent, follows
// no redirect (a 3xx is handed over like any other refused status, so the
// body and the API key are never re-sent to another host), and speaks only
// http and https.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/error.h"

namespace vantorel::ai::http {

// Request header fields in the order they are sent.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Sets `name` to `value`, replacing the value of a field of the same name
// (compared ASCII case-insensitively) in place, else appending it.
void set_header(HeaderList& headers, std::string_view name, std::string_view value);
// A token of visible ASCII without separators, as HTTP defines header names.
bool is_valid_header_name(std::string_view name);
// No byte below 0x20 other than TAB, and no 0x7F.
bool is_valid_header_value(std::string_view value);

struct Request {
  std::string url;
  HeaderList headers;
  std::string body;
};

// Receives one transfer's response, on the thread that runs the transfer.
class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  // The final response's status and header fields (interim 1xx responses are
  // not reported). Returning false stops the transfer.
  virtual bool on_head(int status, const error::HttpHeaders& headers) = 0;
  // The next piece of the body. Returning false stops the transfer.
  virtual bool on_body(std::string_view bytes) = 0;
};

// Stops a running transfer from any thread; a transfer started after
// abort() stops before sending. Shared between the transfer and whoever may
// stop it. Thread-safe.
class AbortSignal {
 public:
  void abort();
  bool aborted() const;

  // For a client implementation: `wake` is called (under the signal's lock)
  // by abort() while attached, so a transfer blocked in I/O returns at once.
  // attach() returns false when the signal has already fired.
  bool attach(std::function<void()> wake);
  void detach();

 private:
  mutable std::mutex mutex_;
  bool aborted_ = false;
  std::function<void()> wake_;
};

enum class Outcome {
  kCompleted,  // the whole response was received
  kStopped,    // the handler returned false
  kAborted,    // the AbortSignal fired
  kFailed,     // could not send, or the connection failed while receiving
};

struct TransferResult {
  Outcome outcome = Outcome::kFailed;
  // For kFailed: the client's own error text, e.g.
  // "Failed to connect to 127.0.0.1 port 9: Connection refused".
  std::string error;
  // Whether on_head was called before the transfer ended.
  bool head_received = false;
};

// Shared by every stream of every provider object that holds it; each
// post() runs independently. Thread-safe.
class Client {
 public:
  virtual ~Client() = default;
  // Sends `request` as a POST and blocks until the transfer ends, handing
  // the response to `handler` as it arrives.
  virtual TransferResult post(const Request& request, ResponseHandler& handler,
                              const std::shared_ptr<AbortSignal>& abort) = 0;
};

// The libcurl client with default settings plus the platform's network
// settings (ai/platform.h). Connections, DNS answers and TLS sessions are
// shared between the transfers of one client.
std::shared_ptr<Client> make_client();

}  // namespace vantorel::ai::http
