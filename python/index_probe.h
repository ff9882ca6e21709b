#pragma once
// Reachability probes of package indexes.
//
// One probe measures one candidate index from this machine: for each of the
// projects "pip", "packaging", "setuptools" in turn it fetches the project's
// simple-index page (B/P/ where B is the index URL without trailing "/"),
// times the response head and the whole page, looks for the first link to a
// distribution file (.whl, .tar.gz, .zip) and times a 64-byte ranged request
// for it (whose body is never read). The pages' results are condensed into
// one ProbeOutcome.
//
// Every request carries its own limits (connect 1.5 s, whole request 4 s
// with its redirects, page bodies up to 16 MiB), so one candidate takes at
// most about 24 s. Requests go only to https URLs: every hop (the page, the
// distribution link, each redirect) that connects directly passes the host
// check of net/host_check.h and is pinned to the addresses it let pass;
// a hop that the proxy variables (or the platform's settings) send through
// a proxy is not resolved here, the proxy resolves it, and its host must be
// a name or a public address (net/proxy.h decides which hop goes where, and
// the client is told). A page whose own URL, link or redirect is refused so
// fails as "network". Name lookups that outlive their wait finish on the
// machine's background set. A sweep probes every candidate at once, one
// task per candidate on a TaskSet of its own that it drains before
// returning, and gives the outcomes in the candidates' order. Everything
// blocks the calling thread; nothing is kept between calls. An abort signal
// stops the requests in flight and those still to come (each then fails,
// "network").

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/machine.h"
#include "net/host_check.h"
#include "net/http_client.h"
#include "python/index_records.h"

namespace vantorel::python {

// The measurement of one page, or the summary of one index.
struct ProbeOutcome {
  std::optional<std::uint64_t> ttfb_ms;             // mean time to the response head
  std::optional<std::uint64_t> total_ms;            // mean time to the whole page
  std::optional<std::uint64_t> download_signal_ms;  // fastest 2xx head of a ranged request
  std::optional<std::string> failure_class;         // only when no page succeeded
  std::optional<std::uint16_t> http_status;         // status of the first good page

  bool operator==(const ProbeOutcome&) const = default;
};

// What a probe runs on: the machine (the clock its times are taken on, the
// environment's proxy variables), the HTTP client and an optional signal
// that stops it. The members after those are for tests (never from the
// protocol, the environment or the configuration); left empty they take the
// defaults named.
struct ProbeOptions {
  base::Machine machine;
  net::HttpClient& http;
  std::shared_ptr<net::AbortSignal> abort;
  // Empty: net::SystemResolver.
  std::shared_ptr<net::Resolver> resolver = nullptr;
  // Null: net::StandardAddressPolicy.
  const net::AddressPolicy* policy = nullptr;
  // false: every hop connects directly, whatever the environment names.
  // Empty or true: each hop goes through the proxy that the machine's
  // environment (or the platform's settings) names for its URL, if any.
  std::optional<bool> via_proxy = std::nullopt;
};

inline constexpr std::chrono::milliseconds kProbeConnectTimeout{1500};
inline constexpr std::chrono::milliseconds kProbeRequestTimeout{4000};
inline constexpr std::uint64_t kProbeMaxPageBytes = 16ull << 20;
inline constexpr int kProbeMaxRedirects = 20;

// Whether `url` is an absolute https URL: the only kind an index is used
// or probed at.
bool is_https_url(std::string_view url);

// The first capture of href=["']([^"']+\.(?:whl|tar\.gz|zip)[^"']*)["'] in
// the page (case-sensitive, taken verbatim: no entity decoding, a "#"
// fragment kept); none when nothing matches.
std::optional<std::string> first_distribution_href(std::string_view page);

// "not-found" for 404, "rate-limit" for 429, "server" for 500 to 599, "http"
// for every other status.
std::string classify_http_failure(int status);

// With at least one page outcome: the integer means of their ttfb_ms and
// total_ms, the smallest download signal present, the first page's status,
// no failure class. With none: only the first failure class (if any).
ProbeOutcome summarize_probe_outcomes(const std::vector<ProbeOutcome>& samples,
                                      const std::vector<std::string>& failures);

// Every project of one candidate, one after the other, summarised.
ProbeOutcome probe_single_index(const ProbeOptions& options, const PackageIndexCandidate& candidate);

// Every candidate at once; (id, outcome) in the candidates' order.
std::vector<std::pair<std::string, ProbeOutcome>> probe_index_candidates(
    const ProbeOptions& options, const std::vector<PackageIndexCandidate>& candidates);

}  // namespace vantorel::python
