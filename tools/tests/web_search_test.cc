/*
 * Tests a web search without a network: reading the HTML result page and the instant-answer JSON,
 * the request flow, and the layout and cutting of the answer. In the flow tests search() reads the
 * parameters and run_search asks the HTML endpoint first, then the instant-answer endpoint if the
 * first fails, shows a bot challenge or has no results; a time-out ends the search at once.
 * ScriptedService answers by exact URL and logs requests, so answers must be stored under the URLs
 * that html_url() and instant_url() build.
 */
#include <gtest/gtest.h>

#include <map>

#include "net/url.h"
#include "testing/net_fakes.h"
#include "tools/web_search/results.h"
#include "tools/web_search/search.h"
#include "tools/web_search/text.h"

namespace vantorel::tools::web_search {
namespace {

using vantorel::testing::cat;
using vantorel::testing::rep;

// Builds one result link with the class the parser looks for. href and title go in unescaped, so a
// caller that wants a valid attribute writes "&amp;" itself.
std::string link(std::string_view href, std::string_view title) {
  return cat({"<div class=\"result\"><a rel=\"nofollow\" class=\"result__a\" href=\"", href, "\">", title,
              "</a></div>"});
}
// Kept apart from link() so that tests can leave a snippet out or put filler before it.
std::string snippet(std::string_view html) {
  return cat({"<a class=\"result__snippet\" href=\"x\">", html, "</a>"});
}

TEST(SearchParsingTest, HtmlResultLinks) {
  struct Case {
    std::string href;
    std::string url;  // empty: no result
  };
  // A /l/ link on the service's own host is replaced by the decoded uddg value. Entities are
  // decoded first, so "&amp;rut=x" does not end up in the target, and percent-decoding happens
  // once, so "%2B" becomes "+" and stays so. Without uddg, on another path or on another host, the
  // link is kept as it is. "//" links get https, while relative, malformed and blank ones give no
  // result.
  const Case cases[] = {
      {"//192.0.2.7/a", "https://192.0.2.7/a"},
      {"/l/?uddg=https%3A%2F%2F192.0.2.7%2Fpage&amp;rut=x", "https://192.0.2.7/page"},
      {"https://www.duckduckgo.com/l/?kh=1&uddg=https%3A%2F%2F192.0.2.8%2F%3Fq%3Da%2Bb", "https://192.0.2.8/?q=a+b"},
      {"/l/?kh=1", "https://duckduckgo.com/l/?kh=1"},
      {"https://duckduckgo.com/other?uddg=x", "https://duckduckgo.com/other?uddg=x"},
      {"https://elsewhere.test/l/?uddg=x", "https://elsewhere.test/l/?uddg=x"},
      {"HTTPS://192.0.2.7", "https://192.0.2.7/"},
      {"  https://192.0.2.9/p?a=1&amp;b=2  ", "https://192.0.2.9/p?a=1&b=2"},
      {"relative/path", ""},
      {"http://[::1", ""},
      {" ", ""},
  };
  for (const auto& c : cases) {
    const auto results = parse_ddg_html_results(link(c.href, "T"), 5);
    if (c.url.empty()) {
      EXPECT_TRUE(results.empty()) << c.href;
    } else {
      ASSERT_EQ(results.size(), 1u) << c.href;
      EXPECT_EQ(results[0].url, c.url) << c.href;
    }
  }
}

TEST(SearchParsingTest, HtmlResultsTitlesSnippetsAndLimits) {
  // Titles and snippets are cleaned to one line; a snippet belongs to the
  // link before it.
  std::string page = link("https://a.test/", "<b>R&amp;D</b>\n  lab") + snippet("Fast &lt;b&gt; <b>results</b>") +
                     link("https://b.test/", "Second") + link("https://c.test/", "Third") +
                     "<div class=\"result__snippet extra\">  third\tsnippet </div>";
  auto results = parse_ddg_html_results(page, 5);
  ASSERT_EQ(results.size(), 3u);
  // Tags are removed before entities are decoded, so a real "<b>" vanishes while "&lt;b&gt;"
  // survives as text.
  EXPECT_EQ(results[0], (SearchResult{"R&D lab", "https://a.test/", "Fast <b> results"}));
  // The next link follows directly, so this result has no snippet and must not borrow the one
  // after the third link.
  EXPECT_EQ(results[1], (SearchResult{"Second", "https://b.test/", ""}));
  // The snippet is found on a div with a further class too, not just on a link.
  EXPECT_EQ(results[2], (SearchResult{"Third", "https://c.test/", "third snippet"}));

  // Two links to one URL give one result; a link with an empty title is
  // skipped and still holds its URL back from later links.
  page = link("https://a.test/x", "One") + link("https://a.test/x", "Again") + link("https://b.test/", " <i></i> ") +
         link("https://b.test/", "Later") + link("https://c.test/", "C");
  results = parse_ddg_html_results(page, 5);
  // Of five links two remain: the repeat of a.test/x is dropped, the blank b.test title is
  // skipped, and "Later" is dropped because its URL has been seen.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].title, "One");
  EXPECT_EQ(results[1].url, "https://c.test/");

  // The first two usable links of ten.
  page.clear();
  for (int i = 0; i < 10; ++i) page += link("https://r" + std::to_string(i) + ".test/", "R" + std::to_string(i));
  results = parse_ddg_html_results(page, 2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].url, "https://r0.test/");
  EXPECT_EQ(results[1].url, "https://r1.test/");

  // The last link's snippet must start within 2000 bytes after it; the
  // window ends on a character boundary.
  page = cat({link("https://a.test/", "A"), rep(1990, 'x'), snippet("late")});
  // After 1990 filler bytes at most 10 bytes of the window are left, too few for the snippet's
  // opening tag.
  EXPECT_EQ(parse_ddg_html_results(page, 5)[0].snippet, "");
  page = cat({link("https://a.test/", "A"), rep(1999, 'x'), "\xE4\xB8\xAD", snippet("late")});
  EXPECT_EQ(parse_ddg_html_results(page, 5)[0].snippet, "");
  page = cat({link("https://a.test/", "A"), rep(100, 'x'), snippet("near")});
  EXPECT_EQ(parse_ddg_html_results(page, 5)[0].snippet, "near");

  // Another service host takes the redirect links of its own.
  const auto local = parse_ddg_html_results(link("/l/?uddg=https%3A%2F%2Fz.test%2F", "Z"), 5, "search.test");
  // The relative link is resolved against search.test, which then counts as the service's own
  // host, so uddg is unwrapped.
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].url, "https://z.test/");
  EXPECT_TRUE(parse_ddg_html_results("<html>nothing</html>", 5).empty());
}

// Unreadable JSON records a failure and yields an empty payload, so the test can go on. error() is
// called just when reading failed, as it may not be called on a value.
InstantAnswerPayload payload(std::string_view json) {
  auto read = read_instant_answer(json);
  EXPECT_TRUE(read.has_value()) << json << ": " << (read ? "" : read.error());
  return read.value_or(InstantAnswerPayload{});
}

TEST(SearchParsingTest, InstantAnswers) {
  auto results = parse_instant_answer_results(
      payload(R"({"AbstractURL":" https://fox.test/ ","AbstractText":" <b>Foxes</b>  are small "})"), 5);
  ASSERT_EQ(results.size(), 1u);
  // Without a Heading the title is a fixed text. The URL is trimmed, and the text loses its tags
  // and double spaces.
  EXPECT_EQ(results[0], (SearchResult{"DuckDuckGo Instant Answer", "https://fox.test/", "Foxes are small"}));

  // A Heading that is present but blank gives an empty title, not the fixed text.
  results = parse_instant_answer_results(payload(R"({"Heading":"  ","AbstractURL":"u","AbstractText":"t"})"), 5);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].title, "");
  // A null Heading is readable; the result is missing because the abstract text is blank.
  results = parse_instant_answer_results(payload(R"({"Heading":null,"AbstractURL":"u","AbstractText":" "})"), 5);
  EXPECT_TRUE(results.empty());

  // The entries cover what gets dropped: a URL already used by the abstract, a missing or null
  // URL, and missing or blank text. An entry with a Topics list is a group, so its own URL and
  // text are ignored even if the list is empty, while "Topics": null leaves it an ordinary entry.
  results = parse_instant_answer_results(payload(R"({
      "Heading": "Fox", "AbstractURL": "https://fox.test/", "AbstractText": "About foxes",
      "Results": [{"FirstURL": "https://fox.test/", "Text": "Duplicate of the abstract"},
                  {"FirstURL": "https://r.test/", "Text": "Official - site"}],
      "RelatedTopics": [
        {"FirstURL": "https://t1.test/", "Text": "Fox - A small mammal"},
        {"FirstURL": "https://t2.test/", "Text": " - x"},
        {"Name": "Group", "FirstURL": "https://g.test/", "Text": "Own text", "Topics": []},
        {"Topics": [{"FirstURL": "https://g1.test/", "Text": "In group"}, {"FirstURL": null, "Text": "no url"},
                    {"FirstURL": "https://g2.test/"}, {"FirstURL": "https://g3.test/", "Text": "<i> </i>"}]},
        {"FirstURL": "https://t3.test/", "Text": "Plain", "Topics": null}
      ]})"),
                                         20);
  // The title is the part of the text before " - ". In " - x" nothing stands before it, so the
  // trimmed text serves as the title. The order is abstract, Results, then RelatedTopics with
  // groups opened in place.
  const std::vector<SearchResult> want{
      {"Fox", "https://fox.test/", "About foxes"},
      {"Official", "https://r.test/", "Official - site"},
      {"Fox", "https://t1.test/", "Fox - A small mammal"},
      {"- x", "https://t2.test/", "- x"},
      {"In group", "https://g1.test/", "In group"},
      {"Plain", "https://t3.test/", "Plain"},
  };
  EXPECT_EQ(results, want);

  // The abstract is not held to the limit; the rest is.
  results = parse_instant_answer_results(payload(R"({
      "AbstractURL": "https://a.test/", "AbstractText": "A",
      "Results": [{"FirstURL": "https://b.test/", "Text": "B"}, {"FirstURL": "https://c.test/", "Text": "C"}]})"),
                                         2);
  // The abstract takes one of the two places, so b.test still fits and c.test does not.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].url, "https://b.test/");
  EXPECT_TRUE(parse_instant_answer_results(payload("{}"), 5).empty());
}

TEST(SearchParsingTest, UndecodableInstantAnswers) {
  // One value of the wrong type makes the whole body undecodable. A null is refused for Results,
  // though it is accepted for Heading and Topics.
  for (std::string_view body : {R"({"Heading": 5})", R"({"Results": null})", R"({"RelatedTopics": [{"Topics": 1}]})",
                                R"({"Results": [{"Text": []}]})", "not json", ""}) {
    auto read = read_instant_answer(body);
    ASSERT_FALSE(read.has_value()) << body;
    // Just the prefix is compared, because the rest depends on the body.
    EXPECT_TRUE(read.error().starts_with("error decoding response body: ")) << read.error();
  }
}

TEST(SearchParsingTest, TextHelpers) {
  // Form encoding: a space becomes "+", so a literal "+" cannot stand for itself in a query.
  EXPECT_EQ(net::urlencoding_encode("a b&c"), "a+b%26c");
  EXPECT_EQ(net::urlencoding_encode("~x-y.z_"), "~x-y.z_");
  // Bytes outside ASCII are escaped one by one, and the slash is escaped too, as the text is meant
  // for a query value.
  EXPECT_EQ(net::urlencoding_encode("/\xC3\xA9"), "%2F%C3%A9");
  // A tag is replaced by a space, which keeps words apart; normalize_line then collapses and trims
  // the white space.
  EXPECT_EQ(clean_html_text("<b>R&amp;D</b>"), " R&D ");
  EXPECT_EQ(clean_html_text("&lt;b&gt;"), "<b>");
  EXPECT_EQ(normalize_line(" a\tb\nc "), "a b c");
}

// A scripted search service: answers by URL, records what was asked.
struct ScriptedService {
  // Each URL maps to a response or a failure. In SearchHopFailure a true first value means the
  // time ran out.
  std::map<std::string, std::expected<SearchResponse, SearchHopFailure>> answers;
  std::vector<std::string> asked;

  SearchHop hop() {
    // The function captures this, so the service must outlive it. Requests are logged before the
    // answer is looked up, and answers are returned as copies, so they serve repeated searches.
    return [this](const std::string& url) -> std::expected<SearchResponse, SearchHopFailure> {
      asked.push_back(url);
      const auto it = answers.find(url);
      if (it == answers.end()) return std::unexpected(SearchHopFailure{false, "Connection refused"});
      return it->second;
    };
  }
};

class SearchFlowTest : public ::testing::Test {
 protected:
  // These URLs work as map keys and are not contacted, since the scripted hop opens no connection.
  SearchFlowTest() {
    endpoints_.html_url = "http://127.0.0.1:9/html/";
    endpoints_.instant_url = "http://127.0.0.1:9/";
    endpoints_.main_host = "search.test";
  }
  // Keys are built with the production function, so a change in URL format does not break the flow
  // tests; RequestUrls pins the format itself.
  std::string html_url(std::string_view q) const { return html_search_url(endpoints_, q); }
  std::string instant_url(std::string_view q) const { return instant_search_url(endpoints_, q); }

  SearchReply search(const base::Json& params) {
    auto read = read_search_params(params);
    // A parameter error is a finished reply and returns before the service is asked.
    if (!read) return read.error();
    return run_search(*read, endpoints_, service_.hop());
  }

  SearchEndpoints endpoints_;
  ScriptedService service_;
};

TEST_F(SearchFlowTest, Parameters) {
  EXPECT_EQ(search({{"query", "   "}}), (SearchReply{"WS_INVALID_PARAMS: Missing required parameter: query", true}));
  EXPECT_EQ(search({{"query", 7}}).text, "WS_INVALID_PARAMS: Missing required parameter: query");
  EXPECT_EQ(search(base::Json::object()).text, "WS_INVALID_PARAMS: Missing required parameter: query");
  EXPECT_TRUE(service_.asked.empty());

  struct Bounds {
    const char* json;
    std::uint64_t max_results;
    std::uint64_t timeout_ms;
  };
  // Integers are held to a range: max_results to 1..20 and timeout_ms to 1000..120000. Negative,
  // fractional or quoted values count as absent, so -1 gives the default 5 and not the minimum 1.
  const Bounds cases[] = {
      {R"({"query":" q "})", 5, 12000},
      {R"({"query":"q","max_results":0,"timeout_ms":10})", 1, 1000},
      {R"({"query":"q","max_results":50,"timeout_ms":600000})", 20, 120000},
      {R"({"query":"q","max_results":-1,"timeout_ms":2.5})", 5, 12000},
      {R"({"query":"q","max_results":"3","timeout_ms":-1})", 5, 12000},
  };
  for (const auto& c : cases) {
    auto p = read_search_params(base::Json::parse(c.json));
    ASSERT_TRUE(p.has_value()) << c.json;
    EXPECT_EQ(p->query, "q");
    EXPECT_EQ(p->max_results, c.max_results) << c.json;
    EXPECT_EQ(p->timeout_ms, c.timeout_ms) << c.json;
  }
}

TEST_F(SearchFlowTest, RequestUrls) {
  EXPECT_EQ(kUserAgent, "vantorel-tools/web-search");
  // Default endpoints name the public service; the test builds URLs from them and sends nothing.
  SearchEndpoints standard;
  EXPECT_EQ(html_search_url(standard, "red fox"), "https://html.duckduckgo.com/html/?q=red+fox");
  EXPECT_EQ(instant_search_url(standard, "red fox"),
            "https://api.duckduckgo.com/?q=red+fox&format=json&no_html=1&skip_disambig=1");
}

TEST_F(SearchFlowTest, HtmlResultsAnswerDirectly) {
  service_.answers[html_url("red fox")] =
      SearchResponse{200, link("https://fox.test/", "Red fox") + snippet("A fox") + link("https://b.test/", "B")};
  // The query is trimmed before the URL is built, which is why the answer stored for "red fox" is
  // found. A result without a snippet has no Snippet line.
  EXPECT_EQ(search({{"query", " red fox "}}),
            (SearchReply{"Provider: duckduckgo\nSource: html\nQuery: red fox\nResults: 2\n"
                         "\n1. Red fox\n   URL: https://fox.test/\n   Snippet: A fox\n"
                         "\n2. B\n   URL: https://b.test/\n",
                         false}));
  // HTML results were found, so the second endpoint is not asked.
  EXPECT_EQ(service_.asked, std::vector<std::string>{html_url("red fox")});
}

TEST_F(SearchFlowTest, FallbacksAndFailures) {
  // A bot challenge on a 2xx page.
  service_.answers[html_url("q")] = SearchResponse{202, "<p>Unfortunately, bots use DuckDuckGo too</p>"};
  service_.answers[instant_url("q")] =
      SearchResponse{200, R"({"RelatedTopics":[{"FirstURL":"https://fox.test/","Text":"Fox - A small mammal"}]})"};
  // Status 202 counts as success, so it is the page text that marks the challenge. The note tells
  // the reader why the source changed.
  EXPECT_EQ(search({{"query", "q"}}).text,
            "Provider: duckduckgo\nSource: instant_answer\nQuery: q\nResults: 1\n"
            "\nNotes:\n- DDG HTML backend failed: DDG returned bot challenge page. Switched to Instant Answer backend.\n"
            "\n1. Fox\n   URL: https://fox.test/\n   Snippet: Fox - A small mammal\n");

  // 503, then 500 from the fallback.
  service_.answers[html_url("q")] = SearchResponse{503, "busy"};
  service_.answers[instant_url("q")] = SearchResponse{500, ""};
  // When both endpoints fail, the reply carries the failure of the second; the 503 of the first
  // does not appear.
  EXPECT_EQ(search({{"query", "q"}}),
            (SearchReply{"WS_SEARCH_FAILED: Search failed: DDG Instant Answer returned HTTP 500", true}));

  // A challenge on an error page reports the status.
  service_.answers[html_url("q")] = SearchResponse{403, "anomaly-modal"};
  service_.answers[instant_url("q")] = SearchResponse{200, "{}"};
  EXPECT_NE(search({{"query", "q"}}).text.find(
                "- DDG HTML backend failed: DDG HTML returned HTTP 403. Switched to Instant Answer backend.\n"),
            std::string::npos);

  // Both empty.
  service_.answers[html_url("q")] = SearchResponse{200, "<html></html>"};
  service_.answers[instant_url("q")] = SearchResponse{200, "{}"};
  // Finding nothing is a normal answer with is_error false, unlike a failure of both endpoints.
  EXPECT_EQ(search({{"query", "q"}}),
            (SearchReply{"Provider: duckduckgo\nSource: instant_answer\nQuery: q\nResults: 0\n"
                         "\nNotes:\n- DDG HTML backend returned no results; switched to Instant Answer backend.\n"
                         "\nNo results found.\n",
                         false}));

  // The client's own text when a request fails, and an undecodable body.
  service_.answers.erase(html_url("q"));
  service_.answers[instant_url("q")] = SearchResponse{200, R"({"Heading":1})"};
  const std::string failed = search({{"query", "q"}}).text;
  EXPECT_TRUE(failed.starts_with("WS_SEARCH_FAILED: Search failed: error decoding response body: ")) << failed;
  service_.answers.erase(instant_url("q"));
  EXPECT_EQ(search({{"query", "q"}}).text, "WS_SEARCH_FAILED: Search failed: Connection refused");
}

TEST_F(SearchFlowTest, DeadlineOnEitherEndpoint) {
  service_.answers[html_url("q")] = std::unexpected(SearchHopFailure{true, ""});
  // The requested 10 is raised to 1000, and the message shows the value in force.
  EXPECT_EQ(search({{"query", "q"}, {"timeout_ms", 10}}),
            (SearchReply{"WS_TIMEOUT: Search timed out after 1000ms", true}));
  // A time-out on the first endpoint ends the search; the fallback is not tried.
  EXPECT_EQ(service_.asked.size(), 1u);

  service_.answers[html_url("q")] = SearchResponse{200, ""};
  service_.answers[instant_url("q")] = std::unexpected(SearchHopFailure{true, ""});
  // The HTML page is empty, so the second endpoint is asked and its time-out ends the search.
  // 600000 was lowered to 120000.
  EXPECT_EQ(search({{"query", "q"}, {"timeout_ms", 600000}}).text, "WS_TIMEOUT: Search timed out after 120000ms");
}

TEST(SearchAnswerTest, LongAnswersAreCut) {
  SearchRun run{"html", {}, {}};
  // The snippets alone make 300 x 180 = 54000 bytes, more than the limit of 51200, so the answer
  // must be cut.
  for (int i = 0; i < 300; ++i) {
    run.results.push_back({"Title " + std::to_string(i), "https://r.test/" + std::to_string(i), std::string(180, 's')});
  }
  const std::string text = format_search_answer("q", run);
  const std::string_view hint = "\n\n[Truncated: showing ";
  // The hint follows the kept text directly, so its position is the size of what was kept.
  const std::size_t at = text.find(hint);
  ASSERT_NE(at, std::string::npos);
  EXPECT_LE(at, kMaxAnswerBytes);
  // Moving the cut back to a line end may cost at most a fifth of the budget: with 51200 the kept
  // part stays above 40960 bytes.
  EXPECT_GT(at, kMaxAnswerBytes * 4 / 5);
  // Cut at a line end: what is kept ends a line of the full text.
  EXPECT_TRUE(text.ends_with(" of full output]"));

  // No line feed past four fifths: the cut is at 51200 exactly.
  SearchRun one{"html", {{"T", "https://r.test/", std::string(60000, 's')}}, {}};
  const std::string cut = format_search_answer("q", one);
  // The long snippet is one line, and going back to the line feed before it would lose nearly
  // everything, so the full budget is used.
  EXPECT_EQ(cut.size(), kMaxAnswerBytes + std::string_view("\n\n[Truncated: showing 50KB of full output]").size());
  EXPECT_TRUE(cut.ends_with("\n\n[Truncated: showing 50KB of full output]"));
  // The cut keeps whole characters.
  SearchRun wide{"html", {{"T", "https://r.test/", cat({rep(20000, 's'), rep(60000, '\0')})}}, {}};
  // Overwrites the 60000 filler bytes with 20000 three-byte characters, so the limit falls among
  // multi-byte characters with no line feed near.
  for (std::size_t i = 20000; i + 2 < wide.results[0].snippet.size(); i += 3) {
    wide.results[0].snippet.replace(i, 3, "\xE4\xB8\xAD");
  }
  const std::string wide_cut = format_search_answer("q", wide);
  const std::string kept = wide_cut.substr(0, wide_cut.find("\n\n[Truncated"));
  EXPECT_LE(kept.size(), kMaxAnswerBytes);
  // Stepping back to a character boundary costs at most two bytes.
  EXPECT_GT(kept.size(), kMaxAnswerBytes - 3);
  // A lead byte third from the end shows that the last three-byte character is complete.
  EXPECT_EQ(static_cast<unsigned char>(kept[kept.size() - 3]), 0xE4);
}

}  // namespace
}  // namespace vantorel::tools::web_search
