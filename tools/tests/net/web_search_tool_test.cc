// web_search against the two endpoints scripted on 127.0.0.1, inside a
// loopback-only network namespace.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "testing/scripted_http_server.h"
#include "tools/tests/net/netns.h"
#include "tools/tests/tool_test_util.h"
#include "testing/net_fakes.h"
#include "tools/web_search/web_search.h"

namespace vantorel::tools {
namespace {

using vantorel::testing::ScriptedHttpServer;
using vantorel::testing::plain_response;
using vantorel::testing::Step;
using web_search::WebSearchTool;

class WebSearchToolTest : public ::testing::Test {
 protected:
  // The check runs before each test body, ahead of any tool being made or request sent.
  void SetUp() override { VANTOREL_REQUIRE_LOOPBACK_NAMESPACE(); }

  // Both backends point at the one scripted server and differ by path, "/html/" against "/", so a
  // recorded path tells which was asked. The tool gets a raw pointer to the client, which the
  // fixture keeps alive.
  WebSearchTool make_tool() const {
    web_search::WebSearchOptions options;
    options.endpoints.html_url = server_.base_url() + "/html/";
    options.endpoints.instant_url = server_.base_url() + "/";
    return WebSearchTool(tools::testing::tool_options(http_.get()), options);
  }

  static std::string text_of(const types::ToolResult& result) {
    return result.content.size() == 1 && result.content[0].as_text() ? result.content[0].as_text()->text : "<no text>";
  }

  ScriptedHttpServer server_;
  const std::shared_ptr<net::HttpClient> http_ = net::make_http_client();
};

TEST_F(WebSearchToolTest, InvalidQueries) {
  const auto tool = make_tool();
  // A blank query, one that is not a string and an absent one are all reported as the same missing
  // parameter.
  for (const base::Json& params : {base::Json{{"query", "   "}}, base::Json{{"query", 7}}, base::Json::object()}) {
    const auto result = tool.execute(params);
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(text_of(result), "WS_INVALID_PARAMS: Missing required parameter: query") << params.dump();
  }
  // The query is checked before any backend is contacted.
  EXPECT_EQ(server_.connection_count(), 0u);
}

TEST_F(WebSearchToolTest, ResultsPageAnswersWithItsResults) {
  // Latin-1 declared by the page: the body is decoded by its charset.
  const std::string html =
      "<div class=\"result\"><a rel=\"nofollow\" class=\"result__a\" href=\"https://192.0.2.7/fox\">Red "
      "<b>Fox</b></a><a class=\"result__snippet\" href=\"x\">A caf\xE9 fox</a></div>"
      "<div class=\"result\"><a class=\"result__a\" href=\"//192.0.2.8/b\">Bare</a></div>";
  // The header's charset makes the byte E9 an "é", which the answer carries as UTF-8, C3 A9. The
  // second result has a link without a scheme, which gains "https:", and no snippet, so its
  // Snippet line is left out.
  server_.enqueue(plain_response(200, html, {{"Content-Type", "text/html; charset=ISO-8859-1"}}));
  // Outer blanks are trimmed before the query is echoed or sent; the inner one becomes "+" in the
  // URL.
  const auto result = make_tool().execute({{"query", "  red fox "}});
  ASSERT_FALSE(result.is_error) << text_of(result);
  EXPECT_EQ(text_of(result),
            "Provider: duckduckgo\nSource: html\nQuery: red fox\nResults: 2\n"
            "\n1. Red Fox\n   URL: https://192.0.2.7/fox\n   Snippet: A caf\xC3\xA9 fox\n"
            "\n2. Bare\n   URL: https://192.0.2.8/b\n");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/html/?q=red+fox");
  EXPECT_EQ(requests[0].header("User-Agent"), "vantorel-tools/web-search");
}

TEST_F(WebSearchToolTest, BotChallengeFallsBackToInstantAnswers) {
  // Responses are used in the order queued: this one answers the HTML backend, the next the
  // instant-answer one. A 202 is a success status, yet the challenge page must count as a failure
  // of the backend.
  server_.enqueue(plain_response(202, "<p>Unfortunately, bots use DuckDuckGo too</p>"));
  server_.enqueue(plain_response(
      200, R"({"AbstractText":"Foxes are small.","AbstractURL":"https://192.0.2.9/fox","RelatedTopics":[]})",
      {{"Content-Type", "application/json"}}));
  const auto result = make_tool().execute({{"query", "red fox"}});
  ASSERT_FALSE(result.is_error) << text_of(result);
  // The switch is told in a note and is no error. The abstract becomes the single result under a
  // fixed title, with AbstractURL as its link.
  EXPECT_EQ(text_of(result),
            "Provider: duckduckgo\nSource: instant_answer\nQuery: red fox\nResults: 1\n"
            "\nNotes:\n- DDG HTML backend failed: DDG returned bot challenge page. Switched to Instant Answer backend.\n"
            "\n1. DuckDuckGo Instant Answer\n   URL: https://192.0.2.9/fox\n   Snippet: Foxes are small.\n");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/?q=red+fox&format=json&no_html=1&skip_disambig=1");
  EXPECT_EQ(requests[1].header("User-Agent"), "vantorel-tools/web-search");
}

TEST_F(WebSearchToolTest, FailedFallbackFailsTheSearch) {
  server_.enqueue(plain_response(503, "busy"));
  server_.enqueue(plain_response(500, "broken"));
  const auto result = make_tool().execute({{"query", "q"}});
  EXPECT_TRUE(result.is_error);
  // With both backends failing, the error reports the fallback's status 500, not the 503 that came
  // first.
  EXPECT_EQ(text_of(result), "WS_SEARCH_FAILED: Search failed: DDG Instant Answer returned HTTP 500");
}

// Two valid but empty answers make a successful search with zero results, unlike the two failures
// above. The note says "returned no results" where a failed backend would be named as failed.
TEST_F(WebSearchToolTest, NothingFoundAnywhere) {
  server_.enqueue(plain_response(200, "<html><body>no links</body></html>", {{"Content-Type", "text/html"}}));
  server_.enqueue(plain_response(200, "{}", {{"Content-Type", "application/json"}}));
  const auto result = make_tool().execute({{"query", "zzz"}});
  ASSERT_FALSE(result.is_error) << text_of(result);
  EXPECT_EQ(text_of(result),
            "Provider: duckduckgo\nSource: instant_answer\nQuery: zzz\nResults: 0\n"
            "\nNotes:\n- DDG HTML backend returned no results; switched to Instant Answer backend.\n"
            "\nNo results found.\n");
}

TEST_F(WebSearchToolTest, DeadlineCoversTheSearch) {
  // Not even a status line is sent, so the HTML backend is still waiting when the time runs out.
  server_.enqueue({{Step::hold_open()}});
  // The 10 ms asked for are raised to a minimum of 1000 ms, which is the figure the message gives.
  const auto result = make_tool().execute({{"query", "slow"}, {"timeout_ms", 10}});
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(text_of(result), "WS_TIMEOUT: Search timed out after 1000ms");
  // The fallback is not asked once the deadline has passed.
  EXPECT_EQ(server_.requests().size(), 1u);
  server_.release_held();
}

}  // namespace
}  // namespace vantorel::tools
