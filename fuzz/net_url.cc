// URLs as a model, a server or a page writes them: any text read as a URL,
// alone and against a base, either fails with one of the reader's own errors
// or gives a URL whose parts join to an equal URL, whose written form reads
// back as the same URL, and which is written the same way a second time.

#include <string>

#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "net/url.h"

namespace vantorel::fuzz {

namespace {

// The URL written from its parts, as a caller that takes it apart would.
std::string join(const net::Url& url) {
  std::string out = url.scheme() + ":";
  if (auto host = url.host()) {
    out += "//";
    if (!url.username().empty() || !url.password().empty()) {
      out += url.username();
      if (!url.password().empty()) out += ":" + url.password();
      out += "@";
    }
    out += *host;
    if (auto port = url.port()) out += ":" + std::to_string(*port);
  } else if (url.path().starts_with("//")) {
    out += "/.";
  }
  out += url.path();
  if (auto query = url.query()) out += "?" + std::string(*query);
  if (auto fragment = url.fragment()) out += "#" + std::string(*fragment);
  return out;
}

void holds_together(const net::Url& url) {
  const std::string href = url.href();
  VANTOREL_FUZZ_CHECK(join(url) == href);
  auto again = net::Url::parse(href);
  VANTOREL_FUZZ_CHECK(again.has_value());
  VANTOREL_FUZZ_CHECK(*again == url);
  VANTOREL_FUZZ_CHECK(again->href() == href);
  VANTOREL_FUZZ_CHECK(again->scheme() == url.scheme() && again->host() == url.host() && again->port() == url.port() &&
                      again->path() == url.path() && again->query() == url.query() &&
                      again->fragment() == url.fragment() && again->username() == url.username() &&
                      again->password() == url.password());
}

}  // namespace

void net_url(std::string_view input) {
  auto url = net::Url::parse(input);
  if (url) {
    holds_together(*url);
  } else {
    VANTOREL_FUZZ_CHECK(!url.error().message().empty());
  }
  static const net::Url base = *net::Url::parse("https://user@example.com:8443/a/b/c?q=1#f");
  auto resolved = net::Url::parse(input, base);
  if (resolved) {
    holds_together(*resolved);
  } else {
    VANTOREL_FUZZ_CHECK(!resolved.error().message().empty());
  }
}

}  // namespace vantorel::fuzz
