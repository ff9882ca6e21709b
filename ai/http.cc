/*
 * Runs blocking POSTs over libcurl and passes each response to the caller's handler while it
 * arrives. CurlClient::post gives every call its own easy and multi handle and a Transfer on its
 * stack; the C callbacks find that Transfer through their user pointer and record there why they
 * ended the transfer. After the loop, post turns those flags and libcurl's code into one outcome.
 * An AbortSignal wakes the loop from another thread, while DNS, TLS session and connection caches
 * are shared between calls through the client's share handle.
 */
#include "ai/http.h"
#include "base/text.h"

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>

#include "ai/platform.h"

namespace vantorel::ai::http {

namespace {

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The back also loses CR and LF because libcurl hands over header lines with their line ending:
  // " 5\r\n" becomes "5", and the bare "\r\n" that ends a head becomes empty.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to the empty string counts as unset.
  return value != nullptr && *value != '\0';
}

bool proxy_in_environment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (env_set(name)) return true;
  }
  return false;
}

// One transfer's state, reached from libcurl's callbacks.
struct Transfer {
  ResponseHandler* handler = nullptr;
  const AbortSignal* abort = nullptr;
  CURL* easy = nullptr;
  error::HttpHeaders headers;
  bool head_reported = false;
  bool stopped = false;  // the handler asked to stop
  bool aborted = false;  // stopped from a callback because the signal fired
  std::optional<std::string> failure;  // a handler threw

  // Reports the head once; false when the transfer is to stop.
  bool report_head() {
    if (head_reported) return true;
    // Set before the handler runs, so a handler that throws is not called a second time and the
    // head still counts as received.
    head_reported = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (!handler->on_head(static_cast<int>(status), headers)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// libcurl's callbacks are C: nothing may be thrown through them, so a
// handler's exception stops the transfer and becomes its error text.
template <typename F>
std::size_t guarded(Transfer* t, F&& body) {
  try {
    // The body returns the number of bytes taken. After an exception the 0 below falls short of
    // what libcurl passed, which makes it end the transfer with a write error; post() then reports
    // the saved text instead of that error.
    return body();
  } catch (const std::exception& e) {
    t->failure = e.what();
  } catch (...) {
    t->failure = "unknown error while handling the response";
  }
  return 0;
}

std::size_t on_header_unguarded(char* data, std::size_t size, std::size_t count, Transfer* t) {
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (t->head_reported) return n;  // trailers
  if (line.starts_with("HTTP/")) {
    t->headers = error::HttpHeaders();  // a new response (after an interim 1xx)
    return n;
  }
  // The blank line closes a head. With a 100 followed by a 200, the first blank line is passed
  // over, the next "HTTP/" line clears the fields gathered so far, and the second blank line
  // reports the 200.
  if (trim_ows(line).empty()) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return n;  // interim response
    return t->report_head() ? n : 0;
  }
  auto colon = line.find(':');
  // A line without a colon or without a name is skipped, not treated as an error; returning n
  // keeps the transfer going.
  if (colon == std::string_view::npos || colon == 0) return n;
  t->headers.add(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return guarded(t, [&] { return on_header_unguarded(data, size, count, t); });
}

std::size_t on_write_unguarded(char* data, std::size_t size, std::size_t count, Transfer* t) {
  const std::size_t n = size * count;
  // Checked for each piece, so a body that keeps arriving cannot delay an abort until
  // curl_multi_perform returns.
  if (t->abort->aborted()) {
    t->aborted = true;
    return 0;
  }
  if (!t->report_head()) return 0;
  if (n == 0) return 0;
  if (!t->handler->on_body(std::string_view(data, n))) {
    t->stopped = true;
    return 0;
  }
  return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return guarded(t, [&] { return on_write_unguarded(data, size, count, t); });
}

class CurlClient final : public Client {
 public:
  CurlClient() : settings_(platform::system_network_settings()), env_proxy_(proxy_in_environment()) {
    // Without a share handle the client still works; each transfer then keeps its own caches.
    share_ = curl_share_init();
    if (share_ != nullptr) {
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlClient::lock);
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlClient::unlock);
      curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
  }
  ~CurlClient() override {
    if (share_ != nullptr) curl_share_cleanup(share_);
  }
  // The share handle holds this object's address for its lock callbacks and is released once, so
  // the client must stay where it was built.
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  TransferResult post(const Request& request, ResponseHandler& handler,
                      const std::shared_ptr<AbortSignal>& abort) override;

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    // One mutex per kind of shared data, so that a thread using the DNS cache does not hold up one
    // using TLS sessions.
    static_cast<CurlClient*>(user)->locks_[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlClient*>(user)->locks_[static_cast<std::size_t>(data) % kLocks].unlock();
  }

  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  std::array<std::mutex, kLocks> locks_;
  CURLSH* share_ = nullptr;
  platform::NetworkSettings settings_;
  bool env_proxy_ = false;
};

TransferResult CurlClient::post(const Request& request, ResponseHandler& handler,
                                const std::shared_ptr<AbortSignal>& abort) {
  TransferResult result;
  if (abort->aborted()) {
    result.outcome = Outcome::kAborted;
    return result;
  }
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (easy == nullptr || multi == nullptr) {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    result.error = "could not create an HTTP transfer";
    return result;
  }

  Transfer t;
  t.handler = &handler;
  t.abort = abort.get();
  t.easy = easy;
  // libcurl writes here during the transfer, so it must outlive the easy handle's use. An empty
  // first byte means that no detailed message was given.
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    // curl drops a header given as "Name:" with an empty value; "Name;" sends it empty.
    if (value.empty()) line = name + ";";
    header_list = curl_slist_append(header_list, line.c_str());
  }
  // Large bodies would otherwise wait for a "100 Continue" some servers never send.
  header_list = curl_slist_append(header_list, "Expect:");

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the body, so the request must stay unchanged until
  // post() returns. The explicit size lets the body contain zero bytes.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Keeps libcurl from using signals, which are process-wide and unsuited to transfers running on
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // An HTTPS proxy's answer to CONNECT would otherwise reach on_header, where its blank line could
  // pass for the end of the real head.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  if (share_ != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  // libcurl reads the proxy variables by itself; a proxy set here would override them, so the
  // system's proxy is used only when none of them was set at construction.
  if (!env_proxy_ && settings_.proxy) {
    curl_easy_setopt(easy, CURLOPT_PROXY, settings_.proxy->c_str());
    if (settings_.no_proxy) curl_easy_setopt(easy, CURLOPT_NOPROXY, settings_.no_proxy->c_str());
  }
  if (settings_.ca_bundle_path) curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.ca_bundle_path->c_str());

  curl_multi_add_handle(multi, easy);
  // Closes the gap since the first abort check: if the signal fired in between, attach() returns
  // false, the loop is skipped and nothing is sent.
  const bool attached = abort->attach([multi] { curl_multi_wakeup(multi); });

  CURLcode code = CURLE_OK;
  bool finished = false;
  std::string multi_error;
  while (attached) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      multi_error = curl_multi_strerror(mc);
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        code = msg->data.result;
        finished = true;
      }
    }
    if (finished || abort->aborted()) break;
    // Sleeps until there is socket activity, a wakeup or one second has passed. A wakeup sent just
    // before this call is remembered and makes it return at once, so an abort after the check
    // above is not lost.
    mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK) {
      multi_error = curl_multi_strerror(mc);
      break;
    }
  }
  // Must come before the multi handle is cleaned up, since the wake function uses it. detach()
  // takes the signal's lock and so waits for a wake already running.
  abort->detach();

  result.head_received = t.head_reported;
  // The order matters: a callback that ends the transfer also leaves a write error in code, so the
  // recorded causes are tested first. An abort that fires after the transfer finished does not
  // change its result.
  if (!attached || t.aborted || (!finished && abort->aborted())) {
    result.outcome = Outcome::kAborted;
  } else if (!multi_error.empty()) {
    result.error = multi_error;
  } else if (t.failure) {
    result.error = *t.failure;
  } else if (t.stopped) {
    result.outcome = Outcome::kStopped;
  } else if (code == CURLE_OK) {
    if (!t.head_reported) {
      // A response without any body byte: the head is only known now.
      t.report_head();
      result.head_received = true;
    }
    result.outcome = t.stopped ? Outcome::kStopped : Outcome::kCompleted;
  } else {
    result.error = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    while (!result.error.empty() && (result.error.back() == '\n' || result.error.back() == '\r')) {
      result.error.pop_back();
    }
    // libcurl words a refused or unreachable connection generically ("Couldn't
    // connect to server"); the system's reason is what tells a caller whether
    // trying again can help, so it is added when the text lacks it.
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    if (os_errno != 0) {
      const std::string reason = std::system_category().message(static_cast<int>(os_errno));
      // For example, "Couldn't connect to server" gains " (Connection refused)", while a text that
      // already contains the reason stays as it is.
      if (result.error.find(reason) == std::string::npos) result.error += " (" + reason + ")";
    }
  }

  // The easy handle leaves the multi handle before either is freed, and the header list goes last
  // because the easy handle refers to it.
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(header_list);
  return result;
}

}  // namespace

void set_header(HeaderList& headers, std::string_view name, std::string_view value) {
  for (auto& [n, v] : headers) {
    // The field keeps its position and its existing spelling: setting "content-type" over
    // "Content-Type" changes just the value.
    if (base::ascii_iequals(n, name)) {
      v.assign(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::string(value));
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Refuses spaces, colons, control characters and bytes above 0x7F: "X-Key" passes, "X Key" and
    // "X:" do not.
    if (!alnum && kSpecials.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  // Read as unsigned so that bytes from 0x80 up, such as UTF-8 text, pass instead of comparing as
  // negative. CR and LF are refused, so a value cannot start another header line; an empty value
  // is valid.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

void AbortSignal::abort() {
  std::lock_guard lock(mutex_);
  aborted_ = true;
  // Runs with the mutex held, so the wake function must not call back into this signal, or it
  // would deadlock.
  if (wake_) wake_();
}

bool AbortSignal::aborted() const {
  std::lock_guard lock(mutex_);
  return aborted_;
}

bool AbortSignal::attach(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (aborted_) return false;
  // There is room for one wake function, so a signal serves one running transfer at a time; the
  // flag stays set once fired, as nothing here resets it.
  wake_ = std::move(wake);
  return true;
}

void AbortSignal::detach() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
}

std::shared_ptr<Client> make_client() {
  static std::once_flag once;
  // libcurl's global set-up has to precede its other calls and is done once per process, however
  // many clients are made; each client gets its own share handle.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_shared<CurlClient>();
}

}  // namespace vantorel::ai::http
