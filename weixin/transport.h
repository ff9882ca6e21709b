#pragma once
// Talking to the Weixin bot gateway: every call is one JSON POST to
// "{base_url}/{endpoint}" (never to the media CDN), and a scripted stand-in
// that answers from a list so a host can rehearse the long-poll runtime.
//
//   HttpWeixinTransport::post(request)
//     -> headers built and checked (a bad value fails before anything is sent)
//     -> the base URL must be https; plain http only to a loopback host, and
//        then every connection must stay on loopback
//     -> one POST through the shared HTTP client, timeout_ms covering the
//        whole exchange, no redirect followed, the reply capped at 8 MiB
//     -> failures are texts: "iLink POST {endpoint} failed: ..." before the
//        reply's head, "... read body failed: ..." after it, "... HTTP {status}:
//        {first 200 characters}", "... invalid json: ..."
//
// Nothing here logs, retries or sleeps; a failure text never holds the token.

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "net/headers.h"
#include "net/http_client.h"
#include "weixin/types.h"

namespace vantorel::weixin {

// The version block every object body carries as "base_info".
inline constexpr std::string_view kChannelVersion = "2.2.0";
// iLink-App-ClientVersion: 0x020200 in decimal.
inline constexpr std::string_view kClientVersion = "131584";
// Largest reply read; one byte more fails the call.
inline constexpr std::uint64_t kMaxReplyBytes = 8 * 1024 * 1024;

// The payload, with "base_info" set to {"channel_version": "2.2.0"} when it
// is an object; any other payload unchanged.
Json build_transport_body(const WeixinTransportRequest& request);

// The request's header fields, names in lower case: content-type,
// authorizationtype, x-wechat-uin (a fresh random id per call), ilink-app-id,
// ilink-app-clientversion, and authorization only for a non-empty token
// (used as given). A value that could not be sent fails with
// "invalid {Header} header: {what is wrong}", never quoting the value.
std::expected<net::HeaderList, std::string> build_transport_headers(std::string_view token);

// Posts to the gateway through a shared HTTP client. One transport serves one
// method call. A failure's text never holds the request's token: wherever
// the gateway's reply (body, status line, the client's text about it)
// echoes it, it reads "****".
class HttpWeixinTransport final : public WeixinTransport {
 public:
  // `abort`, when given, stops a post in flight from another thread; the
  // post then fails.
  HttpWeixinTransport(std::string base_url, std::shared_ptr<net::HttpClient> client,
                      std::shared_ptr<net::AbortSignal> abort = nullptr);

  std::expected<Json, std::string> post(const WeixinTransportRequest& request) override;

 private:
  std::expected<Json, std::string> post_unmasked(const WeixinTransportRequest& request);

  std::string base_url_;
  std::shared_ptr<net::HttpClient> client_;
  std::shared_ptr<net::AbortSignal> abort_;
};

// One scripted answer: the gateway's reply, or a failure as if the exchange
// had failed.
struct SequenceTransportStep {
  bool is_reply = false;
  Json reply;
  std::string error;

  static SequenceTransportStep of_reply(Json value) { return {true, std::move(value), {}}; }
  static SequenceTransportStep of_error(std::string text) { return {false, nullptr, std::move(text)}; }
};

// Elements in order: an object with "response" (any value, null included;
// it wins over "error") is a reply, else one whose "error" is a string is a
// failure. The first other element fails the parse: "sequence[{i}] must be
// an object" or "sequence[{i}] must include either response or error".
std::expected<std::vector<SequenceTransportStep>, std::string> parse_transport_sequence(const std::vector<Json>& list);

// Answers each post with the next step, recording the request first (as
// given: no body or headers are made). Past the last step a post fails with
// "sequence transport exhausted".
class SequenceTransport final : public WeixinTransport {
 public:
  explicit SequenceTransport(std::vector<SequenceTransportStep> steps);

  std::expected<Json, std::string> post(const WeixinTransportRequest& request) override;

  std::size_t remaining() const { return steps_.size(); }
  const std::vector<WeixinTransportRequest>& requests() const { return requests_; }

 private:
  std::deque<SequenceTransportStep> steps_;
  std::vector<WeixinTransportRequest> requests_;
};

}  // namespace vantorel::weixin
