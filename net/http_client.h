#pragma once
// The HTTP seam: one request at a time on the calling thread, its response
// handed over as it arrives, and a way to stop it from any other thread.
//
//   caller builds an HttpRequest (method, URL, header fields, body, options)
//   -> HttpClient::send blocks until the transfer ends
//      -> expired deadline or bad request: answered before anything is sent
//      -> each connection's address goes to options.address_check first
//      -> a 3xx with Location, when options.follow_redirects: on_redirect
//         sees the hop before it is followed (its body is not read)
//      -> final response: on_head once, then on_body piece by piece
//   -> TransferResult: how it ended, the client's error text, the final URL
//
// The production client sits on libcurl (OpenSSL, HTTP/2 where the server
// offers it, certificates verified against the system store, the standard
// proxy variables and the platform's network settings honoured). It sets no
// user agent, follows no redirect unless asked, and speaks only http and
// https. libcurl is reached only from net/'s own sources, so it can be
// loaded on first use.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/mutex.h"
#include "net/headers.h"

namespace vantorel::net {

// The address a connection is about to be opened to (after DNS resolution
// or a resolve override; through a proxy, the proxy's address).
struct ConnectTarget {
  std::string address;  // numeric form: "127.0.0.1", "::1" (no brackets)
  std::uint16_t port = 0;
  bool ipv6 = false;
};

// Decides whether a connection to `target` may be opened; false (or an
// exception) refuses it before any socket exists. Called on the transfer's
// thread, once per address tried.
using AddressCheck = std::function<bool(const ConnectTarget& target)>;

// Pins `host`:`port` to numeric addresses: the transfer connects to these
// instead of asking DNS (TLS still checks the certificate against `host`).
struct ResolveOverride {
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> addresses;  // numeric IPv4 or IPv6, no brackets
};

struct RequestOptions {
  // Limit on the whole transfer, redirects included, counted from send().
  // Zero or less is already expired.
  std::optional<std::chrono::milliseconds> timeout;
  // The same as an instant; the earlier of the two applies. Build it with
  // base::saturating_add, so that "now + huge" never wraps into the past.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Limit on each connection's set-up (TCP and TLS).
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Most body bytes handed to on_body; one byte more ends the transfer with
  // Outcome::kBodyLimit after the first max_body_bytes were handed over.
  std::optional<std::uint64_t> max_body_bytes;
  // Follow 3xx responses that carry a Location, showing each hop to
  // ResponseHandler::on_redirect first. Off: a 3xx is the final response.
  bool follow_redirects = false;
  // Hops followed at most; one more fails the transfer.
  std::size_t max_redirects = 20;
  std::vector<ResolveOverride> resolve;
  // When set, every connection of this request is new (none is taken from
  // or left in the shared pool), so each one passes the check.
  AddressCheck address_check;
  // When set, the proxy this request goes through (a URL such as
  // "http://proxy:3128"; "" for none), whatever the proxy variables, their
  // exemptions and the platform's settings say (net/proxy.h decides as
  // they would). Through a proxy, address_check sees the proxy's address.
  std::optional<std::string> proxy;
};

// A request body made as it is sent: its length is known before the first
// byte, and its bytes are made piece by piece as the transfer takes them,
// so that a large body (a model request carrying a whole conversation) is
// never held whole. Used by one transfer at a time, on its thread.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The body's length in bytes; read() gives exactly that many.
  virtual std::uint64_t size() const = 0;
  // Back to the first byte: a transfer that sends the body again (a
  // redirect that keeps it, a connection that must be opened again).
  virtual void rewind() = 0;
  // Writes up to `max` next bytes to `out` and returns how many; 0 once
  // every byte was given. May throw; the transfer then fails.
  virtual std::size_t read(char* out, std::size_t max) = 0;
};

struct HttpRequest {
  std::string method = "GET";  // any token; "HEAD" reads no body
  std::string url;
  HeaderList headers;
  // Sent for POST always (possibly empty), for other methods when not empty.
  std::string body;
  // When set, the body is made by this source as it is sent, and `body`
  // is not used. A copy of the request shares the source.
  std::shared_ptr<BodySource> body_source;
  RequestOptions options;
};

// A redirect about to be followed.
struct RedirectHop {
  int status = 0;
  HttpHeaders headers;  // the 3xx response's fields
  std::string from_url;
  std::string location;  // as the server wrote it
  std::string to_url;    // resolved against from_url
};

// Receives one transfer's response, on the thread that runs the transfer.
class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  // The final response's status and header fields (interim 1xx responses and
  // followed redirects are not reported). Returning false stops the transfer.
  virtual bool on_head(int status, const HttpHeaders& headers) = 0;
  // The next piece of the body. Returning false stops the transfer.
  virtual bool on_body(std::string_view bytes) = 0;
  // With follow_redirects: the next hop, before anything is sent to it.
  // True follows it; false makes this 3xx the final response (on_head and
  // on_body get it).
  virtual bool on_redirect(const RedirectHop&) { return true; }
};

// Keeps the status, the declared content type and the whole body of one
// response. The body is bounded only by what the request allows.
class ReplyCollector final : public ResponseHandler {
 public:
  bool on_head(int status, const HttpHeaders& headers) override;
  bool on_body(std::string_view bytes) override;

  int status = 0;
  std::optional<std::string> content_type;
  std::string body;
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
  mutable base::Mutex mutex_;
  bool aborted_ VANTOREL_GUARDED_BY(mutex_) = false;
  std::function<void()> wake_ VANTOREL_GUARDED_BY(mutex_);
};

enum class Outcome {
  kCompleted,  // the whole response was received
  kStopped,    // the handler returned false
  kAborted,    // the AbortSignal fired
  kFailed,     // could not send, or the connection failed while receiving
  kTimedOut,   // the time-out or deadline passed (possibly before sending)
  kBlocked,    // the address check refused every address; nothing was sent
  kBodyLimit,  // the body passed max_body_bytes
};

// Where a failed transfer failed, as far as the client can tell.
enum class FailedStage {
  kNone,     // the transfer did not fail (or failed before any stage began)
  kResolve,  // resolving the host (or the proxy's host) name
  kConnect,  // opening the connection
  kTls,      // the TLS handshake or the peer's certificate
  kOther,    // sending the request or receiving the response
};

struct TransferResult {
  Outcome outcome = Outcome::kFailed;
  // For kFailed, kTimedOut and kBlocked: the stage that failed.
  FailedStage failed_stage = FailedStage::kNone;
  // For kFailed, kTimedOut and kBlocked: the client's own error text, e.g.
  // "Failed to connect to 127.0.0.1 port 9: Connection refused".
  std::string error;
  // Whether on_head was called before the transfer ended.
  bool head_received = false;
  // The URL of the last request made (differs from the request's after
  // followed redirects).
  std::string final_url;
  std::size_t redirects = 0;
  // For kBlocked: the addresses the check refused, in the order tried.
  std::vector<ConnectTarget> refused;
};

// The failure class of a transfer that ended without a whole response:
// "timeout" for kTimedOut; "dns" for a failed name resolution; "tls" for a
// failed handshake or certificate; for a failed connection, "dns" when its
// text (lower-cased) mentions "dns" or "name or service not known", "tls"
// when it mentions "certificate", "tls" or "ssl", else "connect"; "network"
// for everything else (sending, receiving, a body over its limit).
std::string classify_transport_error(const TransferResult& result);

// Shared by every user that holds it; each send() runs independently.
// Thread-safe.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends `request` and blocks until the transfer ends, handing the response
  // to `handler` as it arrives. `abort` may be null.
  virtual TransferResult send(const HttpRequest& request, ResponseHandler& handler,
                              const std::shared_ptr<AbortSignal>& abort) = 0;
};

// The libcurl client with default settings plus the platform's network
// settings (net/platform.h). Connections, DNS answers and TLS sessions are
// shared between the transfers of one client, except those of requests with
// a resolve override or an address check.
std::shared_ptr<HttpClient> make_http_client();

// True when `env` sets one of the standard proxy variables (http_proxy,
// https_proxy, all_proxy, in either case) to a non-empty value: the client
// then connects to the proxy, and the proxy, not this process, resolves the
// request's host.
bool proxy_in_environment(const base::Environment& env);

// A client that makes the libcurl one (make_http_client) at its first
// request, so a process that never speaks HTTP never starts the machinery.
std::shared_ptr<HttpClient> make_http_client_on_first_use();

}  // namespace vantorel::net
