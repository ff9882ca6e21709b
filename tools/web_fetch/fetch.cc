#include "tools/web_fetch/fetch.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "tools/web_fetch/html_text.h"
#include "tools/util/truncate.h"

namespace vantorel::tools::web_fetch {

using util::truncate::format_size;

namespace {

// A member that is a JSON integer and not negative; anything else counts
// as absent.
std::optional<std::uint64_t> unsigned_param(const base::Json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  const auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

bool is_http(const net::Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

}  // namespace

FetchReply error_reply(std::string_view code, std::string_view message) {
  return {fmt::format("{}: {}", code, message), true};
}

FetchReply timeout_reply(std::uint64_t timeout_ms) {
  return error_reply("WF_TIMEOUT", fmt::format("Request timed out after {}ms", timeout_ms));
}

std::expected<FetchParams, FetchReply> read_fetch_params(const base::Json& params) {
  const base::Json* url = nullptr;
  if (params.is_object()) {
    const auto it = params.find("url");
    if (it != params.end() && it->is_string()) url = &*it;
  }
  if (url == nullptr) return std::unexpected(error_reply("WF_INVALID_URL", "Missing required parameter: url"));
  auto parsed = net::Url::parse(url->get_ref<const std::string&>());
  if (!parsed) {
    return std::unexpected(error_reply("WF_INVALID_URL", fmt::format("Invalid URL: {}", parsed.error().message())));
  }
  if (!is_http(*parsed)) {
    return std::unexpected(error_reply("WF_INVALID_URL", fmt::format("Unsupported URL scheme: {}", parsed->scheme())));
  }
  FetchParams out{std::move(*parsed)};
  out.timeout_ms = unsigned_param(params, "timeout_ms").value_or(kDefaultTimeoutMs);
  out.max_download_bytes = std::clamp(unsigned_param(params, "max_download_bytes").value_or(kDefaultMaxDownloadBytes),
                                      kMinByteLimit, kMaxDownloadCeiling);
  out.max_output_bytes =
      std::max(unsigned_param(params, "max_output_bytes").value_or(kDefaultMaxOutputBytes), kMinByteLimit);
  return out;
}

bool is_supported_text_type(std::string_view content_type) {
  return content_type.starts_with("text/") || content_type == "application/json" ||
         content_type == "application/xml" || content_type == "application/xhtml+xml" ||
         content_type == "application/javascript" || content_type == "application/x-javascript";
}

bool is_visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::string normalize_content_type(std::optional<std::string_view> header) {
  std::string_view value = "application/octet-stream";
  if (header && is_visible_ascii(*header)) value = *header;
  value = value.substr(0, value.find(';'));
  return base::ascii_lower(base::trim(value));
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  value = base::trim(value);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

HeadDecision decide_head(const ResponseHead& head, const net::Url& current, int& redirects,
                         std::uint64_t max_download_bytes) {
  if (head.status >= 300 && head.status <= 399) {
    if (!head.location || !is_visible_ascii(*head.location)) {
      return error_reply("WF_REDIRECT", fmt::format("Redirect ({}) without Location header", head.status));
    }
    ++redirects;
    if (redirects > kMaxRedirects) {
      return error_reply("WF_TOO_MANY_REDIRECTS", fmt::format("Too many redirects (>{})", kMaxRedirects));
    }
    auto target = net::Url::parse(*head.location);
    if (!target) target = net::Url::parse(*head.location, current);
    if (!target) return error_reply("WF_REDIRECT", fmt::format("Invalid redirect URL: {}", *head.location));
    return FollowRedirect{std::move(*target)};
  }
  std::string content_type = normalize_content_type(head.content_type);
  if (head.content_length && *head.content_length > max_download_bytes) {
    return error_reply("WF_CONTENT_TOO_LARGE", fmt::format("Response too large by Content-Length: {} > {}",
                                                           format_size(*head.content_length),
                                                           format_size(max_download_bytes)));
  }
  if (head.status < 200 || head.status > 299) {
    return error_reply("WF_HTTP_ERROR", fmt::format("HTTP {} for {}", head.status, current.href()));
  }
  if (!is_supported_text_type(content_type)) {
    return error_reply("WF_UNSUPPORTED_TYPE", fmt::format("Unsupported content-type: {}", content_type));
  }
  return ReadBody{std::move(content_type)};
}

bool BodyCollector::append(std::string_view chunk) {
  if (error_) return false;
  const std::uint64_t total = static_cast<std::uint64_t>(bytes_.size()) + chunk.size();
  if (total > limit_) {
    error_ = fmt::format("Downloaded content exceeds limit: {} > {}", format_size(total), format_size(limit_));
    return false;
  }
  // The whole limit is reserved at the first chunk. The allocator maps a
  // block of this size without touching its pages, so only what arrives
  // becomes resident; growing by doubling instead copied the body at each
  // step and left the smaller buffers resident in the heap (about twice
  // the body at the peak).
  const std::uint64_t reserve = std::min(limit_, kMaxDownloadCeiling);
  if (bytes_.capacity() < reserve) bytes_.reserve(static_cast<std::size_t>(reserve));
  bytes_.append(chunk);
  return true;
}

std::string format_fetch_answer(const net::Url& url, int status, std::string_view content_type,
                                std::string_view body, std::uint64_t max_output_bytes) {
  std::string text = base::lossy_utf8(body);
  if (content_type == "text/html" || content_type == "application/xhtml+xml") text = html_to_text(text);
  if (base::trim(text).empty()) text = "(empty content)";
  return fmt::format("URL: {}\nStatus: {}\nContent-Type: {}\nDownloaded: {}\n\n{}", url.href(), status, content_type,
                     format_size(body.size()), truncate_text(text, max_output_bytes));
}

namespace {

// One hop's view of the response: the head decision, then the body.
class Sink final : public HopSink {
 public:
  Sink(const net::Url& current, int& redirects, std::uint64_t max_download_bytes)
      : current_(current), redirects_(redirects), max_download_bytes_(max_download_bytes), body_(max_download_bytes) {}

  bool on_head(const ResponseHead& head) override {
    status_ = head.status;
    decision_ = decide_head(head, current_, redirects_, max_download_bytes_);
    return std::holds_alternative<ReadBody>(*decision_);
  }
  bool on_body(std::string_view bytes) override {
    if (!decision_ || !std::holds_alternative<ReadBody>(*decision_)) return false;
    return body_.append(bytes);
  }

  const std::optional<HeadDecision>& decision() const { return decision_; }
  const BodyCollector& body() const { return body_; }
  int status() const { return status_; }

 private:
  const net::Url& current_;
  int& redirects_;
  std::uint64_t max_download_bytes_;
  int status_ = 0;
  std::optional<HeadDecision> decision_;
  BodyCollector body_;
};

std::chrono::milliseconds remaining(const FetchEnvironment& env) {
  const auto now = env.clock.steady_now();
  if (env.deadline <= now) return std::chrono::milliseconds::zero();
  return std::chrono::duration_cast<std::chrono::milliseconds>(env.deadline - now);
}

}  // namespace

FetchReply do_fetch(const FetchParams& params, const FetchEnvironment& environment) {
  net::Url current = params.url;
  int redirects = 0;
  for (;;) {
    const HostCheck check = validate_host(current, environment.policy, environment.resolver, remaining(environment),
                                          environment.background);
    if (check.verdict == HostCheck::Verdict::kBlocked) return error_reply("WF_BLOCKED", check.message);
    if (check.verdict == HostCheck::Verdict::kTimedOut) return timeout_reply(params.timeout_ms);
    // A redirect may point anywhere; only http and https are ever sent.
    if (!is_http(current)) {
      return error_reply("WF_NETWORK_ERROR",
                         fmt::format("Request failed: URL scheme is not http or https: {}", current.scheme()));
    }

    Sink sink(current, redirects, params.max_download_bytes);
    const HopEnd end = environment.hop(current, check.addresses, sink);
    if (end.kind == HopEnd::Kind::kTimedOut) return timeout_reply(params.timeout_ms);
    if (!sink.decision()) {
      return error_reply("WF_NETWORK_ERROR",
                         fmt::format("Request failed: {}", end.kind == HopEnd::Kind::kFailed && !end.error.empty()
                                                               ? end.error
                                                               : "the connection closed without a response"));
    }
    const HeadDecision& decision = *sink.decision();
    if (const auto* reply = std::get_if<FetchReply>(&decision)) return *reply;
    if (const auto* follow = std::get_if<FollowRedirect>(&decision)) {
      current = follow->target;
      continue;
    }
    const auto& read = std::get<ReadBody>(decision);
    if (sink.body().error()) return error_reply("WF_CONTENT_TOO_LARGE", *sink.body().error());
    if (end.kind == HopEnd::Kind::kFailed) {
      return error_reply("WF_CONTENT_TOO_LARGE", fmt::format("Stream error: {}", end.error));
    }
    return {format_fetch_answer(current, sink.status(), read.content_type, sink.body().bytes(),
                                params.max_output_bytes),
            false};
  }
}

}  // namespace vantorel::tools::web_fetch
