#include "python/index_probe.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include <re2/re2.h>

#include "base/task_set.h"
#include "net/url.h"
#include "net/charset.h"
#include "net/proxy.h"

namespace vantorel::python {

namespace {

std::uint64_t elapsed_ms(base::Clock::SteadyTime from, base::Clock::SteadyTime to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Redirects are followed here, hop by hop, so that each hop passes the
// same checks as the first; the whole chain shares one deadline.
net::RequestOptions probe_request_options() {
  net::RequestOptions options;
  options.connect_timeout = kProbeConnectTimeout;
  options.follow_redirects = false;
  return options;
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Keeps a redirect's Location instead of handing the 3xx on.
class RedirectCatcher final : public net::ResponseHandler {
 public:
  explicit RedirectCatcher(net::ResponseHandler& inner) : inner_(inner) {}

  bool on_head(int status, const net::HttpHeaders& headers) override {
    if (is_redirect_status(status)) {
      if (auto target = headers.get("location")) {
        location = std::string(*target);
        return false;
      }
    }
    return inner_.on_head(status, headers);
  }
  bool on_body(std::string_view bytes) override { return inner_.on_body(bytes); }

  std::optional<std::string> location;

 private:
  net::ResponseHandler& inner_;
};

// How a checked request chain ended.
struct CheckedEnd {
  // The last hop sent (outcome kFailed when none was).
  net::TransferResult result;
  // Set when the chain ended without a final response of its own: the
  // failure class to report.
  std::optional<std::string> failure_class;
  // A hop was refused by the scheme or address rule; nothing was sent to it.
  bool refused = false;
};

CheckedEnd ended(std::string failure_class, bool refused) {
  CheckedEnd end;
  end.failure_class = std::move(failure_class);
  end.refused = refused;
  return end;
}

// Sends `request` and the redirects it leads to. Each hop must be https.
// A hop that connects directly passes the host check and then goes to the
// addresses that passed and to no other. A hop through a proxy is not
// resolved here (the proxy resolves it; no name service of ours may be
// reachable): its host must be a name or a public address, never a local
// name or a loopback, private or link-local literal. The final response
// goes to `handler`.
CheckedEnd send_checked(const ProbeOptions& options, net::HttpRequest request, net::ResponseHandler& handler) {
  const auto deadline = options.machine.clock.steady_now() + kProbeRequestTimeout;
  auto current = net::Url::parse(request.url);
  if (!current) return ended("network", false);

  const net::StandardAddressPolicy standard_policy;
  const net::AddressPolicy& policy = options.policy != nullptr ? *options.policy : standard_policy;
  const std::shared_ptr<net::Resolver> resolver =
      options.resolver ? options.resolver : std::make_shared<net::SystemResolver>();

  for (int redirects = 0;; ++redirects) {
    if (current->scheme() != "https") return ended("network", true);
    if (options.abort && options.abort->aborted()) return ended("network", false);
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - options.machine.clock.steady_now());
    if (remaining <= std::chrono::milliseconds::zero()) return ended("timeout", false);
    const std::optional<std::string> proxy =
        options.via_proxy == false ? std::nullopt : net::proxy_for_url(options.machine.env, *current);
    // A name lookup that outlives its wait finishes on the machine's
    // background set, which its owner drains.
    const net::HostCheck check =
        proxy ? net::check_host_for_proxy(*current, policy)
              : net::validate_host(*current, policy, resolver, remaining, &options.machine.background);
    if (check.verdict == net::HostCheck::Verdict::kTimedOut) return ended("timeout", false);
    if (check.verdict == net::HostCheck::Verdict::kBlocked) {
      return check.lookup_failed ? ended("dns", false) : ended("network", true);
    }

    request.url = current->href();
    // What is left of the chain's time once the lookup is done.
    request.options.timeout =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - options.machine.clock.steady_now());
    request.options.resolve.clear();
    request.options.address_check = nullptr;
    // The client goes exactly where this hop was judged for: through that
    // proxy, or straight to the checked addresses.
    request.options.proxy = proxy.value_or("");
    if (!proxy) net::pin_to_checked_addresses(request.options, *current, check.addresses, false);
    RedirectCatcher catcher(handler);
    CheckedEnd end;
    end.result = options.http.send(request, catcher, options.abort);
    if (!catcher.location) return end;
    if (redirects >= kProbeMaxRedirects) return ended("network", false);
    auto next = net::Url::parse(*catcher.location, *current);
    if (!next) return ended("network", false);
    current = std::move(next);
  }
}

// Reads a page: the head's time and status, then the body up to the limit.
class PageHandler final : public net::ResponseHandler {
 public:
  explicit PageHandler(const base::Clock& clock) : clock_(clock) {}

  bool on_head(int status, const net::HttpHeaders& headers) override {
    head_at = clock_.steady_now();
    this->status = status;
    if (auto type = headers.get("content-type")) content_type = std::string(*type);
    // A failed status ends the page; its body is not read.
    return status >= 200 && status <= 299;
  }
  bool on_body(std::string_view bytes) override {
    body.append(bytes);
    return true;
  }

  std::optional<base::Clock::SteadyTime> head_at;
  int status = 0;
  std::optional<std::string> content_type;
  std::string body;

 private:
  const base::Clock& clock_;
};

// Takes only the head of the ranged request.
class HeadOnlyHandler final : public net::ResponseHandler {
 public:
  explicit HeadOnlyHandler(const base::Clock& clock) : clock_(clock) {}

  bool on_head(int status, const net::HttpHeaders&) override {
    head_at = clock_.steady_now();
    this->status = status;
    return false;
  }
  bool on_body(std::string_view) override { return false; }

  std::optional<base::Clock::SteadyTime> head_at;
  int status = 0;

 private:
  const base::Clock& clock_;
};

const re2::RE2& distribution_link_pattern() {
  static const re2::RE2 pattern(R"re(href=["']([^"']+\.(?:whl|tar\.gz|zip)[^"']*)["'])re", re2::RE2::Quiet);
  return pattern;
}

}  // namespace

std::optional<std::string> first_distribution_href(std::string_view page) {
  const re2::RE2& pattern = distribution_link_pattern();
  if (!pattern.ok()) return std::nullopt;
  re2::StringPiece link;
  if (!re2::RE2::PartialMatch(re2::StringPiece(page.data(), page.size()), pattern, &link)) return std::nullopt;
  return std::string(link.data(), link.size());
}

bool is_https_url(std::string_view url) {
  const auto parsed = net::Url::parse(url);
  return parsed && parsed->scheme() == "https";
}

std::string classify_http_failure(int status) {
  if (status == 404) return "not-found";
  if (status == 429) return "rate-limit";
  if (status >= 500 && status <= 599) return "server";
  return "http";
}

ProbeOutcome summarize_probe_outcomes(const std::vector<ProbeOutcome>& samples,
                                      const std::vector<std::string>& failures) {
  ProbeOutcome out;
  if (samples.empty()) {
    if (!failures.empty()) out.failure_class = failures.front();
    return out;
  }
  // Sums saturate: a page cannot take 2^64 ms, but a wrapped mean would be
  // a plainly wrong measurement.
  const auto saturating_sum = [](std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
  };
  std::uint64_t ttfb = 0;
  std::uint64_t total = 0;
  for (const ProbeOutcome& sample : samples) {
    ttfb = saturating_sum(ttfb, sample.ttfb_ms.value_or(0));
    total = saturating_sum(total, sample.total_ms.value_or(0));
    if (sample.download_signal_ms) {
      out.download_signal_ms = out.download_signal_ms ? std::min(*out.download_signal_ms, *sample.download_signal_ms)
                                                      : *sample.download_signal_ms;
    }
    if (!out.http_status && sample.http_status) out.http_status = sample.http_status;
  }
  out.ttfb_ms = ttfb / samples.size();
  out.total_ms = total / samples.size();
  return out;
}

namespace {

// The index URL without its trailing "/", then "/", the project, "/".
std::string probe_page_url(std::string_view index_url, std::string_view project) {
  std::string_view base = index_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += '/';
  url += project;
  url += '/';
  return url;
}

// The download signal of a page: the ranged request's time to a 2xx head.
// None without a link, when the link does not resolve against the page URL,
// or when the request fails or answers another status. The failure class
// "network" when the link or one of its redirects is refused (not https, or
// not a public address): nothing is then sent there.
std::expected<std::optional<std::uint64_t>, std::string> extract_download_signal(const ProbeOptions& options,
                                                                                 const std::string& page_url,
                                                                                 std::string_view page) {
  const auto link = first_distribution_href(page);
  if (!link) return std::nullopt;
  // Relative links resolve against the page that was asked for, not where a
  // redirect may have led.
  const auto base = net::Url::parse(page_url);
  if (!base) return std::nullopt;
  const auto target = net::Url::parse(*link, *base);
  if (!target) return std::nullopt;

  net::HttpRequest request;
  request.url = target->href();
  request.headers.emplace_back("Range", "bytes=0-63");
  request.options = probe_request_options();
  HeadOnlyHandler handler(options.machine.clock);
  const auto started = options.machine.clock.steady_now();
  const CheckedEnd end = send_checked(options, request, handler);
  if (end.refused) return std::unexpected(*end.failure_class);
  if (!handler.head_at || handler.status < 200 || handler.status > 299) return std::nullopt;
  return elapsed_ms(started, *handler.head_at);
}

// One page: its outcome (no failure class), or the failure class ("network"
// when the page, its distribution link or a redirect of either is refused).
std::variant<ProbeOutcome, std::string> probe_project_page(const ProbeOptions& options, std::string_view index_url,
                                                           std::string_view project) {
  net::HttpRequest request;
  request.url = probe_page_url(index_url, project);
  request.options = probe_request_options();
  request.options.max_body_bytes = kProbeMaxPageBytes;
  PageHandler handler(options.machine.clock);
  const auto started = options.machine.clock.steady_now();
  const CheckedEnd end = send_checked(options, request, handler);
  if (end.failure_class) return *end.failure_class;
  const net::TransferResult& result = end.result;
  if (!handler.head_at) return net::classify_transport_error(result);
  if (handler.status < 200 || handler.status > 299) return classify_http_failure(handler.status);
  if (result.outcome != net::Outcome::kCompleted) return net::classify_transport_error(result);
  const auto finished = options.machine.clock.steady_now();

  ProbeOutcome page;
  page.ttfb_ms = elapsed_ms(started, *handler.head_at);
  page.total_ms = elapsed_ms(started, finished);
  page.http_status = static_cast<std::uint16_t>(handler.status);
  const std::string text = net::decode_body(handler.body, handler.content_type);
  auto signal = extract_download_signal(options, request.url, text);
  if (!signal) return signal.error();
  page.download_signal_ms = *signal;
  return page;
}

}  // namespace

ProbeOutcome probe_single_index(const ProbeOptions& options, const PackageIndexCandidate& candidate) {
  std::vector<ProbeOutcome> samples;
  std::vector<std::string> failures;
  for (const std::string& project : probe_target_projects()) {
    auto page = probe_project_page(options, candidate.index_url, project);
    if (auto* outcome = std::get_if<ProbeOutcome>(&page)) {
      samples.push_back(std::move(*outcome));
    } else {
      failures.push_back(std::move(std::get<std::string>(page)));
    }
  }
  return summarize_probe_outcomes(samples, failures);
}

std::vector<std::pair<std::string, ProbeOutcome>> probe_index_candidates(
    const ProbeOptions& options, const std::vector<PackageIndexCandidate>& candidates) {
  // A candidate whose task ended without an outcome (an escaping exception)
  // counts as a network failure, never as a success.
  ProbeOutcome unfinished;
  unfinished.failure_class = "network";
  std::vector<std::pair<std::string, ProbeOutcome>> results;
  results.reserve(candidates.size());
  for (const auto& candidate : candidates) results.emplace_back(candidate.id, unfinished);
  {
    base::TaskSet tasks;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      auto body = [&options, &candidates, &results, i] {
        results[i].second = probe_single_index(options, candidates[i]);
      };
      try {
        tasks.spawn(body);
      } catch (const std::system_error&) {
        // No thread to be had: this candidate is probed here instead.
        body();
      }
    }
    tasks.join_all();
  }
  return results;
}

}  // namespace vantorel::python
