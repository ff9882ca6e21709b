// The libcurl HttpClient. With net/curl_library, the only files of the
// project that include libcurl's headers: everything curl-specific stays
// behind make_http_client. libcurl is reached through the loaded table
// (lib()), valid once send() has loaded it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/environment.h"
#include "base/mutex.h"
#include "net/curl_library.h"
#include "net/http_client.h"
#include "net/ip_address.h"
#include "net/platform.h"
#include "net/url.h"

namespace vantorel::net {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// libcurl's functions; only called once send() has loaded the library.
const curl::Library& lib() { return *curl::loaded(); }

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `location` resolved against `base` the way the rest of the project reads
// URLs; none when either is not a URL.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  auto base_url = Url::parse(base);
  if (!base_url) return std::nullopt;
  auto next = Url::parse(location, *base_url);
  if (!next) return std::nullopt;
  return next->href();
}

// Scheme, host and port (default filled in) of an absolute URL: where
// credentials may go.
std::optional<std::string> origin_of(const std::string& text) {
  auto url = Url::parse(text);
  if (!url) return std::nullopt;
  auto host = url->host();
  auto port = url->port_or_default();
  if (!host || !port) return std::nullopt;
  return url->scheme() + "://" + std::string(*host) + ":" + std::to_string(*port);
}

bool is_numeric_address(const std::string& text, bool& v6) {
  auto address = IpAddress::parse(text);
  if (!address) return false;
  v6 = !address->is_v4();
  return true;
}

// The numeric form of a socket address, for the address check.
std::optional<ConnectTarget> target_of(const curl_sockaddr* address) {
  const auto* raw = reinterpret_cast<const sockaddr*>(&address->addr);
  auto ip = IpAddress::from_socket_address(raw, address->addrlen);
  if (!ip) return std::nullopt;
  ConnectTarget target;
  target.address = ip->to_string();
  target.ipv6 = !ip->is_v4();
  if (target.ipv6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, raw, sizeof in6);
    target.port = ntohs(in6.sin6_port);
  } else {
    sockaddr_in in{};
    std::memcpy(&in, raw, sizeof in);
    target.port = ntohs(in.sin_port);
  }
  return target;
}

// One request's state (one hop of a followed chain), reached from
// libcurl's callbacks.
struct Transfer {
  ResponseHandler* handler = nullptr;
  const AbortSignal* abort = nullptr;
  CURL* easy = nullptr;
  const std::string* url = nullptr;
  const RequestOptions* options = nullptr;
  std::size_t redirects_left = 0;
  // The body made as it is sent, when the request has a source.
  BodySource* source = nullptr;

  HttpHeaders headers;
  bool head_reported = false;
  bool stopped = false;  // the handler asked to stop
  bool aborted = false;  // stopped from a callback because the signal fired
  bool too_many_redirects = false;
  bool body_limit = false;
  std::uint64_t body_bytes = 0;
  std::optional<RedirectHop> hop;      // a redirect to follow once this transfer ends
  std::optional<std::string> failure;  // a handler or check threw
  std::vector<ConnectTarget> refused;
  bool allowed_any = false;
  // Why a socket could not be made (errno), which libcurl does not keep.
  int socket_error = 0;

  // Reports the head once; false when the transfer is to stop.
  bool report_head() {
    if (head_reported) return true;
    head_reported = true;
    long status = 0;
    lib().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (!handler->on_head(static_cast<int>(status), headers)) {
      stopped = true;
      return false;
    }
    return true;
  }

  // At the end of a final response's head: a redirect to follow, or the
  // head to report. False stops the transfer.
  bool head_complete(long status) {
    if (options->follow_redirects && is_redirect_status(status)) {
      if (auto location = headers.get("location")) {
        if (auto next = resolve_location(*url, std::string(*location))) {
          if (redirects_left == 0) {
            too_many_redirects = true;
            return false;
          }
          RedirectHop candidate{static_cast<int>(status), headers, *url, std::string(*location), std::move(*next)};
          if (handler->on_redirect(candidate)) {
            hop = std::move(candidate);
            return false;
          }
        }
      }
    }
    return report_head();
  }
};

// libcurl's callbacks are C: nothing may be thrown through them, so a
// handler's exception stops the transfer and becomes its error text.
template <typename F>
auto guarded(Transfer* t, F&& body, decltype(body()) on_throw) {
  try {
    return body();
  } catch (const std::exception& e) {
    t->failure = e.what();
  } catch (...) {
    t->failure = "unknown error while handling the response";
  }
  return on_throw;
}

std::size_t on_header_unguarded(char* data, std::size_t size, std::size_t count, Transfer* t) {
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (t->head_reported) return n;  // trailers
  if (line.starts_with("HTTP/")) {
    t->headers = HttpHeaders();  // a new response (after an interim 1xx)
    return n;
  }
  if (trim_ascii_space(line).empty()) {
    long status = 0;
    lib().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return n;  // interim response
    return t->head_complete(status) ? n : 0;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  t->headers.add(std::string(line.substr(0, colon)), std::string(trim_ascii_space(line.substr(colon + 1))));
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return guarded(
      t, [&] { return on_header_unguarded(data, size, count, t); }, std::size_t{0});
}

std::size_t on_write_unguarded(char* data, std::size_t size, std::size_t count, Transfer* t) {
  const std::size_t n = size * count;
  if (t->abort->aborted()) {
    t->aborted = true;
    return 0;
  }
  if (!t->report_head()) return 0;
  if (n == 0) return 0;
  std::size_t take = n;
  if (const auto cap = t->options->max_body_bytes) {
    const std::uint64_t room = *cap - t->body_bytes;
    if (n > room) {
      take = static_cast<std::size_t>(room);
      t->body_limit = true;
    }
  }
  if (take > 0) {
    t->body_bytes += take;
    if (!t->handler->on_body(std::string_view(data, take))) {
      t->stopped = true;
      return 0;
    }
  }
  return t->body_limit ? 0 : n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return guarded(
      t, [&] { return on_write_unguarded(data, size, count, t); }, std::size_t{0});
}

// The next bytes of a body made as it is sent. A stop signalled meanwhile
// ends the upload as it ends the download.
std::size_t on_read(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->abort->aborted()) {
    t->aborted = true;
    return CURL_READFUNC_ABORT;
  }
  return guarded(
      t, [&] { return t->source->read(data, size * count); }, std::size_t{CURL_READFUNC_ABORT});
}

// libcurl sends a body again from its start only (a connection opened
// again); any other position is refused.
int on_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  return guarded(
      t,
      [&] {
        t->source->rewind();
        return CURL_SEEKFUNC_OK;
      },
      CURL_SEEKFUNC_FAIL);
}

// Every connection of a checked request opens here: the check sees the
// address first, so a refused one never gets a socket, let alone a byte.
// Every other request's connections open here too, so that a socket the
// system refuses (too many open files) is named in the error.
curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  if (t->options->address_check) {
    auto target = target_of(address);
    if (!target) return CURL_SOCKET_BAD;
    const bool allowed = guarded(
        t, [&] { return t->options->address_check(*target); }, false);
    if (!allowed) {
      t->refused.push_back(std::move(*target));
      return CURL_SOCKET_BAD;
    }
    t->allowed_any = true;
  }
  int type = address->socktype;
#ifdef SOCK_CLOEXEC
  type |= SOCK_CLOEXEC;
#endif
  const int fd = ::socket(address->family, type, address->protocol);
  if (fd < 0) {
    t->socket_error = errno;
    return CURL_SOCKET_BAD;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

// A libcurl error as text: its own message, with the system's reason added
// where libcurl words a refused or unreachable connection generically
// ("Couldn't connect to server"), since that reason is what tells a caller
// whether trying again can help.
std::string error_text(CURL* easy, CURLcode code, const char* errbuf, int socket_error) {
  std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(lib().easy_strerror(code));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (socket_error != 0) {
    return text + " (cannot open a socket: " + std::system_category().message(socket_error) + ")";
  }
  long os_errno = 0;
  lib().easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  if (os_errno != 0) {
    const std::string reason = std::system_category().message(static_cast<int>(os_errno));
    if (text.find(reason) == std::string::npos) text += " (" + reason + ")";
  }
  return text;
}

// Owned libcurl handles and lists of one transfer.
struct EasyParts {
  CURL* easy = lib().easy_init();
  CURLM* multi = lib().multi_init();
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  EasyParts() = default;
  EasyParts(const EasyParts&) = delete;
  EasyParts& operator=(const EasyParts&) = delete;
  ~EasyParts() {
    if (multi != nullptr && easy != nullptr) lib().multi_remove_handle(multi, easy);
    if (easy != nullptr) lib().easy_cleanup(easy);
    if (multi != nullptr) lib().multi_cleanup(multi);
    lib().slist_free_all(headers);
    lib().slist_free_all(resolve);
  }
};

// What one hop sends.
struct HopRequest {
  std::string method;
  std::string url;
  HeaderList headers;
  // The request's own body, not a copy (a model request may carry a whole
  // conversation): the request outlives its hops.
  std::string_view body;
  BodySource* source = nullptr;
};

TransferResult failed(std::string text) {
  TransferResult result;
  result.outcome = Outcome::kFailed;
  result.failed_stage = FailedStage::kOther;
  result.error = std::move(text);
  return result;
}

// The stage a libcurl error code belongs to.
FailedStage stage_of(CURLcode code) {
  switch (code) {
    case CURLE_OK: return FailedStage::kNone;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return FailedStage::kResolve;
    case CURLE_COULDNT_CONNECT: return FailedStage::kConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED: return FailedStage::kTls;
    default: return FailedStage::kOther;
  }
}

// Refuses what must not reach libcurl: a method or header field that would
// split the request, a malformed resolve override.
std::optional<std::string> invalid_request(const HttpRequest& request) {
  if (!is_valid_header_name(request.method)) return "invalid request method";
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_name(name) || !is_valid_header_value(value)) return "invalid request header field";
  }
  for (const auto& entry : request.options.resolve) {
    const bool bad_host = entry.host.empty() || std::any_of(entry.host.begin(), entry.host.end(), [](char c) {
                            return c == ':' || c == ',' || static_cast<unsigned char>(c) <= 0x20;
                          });
    if (bad_host || entry.addresses.empty()) return "invalid resolve override";
    for (const auto& address : entry.addresses) {
      bool v6 = false;
      if (!is_numeric_address(address, v6)) return "invalid resolve override address: " + address;
    }
  }
  return std::nullopt;
}

class CurlClient final : public HttpClient {
 public:
  // libcurl reads the proxy variables of the real environment itself, so
  // whether it will use one is read there too, when the client is made.
  CurlClient()
      : settings_(platform::system_network_settings()),
        env_proxy_(proxy_in_environment(base::Environment::capture())) {}
  ~CurlClient() override {
    if (share_ != nullptr) lib().share_cleanup(share_);
  }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  TransferResult send(const HttpRequest& request, ResponseHandler& handler,
                      const std::shared_ptr<AbortSignal>& abort) override;

 private:
  // The shared connection, DNS and TLS session cache, made on the first
  // transfer (after libcurl is loaded).
  void ensure_share() {
    std::call_once(share_once_, [this] { make_share(); });
  }
  void make_share() {
    share_ = lib().share_init();
    if (share_ != nullptr) {
      lib().share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlClient::lock);
      lib().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlClient::unlock);
      lib().share_setopt(share_, CURLSHOPT_USERDATA, this);
      lib().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      lib().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      lib().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
  }

  // libcurl takes a share lock in one callback and lets it go in another.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) VANTOREL_NO_THREAD_SAFETY_ANALYSIS {
    static_cast<CurlClient*>(user)->locks_[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) VANTOREL_NO_THREAD_SAFETY_ANALYSIS {
    static_cast<CurlClient*>(user)->locks_[static_cast<std::size_t>(data) % kLocks].unlock();
  }

  // One request of the chain; `hop_out` receives a redirect to follow.
  TransferResult perform(const HopRequest& hop, const RequestOptions& options, std::optional<SteadyTime> deadline,
                         std::size_t redirects_left, ResponseHandler& handler, AbortSignal& abort,
                         std::optional<RedirectHop>& hop_out);

  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  // What libcurl shares between its handles (DNS, TLS sessions, connections),
  // one lock each; held only inside libcurl.
  std::array<base::Mutex, kLocks> locks_;
  std::once_flag share_once_;
  CURLSH* share_ = nullptr;
  platform::NetworkSettings settings_;
  bool env_proxy_ = false;
};

TransferResult CurlClient::send(const HttpRequest& request, ResponseHandler& handler,
                                const std::shared_ptr<AbortSignal>& abort_in) {
  // A missing libcurl fails this request (and each later one that needs it)
  // with the loader's message; everything else keeps running.
  if (auto loaded = curl::load(); !loaded) return failed(loaded.error());
  ensure_share();
  const auto abort = abort_in ? abort_in : std::make_shared<AbortSignal>();
  if (abort->aborted()) {
    TransferResult result;
    result.outcome = Outcome::kAborted;
    return result;
  }
  if (auto problem = invalid_request(request)) return failed(*problem);

  // libcurl reads a limit of 0 as "none": an expired deadline is answered
  // here, before libcurl sees the request.
  const auto started = std::chrono::steady_clock::now();
  std::optional<SteadyTime> deadline = request.options.deadline;
  if (request.options.timeout) {
    const auto by_timeout = base::saturating_add(started, *request.options.timeout);
    deadline = deadline ? std::min(*deadline, by_timeout) : by_timeout;
  }
  const bool connect_expired =
      request.options.connect_timeout && *request.options.connect_timeout <= std::chrono::milliseconds::zero();
  if ((deadline && *deadline <= started) || connect_expired) {
    TransferResult result;
    result.outcome = Outcome::kTimedOut;
    result.failed_stage = FailedStage::kOther;
    result.error = "Operation timed out before the request was sent";
    result.final_url = request.url;
    return result;
  }

  HopRequest hop{request.method, request.url, request.headers, request.body, request.body_source.get()};
  std::size_t redirects = 0;
  while (true) {
    std::optional<RedirectHop> next;
    TransferResult result =
        perform(hop, request.options, deadline, request.options.max_redirects - redirects, handler, *abort, next);
    result.redirects = redirects;
    if (!next) return result;

    // Follow the hop as browsers do: 303 (and 301/302 after a POST) turn
    // into a GET without a body; credentials never travel to another origin.
    ++redirects;
    const bool to_get = (next->status == 303 && hop.method != "HEAD") ||
                        ((next->status == 301 || next->status == 302) && hop.method == "POST");
    if (to_get) {
      hop.method = "GET";
      hop.body = {};
      hop.source = nullptr;
      remove_header(hop.headers, "content-type");
      remove_header(hop.headers, "content-length");
    }
    if (origin_of(hop.url) != origin_of(next->to_url)) {
      for (const char* name : {"authorization", "proxy-authorization", "cookie"}) remove_header(hop.headers, name);
    }
    hop.url = std::move(next->to_url);
    if (deadline && *deadline <= std::chrono::steady_clock::now()) {
      TransferResult timed_out;
      timed_out.outcome = Outcome::kTimedOut;
      timed_out.error = "Operation timed out while following redirects";
      timed_out.final_url = hop.url;
      timed_out.redirects = redirects;
      return timed_out;
    }
  }
}

TransferResult CurlClient::perform(const HopRequest& hop, const RequestOptions& options,
                                   std::optional<SteadyTime> deadline, std::size_t redirects_left,
                                   ResponseHandler& handler, AbortSignal& abort, std::optional<RedirectHop>& hop_out) {
  TransferResult result;
  result.final_url = hop.url;
  EasyParts parts;
  if (parts.easy == nullptr || parts.multi == nullptr) {
    result.error = "could not create an HTTP transfer";
    result.failed_stage = FailedStage::kOther;
    return result;
  }
  CURL* easy = parts.easy;

  Transfer t;
  t.handler = &handler;
  t.abort = &abort;
  t.easy = easy;
  t.url = &hop.url;
  t.options = &options;
  t.redirects_left = redirects_left;
  char errbuf[CURL_ERROR_SIZE] = {0};

  for (const auto& [name, value] : hop.headers) {
    // curl drops a header given as "Name:" with an empty value; "Name;" sends it empty.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    parts.headers = lib().slist_append(parts.headers, line.c_str());
  }
  // Large bodies would otherwise wait for a "100 Continue" some servers never send.
  parts.headers = lib().slist_append(parts.headers, "Expect:");

  lib().easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
  // Never a null pointer: libcurl would read the body from elsewhere.
  const char* body = hop.body.empty() ? "" : hop.body.data();
  if (hop.source != nullptr) {
    // Each hop sends the body from its first byte; its length is known,
    // so it goes with a Content-Length as a text body does.
    t.source = hop.source;
    const bool rewound = guarded(
        &t,
        [&] {
          hop.source->rewind();
          return true;
        },
        false);
    if (!rewound) return failed(t.failure.value_or("the request body cannot be made"));
    lib().easy_setopt(easy, CURLOPT_POST, 1L);
    if (hop.method != "POST") lib().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    lib().easy_setopt(easy, CURLOPT_READFUNCTION, &on_read);
    lib().easy_setopt(easy, CURLOPT_READDATA, &t);
    lib().easy_setopt(easy, CURLOPT_SEEKFUNCTION, &on_seek);
    lib().easy_setopt(easy, CURLOPT_SEEKDATA, &t);
    lib().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.source->size()));
  } else if (hop.method == "POST") {
    lib().easy_setopt(easy, CURLOPT_POST, 1L);
    lib().easy_setopt(easy, CURLOPT_POSTFIELDS, body);
    lib().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
  } else if (!hop.body.empty()) {
    lib().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    lib().easy_setopt(easy, CURLOPT_POSTFIELDS, body);
    lib().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
  } else if (hop.method == "HEAD") {
    lib().easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    lib().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (hop.method != "GET") lib().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  lib().easy_setopt(easy, CURLOPT_HTTPHEADER, parts.headers);
  lib().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  lib().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  lib().easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  lib().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  lib().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  lib().easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  lib().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  lib().easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  lib().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write);
  lib().easy_setopt(easy, CURLOPT_WRITEDATA, &t);

  if (deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    const long ms = static_cast<long>(std::clamp<std::int64_t>(left.count(), 1, LONG_MAX));
    lib().easy_setopt(easy, CURLOPT_TIMEOUT_MS, ms);
    long connect_ms = ms;
    if (options.connect_timeout) connect_ms = std::min<long>(ms, static_cast<long>(options.connect_timeout->count()));
    lib().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  } else if (options.connect_timeout) {
    lib().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                      static_cast<long>(std::clamp<std::int64_t>(options.connect_timeout->count(), 1, LONG_MAX)));
  }

  for (const auto& entry : options.resolve) {
    std::string line = entry.host + ":" + std::to_string(entry.port) + ":";
    for (std::size_t i = 0; i < entry.addresses.size(); ++i) {
      bool v6 = false;
      is_numeric_address(entry.addresses[i], v6);
      if (i > 0) line += ',';
      line += v6 ? "[" + entry.addresses[i] + "]" : entry.addresses[i];
    }
    parts.resolve = lib().slist_append(parts.resolve, line.c_str());
  }
  if (parts.resolve != nullptr) lib().easy_setopt(easy, CURLOPT_RESOLVE, parts.resolve);
  lib().easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  lib().easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &t);
  if (options.address_check) {
    lib().easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    lib().easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }
  // A pinned name or a checked connection must neither come from nor reach
  // the pool that other requests share.
  if (share_ != nullptr && options.resolve.empty() && !options.address_check) {
    lib().easy_setopt(easy, CURLOPT_SHARE, share_);
  }
  if (options.proxy) {
    // The caller's choice stands: no variable and no exemption overrides it.
    lib().easy_setopt(easy, CURLOPT_PROXY, options.proxy->c_str());
    lib().easy_setopt(easy, CURLOPT_NOPROXY, "");
  } else if (!env_proxy_ && settings_.proxy) {
    lib().easy_setopt(easy, CURLOPT_PROXY, settings_.proxy->c_str());
    if (settings_.no_proxy) lib().easy_setopt(easy, CURLOPT_NOPROXY, settings_.no_proxy->c_str());
  }
  if (settings_.ca_bundle_path) lib().easy_setopt(easy, CURLOPT_CAINFO, settings_.ca_bundle_path->c_str());

  CURLM* multi = parts.multi;
  lib().multi_add_handle(multi, easy);
  const bool attached = abort.attach([multi] { lib().multi_wakeup(multi); });

  CURLcode code = CURLE_OK;
  bool finished = false;
  std::string multi_error;
  while (attached) {
    int running = 0;
    CURLMcode mc = lib().multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      multi_error = lib().multi_strerror(mc);
      break;
    }
    int left = 0;
    while (CURLMsg* msg = lib().multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        code = msg->data.result;
        finished = true;
      }
    }
    if (finished || abort.aborted()) break;
    mc = lib().multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK) {
      multi_error = lib().multi_strerror(mc);
      break;
    }
  }
  abort.detach();

  result.head_received = t.head_reported;
  if (!attached || t.aborted || (!finished && abort.aborted())) {
    result.outcome = Outcome::kAborted;
  } else if (!multi_error.empty()) {
    result.error = multi_error;
    result.failed_stage = FailedStage::kOther;
  } else if (t.failure) {
    result.error = *t.failure;
    result.failed_stage = FailedStage::kOther;
  } else if (t.hop) {
    hop_out = std::move(t.hop);
    result.outcome = Outcome::kCompleted;
  } else if (t.too_many_redirects) {
    result.error = fmt::format("Maximum ({}) redirects followed", options.max_redirects);
    result.failed_stage = FailedStage::kOther;
  } else if (t.stopped) {
    result.outcome = Outcome::kStopped;
  } else if (t.body_limit) {
    result.outcome = Outcome::kBodyLimit;
    result.error = fmt::format("Response body exceeds {} bytes", *options.max_body_bytes);
    result.failed_stage = FailedStage::kOther;
  } else if (code == CURLE_OK) {
    if (!t.head_reported) {
      // A response without any body byte: the head is only known now.
      t.report_head();
      result.head_received = true;
    }
    result.outcome = t.stopped ? Outcome::kStopped : Outcome::kCompleted;
  } else if (!t.head_reported && !t.refused.empty() && !t.allowed_any) {
    result.outcome = Outcome::kBlocked;
    const auto& first = t.refused.front();
    result.error = fmt::format("Connection to {} port {} refused by the address check", first.address, first.port);
    result.refused = std::move(t.refused);
    result.failed_stage = FailedStage::kConnect;
  } else {
    result.outcome = code == CURLE_OPERATION_TIMEDOUT ? Outcome::kTimedOut : Outcome::kFailed;
    result.failed_stage = stage_of(code);
    result.error = error_text(easy, code, errbuf, t.socket_error);
  }
  return result;
}

}  // namespace

bool proxy_in_environment(const base::Environment& env) {
  for (std::string_view name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (auto value = env.get(name); value && !value->empty()) return true;
  }
  return false;
}

std::shared_ptr<HttpClient> make_http_client() {
  // libcurl is loaded and set up by the first transfer, not here.
  return std::make_shared<CurlClient>();
}

}  // namespace vantorel::net
