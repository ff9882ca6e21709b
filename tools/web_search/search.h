#pragma once
// One web_search call without the network: the call's parameters, the two
// endpoints tried in turn (the HTML results page, then the Instant Answer
// API as fallback), bot-challenge detection and the answer text. The GET
// itself is a callable (SearchHop) that the tool builds on its HTTP client.
//
//   read_search_params(params)        -> SearchParams or WS_INVALID_PARAMS
//   run_search(params, endpoints, hop)
//     search_duckduckgo
//       search_ddg_html     -> results, or a note and the fallback
//       search_ddg_instant  -> results, or the failure
//   -> WS_TIMEOUT / WS_SEARCH_FAILED / format_search_answer

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "tools/web_search/results.h"

namespace vantorel::tools::web_search {

inline constexpr std::string_view kUserAgent = "vantorel-tools/web-search";
inline constexpr std::uint64_t kDefaultMaxResults = 5;
inline constexpr std::uint64_t kMaxResults = 20;
inline constexpr std::uint64_t kDefaultTimeoutMs = 12000;
inline constexpr std::uint64_t kMinTimeoutMs = 1000;
inline constexpr std::uint64_t kMaxTimeoutMs = 120000;
inline constexpr std::size_t kMaxAnswerBytes = 51200;

// Where the tool searches. The defaults are the service's fixed https
// addresses; tests point them at a local server.
struct SearchEndpoints {
  std::string html_url = "https://html.duckduckgo.com/html/";
  std::string instant_url = "https://api.duckduckgo.com/";
  std::string main_host = std::string(kMainHost);
};

// What the tool answers: one text block, an error flag.
struct SearchReply {
  std::string text;
  bool is_error = false;
  bool operator==(const SearchReply&) const = default;
};

// "{code}: {message}" with the error flag set.
SearchReply search_error_reply(std::string_view code, std::string_view message);

struct SearchParams {
  std::string query;  // trimmed, not empty
  std::uint64_t max_results = kDefaultMaxResults;
  std::uint64_t timeout_ms = kDefaultTimeoutMs;
};

// "query" must be a string that is not blank (else WS_INVALID_PARAMS
// "Missing required parameter: query"); "max_results" (1 to 20) and
// "timeout_ms" (1000 to 120000) are non-negative JSON integers brought
// into bounds, anything else gives the default.
std::expected<SearchParams, SearchReply> read_search_params(const base::Json& params);

// "{html_url}?q={query}" and "{instant_url}?q={query}&format=json&no_html=1&skip_disambig=1",
// the query encoded with a space as "+".
std::string html_search_url(const SearchEndpoints& endpoints, std::string_view query);
std::string instant_search_url(const SearchEndpoints& endpoints, std::string_view query);

// The service's bot challenge page.
bool contains_bot_challenge(std::string_view body);

// One GET with the single "User-Agent: vantorel-tools/web-search" header,
// redirects followed, within the search's deadline: the status and the body
// decoded to UTF-8 by its declared charset, or why no response came.
struct SearchResponse {
  int status = 0;
  std::string body;
};
struct SearchHopFailure {
  bool timed_out = false;  // the search's deadline passed
  std::string message;     // otherwise: the HTTP client's text
};
using SearchHop = std::function<std::expected<SearchResponse, SearchHopFailure>(const std::string& url)>;

struct SearchRun {
  std::string source;  // "html" or "instant_answer"
  std::vector<SearchResult> results;
  std::vector<std::string> notes;
};

// A failed search: the deadline passed, or the fallback's message.
struct SearchFailure {
  bool timed_out = false;
  std::string message;
};

std::expected<std::vector<SearchResult>, SearchFailure> search_ddg_html(const SearchEndpoints& endpoints,
                                                                        std::string_view query,
                                                                        std::size_t max_results,
                                                                        const SearchHop& hop);
std::expected<std::vector<SearchResult>, SearchFailure> search_ddg_instant(const SearchEndpoints& endpoints,
                                                                           std::string_view query,
                                                                           std::size_t max_results,
                                                                           const SearchHop& hop);
std::expected<SearchRun, SearchFailure> search_duckduckgo(const SearchEndpoints& endpoints, std::string_view query,
                                                          std::size_t max_results, const SearchHop& hop);

// The answer text: "Provider:", "Source:", "Query:", "Results:", the notes,
// the numbered results (or "No results found."), cut to 51200 bytes.
std::string format_search_answer(std::string_view query, const SearchRun& run);

// The whole call after its parameters were read.
SearchReply run_search(const SearchParams& params, const SearchEndpoints& endpoints, const SearchHop& hop);

}  // namespace vantorel::tools::web_search
