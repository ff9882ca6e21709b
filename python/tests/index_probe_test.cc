/*
 * Runs the index probe against scripted answers and checks what it measures, how it names failures
 * and which hops it refuses to make. The pure helpers are fed literal tables; whole probes go
 * either through Probe, whose https client is served by a scripted loopback server, or through
 * ProxyRecordingClient, which answers from a map and keeps the options of the requests it was
 * given. Routes and answers are set up before the probe starts, and afterwards the outcome is
 * compared with what the server or client saw. Request counts carry much of the proof: an index
 * means three project pages (pip, packaging, setuptools), plus one request per link followed and
 * one per redirect hop.
 */
#include "python/index_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "testing/https_stand_in.h"
#include "testing/machine.h"
#include "testing/scripted_http_server.h"
#include "testing/net_fakes.h"

namespace vantorel::python {
namespace {

using vantorel::testing::plain_response;
using vantorel::testing::RecordedRequest;
using vantorel::testing::ScriptedHttpServer;
using vantorel::testing::ScriptedResponse;
using vantorel::testing::Step;

// The link climbs two levels, so from /simple/pip/ it resolves to
// /files/pip-24.0-py3-none-any.whl. The fragment after # belongs to the link but must not appear
// in the path the server sees.
constexpr char kPageWithLink[] =
    "<html><body><a href=\"../../files/pip-24.0-py3-none-any.whl#sha256=ab\">pip</a></body></html>";

// The distribution file: 206 with the asked range, or the whole file.
ScriptedResponse file_response(bool honour_range) {
  ScriptedResponse response;
  // The flag is captured by value because the server renders the response after file_response has
  // returned.
  response.render = [honour_range](const RecordedRequest& request) {
    // The body is longer than the asked range, so the two answers differ: 64 of 100 bytes with a
    // 206, all 100 with a 200.
    const std::string body(100, 'x');
    // The header is compared as a whole string, so asking for a different range falls through to
    // the full answer.
    if (honour_range && request.header("Range") == "bytes=0-63") {
      return std::vector<Step>{Step::send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-63/100\r\n"
                                          "Content-Length: 64\r\nConnection: close\r\n\r\n" +
                                          body.substr(0, 64))};
    }
    // HTTP lets a server ignore Range and send the whole file with a 200; the probe has to cope
    // with that as well.
    return std::vector<Step>{
        Step::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + body)};
  };
  return response;
}

// The probes speak only https to public addresses: "index.test" stands for
// a public index whose https requests the stand-in client serves from the
// scripted server on loopback. Every other rule runs as in production.
struct Probe {
  // The resolver member is initialized before this body runs, so it can be filled here. A name
  // that is not added, such as unknown.test, ends in the "dns" failure class.
  Probe() { resolver->add("index.test", {vantorel::testing::kStandInPublicAddress}); }
  // The options refer to this object's client rather than copying it, since tests read its request
  // count afterwards; the Probe must therefore outlive them. The empty environment keeps proxy
  // variables of the machine running the tests from changing the route.
  ProbeOptions options(std::shared_ptr<net::AbortSignal> abort = nullptr) {
    return ProbeOptions{vantorel::testing::machine_with({.env = &base::Environment::empty()}),
                        http,
                        std::move(abort),
                        resolver,
                        nullptr,
                        false};
  }
  // The https URL of `path` on `server` as "index.test".
  static std::string url(const ScriptedHttpServer& server, std::string_view path) {
    // The path is appended as it stands, so it must start with a slash. The port is that of the
    // loopback server, which differs between server objects.
    return "https://index.test:" + std::to_string(server.port()) + std::string(path);
  }
  vantorel::testing::HttpsStandInClient http;
  std::shared_ptr<vantorel::testing::TableResolver> resolver = std::make_shared<vantorel::testing::TableResolver>();
};

// Keeps the order in which the server recorded the requests, so a comparison checks sequence as
// well as content.
std::vector<std::string> paths_of(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.path);
  return out;
}

// The href comes back exactly as written: the fragment stays and &amp; is not decoded. Both quote
// styles match, but the attribute name is case-sensitive, and a link without a distribution suffix
// is passed over in favour of a later one, as one.txt is for two.whl.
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
  // Builds the outcome of one successful page; the failure class is left empty because failures
  // are handed to the summary as a separate list.
  auto page = [](std::uint64_t ttfb, std::uint64_t total, std::optional<std::uint64_t> signal, std::uint16_t status) {
    return ProbeOutcome{ttfb, total, signal, std::nullopt, status};
  };
  // Means are rounded down: (100 + 101) / 2 gives 100 and (200 + 203) / 2 gives 201. The status is
  // the first page's 200, and the failure "x" is dropped because at least one page succeeded.
  EXPECT_EQ(summarize_probe_outcomes({page(100, 200, std::nullopt, 200), page(101, 203, std::nullopt, 203)}, {"x"}),
            (ProbeOutcome{100, 201, std::nullopt, std::nullopt, 200}));
  // The download signal is the minimum of the pages that have one, not a mean: 300, 200 and none
  // give 200, where a mean would give 250.
  EXPECT_EQ(summarize_probe_outcomes({page(1, 1, 300, 200), page(1, 1, 200, 200), page(1, 1, std::nullopt, 200)}, {})
                .download_signal_ms,
            200u);
  // With no successful page the first failure in the list names the whole outcome, so "timeout"
  // wins over "not-found" and every measurement stays empty.
  EXPECT_EQ(summarize_probe_outcomes({}, {"timeout", "not-found"}),
            (ProbeOutcome{std::nullopt, std::nullopt, std::nullopt, "timeout", std::nullopt}));
  // No pages and no failures give the default outcome, which has no failure class either.
  EXPECT_EQ(summarize_probe_outcomes({}, {}), ProbeOutcome{});
}

// 404 and 429 have classes of their own, and 500 and 599 mark the ends of the "server" range.
// Other statuses fall back to "http", including a redirect status that reaches the classifier.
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
  // Both trailing slashes are trimmed before the project name is added; otherwise the first
  // request would be for /simple//pip/ and miss its route.
  const auto outcome = probe_single_index(probe.options(), {"x", Probe::url(server, "/simple//"), "global", 0});
  EXPECT_EQ(paths_of(server.requests()),
            (std::vector<std::string>{"/simple/pip/", "/simple/packaging/", "/simple/setuptools/"}));
  // The server did answer, yet http_status stays empty: a status is reported for successful pages,
  // while failed ones are told by their class.
  EXPECT_EQ(outcome, (ProbeOutcome{std::nullopt, std::nullopt, std::nullopt, "not-found", std::nullopt}));
}

TEST(ProbeSingleIndex, OneGoodPageOfThreeIsASuccess) {
  ScriptedHttpServer server;
  server.route("GET", "/simple/pip/", plain_response(200, "<html>no links</html>"));
  server.route("GET", "/simple/packaging/", plain_response(503, "busy"));
  server.route("GET", "/simple/setuptools/", plain_response(503, "busy"));
  Probe probe;
  const auto outcome = probe_single_index(probe.options(), {"x", Probe::url(server, "/simple"), "global", 0});
  // The two 503 answers do not fail the index, because a failure class is set when no page
  // succeeds.
  EXPECT_FALSE(outcome.failure_class);
  EXPECT_EQ(outcome.http_status, 200);
  EXPECT_TRUE(outcome.ttfb_ms);
  EXPECT_TRUE(outcome.total_ms);
  // A page without a distribution link is still a success; it merely gives no download signal.
  EXPECT_FALSE(outcome.download_signal_ms);
  EXPECT_GE(*outcome.total_ms, *outcome.ttfb_ms);
  // All three pages are asked for, so a failing page does not cut the probe short. No link means
  // no file requests on top.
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
    const auto outcome = probe_single_index(probe.options(), {"x", Probe::url(server, "/simple/"), "global", 0});
    EXPECT_FALSE(outcome.failure_class);
    // Both rounds expect a signal, so a 200 with the whole file counts just as a 206 does.
    EXPECT_TRUE(outcome.download_signal_ms) << "range honoured: " << honour_range;
    const auto requests = server.requests();
    // Three pages and three file requests. The assertion stops the test here on a mismatch,
    // because the lines below index into the list.
    ASSERT_EQ(requests.size(), 6u);
    // A page's file is asked for right after the page, so index 1 is the file linked from the pip
    // page at index 0.
    EXPECT_EQ(requests[1].path, "/files/pip-24.0-py3-none-any.whl");
    EXPECT_EQ(requests[1].header("Range"), "bytes=0-63");
    // The page itself is fetched whole; the Range header belongs to the file request.
    EXPECT_FALSE(requests[0].header("Range"));
  }
}

TEST(ProbeSingleIndex, LinksResolveAgainstTheRequestedPageNotTheRedirect) {
  ScriptedHttpServer server;
  for (const char* p : {"pip", "packaging", "setuptools"}) {
    server.route("GET", std::string("/simple/") + p + "/",
                 plain_response(302, "", {{"Location", std::string("/mirror/deep/") + p + "/"}}));
    server.route("GET", std::string("/mirror/deep/") + p + "/", plain_response(200, "<a href='f-1.0.zip'>f</a>"));
    // The file is routed under /simple/ and not under /mirror/deep/, so resolving the link against
    // the redirect target would ask for a path with no route.
    server.route("GET", std::string("/simple/") + p + "/f-1.0.zip", file_response(true));
  }
  Probe probe;
  const auto outcome = probe_single_index(probe.options(), {"x", Probe::url(server, "/simple"), "global", 0});
  EXPECT_TRUE(outcome.download_signal_ms);
  const auto paths = paths_of(server.requests());
  // Each project takes three requests: the page, its redirect target and the file.
  ASSERT_EQ(paths.size(), 9u);
  // Index 2 is the pip file: f-1.0.zip joined to /simple/pip/, not to /mirror/deep/pip/.
  EXPECT_EQ(paths[2], "/simple/pip/f-1.0.zip");
}

TEST(ProbeSingleIndex, ARangedRequestThatFailsLeavesNoSignal) {
  ScriptedHttpServer server;
  server.route("GET", "/simple/pip/", plain_response(200, "<a href=\"/files/a.whl\">"));
  // The bracket in the host is never closed, so this link does not parse as a URL and cannot be
  // requested.
  server.route("GET", "/simple/packaging/", plain_response(200, "<a href=\"https://[bad/files/b.whl\">"));
  server.route("GET", "/simple/setuptools/", plain_response(200, "plain"));
  server.route("GET", "/files/a.whl", plain_response(404, "gone"));
  Probe probe;
  const auto outcome = probe_single_index(probe.options(), {"x", Probe::url(server, "/simple"), "global", 0});
  EXPECT_FALSE(outcome.failure_class);
  EXPECT_FALSE(outcome.download_signal_ms);
  // Three pages and the one file that answered 404; the malformed link and the page without a link
  // add nothing.
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST(ProbeSingleIndex, TransportFailures) {
  Probe probe;
  // A URL without scheme and host is reported as an ordinary "network" outcome, and no server is
  // needed to reach it.
  const auto relative = probe_single_index(probe.options(), {"x", "/simple", "global", 0});
  EXPECT_EQ(relative, (ProbeOutcome{std::nullopt, std::nullopt, std::nullopt, "network", std::nullopt}));
}

// A probe goes only to https URLs on public addresses, on every hop: a page,
// distribution link or redirect that leads to plain http, a loopback
// address or a local name ends that page as a network failure, and the
// server behind it sees nothing.
TEST(ProbeSingleIndex, LinksAndRedirectsOnlyToHttpsOnPublicAddresses) {
  // Shared by all cases, so its counters must still be zero after every one of them.
  ScriptedHttpServer forbidden;
  forbidden.route("", "/", plain_response(200, "secret"));
  const std::string loopback = "127.0.0.1:" + std::to_string(forbidden.port());
  struct Case {
    std::string name;
    std::string page_link;      // the page's distribution link (empty: the page redirects)
    std::string page_redirect;  // where the page itself redirects
    std::string file_redirect;  // where the (https) file on the index redirects
  };
  // A case sets either a page link or a page redirect. The index server is created anew for each
  // case, so its port is not known here and {port} marks where it goes.
  const std::vector<Case> cases = {
      {"plain-http loopback link", "http://" + loopback + "/a.whl", "", ""},
      {"https loopback link", "https://" + loopback + "/a.whl", "", ""},
      {"local-name link", "https://localhost:" + std::to_string(forbidden.port()) + "/a.whl", "", ""},
      {"plain-http link to the index", "http://index.test:{port}/files/a.whl", "", ""},
      {"file redirects to loopback", "/files/a.whl", "", "http://" + loopback + "/a.whl"},
      {"file redirects to https loopback", "/files/a.whl", "", "https://" + loopback + "/a.whl"},
      {"file redirects to plain http", "/files/a.whl", "", "http://index.test:{port}/plain/a.whl"},
      {"page redirects to loopback", "", "http://" + loopback + "/simple/x/", ""},
      {"page redirects to https loopback", "", "https://" + loopback + "/simple/x/", ""},
      {"page redirects to plain http", "", "http://index.test:{port}/plain/x/", ""},
  };
  for (const Case& c : cases) {
    ScriptedHttpServer server;
    const std::string port = std::to_string(server.port());
    // Takes the text by value and replaces the first {port}, which is 6 characters long; text
    // without it comes back unchanged.
    auto fill = [&](std::string text) {
      if (auto at = text.find("{port}"); at != std::string::npos) text.replace(at, 6, port);
      return text;
    };
    // All three pages lead to the same refused target, so no page can succeed and hide the
    // failure.
    for (const char* p : {"pip", "packaging", "setuptools"}) {
      const std::string path = std::string("/simple/") + p + "/";
      if (c.page_redirect.empty()) {
        server.route("GET", path, plain_response(200, "<a href=\"" + fill(c.page_link) + "\">f</a>"));
      } else {
        server.route("GET", path, plain_response(302, "", {{"Location", fill(c.page_redirect)}}));
      }
    }
    // Without a redirect this file answers normally, so a case that fails does so because of its
    // link and not because the file is missing.
    server.route("GET", "/files/a.whl",
                 c.file_redirect.empty() ? plain_response(206, "x")
                                         : plain_response(302, "", {{"Location", fill(c.file_redirect)}}));
    // Target of the plain-http redirects. It has a good answer ready, so following one would show
    // both in the outcome and in the recorded paths.
    server.route("", "/plain/", plain_response(200, "should not be asked"));
    Probe probe;
    const auto outcome = probe_single_index(probe.options(), {"x", Probe::url(server, "/simple"), "global", 0});
    EXPECT_EQ(outcome, (ProbeOutcome{std::nullopt, std::nullopt, std::nullopt, "network", std::nullopt})) << c.name;
    EXPECT_EQ(forbidden.requests().size(), 0u) << c.name;
    // Stricter than the request count: it also catches a connection opened without a request being
    // sent on it.
    EXPECT_EQ(forbidden.connection_count(), 0u) << c.name;
    for (const auto& request : server.requests()) {
      EXPECT_TRUE(request.path.starts_with("/simple/") || request.path == "/files/a.whl")
          << c.name << ": " << request.path;
    }
    // Every request that did go out was an https one.
    EXPECT_EQ(static_cast<std::size_t>(probe.http.https_requests()), server.requests().size()) << c.name;
  }
}

TEST(ProbeSingleIndex, AnIndexOnlyByPlainHttpOrUnknownNameIsNeverAsked) {
  ScriptedHttpServer server;
  server.route("", "/", plain_response(200, "<a href='a.whl'>"));
  Probe probe;
  const std::string port = std::to_string(server.port());
  EXPECT_EQ(
      probe_single_index(probe.options(), {"x", "http://index.test:" + port + "/simple", "global", 0}).failure_class,
      "network");
  // The server's own base URL is refused as well, although something is listening there.
  EXPECT_EQ(probe_single_index(probe.options(), {"x", server.base_url() + "/simple", "global", 0}).failure_class,
            "network");
  EXPECT_EQ(
      probe_single_index(probe.options(), {"x", "https://127.0.0.1:" + port + "/simple", "global", 0}).failure_class,
      "network");
  // This URL passes the https rule but its name is not in the resolver's table, so the class is
  // "dns" and not "network".
  EXPECT_EQ(
      probe_single_index(probe.options(), {"x", "https://unknown.test:" + port + "/simple", "global", 0}).failure_class,
      "dns");
  // Covers all four probes above: none of them got as far as opening a connection.
  EXPECT_EQ(server.connection_count(), 0u);
  // The check looks at the URL alone and makes no request; a relative path has no scheme and so is
  // not https.
  EXPECT_TRUE(is_https_url("https://pypi.org/simple"));
  EXPECT_FALSE(is_https_url("http://pypi.org/simple"));
  EXPECT_FALSE(is_https_url("/simple"));
}

// Answers from a table of URLs and records what each request asked of the
// client; sends nothing anywhere. An unknown URL fails as a refused
// connection would.
class ProxyRecordingClient final : public net::HttpClient {
 public:
  // The proxy has three states: no value when none was set on the request, an empty string for a
  // hop sent direct, and otherwise the proxy's URL.
  struct Seen {
    std::string url;
    std::optional<std::string> proxy;
    bool address_check = false;
    bool pinned = false;
  };
  struct Answer {
    int status = 200;
    net::HttpHeaders headers;
    std::string body;
  };

  // A second answer for the same URL replaces the first.
  void answer(std::string url, Answer answer) { table_[std::move(url)] = std::move(answer); }

  net::TransferResult send(const net::HttpRequest& request, net::ResponseHandler& handler,
                           const std::shared_ptr<net::AbortSignal>&) override {
    // Recorded before the table is consulted, so a request without an answer is counted too. The
    // address check and the pinned addresses are reduced to whether they were given.
    seen.push_back({request.url, request.options.proxy, static_cast<bool>(request.options.address_check),
                    !request.options.resolve.empty()});
    net::TransferResult result;
    // Redirects are not followed here: a 302 goes to the handler like any other answer, and the
    // next hop arrives as a new send with its own entry in seen.
    result.final_url = request.url;
    // The lookup needs the exact URL, including the trailing slash of a project page.
    auto it = table_.find(request.url);
    if (it == table_.end()) {
      result.outcome = net::Outcome::kFailed;
      result.failed_stage = net::FailedStage::kConnect;
      result.error = "Connection refused";
      return result;
    }
    result.head_received = true;
    // A handler that returns false has seen enough from the status and headers; the body is then
    // withheld and the transfer counts as stopped, not failed.
    if (!handler.on_head(it->second.status, it->second.headers)) {
      result.outcome = net::Outcome::kStopped;
      return result;
    }
    handler.on_body(it->second.body);
    result.outcome = net::Outcome::kCompleted;
    return result;
  }

  std::vector<Seen> seen;

 private:
  std::map<std::string, Answer> table_;
};

// Behind a proxy (the only way out of many company networks) no name is
// looked up here: the proxy resolves it. Every hop goes through the proxy
// its URL is given, with no address pinned, and may lead only to https on
// a name or a public address; a hop the exemptions send direct still
// passes the address rule.
TEST(ProbeSingleIndex, BehindAProxyHopsGoThroughItByNameAndOnlyToHttpsNamesOrPublicAddresses) {
  const std::string page = "https://index.test/simple/";
  const std::string link = "<a href='https://files.test/a.whl'>a</a>";
  struct Case {
    std::string name;
    std::string redirect;  // where the pip page redirects (empty: it answers)
    std::string link;      // the pages' link
    std::optional<std::string> failure;  // of the whole index
    bool signal;
    std::size_t requests;  // the client saw
  };
  // The counts follow from the hops: 3 pages and 3 files make 6, and a followed redirect makes 7.
  // When the redirect of pip is refused, its 302 and the other two pages with their files make 5.
  // When every link is refused, the 3 pages remain.
  const std::vector<Case> cases = {
      {"name and link by name", "", link, std::nullopt, true, 6},
      {"redirect to another name", "https://mirror.test/simple/pip/", link, std::nullopt, true, 7},
      {"link to a public address", "", "<a href='https://198.51.100.7/a.whl'>a</a>", std::nullopt, true, 6},
      // The pip page fails; the other two still measure.
      {"redirect to loopback", "https://127.0.0.1/simple/pip/", link, std::nullopt, true, 5},
      {"redirect to a private address", "https://10.1.2.3/simple/pip/", link, std::nullopt, true, 5},
      {"redirect to link-local IPv6", "https://[fe80::1]/simple/pip/", link, std::nullopt, true, 5},
      {"redirect to a local name", "https://localhost/simple/pip/", link, std::nullopt, true, 5},
      {"redirect to plain http", "http://index.test/plain/", link, std::nullopt, true, 5},
      // Every page's link is refused: no page measures.
      {"link to loopback", "", "<a href='https://127.0.0.1/a.whl'>a</a>", "network", false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyRecordingClient http;
    for (const char* project : {"pip", "packaging", "setuptools"}) {
      const std::string url = page + project + "/";
      // The project is turned into a string because comparing two char pointers would compare
      // addresses, not text.
      if (!c.redirect.empty() && std::string(project) == "pip") {
        http.answer(url, {302, {{"Location", c.redirect}}, ""});
      } else {
        http.answer(url, {200, {}, c.link});
      }
    }
    http.answer("https://mirror.test/simple/pip/", {200, {}, c.link});
    for (const char* file : {"https://files.test/a.whl", "https://198.51.100.7/a.whl"}) {
      http.answer(file, {206, {}, "x"});
    }
    // Left empty on purpose: the targets are reached by name through the proxy, and the call count
    // below must stay zero.
    auto resolver = std::make_shared<vantorel::testing::TableResolver>();
    const base::Environment env({{"HTTPS_PROXY", "http://proxy.test:3128"}});
    // The environment is passed by pointer and the client is inspected after the probe, so both
    // are locals that outlive the options.
    const ProbeOptions options{vantorel::testing::machine_with({.env = &env}), http, nullptr, resolver};
    const ProbeOutcome outcome = probe_single_index(options, {"x", "https://index.test/simple", "global", 0});
    EXPECT_EQ(outcome.failure_class, c.failure);
    EXPECT_EQ(outcome.download_signal_ms.has_value(), c.signal);
    EXPECT_EQ(http.seen.size(), c.requests);
    EXPECT_EQ(resolver->calls.load(), 0);
    for (const auto& seen : http.seen) {
      EXPECT_EQ(seen.proxy, "http://proxy.test:3128") << seen.url;
      // The connection made from here goes to the proxy, so there is no target address to check or
      // pin on this side.
      EXPECT_FALSE(seen.address_check) << seen.url;
      EXPECT_FALSE(seen.pinned) << seen.url;
      EXPECT_TRUE(seen.url.starts_with("https://")) << seen.url;
      // A refused target must not be handed to the proxy either, which could reach addresses of
      // its own network.
      EXPECT_EQ(seen.url.find("127.0.0.1"), std::string::npos);
      EXPECT_EQ(seen.url.find("10.1.2.3"), std::string::npos);
      EXPECT_EQ(seen.url.find("fe80"), std::string::npos);
      EXPECT_EQ(seen.url.find("localhost"), std::string::npos);
    }
  }
}

TEST(ProbeSingleIndex, AHopTheExemptionsSendDirectIsLookedUpCheckedAndPinned) {
  ProxyRecordingClient http;
  for (const char* project : {"pip", "packaging", "setuptools"}) {
    http.answer(std::string("https://index.test/simple/") + project + "/",
                {200, {}, "<a href='https://files.test/a.whl'>a</a>"});
  }
  http.answer("https://files.test/a.whl", {206, {}, "x"});
  auto resolver = std::make_shared<vantorel::testing::TableResolver>();
  // Only files.test is added: index.test goes through the proxy, so it needs no entry here.
  resolver->add("files.test", {vantorel::testing::kStandInPublicAddress});
  // The lower-case variable names are honoured too; the proxy test above uses the upper-case form.
  const base::Environment env({{"https_proxy", "http://proxy.test:3128"}, {"no_proxy", "files.test"}});
  const ProbeOptions options{vantorel::testing::machine_with({.env = &env}), http, nullptr, resolver};
  const ProbeOutcome outcome = probe_single_index(options, {"x", "https://index.test/simple", "global", 0});
  EXPECT_FALSE(outcome.failure_class);
  ASSERT_EQ(http.seen.size(), 6u);
  for (const auto& seen : http.seen) {
    const bool direct = seen.url.starts_with("https://files.test/");
    // A direct hop carries an empty string rather than no value, so the choice is stated on the
    // request.
    EXPECT_EQ(seen.proxy, direct ? "" : "http://proxy.test:3128") << seen.url;
    EXPECT_EQ(seen.address_check, direct) << seen.url;
    EXPECT_EQ(seen.pinned, direct) << seen.url;
  }
  // One lookup for each of the three file hops, and none for the pages that went through the
  // proxy.
  EXPECT_EQ(resolver->calls.load(), 3);

  // A direct hop whose name points at loopback is refused before anything
  // is sent to it.
  ProxyRecordingClient refused;
  for (const char* project : {"pip", "packaging", "setuptools"}) {
    refused.answer(std::string("https://index.test/simple/") + project + "/",
                   {200, {}, "<a href='https://files.test/a.whl'>a</a>"});
  }
  resolver->add("files.test", {"127.0.0.1"});
  const ProbeOptions again{vantorel::testing::machine_with({.env = &env}), refused, nullptr, resolver};
  EXPECT_EQ(probe_single_index(again, {"x", "https://index.test/simple", "global", 0}).failure_class, "network");
  // This client has no answer for files.test, so a request that slipped out would also end as
  // "network". The recorded URLs are what tells a refusal before sending from a failed connection.
  for (const auto& seen : refused.seen) EXPECT_FALSE(seen.url.starts_with("https://files.test/")) << seen.url;
}

// A name lookup that outlives its wait must not outlive its owner: it runs
// on the machine's background set, which the services drain.
TEST(ProbeSingleIndex, NameLookupsRunOnTheMachinesBackgroundSet) {
  // Fails every lookup, so the probe ends at name resolution and the test can look at where the
  // lookups ran.
  class CountingResolver final : public net::Resolver {
   public:
    explicit CountingResolver(base::TaskSet& set) : set_(set) {}
    // Each lookup counts whether it runs as a task of the set (the set
    // counts it as running); lookups before it may still be ending there.
    std::expected<std::vector<net::IpAddress>, std::string> resolve(const std::string&, std::uint16_t) override {
      ++calls;
      if (set_.running() == 0) ++off_the_set;
      return std::unexpected(std::string("name not known"));
    }
    // The counters are atomic because lookups run as background tasks while the test reads from
    // its own thread.
    std::atomic<int> calls{0};
    std::atomic<int> off_the_set{0};

   private:
    base::TaskSet& set_;
  };
  // Declared before the resolver that keeps a reference to it, so it is destroyed after that
  // local.
  base::TaskSet background;
  auto resolver = std::make_shared<CountingResolver>(background);
  ProxyRecordingClient http;
  const ProbeOptions options{
      vantorel::testing::machine_with({.background = &background, .env = &base::Environment::empty()}),
      http,
      nullptr,
      resolver,
      nullptr,
      false};
  EXPECT_EQ(probe_single_index(options, {"x", "https://index.test/simple", "global", 0}).failure_class, "dns");
  // A lower bound, as the test does not depend on how many lookups the probe makes.
  EXPECT_GE(resolver->calls.load(), 1);
  EXPECT_EQ(resolver->off_the_set.load(), 0);
  // Waits for lookups still ending on the set, so none of them touches the test's locals after
  // they are gone.
  EXPECT_TRUE(background.wait_all_for(std::chrono::seconds(10)));
  EXPECT_TRUE(http.seen.empty());
}

TEST(ProbeIndexCandidates, ResultsInCandidateOrderWhateverFinishesFirst) {
  ScriptedHttpServer server;
  for (const char* p : {"pip", "packaging", "setuptools"}) {
    // The 200 ms pause before each slow page gives the fast candidate time to finish first, so
    // results listed by completion would come out reversed.
    server.route("GET", std::string("/slow/") + p + "/",
                 ScriptedResponse{{Step::sleep(std::chrono::milliseconds(200)),
                                   Step::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")}});
    server.route("GET", std::string("/fast/") + p + "/", plain_response(404, "no"));
  }
  Probe probe;
  const auto results = probe_index_candidates(
      probe.options(), {{"slow", Probe::url(server, "/slow"), "r", 0}, {"fast", Probe::url(server, "/fast"), "r", 1}});
  ASSERT_EQ(results.size(), 2u);
  // Results are paired with the candidate's id and follow the input order; one candidate's failure
  // leaves the other's outcome alone.
  EXPECT_EQ(results[0].first, "slow");
  EXPECT_FALSE(results[0].second.failure_class);
  EXPECT_EQ(results[1].first, "fast");
  EXPECT_EQ(results[1].second.failure_class, "not-found");
  // An empty candidate list gives an empty result rather than an error.
  EXPECT_TRUE(probe_index_candidates(probe.options(), {}).empty());
}

TEST(ProbeIndexCandidates, AnAbortedSweepSendsNothingMore) {
  ScriptedHttpServer server;
  // The page has a good answer ready, so the absence of requests is due to the abort.
  server.route("GET", "/simple/pip/", plain_response(200, "x"));
  Probe probe;
  auto abort = std::make_shared<net::AbortSignal>();
  // Raised before the sweep starts, so the signal has to be noticed ahead of the first request.
  abort->abort();
  const auto results = probe_index_candidates(probe.options(abort), {{"a", Probe::url(server, "/simple"), "r", 0}});
  // An aborted candidate still gets its entry, classed as "network", so callers can count on one
  // result per candidate.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].second.failure_class, "network");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace vantorel::python
