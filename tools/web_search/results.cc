#include "tools/web_search/results.h"

#include <re2/re2.h>

#include "base/regex_classes.h"
#include "base/text.h"
#include "net/url.h"
#include "tools/web_search/text.h"

namespace vantorel::tools::web_search {

namespace {

// Each pattern is compiled once, its classes read as Unicode classes.
const re2::RE2& link_pattern() {
  static const re2::RE2 re(base::widen_regex_classes(
      R"re((?is)<a[^>]*class="[^"]*\bresult__a\b[^"]*"[^>]*href="([^"]+)"[^>]*>(.*?)</a>)re"));
  return re;
}

const re2::RE2& snippet_pattern() {
  static const re2::RE2 re(base::widen_regex_classes(
      R"re((?is)<(?:a|div)[^>]*class="[^"]*\bresult__snippet\b[^"]*"[^>]*>(.*?)</(?:a|div)>)re"));
  return re;
}

// How far past the last link its snippet is looked for.
constexpr std::size_t kLastSnippetWindow = 2000;

struct Link {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view href;
  std::string_view inner;
};

std::vector<Link> find_links(std::string_view html) {
  std::vector<Link> links;
  const re2::StringPiece input(html.data(), html.size());
  re2::StringPiece groups[3];
  std::size_t pos = 0;
  while (pos < html.size() && link_pattern().Match(input, pos, html.size(), re2::RE2::UNANCHORED, groups, 3)) {
    Link link;
    link.start = static_cast<std::size_t>(groups[0].data() - html.data());
    link.end = link.start + groups[0].size();
    link.href = std::string_view(groups[1].data(), groups[1].size());
    link.inner = std::string_view(groups[2].data(), groups[2].size());
    links.push_back(link);
    pos = link.end > link.start ? link.end : link.end + 1;
  }
  return links;
}

std::string clean_line(std::string_view html) { return normalize_line(clean_html_text(html)); }

// The URL a result link stands for, or "" when it is unusable.
std::string result_url(std::string_view href, std::string_view main_host) {
  std::string value(base::trim(decode_html_entities(href)));
  if (value.empty()) return {};
  if (value.starts_with("//")) {
    value.insert(0, "https:");
  } else if (value.starts_with("/")) {
    value.insert(0, "https://" + std::string(main_host));
  }
  auto url = net::Url::parse(value);
  if (!url) return {};
  const std::string host = base::ascii_lower(url->host().value_or(""));
  const bool service_host = host == main_host || host == "www." + std::string(main_host);
  if (service_host && url->path().starts_with("/l/")) {
    for (auto& [key, target] : url->query_pairs()) {
      if (key == "uddg") return std::move(target);
    }
  }
  return url->href();
}

// Moves `pos` back to the start of the character it falls in.
std::size_t char_boundary(std::string_view text, std::size_t pos) {
  while (pos > 0 && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

}  // namespace

std::vector<SearchResult> parse_ddg_html_results(std::string_view html, std::size_t max_results,
                                                 std::string_view main_host) {
  std::vector<SearchResult> results;
  if (max_results == 0) return results;
  std::set<std::string> seen;
  const std::vector<Link> links = find_links(html);
  for (std::size_t i = 0; i < links.size(); ++i) {
    const Link& link = links[i];
    std::string url = result_url(link.href, main_host);
    if (url.empty() || !seen.insert(url).second) continue;
    std::string title = clean_line(link.inner);
    if (title.empty()) continue;

    const std::size_t window_end = i + 1 < links.size()
                                       ? links[i + 1].start
                                       : char_boundary(html, std::min(html.size(), link.end + kLastSnippetWindow));
    const std::string_view window = html.substr(link.end, window_end - link.end);
    std::string snippet;
    re2::StringPiece groups[2];
    if (snippet_pattern().Match(re2::StringPiece(window.data(), window.size()), 0, window.size(),
                                re2::RE2::UNANCHORED, groups, 2)) {
      snippet = clean_line(std::string_view(groups[1].data(), groups[1].size()));
    }
    results.push_back({std::move(title), std::move(url), std::move(snippet)});
    if (results.size() >= max_results) break;
  }
  return results;
}

base::record::Result<InstantItem> read_value(const base::record::Input& in, base::record::As<InstantItem>) {
  static const auto kFields = base::record::Fields<InstantItem>("InstantItem")
                                  .optional("FirstURL", &InstantItem::first_url)
                                  .optional("Text", &InstantItem::text);
  return kFields.read(in);
}

base::record::Result<RelatedTopic> read_value(const base::record::Input& in, base::record::As<RelatedTopic>) {
  static const auto kFields = base::record::Fields<RelatedTopic>("RelatedTopic")
                                  .optional("FirstURL", &RelatedTopic::first_url)
                                  .optional("Text", &RelatedTopic::text)
                                  .optional("Topics", &RelatedTopic::topics);
  return kFields.read(in);
}

base::record::Result<InstantAnswerPayload> read_value(const base::record::Input& in,
                                                      base::record::As<InstantAnswerPayload>) {
  static const auto kFields = base::record::Fields<InstantAnswerPayload>("InstantAnswerPayload")
                                  .optional("Heading", &InstantAnswerPayload::heading)
                                  .optional("AbstractURL", &InstantAnswerPayload::abstract_url)
                                  .optional("AbstractText", &InstantAnswerPayload::abstract_text)
                                  .defaulted("Results", &InstantAnswerPayload::results, {})
                                  .defaulted("RelatedTopics", &InstantAnswerPayload::related_topics, {});
  return kFields.read(in);
}

std::expected<InstantAnswerPayload, std::string> read_instant_answer(std::string_view body) {
  auto json = base::parse(body);
  if (!json) return std::unexpected("error decoding response body: " + json.error().message);
  auto payload = base::record::read<InstantAnswerPayload>(*json);
  if (!payload) return std::unexpected("error decoding response body: " + payload.error().message);
  return std::move(*payload);
}

void push_instant_item(const std::optional<std::string>& first_url, const std::optional<std::string>& text,
                       std::vector<SearchResult>& results, std::set<std::string>& seen, std::size_t max_results) {
  if (!first_url || results.size() >= max_results) return;
  const std::string url(base::trim(*first_url));
  if (url.empty() || !text) return;
  std::string cleaned = clean_line(*text);
  if (cleaned.empty()) return;
  if (!seen.insert(url).second) return;
  const std::size_t dash = cleaned.find(" - ");
  std::string title = dash == std::string::npos ? cleaned : cleaned.substr(0, dash);
  results.push_back({std::move(title), url, std::move(cleaned)});
}

std::vector<SearchResult> parse_instant_answer_results(const InstantAnswerPayload& payload, std::size_t max_results) {
  std::vector<SearchResult> results;
  std::set<std::string> seen;
  if (payload.abstract_url && payload.abstract_text) {
    const std::string url(base::trim(*payload.abstract_url));
    const std::string_view text = base::trim(*payload.abstract_text);
    if (!url.empty() && !text.empty()) {
      seen.insert(url);
      std::string title = payload.heading ? std::string(base::trim(*payload.heading)) : std::string(kDefaultAbstractTitle);
      results.push_back({std::move(title), url, clean_line(text)});
    }
  }
  for (const auto& item : payload.results) {
    if (results.size() >= max_results) break;
    push_instant_item(item.first_url, item.text, results, seen, max_results);
  }
  for (const auto& topic : payload.related_topics) {
    if (results.size() >= max_results) break;
    if (topic.topics) {
      for (const auto& item : *topic.topics) {
        if (results.size() >= max_results) break;
        push_instant_item(item.first_url, item.text, results, seen, max_results);
      }
    } else {
      push_instant_item(topic.first_url, topic.text, results, seen, max_results);
    }
  }
  if (results.size() > max_results) results.resize(max_results);
  return results;
}

}  // namespace vantorel::tools::web_search
