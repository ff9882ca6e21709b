#pragma once
// One web_fetch call without the network: reading the call's parameters,
// the redirect loop with its host check on every hop, the decisions taken
// on each response head, the download limit, and the answer text. The
// request itself is a callable (FetchHop) that the tool builds on its HTTP
// client, so that the loop's rules are tested against scripted responses.
//
//   read_fetch_params(params)           -> FetchParams or a WF_INVALID_URL reply
//   do_fetch(params, environment)
//     per hop: validate_host            -> WF_BLOCKED / WF_TIMEOUT
//              scheme not http(s)       -> WF_NETWORK_ERROR
//              hop(url, addresses, sink)
//                sink.on_head -> decide_head: follow a 3xx, fail, or read
//                sink.on_body -> BodyCollector (download limit)
//     final:   format_fetch_answer      -> "URL: ...\nStatus: ..." block

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "net/host_check.h"
#include "net/url.h"

namespace vantorel::tools::web_fetch {

// The host check every hop passes is the network layer's.
using net::AddressPolicy;
using net::HostCheck;
using net::IpAddress;
using net::Resolver;

inline constexpr std::string_view kUserAgent = "vantorel-tools/web-fetch";
inline constexpr std::string_view kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr std::uint64_t kDefaultTimeoutMs = 30000;
inline constexpr std::uint64_t kDefaultMaxDownloadBytes = 2097152;
inline constexpr std::uint64_t kDefaultMaxOutputBytes = 51200;
inline constexpr std::uint64_t kMinByteLimit = 1024;
// The most body bytes any fetch downloads, whatever "max_download_bytes"
// asks for: the model chooses that value, and the body is held in memory.
inline constexpr std::uint64_t kMaxDownloadCeiling = 32ULL << 20;
inline constexpr int kMaxRedirects = 5;

// What the tool answers: one text block, an error flag.
struct FetchReply {
  std::string text;
  bool is_error = false;
  bool operator==(const FetchReply&) const = default;
};

// "{code}: {message}" with the error flag set.
FetchReply error_reply(std::string_view code, std::string_view message);
// "WF_TIMEOUT: Request timed out after {timeout_ms}ms".
FetchReply timeout_reply(std::uint64_t timeout_ms);

struct FetchParams {
  net::Url url;
  std::uint64_t timeout_ms = kDefaultTimeoutMs;
  std::uint64_t max_download_bytes = kDefaultMaxDownloadBytes;
  std::uint64_t max_output_bytes = kDefaultMaxOutputBytes;
};

// "url" first (missing or not a string, not a URL, not http or https give
// WF_INVALID_URL replies), then the three numbers: each a non-negative JSON
// integer or else its default; byte limits below 1024 become 1024.
std::expected<FetchParams, FetchReply> read_fetch_params(const base::Json& params);

// Types returned as text: "text/..." and the JSON, XML, XHTML and
// JavaScript application types. Takes a normalised type.
bool is_supported_text_type(std::string_view content_type);
// The type before any ";", trimmed and lower-cased; a header that is absent
// or not visible ASCII reads as "application/octet-stream".
std::string normalize_content_type(std::optional<std::string_view> header);
// Visible ASCII (0x20-0x7E) and tab only: what a header value must be to be
// used at all.
bool is_visible_ascii(std::string_view value);
// A "Content-Length" value: decimal digits with optional blanks around.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The parts of a response head the loop uses.
struct ResponseHead {
  int status = 0;
  std::optional<std::string> location;      // the first "Location" value as received
  std::optional<std::string> content_type;  // the first "Content-Type" value
  std::optional<std::uint64_t> content_length;
};

// What to do with a response head.
struct FollowRedirect {
  net::Url target;
};
struct ReadBody {
  std::string content_type;  // normalised
};
using HeadDecision = std::variant<FollowRedirect, ReadBody, FetchReply>;

// Decides on the head of the response to `current`. `redirects` counts the
// redirects taken so far and is raised for a 3xx. A FetchReply ends the
// call with that error.
HeadDecision decide_head(const ResponseHead& head, const net::Url& current, int& redirects,
                         std::uint64_t max_download_bytes);

// Collects a body under a limit: a chunk that would take the total past the
// limit is refused whole. A body of exactly the limit is accepted.
class BodyCollector {
 public:
  explicit BodyCollector(std::uint64_t limit) : limit_(limit) {}
  // False when the chunk would pass the limit; error() then holds
  // "Downloaded content exceeds limit: {} > {}".
  bool append(std::string_view chunk);
  const std::string& bytes() const { return bytes_; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  std::uint64_t limit_;
  std::string bytes_;
  std::optional<std::string> error_;
};

// The answer for a final response: the body decoded as UTF-8 (invalid
// sequences replaced), HTML converted to text, "(empty content)" for a
// blank text, cut to `max_output_bytes`, under the four header lines.
std::string format_fetch_answer(const net::Url& url, int status, std::string_view content_type,
                                std::string_view body, std::uint64_t max_output_bytes);

// Receives one hop's response, on the thread that runs the request.
class HopSink {
 public:
  virtual ~HopSink() = default;
  // False: stop the transfer (the answer is decided without the body).
  virtual bool on_head(const ResponseHead& head) = 0;
  // False: stop the transfer.
  virtual bool on_body(std::string_view bytes) = 0;
};

// How one request ended.
struct HopEnd {
  enum class Kind {
    kCompleted,  // the whole response was received
    kStopped,    // the sink said stop
    kFailed,     // not sent, no response, or the connection broke while receiving
    kTimedOut,   // the fetch's deadline passed
  };
  Kind kind = Kind::kCompleted;
  std::string error;  // kFailed: the HTTP client's text
};

// Sends one GET for `url` with the two request headers (kUserAgent,
// kAccept), redirects not followed, connecting only to `addresses` (empty
// when the host is not to be pinned), within the fetch's deadline, and
// feeds the response to `sink`.
using FetchHop = std::function<HopEnd(const net::Url& url, const std::vector<IpAddress>& addresses, HopSink& sink)>;

struct FetchEnvironment {
  const AddressPolicy& policy;
  std::shared_ptr<Resolver> resolver;
  const base::Clock& clock;
  base::Clock::SteadyTime deadline;  // the host checks wait for a lookup until then
  FetchHop hop;
  // Runs the name lookups; null: each on a detached thread of its own.
  base::TaskSet* background = nullptr;
};

// The redirect loop and the final checks; every outcome is a reply.
FetchReply do_fetch(const FetchParams& params, const FetchEnvironment& environment);

}  // namespace vantorel::tools::web_fetch
