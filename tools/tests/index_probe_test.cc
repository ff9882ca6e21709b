#include "tools/python_runtime/index_probe.h"

#include <gtest/gtest.h>

#include "testing/scripted_http_server.h"

namespace vantorel::tools::python_runtime {
namespace {

using testing::plain_response;
using testing::RecordedRequest;
using testing::ScriptedHttpServer;
using testing::ScriptedResponse;
using testing::Step;

constexpr char kPageWithLink[] =
    "<html><body><a href=\"../../files/pip-24.0-py3-none-any.whl#sha256=ab\">pip</a></body></html>";

// The distribution file: 206 with the asked range, or the whole file.
ScriptedResponse file_response(bool honour_range) {
  ScriptedResponse response;
  response.render = [honour_range](const RecordedRequest& request) {
    const std::string body(100, 'x');
    if (honour_range && request.header("Range") == "bytes=0-63") {
      return std::vector<Step>{Step::send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-63/100\r\n"
                                          "Content-Length: 64\r\nConnection: close\r\n\r\n" +
                                          body.substr(0, 64))};
    }
    return std::vector<Step>{
        Step::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + body)};
  };
  return response;
}

struct Probe {
  ProbeSeams seams() { return ProbeSeams{*http, base::system_clock(), nullptr}; }
  std::shared_ptr<net::HttpClient> http = net::make_http_client();
};

std::vector<std::string> paths_of(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.path);
  return out;
}

TEST(FirstDistributionHref, PatternTable) {
  struct Case {
    const char* page;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"(<a href="p-1.0.tar.gz">)", "p-1.0.tar.gz"},
      {R"(<a href='../../files/x-1.0.whl#sha256=ab'>)", "../../files/x-1.0.whl#sha256=ab"},
      {R"(<a href="a.zip?x=1&amp;y=2">)", "a.zip?x=1&amp;y=2"},
      {R"(<a HREF="p-1.0.whl">)", std::nullopt},
      {R"(<a href="p-1.0.txt">)", std::nullopt},
      {R"(<a href="one.txt"> <a href="two.whl">)", "two.whl"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(first_distribution_href(c.page), c.want) << c.page;
}

TEST(ProbeSummary, MeansMinimumAndFirstFailure) {
  auto page = [](std::uint64_t ttfb, std::uint64_t total, std::optional<std::uint64_t> signal, std::uint16_t status) {
    return ProbeOutcome{ttfb, total, signal, std::nullopt, status};
  };
  EXPECT_EQ(summarize_probe_outcomes({page(100, 200, std::nullopt, 200), page(101, 203, std::nullopt, 203)}, {"x"}),
            (ProbeOutcome{100, 201, std::nullopt, std::nullopt, 200}));
  EXPECT_EQ(summarize_probe_outcomes({page(1, 1, 300, 200), page(1, 1, 200, 200), page(1, 1, std::nullopt, 200)}, {})
                .download_signal_ms,
            200u);
  EXPECT_EQ(summarize_probe_outcomes({}, {"timeout", "not-found"}),
            (ProbeOutcome{std::nullopt, std::nullopt, std::nullopt, "timeout", std::nullopt}));
  EXPECT_EQ(summarize_probe_outcomes({}, {}), ProbeOutcome{});
}

TEST(ProbeClassification, HttpStatuses) {
  EXPECT_EQ(classify_http_failure(404), "not-found");
  EXPECT_EQ(classify_http_failure(429), "rate-limit");
  EXPECT_EQ(classify_http_failure(500), "server");
  EXPECT_EQ(classify_http_failure(599), "server");
  EXPECT_EQ(classify_http_failure(403), "http");
  EXPECT_EQ(classify_http_failure(301), "http");
}

TEST(ProbeSingleIndex, TrailingSlashesAndAllNotFound) {
  ScriptedHttpServer server;
  for (const char* p : {"/simple/pip/", "/simple/packaging/", "/simple/setuptools/"}) {
    server.route("GET", p, plain_response(404, "no"));
  }
  Probe probe;
  const auto outcome = probe_single_index(probe.seams(), {"x", server.base_url() + "/simple//", "global", 0});
  EXPECT_EQ(paths_of(server.requests()),
            (std::vector<std::string>{"/simple/pip/", "/simple/packaging/", "/simple/setuptools/"}));
  EXPECT_EQ(outcome, (ProbeOutcome{std::nullopt, std::nullopt, std::nullopt, "not-found", std::nullopt}));
}

TEST(ProbeSingleIndex, OneGoodPageOfThreeIsASuccess) {
  ScriptedHttpServer server;
  server.route("GET", "/simple/pip/", plain_response(200, "<html>no links</html>"));
  server.route("GET", "/simple/packaging/", plain_response(503, "busy"));
  server.route("GET", "/simple/setuptools/", plain_response(503, "busy"));
  Probe probe;
  const auto outcome = probe_single_index(probe.seams(), {"x", server.base_url() + "/simple", "global", 0});
  EXPECT_FALSE(outcome.failure_class);
  EXPECT_EQ(outcome.http_status, 200);
  EXPECT_TRUE(outcome.ttfb_ms);
  EXPECT_TRUE(outcome.total_ms);
  EXPECT_FALSE(outcome.download_signal_ms);
  EXPECT_GE(*outcome.total_ms, *outcome.ttfb_ms);
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(ProbeSingleIndex, RangedRequestOfTheLinkResolvedAgainstThePage) {
  for (bool honour_range : {true, false}) {
    ScriptedHttpServer server;
    for (const char* p : {"/simple/pip/", "/simple/packaging/", "/simple/setuptools/"}) {
      server.route("GET", p, plain_response(200, kPageWithLink, {{"Content-Type", "text/html; charset=utf-8"}}));
    }
    server.route("GET", "/files/pip-24.0-py3-none-any.whl", file_response(honour_range));
    Probe probe;
    const auto outcome = probe_single_index(probe.seams(), {"x", server.base_url() + "/simple/", "global", 0});
    EXPECT_FALSE(outcome.failure_class);
    EXPECT_TRUE(outcome.download_signal_ms) << "range honoured: " << honour_range;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[1].path, "/files/pip-24.0-py3-none-any.whl");
    EXPECT_EQ(requests[1].header("Range"), "bytes=0-63");
    EXPECT_FALSE(requests[0].header("Range"));
  }
}

TEST(ProbeSingleIndex, LinksResolveAgainstTheRequestedPageNotTheRedirect) {
  ScriptedHttpServer server;
  for (const char* p : {"pip", "packaging", "setuptools"}) {
    server.route("GET", std::string("/simple/") + p + "/",
                 plain_response(302, "", {{"Location", std::string("/mirror/deep/") + p + "/"}}));
    server.route("GET", std::string("/mirror/deep/") + p + "/", plain_response(200, "<a href='f-1.0.zip'>f</a>"));
    server.route("GET", std::string("/simple/") + p + "/f-1.0.zip", file_response(true));
  }
  Probe probe;
  const auto outcome = probe_single_index(probe.seams(), {"x", server.base_url() + "/simple", "global", 0});
  EXPECT_TRUE(outcome.download_signal_ms);
  const auto paths = paths_of(server.requests());
  ASSERT_EQ(paths.size(), 9u);
  EXPECT_EQ(paths[2], "/simple/pip/f-1.0.zip");
}

TEST(ProbeSingleIndex, ARangedRequestThatFailsLeavesNoSignal) {
  ScriptedHttpServer server;
  server.route("GET", "/simple/pip/", plain_response(200, "<a href=\"/files/a.whl\">"));
  server.route("GET", "/simple/packaging/", plain_response(200, "<a href=\"https://[bad/files/b.whl\">"));
  server.route("GET", "/simple/setuptools/", plain_response(200, "plain"));
  server.route("GET", "/files/a.whl", plain_response(404, "gone"));
  Probe probe;
  const auto outcome = probe_single_index(probe.seams(), {"x", server.base_url() + "/simple", "global", 0});
  EXPECT_FALSE(outcome.failure_class);
  EXPECT_FALSE(outcome.download_signal_ms);
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST(ProbeSingleIndex, TransportFailures) {
  Probe probe;
  const auto relative = probe_single_index(probe.seams(), {"x", "/simple", "global", 0});
  EXPECT_EQ(relative, (ProbeOutcome{std::nullopt, std::nullopt, std::nullopt, "network", std::nullopt}));
}

TEST(ProbeIndexCandidates, ResultsInCandidateOrderWhateverFinishesFirst) {
  ScriptedHttpServer server;
  for (const char* p : {"pip", "packaging", "setuptools"}) {
    server.route("GET", std::string("/slow/") + p + "/",
                 ScriptedResponse{{Step::sleep(std::chrono::milliseconds(200)),
                                   Step::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")}});
    server.route("GET", std::string("/fast/") + p + "/", plain_response(404, "no"));
  }
  Probe probe;
  const auto results = probe_index_candidates(
      probe.seams(), {{"slow", server.base_url() + "/slow", "r", 0}, {"fast", server.base_url() + "/fast", "r", 1}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].first, "slow");
  EXPECT_FALSE(results[0].second.failure_class);
  EXPECT_EQ(results[1].first, "fast");
  EXPECT_EQ(results[1].second.failure_class, "not-found");
  EXPECT_TRUE(probe_index_candidates(probe.seams(), {}).empty());
}

TEST(ProbeIndexCandidates, AnAbortedSweepSendsNothingMore) {
  ScriptedHttpServer server;
  server.route("GET", "/simple/pip/", plain_response(200, "x"));
  Probe probe;
  auto abort = std::make_shared<net::AbortSignal>();
  abort->abort();
  const auto results =
      probe_index_candidates(ProbeSeams{*probe.http, base::system_clock(), abort}, {{"a", server.base_url() + "/simple", "r", 0}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].second.failure_class, "network");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace vantorel::tools::python_runtime
