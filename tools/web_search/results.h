#pragma once
// Search results from the search service's two answers: the HTML results
// page and the Instant Answer JSON. Both give the same list of results,
// de-duplicated by URL and cut to the requested number. Pure functions; a
// malformed page simply gives fewer results.

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"

namespace vantorel::tools::web_search {

// The service's main site; its redirect links live under "/l/" there.
inline constexpr std::string_view kMainHost = "duckduckgo.com";
inline constexpr std::string_view kDefaultAbstractTitle = "DuckDuckGo Instant Answer";

struct SearchResult {
  std::string title;
  std::string url;
  std::string snippet;  // may be empty
  bool operator==(const SearchResult&) const = default;
};

// Results of an HTML results page, in page order, at most `max_results`.
// Relative links are made absolute against https://{main_host}; the
// service's redirect links ("/l/?uddg=...") give the URL they carry.
std::vector<SearchResult> parse_ddg_html_results(std::string_view html, std::size_t max_results,
                                                 std::string_view main_host = kMainHost);

struct InstantItem {
  std::optional<std::string> first_url;  // "FirstURL"
  std::optional<std::string> text;       // "Text"
};

// A topic with "Topics" (even an empty list) is a group: only its items
// count.
struct RelatedTopic {
  std::optional<std::string> first_url;
  std::optional<std::string> text;
  std::optional<std::vector<InstantItem>> topics;
};

struct InstantAnswerPayload {
  std::optional<std::string> heading;        // "Heading"
  std::optional<std::string> abstract_url;   // "AbstractURL"
  std::optional<std::string> abstract_text;  // "AbstractText"
  std::vector<InstantItem> results;          // "Results"
  std::vector<RelatedTopic> related_topics;  // "RelatedTopics"
};

base::record::Result<InstantItem> read_value(const base::record::Input& in, base::record::As<InstantItem>);
base::record::Result<RelatedTopic> read_value(const base::record::Input& in, base::record::As<RelatedTopic>);
base::record::Result<InstantAnswerPayload> read_value(const base::record::Input& in,
                                                      base::record::As<InstantAnswerPayload>);

// Reads an Instant Answer body. Any key of the wrong type (null where a list
// is expected included) makes the whole body undecodable: "error decoding
// response body: {}".
std::expected<InstantAnswerPayload, std::string> read_instant_answer(std::string_view body);

// The abstract first (titled by "Heading", else kDefaultAbstractTitle), then
// "Results", then "RelatedTopics" with groups opened; at most `max_results`.
std::vector<SearchResult> parse_instant_answer_results(const InstantAnswerPayload& payload, std::size_t max_results);

// Adds at most one result for an item: it needs a URL, a text that is not
// blank once cleaned, a URL not yet seen, and room in the list. The title is
// the cleaned text before its first " - ", the snippet the whole text.
void push_instant_item(const std::optional<std::string>& first_url, const std::optional<std::string>& text,
                       std::vector<SearchResult>& results, std::set<std::string>& seen, std::size_t max_results);

}  // namespace vantorel::tools::web_search
