#include "weixin/transport.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/text.h"
#include "net/charset.h"
#include "net/status.h"
#include "net/url.h"

namespace vantorel::weixin {

namespace {

// Characters of a failing reply's body quoted in the failure text.
constexpr std::size_t kQuotedBodyChars = 200;

std::optional<std::string> checked_header(std::string_view name, std::string_view value) {
  if (net::is_valid_header_value(value)) return std::nullopt;
  return fmt::format("invalid {} header: the value holds a control character", name);
}

// 127.0.0.0/8, ::1 and localhost: a plain-http gateway may only be one of
// these, a stand-in on the same machine.
bool is_loopback_host(const net::Url& url) {
  if (auto address = url.address()) {
    return address->is_v4() ? (address->v4_value() >> 24) == 127 : *address == *net::IpAddress::parse("::1");
  }
  return url.host_kind() == net::UrlHostKind::kDomain && url.host() == "localhost";
}

bool is_loopback_address(const net::ConnectTarget& target) {
  if (target.ipv6) return target.address == "::1" || target.address.starts_with("::ffff:127.");
  return target.address.starts_with("127.");
}

// "502 Bad Gateway"; a code without a reason phrase alone.
std::string status_text(int status) {
  std::string_view phrase = net::reason_phrase(status);
  return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

}  // namespace

Json build_transport_body(const WeixinTransportRequest& request) {
  Json body = request.payload;
  if (body.is_object()) body["base_info"] = Json{{"channel_version", kChannelVersion}};
  return body;
}

std::expected<net::HeaderList, std::string> build_transport_headers(std::string_view token) {
  std::string uin = base::uuid_v4();
  std::erase(uin, '-');
  if (auto bad = checked_header("X-WECHAT-UIN", uin)) return std::unexpected(std::move(*bad));
  if (auto bad = checked_header("iLink-App-ClientVersion", kClientVersion)) return std::unexpected(std::move(*bad));
  net::HeaderList headers = {{"content-type", "application/json"},
                             {"authorizationtype", "ilink_bot_token"},
                             {"x-wechat-uin", std::move(uin)},
                             {"ilink-app-id", "bot"},
                             {"ilink-app-clientversion", std::string(kClientVersion)}};
  if (!token.empty()) {
    std::string authorization = fmt::format("Bearer {}", token);
    if (auto bad = checked_header("Authorization", authorization)) return std::unexpected(std::move(*bad));
    headers.emplace_back("authorization", std::move(authorization));
  }
  return headers;
}

HttpWeixinTransport::HttpWeixinTransport(std::string base_url, std::shared_ptr<net::HttpClient> client,
                                         std::shared_ptr<net::AbortSignal> abort)
    : base_url_(std::move(base_url)), client_(std::move(client)), abort_(std::move(abort)) {}

namespace {

// Every run of 8 or more bytes of the token hidden wherever the text holds
// it, however a reply quoting it may have escaped it ("abc\/def",
// "abc\u002fdef") or shortened it.
std::string mask_token(std::string_view text, std::string_view token) {
  return base::replace_secret_spellings(text, token, "****");
}

}  // namespace

std::expected<Json, std::string> HttpWeixinTransport::post(const WeixinTransportRequest& request) {
  auto reply = post_unmasked(request);
  // Every text is masked once more at the end, whatever produced it.
  if (!reply) return std::unexpected(mask_token(reply.error(), request.token));
  return reply;
}

std::expected<Json, std::string> HttpWeixinTransport::post_unmasked(const WeixinTransportRequest& request) {
  const std::string& endpoint = request.endpoint;
  auto failed = [&endpoint](std::string_view why) {
    return std::unexpected(fmt::format("iLink POST {} failed: {}", endpoint, why));
  };
  auto read_failed = [&endpoint](std::string_view why) {
    return std::unexpected(fmt::format("iLink POST {} read body failed: {}", endpoint, why));
  };

  auto headers = build_transport_headers(request.token);
  if (!headers) return std::unexpected(std::move(headers.error()));

  std::string_view base = base_url_;
  while (base.ends_with('/')) base.remove_suffix(1);
  auto url = net::Url::parse(fmt::format("{}/{}", base, endpoint));
  if (!url) return failed(url.error().message());

  net::HttpRequest http;
  http.method = "POST";
  // The parsed form is sent, so the host that was checked is the one reached.
  http.url = url->href();
  http.headers = std::move(*headers);
  http.body = base::dump(build_transport_body(request));
  // The token travels only encrypted, or to a stand-in on this machine.
  if (url->scheme() != "https") {
    if (url->scheme() != "http" || !is_loopback_host(*url)) return failed("gateway base URL must use https");
    http.options.address_check = is_loopback_address;
  }
  constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  http.options.timeout = std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(std::min(request.timeout_ms, kLongest)));
  http.options.max_body_bytes = kMaxReplyBytes;

  net::ReplyCollector reply;  // the client stops at kMaxReplyBytes
  const net::TransferResult result = client_->send(http, reply, abort_);
  switch (result.outcome) {
    case net::Outcome::kCompleted:
    case net::Outcome::kStopped: break;
    case net::Outcome::kAborted: return failed("the request was cancelled");
    case net::Outcome::kBodyLimit: return read_failed(result.error);
    case net::Outcome::kFailed:
    case net::Outcome::kTimedOut:
    case net::Outcome::kBlocked: return result.head_received ? read_failed(result.error) : failed(result.error);
  }

  std::string text = net::decode_body(reply.body, reply.content_type);
  if (reply.status < 200 || reply.status > 299) {
    // Masked before the quote is cut, so no piece of the token is left at
    // the cut.
    return std::unexpected(fmt::format("iLink POST {} HTTP {}: {}", endpoint, status_text(reply.status),
                                       base::first_code_points(mask_token(text, request.token), kQuotedBodyChars)));
  }
  auto json = base::parse(text);
  if (!json) {
    // The parser's message may quote a piece of the text; it is taken from
    // the masked text, where no piece of the token is left to quote.
    const std::string masked = mask_token(text, request.token);
    auto again = base::parse(masked);
    const std::string why = again ? std::string("the reply is not valid JSON") : again.error().message;
    return std::unexpected(fmt::format("iLink POST {} invalid json: {}", endpoint, why));
  }
  return std::move(*json);
}

std::expected<std::vector<SequenceTransportStep>, std::string> parse_transport_sequence(
    const std::vector<Json>& list) {
  std::vector<SequenceTransportStep> steps;
  steps.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& element = list[i];
    if (!element.is_object()) return std::unexpected(fmt::format("sequence[{}] must be an object", i));
    if (auto reply = element.find("response"); reply != element.end()) {
      steps.push_back(SequenceTransportStep::of_reply(*reply));
    } else if (auto error = element.find("error"); error != element.end() && error->is_string()) {
      steps.push_back(SequenceTransportStep::of_error(error->get<std::string>()));
    } else {
      return std::unexpected(fmt::format("sequence[{}] must include either response or error", i));
    }
  }
  return steps;
}

SequenceTransport::SequenceTransport(std::vector<SequenceTransportStep> steps)
    : steps_(std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end())) {}

std::expected<Json, std::string> SequenceTransport::post(const WeixinTransportRequest& request) {
  requests_.push_back(request);
  if (steps_.empty()) return std::unexpected(std::string("sequence transport exhausted"));
  SequenceTransportStep step = std::move(steps_.front());
  steps_.pop_front();
  if (step.is_reply) return std::move(step.reply);
  return std::unexpected(std::move(step.error));
}

}  // namespace vantorel::weixin
