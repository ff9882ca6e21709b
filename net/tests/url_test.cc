#include "net/url.h"

#include <gtest/gtest.h>

namespace vantorel::net {
namespace {

struct Case {
  std::string_view input;
  std::string_view href;  // empty when the parse must fail
  std::optional<UrlErrorKind> error = std::nullopt;
};

void check(const Case& c, const std::expected<Url, UrlError>& got) {
  if (c.error) {
    ASSERT_FALSE(got.has_value()) << c.input << " parsed as " << got->href();
    EXPECT_EQ(got.error().kind, *c.error) << c.input << ": " << got.error().message();
  } else {
    ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error().message();
    EXPECT_EQ(got->href(), c.href) << c.input;
  }
}

TEST(UrlTest, AbsoluteUrlsAreNormalised) {
  const Case cases[] = {
      // Scheme and host case, spaces and line breaks around and inside.
      {"HTTP://Example.COM", "http://example.com/"},
      {"  http://example.com/a b \n", "http://example.com/a%20b"},
      {"http://ex\tam\nple.com/", "http://example.com/"},
      {"HTTPS://192.0.2.7", "https://192.0.2.7/"},
      // Ports.
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"ftp://h:21/", "ftp://h/"},
      {"http://example.com:8080/", "http://example.com:8080/"},
      {"https://example.com:80/", "https://example.com:80/"},
      {"http://example.com:/", "http://example.com/"},
      {"http://example.com:0080/", "http://example.com/"},
      {"http://example.com:65536/", "", UrlErrorKind::kInvalidPort},
      {"http://example.com:8a/", "", UrlErrorKind::kInvalidPort},
      // Paths: dot segments, backslashes, extra slashes, encoding.
      {"http://a/b/c/./../../g", "http://a/g"},
      {"http://a/b/%2e%2E/c", "http://a/c"},
      {"http://a/b/..", "http://a/"},
      {"http://a/b/.", "http://a/b/"},
      {"http://a/../../x", "http://a/x"},
      {"http:\\\\a\\b\\c", "http://a/b/c"},
      {"http:///a/b", "http://a/b"},
      {"http://example.com/\xC3\xA9", "http://example.com/%C3%A9"},
      {"http://example.com/a\"<>`{}", "http://example.com/a%22%3C%3E%60%7B%7D"},
      // Query and fragment sets; the apostrophe only in special queries.
      {"http://example.com/?q=a b'c", "http://example.com/?q=a%20b%27c"},
      {"foo://x/?q=a'b", "foo://x/?q=a'b"},
      {"http://example.com/#a b", "http://example.com/#a%20b"},
      // Credentials.
      {"http://user:pa ss@example.com/", "http://user:pa%20ss@example.com/"},
      {"http://@example.com/", "http://example.com/"},
      {"http://a@b@example.com/", "http://a%40b@example.com/"},
      {"http://user@/", "", UrlErrorKind::kEmptyHost},
      {"http:///", "", UrlErrorKind::kEmptyHost},
      {"http://", "", UrlErrorKind::kEmptyHost},
      // IPv4 in its number forms; a last label that is a number makes the
      // host an address.
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://017700000001/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://192.168.257/", "http://192.168.1.1/"},
      {"http://10.0.0.1./", "http://10.0.0.1/"},
      {"http://0X0A.0.0.1/", "http://10.0.0.1/"},
      {"http://256.0.0.1/", "", UrlErrorKind::kInvalidIpv4},
      {"http://1.2.3.4.5/", "", UrlErrorKind::kInvalidIpv4},
      {"http://1.2.3.09/", "", UrlErrorKind::kInvalidIpv4},
      {"http://foo.09/", "", UrlErrorKind::kInvalidIpv4},
      {"http://4294967296/", "", UrlErrorKind::kInvalidIpv4},
      {"http://0xffffffffffffffffffffffff/", "", UrlErrorKind::kInvalidIpv4},
      {"http://foo.0x/", "", UrlErrorKind::kInvalidIpv4},
      {"http://1.2.3.4x/", "http://1.2.3.4x/"},
      // IPv6, compressed; the first longest zero run is the one dropped.
      {"http://[::1]/", "http://[::1]/"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
      {"http://[1::]/", "http://[1::]/"},
      {"http://[::]/", "http://[::]/"},
      {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
      {"http://[::1.2.3.4]/", "http://[::102:304]/"},
      {"http://[::1/", "", UrlErrorKind::kInvalidIpv6},
      {"http://[1::2::3]/", "", UrlErrorKind::kInvalidIpv6},
      {"http://[1:2:3:4:5:6:7:8:9]/", "", UrlErrorKind::kInvalidIpv6},
      {"http://[::1.2.3]/", "", UrlErrorKind::kInvalidIpv6},
      {"http://[::01.2.3.4]/", "", UrlErrorKind::kInvalidIpv6},
      {"http://[:1]/", "", UrlErrorKind::kInvalidIpv6},
      {"http://[12345::]/", "", UrlErrorKind::kInvalidIpv6},
      // Host characters, percent escapes and international names.
      {"http://exa mple.com/", "", UrlErrorKind::kForbiddenHostCharacter},
      {"http://ex%41mple.com/", "http://example.com/"},
      {"http://ex%25ample/", "", UrlErrorKind::kForbiddenHostCharacter},
      {"http://ex<ample/", "", UrlErrorKind::kForbiddenHostCharacter},
      {"http://example.com./", "http://example.com./"},
      {"http://b\xC3\xBC" "cher.de/", "http://xn--bcher-kva.de/"},
      {"http://B\xC3\x9C" "CHER.de/", "http://xn--bcher-kva.de/"},
      {"http://a\x80" "b/", "", UrlErrorKind::kInvalidDomain},
      // Other schemes.
      {"ftp://192.0.2.1/file", "ftp://192.0.2.1/file"},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
      {"foo://Host/Path", "foo://Host/Path"},
      {"foo://", "foo://"},
      {"non-spec:/.//p", "non-spec:/.//p"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"file://localhost/x", "file:///x"},
      // Not absolute.
      {"//example.com/x", "", UrlErrorKind::kMissingScheme},
      {"", "", UrlErrorKind::kMissingScheme},
      {"1http://x", "", UrlErrorKind::kMissingScheme},
      {"/path", "", UrlErrorKind::kMissingScheme},
  };
  for (const auto& c : cases) check(c, Url::parse(c.input));
}

TEST(UrlTest, ReferencesResolveAgainstTheBase) {
  auto base = Url::parse("http://pages.test:8080/dir/page?x=1#f");
  ASSERT_TRUE(base.has_value());
  const Case cases[] = {
      {"/next", "http://pages.test:8080/next"},
      {"next", "http://pages.test:8080/dir/next"},
      {"../up", "http://pages.test:8080/up"},
      {"./", "http://pages.test:8080/dir/"},
      {"?y=2", "http://pages.test:8080/dir/page?y=2"},
      {"#g", "http://pages.test:8080/dir/page?x=1#g"},
      {"", "http://pages.test:8080/dir/page?x=1"},
      {"//other.test/p", "http://other.test/p"},
      {"\\\\other.test\\p", "http://other.test/p"},
      {"http:rel", "http://pages.test:8080/dir/rel"},
      {"https://x.test", "https://x.test/"},
      {"http://192.168.1.1/", "http://192.168.1.1/"},
      {"//[::1", "", UrlErrorKind::kInvalidIpv6},
  };
  for (const auto& c : cases) check(c, Url::parse(c.input, *base));

  auto opaque = Url::parse("mailto:x");
  ASSERT_TRUE(opaque.has_value());
  check({"#f", "mailto:x#f"}, Url::parse("#f", *opaque));
  check({"y", "", UrlErrorKind::kOpaqueBase}, Url::parse("y", *opaque));
}

TEST(UrlTest, PartsOfAParsedUrl) {
  auto url = Url::parse("HTTP://user:pw@Pages.Test:8080/a/b?q=1#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "http");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->username(), "user");
  EXPECT_EQ(url->password(), "pw");
  EXPECT_EQ(url->host_kind(), UrlHostKind::kDomain);
  EXPECT_EQ(url->host(), "pages.test");
  EXPECT_EQ(url->port(), 8080);
  EXPECT_EQ(url->path(), "/a/b");
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->fragment(), "frag");

  auto https = Url::parse("https://example.com");
  ASSERT_TRUE(https.has_value());
  EXPECT_EQ(https->port(), std::nullopt);
  EXPECT_EQ(https->port_or_default(), 443);
  EXPECT_EQ(https->query(), std::nullopt);

  auto v4 = Url::parse("http://0x7f.0.0.1/");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->host_kind(), UrlHostKind::kIpv4);
  EXPECT_EQ(v4->ipv4(), 0x7f000001u);

  auto v6 = Url::parse("http://[::ffff:127.0.0.1]/");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->host_kind(), UrlHostKind::kIpv6);
  EXPECT_EQ(v6->host(), "[::ffff:7f00:1]");
  const std::array<std::uint16_t, 8> pieces{0, 0, 0, 0, 0, 0xffff, 0x7f00, 1};
  EXPECT_EQ(v6->ipv6(), pieces);

  auto mail = Url::parse("mailto:x@y");
  ASSERT_TRUE(mail.has_value());
  EXPECT_EQ(mail->host(), std::nullopt);
  EXPECT_EQ(mail->path(), "x@y");
}

TEST(UrlTest, QueryReadAsFormData) {
  auto url = Url::parse("https://duckduckgo.com/l/?uddg=https%3A%2F%2F192.0.2.7%2Fpage&rut=a+b&&flag&x=%zz");
  ASSERT_TRUE(url.has_value());
  const std::vector<std::pair<std::string, std::string>> want{
      {"uddg", "https://192.0.2.7/page"}, {"rut", "a b"}, {"flag", ""}, {"x", "%zz"}};
  EXPECT_EQ(url->query_pairs(), want);
  EXPECT_EQ(parse_form_data("k=%C3%A9%FF"), (std::vector<std::pair<std::string, std::string>>{{"k", "\xC3\xA9\xEF\xBF\xBD"}}));
}

TEST(UrlTest, Encoders) {
  EXPECT_EQ(percent_encode("a b/\xC3\xA9~-._"), "a%20b%2F%C3%A9~-._");
  EXPECT_EQ(urlencoding_encode("a b&c"), "a+b%26c");
  EXPECT_EQ(urlencoding_encode("~x-y.z_"), "~x-y.z_");
  EXPECT_EQ(urlencoding_encode("  /\xC3\xA9"), "++%2F%C3%A9");
  EXPECT_EQ(urlencoding_encode(""), "");
  EXPECT_EQ(percent_decode("%41%4a%2"), "AJ%2");
  EXPECT_EQ(percent_decode("100%"), "100%");
}

}  // namespace
}  // namespace vantorel::net

namespace vantorel::net {
namespace {

// Random inputs built from the characters that steer the parser: none may
// crash it, and a written form must read back as itself.
TEST(UrlTest, WrittenFormsReadBackUnchanged) {
  static constexpr std::string_view kPieces[] = {
      "http:", "https:", "foo:", "file:", "mailto:", "/", "//", "\\", "?", "#", "@", ":", ".", "..", "%2e",
      "%",     "%41",    "[",    "]",     "::1",     "1",  "0x7f", "255", "a",  "B", " ",  "\t", "\xC3\xA9", "\xFF",
      "'",     "\"",     "<",    "8080",  "xn--",    "^",  "|",
  };
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  auto base = Url::parse("http://base.test/a/b?q#f");
  ASSERT_TRUE(base.has_value());
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    const int n = static_cast<int>(next() % 12);
    for (int k = 0; k < n; ++k) input.append(kPieces[next() % std::size(kPieces)]);
    for (const auto& got : {Url::parse(input), Url::parse(input, *base)}) {
      if (!got) continue;
      ++parsed;
      const std::string href = got->href();
      auto again = Url::parse(href);
      ASSERT_TRUE(again.has_value()) << input << " -> " << href << ": " << again.error().message();
      EXPECT_EQ(again->href(), href) << input;
    }
  }
  EXPECT_GT(parsed, 5000);
}

}  // namespace
}  // namespace vantorel::net
