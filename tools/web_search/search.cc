#include "tools/web_search/search.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "net/url.h"
#include "tools/util/truncate.h"

namespace vantorel::tools::web_search {

namespace {

// A member that is a JSON integer and not negative; anything else counts
// as absent.
std::optional<std::uint64_t> unsigned_param(const base::Json& params, const char* key) {
  const auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

constexpr std::size_t kLineCutFloor = kMaxAnswerBytes * 4 / 5;

}  // namespace

SearchReply search_error_reply(std::string_view code, std::string_view message) {
  return {fmt::format("{}: {}", code, message), true};
}

std::expected<SearchParams, SearchReply> read_search_params(const base::Json& params) {
  std::string_view query;
  if (params.is_object()) {
    const auto it = params.find("query");
    if (it != params.end() && it->is_string()) query = base::trim(it->get_ref<const std::string&>());
  }
  if (query.empty()) return std::unexpected(search_error_reply("WS_INVALID_PARAMS", "Missing required parameter: query"));
  SearchParams out;
  out.query = std::string(query);
  out.max_results = std::clamp<std::uint64_t>(unsigned_param(params, "max_results").value_or(kDefaultMaxResults), 1,
                                               kMaxResults);
  out.timeout_ms = std::clamp<std::uint64_t>(unsigned_param(params, "timeout_ms").value_or(kDefaultTimeoutMs),
                                             kMinTimeoutMs, kMaxTimeoutMs);
  return out;
}

std::string html_search_url(const SearchEndpoints& endpoints, std::string_view query) {
  return fmt::format("{}?q={}", endpoints.html_url, net::urlencoding_encode(query));
}

std::string instant_search_url(const SearchEndpoints& endpoints, std::string_view query) {
  return fmt::format("{}?q={}&format=json&no_html=1&skip_disambig=1", endpoints.instant_url,
                     net::urlencoding_encode(query));
}

bool contains_bot_challenge(std::string_view body) {
  return body.find("anomaly-modal") != std::string_view::npos || body.find("anomaly.js") != std::string_view::npos ||
         body.find("Unfortunately, bots use DuckDuckGo too") != std::string_view::npos;
}

namespace {

SearchFailure from_hop(SearchHopFailure failure) { return {failure.timed_out, std::move(failure.message)}; }

}  // namespace

std::expected<std::vector<SearchResult>, SearchFailure> search_ddg_html(const SearchEndpoints& endpoints,
                                                                        std::string_view query,
                                                                        std::size_t max_results,
                                                                        const SearchHop& hop) {
  auto response = hop(html_search_url(endpoints, query));
  if (!response) return std::unexpected(from_hop(std::move(response.error())));
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(SearchFailure{false, fmt::format("DDG HTML returned HTTP {}", response->status)});
  }
  if (contains_bot_challenge(response->body)) {
    return std::unexpected(SearchFailure{false, "DDG returned bot challenge page"});
  }
  return parse_ddg_html_results(response->body, max_results, endpoints.main_host);
}

std::expected<std::vector<SearchResult>, SearchFailure> search_ddg_instant(const SearchEndpoints& endpoints,
                                                                           std::string_view query,
                                                                           std::size_t max_results,
                                                                           const SearchHop& hop) {
  auto response = hop(instant_search_url(endpoints, query));
  if (!response) return std::unexpected(from_hop(std::move(response.error())));
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(SearchFailure{false, fmt::format("DDG Instant Answer returned HTTP {}", response->status)});
  }
  auto payload = read_instant_answer(response->body);
  if (!payload) return std::unexpected(SearchFailure{false, std::move(payload.error())});
  return parse_instant_answer_results(*payload, max_results);
}

std::expected<SearchRun, SearchFailure> search_duckduckgo(const SearchEndpoints& endpoints, std::string_view query,
                                                          std::size_t max_results, const SearchHop& hop) {
  SearchRun run;
  auto html = search_ddg_html(endpoints, query, max_results, hop);
  if (!html) {
    if (html.error().timed_out) return std::unexpected(std::move(html.error()));
    run.notes.push_back(
        fmt::format("DDG HTML backend failed: {}. Switched to Instant Answer backend.", html.error().message));
  } else if (html->empty()) {
    run.notes.emplace_back("DDG HTML backend returned no results; switched to Instant Answer backend.");
  } else {
    run.source = "html";
    run.results = std::move(*html);
    return run;
  }
  auto instant = search_ddg_instant(endpoints, query, max_results, hop);
  if (!instant) return std::unexpected(std::move(instant.error()));
  run.source = "instant_answer";
  run.results = std::move(*instant);
  return run;
}

std::string format_search_answer(std::string_view query, const SearchRun& run) {
  std::string out = fmt::format("Provider: duckduckgo\nSource: {}\nQuery: {}\nResults: {}\n", run.source, query,
                                run.results.size());
  if (!run.notes.empty()) {
    out.append("\nNotes:\n");
    for (const auto& note : run.notes) out.append(fmt::format("- {}\n", note));
  }
  if (run.results.empty()) {
    out.append("\nNo results found.\n");
  } else {
    for (std::size_t i = 0; i < run.results.size(); ++i) {
      const auto& r = run.results[i];
      out.append(fmt::format("\n{}. {}\n   URL: {}\n", i + 1, r.title, r.url));
      if (!r.snippet.empty()) out.append(fmt::format("   Snippet: {}\n", r.snippet));
    }
  }
  if (out.size() > kMaxAnswerBytes) {
    std::size_t cut = kMaxAnswerBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    const std::size_t newline = cut > 0 ? out.rfind('\n', cut - 1) : std::string::npos;
    if (newline != std::string::npos && newline > kLineCutFloor) cut = newline;
    out.resize(cut);
    out.append(fmt::format("\n\n[Truncated: showing {} of full output]", util::truncate::format_size(cut)));
  }
  return out;
}

SearchReply run_search(const SearchParams& params, const SearchEndpoints& endpoints, const SearchHop& hop) {
  auto run = search_duckduckgo(endpoints, params.query, static_cast<std::size_t>(params.max_results), hop);
  if (!run) {
    if (run.error().timed_out) {
      return search_error_reply("WS_TIMEOUT", fmt::format("Search timed out after {}ms", params.timeout_ms));
    }
    return search_error_reply("WS_SEARCH_FAILED", fmt::format("Search failed: {}", run.error().message));
  }
  return {format_search_answer(params.query, *run), false};
}

}  // namespace vantorel::tools::web_search
