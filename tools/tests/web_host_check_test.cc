/*
 * Checks the decision whether the host of a URL may be contacted: local names and private
 * addresses are refused, and other names are looked up so that their addresses can be judged.
 * check() parses a URL and passes it to validate_host with a policy, a resolver and the time left;
 * the tests read the verdict, the message and the addresses. The resolver's call counter shows
 * whether a lookup took place, and 0ms left proves that a verdict needed none. Further tests cover
 * IpAddress and the name helpers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "net/host_check.h"
#include "testing/net_fakes.h"

namespace vantorel::net {
namespace {

using namespace std::chrono_literals;
using vantorel::testing::LoopbackTestPolicy;
using vantorel::testing::TableResolver;

// url_text must be a parseable URL, because EXPECT_TRUE does not stop the function before *url is
// read. ASSERT_TRUE cannot be used in a function that returns a value.
HostCheck check(std::string_view url_text, const AddressPolicy& policy, const std::shared_ptr<TableResolver>& resolver,
                std::chrono::milliseconds remaining) {
  auto url = net::Url::parse(url_text);
  EXPECT_TRUE(url.has_value()) << url_text;
  return validate_host(*url, policy, resolver, remaining);
}

// The wording tells which check refused: IPv4 hosts give "Private/reserved IP", bracketed IPv6
// hosts give "Resolved IP" with the host and the address.
TEST(HostCheckTest, RefusalsAndPassesThatNeedNoLookup) {
  struct Case {
    std::string_view url;
    std::string_view refusal;  // empty: allowed
  };
  const Case cases[] = {
      {"http://LOCALHOST./", "Local/private hostname is not allowed: localhost"},
      {"http://localhost:8080/x", "Local/private hostname is not allowed: localhost"},
      {"http://a.localhost/", "Local/private hostname is not allowed: a.localhost"},
      {"http://printer.local/", "Local/private hostname is not allowed: printer.local"},
      {"http://db.Internal../", "Local/private hostname is not allowed: db.internal"},
      {"http://10.1.2.3/", "Private/reserved IP is not allowed: 10.1.2.3"},
      {"http://0x7f.1/", "Private/reserved IP is not allowed: 127.0.0.1"},
      {"http://2130706433/", "Private/reserved IP is not allowed: 127.0.0.1"},
      {"http://0.0.0.0/", "Private/reserved IP is not allowed: 0.0.0.0"},
      {"http://100.64.0.1/", "Private/reserved IP is not allowed: 100.64.0.1"},
      {"http://100.127.255.255/", "Private/reserved IP is not allowed: 100.127.255.255"},
      {"http://169.254.169.254/", "Private/reserved IP is not allowed: 169.254.169.254"},
      {"http://172.16.0.1/", "Private/reserved IP is not allowed: 172.16.0.1"},
      {"http://172.31.0.1/", "Private/reserved IP is not allowed: 172.31.0.1"},
      {"http://192.168.1.1/", "Private/reserved IP is not allowed: 192.168.1.1"},
      {"http://224.0.0.1/", "Private/reserved IP is not allowed: 224.0.0.1"},
      {"http://255.255.255.255/", "Private/reserved IP is not allowed: 255.255.255.255"},
      {"http://100.63.255.255/", ""},
      {"http://100.128.0.1/", ""},
      {"http://172.32.0.1/", ""},
      {"http://172.15.255.255/", ""},
      {"http://169.253.0.1/", ""},
      {"http://192.0.2.1/", ""},
      {"http://223.255.255.255/", ""},
      // Bracketed IPv6 literals are their own lookup result.
      {"http://[::1]/", "Resolved IP is private/reserved: [::1] -> ::1"},
      {"http://[::]/", "Resolved IP is private/reserved: [::] -> ::"},
      {"http://[fc00::1]/", "Resolved IP is private/reserved: [fc00::1] -> fc00::1"},
      {"http://[fdff::1]/", "Resolved IP is private/reserved: [fdff::1] -> fdff::1"},
      {"http://[fe80::1]/", "Resolved IP is private/reserved: [fe80::1] -> fe80::1"},
      {"http://[febf::1]/", "Resolved IP is private/reserved: [febf::1] -> febf::1"},
      {"http://[ff02::1]/", "Resolved IP is private/reserved: [ff02::1] -> ff02::1"},
      {"http://[fec0::1]/", ""},
      {"http://[2001:db8::1]/", ""},
      // IPv6 forms of IPv4 addresses are judged as IPv4.
      {"http://[::ffff:127.0.0.1]/", "Resolved IP is private/reserved: [::ffff:7f00:1] -> ::ffff:127.0.0.1"},
      {"http://[::ffff:10.0.0.1]/", "Resolved IP is private/reserved: [::ffff:a00:1] -> ::ffff:10.0.0.1"},
      {"http://[::7f00:1]/", "Resolved IP is private/reserved: [::7f00:1] -> ::127.0.0.1"},
      {"http://[64:ff9b::a01:203]/", "Resolved IP is private/reserved: [64:ff9b::a01:203] -> 64:ff9b::a01:203"},
      {"http://[2002:c0a8:101::1]/", "Resolved IP is private/reserved: [2002:c0a8:101::1] -> 2002:c0a8:101::1"},
      {"http://[::ffff:192.0.2.1]/", ""},
      {"http://[2002:c000:201::]/", ""},
      {"http://[64:ff9b::c000:201]/", ""},
  };
  // The resolver holds no names, so a case that wrongly needed a lookup could not pass by luck.
  StandardAddressPolicy policy;
  auto resolver = std::make_shared<TableResolver>();
  for (const auto& c : cases) {
    // No time is left: none of these may wait for a lookup.
    const HostCheck got = check(c.url, policy, resolver, 0ms);
    if (c.refusal.empty()) {
      EXPECT_EQ(got.verdict, HostCheck::Verdict::kAllowed) << c.url << ": " << got.message;
      // A numeric host yields itself as its one address, so the caller has something to connect to
      // without a lookup.
      ASSERT_EQ(got.addresses.size(), 1u) << c.url;
    } else {
      EXPECT_EQ(got.verdict, HostCheck::Verdict::kBlocked) << c.url;
      EXPECT_EQ(got.message, c.refusal) << c.url;
    }
  }
  // Checked after the loop, so it covers the whole table.
  EXPECT_EQ(resolver->calls.load(), 0);
}

TEST(HostCheckTest, NamesAreResolvedAndEveryAddressJudged) {
  auto resolver = std::make_shared<TableResolver>();
  resolver->add("pages.test", {"127.0.0.1"});
  resolver->add("public.test", {"192.0.2.10", "2001:db8::10"});
  resolver->add("mixed.test", {"192.0.2.10", "10.0.0.1", "127.0.0.1"});
  resolver->add("mapped.test", {"::ffff:192.168.1.1"});
  // A known name without addresses, which differs from a name the table lacks; both must fail,
  // with different messages.
  resolver->add("empty.test", {});
  StandardAddressPolicy standard;
  LoopbackTestPolicy loopback;

  HostCheck got = check("http://PAGES.test.:8080/", standard, resolver, 5s);
  EXPECT_EQ(got.verdict, HostCheck::Verdict::kBlocked);
  // The host is lower-cased and loses its final dot before the lookup, so it matches the table
  // entry.
  EXPECT_EQ(got.message, "Resolved IP is private/reserved: pages.test -> 127.0.0.1");
  // The lookup is made with port 443 although the URL says 8080.
  EXPECT_EQ(resolver->last_port.load(), 443);

  got = check("http://pages.test:8080/", loopback, resolver, 5s);
  ASSERT_EQ(got.verdict, HostCheck::Verdict::kAllowed);
  EXPECT_EQ(got.addresses, std::vector<IpAddress>{IpAddress::v4(0x7f000001)});

  got = check("https://public.test/", standard, resolver, 5s);
  ASSERT_EQ(got.verdict, HostCheck::Verdict::kAllowed);
  ASSERT_EQ(got.addresses.size(), 2u);
  // Allowed addresses come back in the resolver's order, IPv4 and IPv6 together.
  EXPECT_EQ(got.addresses[1].to_string(), "2001:db8::10");

  got = check("https://mixed.test/", standard, resolver, 5s);
  EXPECT_EQ(got.message, "Resolved IP is private/reserved: mixed.test -> 10.0.0.1");
  // The test policy lets only 127.0.0.1 through; the other rules stay.
  got = check("https://mixed.test/", loopback, resolver, 5s);
  EXPECT_EQ(got.message, "Resolved IP is private/reserved: mixed.test -> 10.0.0.1");
  got = check("http://10.0.0.1/", loopback, resolver, 5s);
  EXPECT_EQ(got.message, "Private/reserved IP is not allowed: 10.0.0.1");
  // The loopback exception does not extend to the mapped form of the same address.
  got = check("http://[::ffff:127.0.0.1]/", loopback, resolver, 5s);
  EXPECT_EQ(got.verdict, HostCheck::Verdict::kBlocked);

  got = check("https://mapped.test/", standard, resolver, 5s);
  EXPECT_EQ(got.message, "Resolved IP is private/reserved: mapped.test -> ::ffff:192.168.1.1");

  got = check("https://nowhere.test/", standard, resolver, 5s);
  // The part after the colon is the resolver's own error text; an empty answer gets a fixed text
  // instead.
  EXPECT_EQ(got.message, "DNS lookup failed for nowhere.test: name not known");
  got = check("https://empty.test/", standard, resolver, 5s);
  EXPECT_EQ(got.message, "DNS lookup failed for empty.test: no address found");
}

TEST(HostCheckTest, LookupWaitsAtMostTheRemainingTime) {
  auto resolver = std::make_shared<TableResolver>();
  resolver->add("pages.test", {"127.0.0.1"});
  LoopbackTestPolicy policy;

  // Nothing left: no lookup starts.
  HostCheck got = check("http://pages.test/", policy, resolver, 0ms);
  // Running out of time has its own verdict, so a caller can tell it from a refusal.
  EXPECT_EQ(got.verdict, HostCheck::Verdict::kTimedOut);
  EXPECT_EQ(resolver->calls.load(), 0);

  // A lookup that does not answer in time is left behind.
  resolver->hold();
  // The resolver is held, so the 20ms run out and the check returns while the lookup is still
  // unanswered.
  got = check("http://pages.test/", policy, resolver, 20ms);
  EXPECT_EQ(got.verdict, HostCheck::Verdict::kTimedOut);
  // Must come before the next check, which would otherwise wait on a held resolver with
  // practically no limit.
  resolver->release();

  // The largest duration must work as "no limit": converted to nanoseconds it would overflow 64
  // bits, so it cannot simply be added to a clock value.
  got = check("http://pages.test/", policy, resolver, std::chrono::milliseconds::max());
  EXPECT_EQ(got.verdict, HostCheck::Verdict::kAllowed);
}

TEST(HostCheckTest, NoHostPasses) {
  auto resolver = std::make_shared<TableResolver>();
  StandardAddressPolicy policy;
  // With no host there is nothing to judge, so the verdict is kAllowed with an empty address list.
  // It says nothing about the scheme, which the caller has to check.
  for (std::string_view url : {"mailto:a@b", "file:///etc/passwd"}) {
    const HostCheck got = check(url, policy, resolver, 0ms);
    EXPECT_EQ(got.verdict, HostCheck::Verdict::kAllowed) << url;
    EXPECT_TRUE(got.addresses.empty()) << url;
  }
}

TEST(IpAddressTest, ParsingWritingAndEmbeddedIpv4) {
  EXPECT_EQ(IpAddress::parse("192.0.2.1")->to_string(), "192.0.2.1");
  // Output is lower case with the run of zeros shortened.
  EXPECT_EQ(IpAddress::parse("2001:DB8:0:0:0:0:0:1")->to_string(), "2001:db8::1");
  // Parsing here is strict: four parts are required and brackets are refused, while a URL host
  // such as 0x7f.1 is accepted and normalised by the URL parser.
  EXPECT_FALSE(IpAddress::parse("1.2.3").has_value());
  EXPECT_FALSE(IpAddress::parse("[::1]").has_value());
  EXPECT_FALSE(IpAddress::parse("example.com").has_value());
  EXPECT_TRUE(IpAddress::parse("192.0.2.1")->is_v4());
  EXPECT_EQ(IpAddress::parse("192.0.2.1")->v4_value(), 0xc0000201u);
  // Four IPv6 forms carry an IPv4 address: mapped, compatible, the 64:ff9b::/96 prefix, and
  // 2002::/16, where it follows the first piece, so 102:304 is 1.2.3.4.
  EXPECT_EQ(IpAddress::parse("::ffff:1.2.3.4")->embedded_ipv4(), 0x01020304u);
  EXPECT_EQ(IpAddress::parse("::1.2.3.4")->embedded_ipv4(), 0x01020304u);
  EXPECT_EQ(IpAddress::parse("64:ff9b::1.2.3.4")->embedded_ipv4(), 0x01020304u);
  EXPECT_EQ(IpAddress::parse("2002:102:304::")->embedded_ipv4(), 0x01020304u);
  EXPECT_EQ(IpAddress::parse("2001:db8::1")->embedded_ipv4(), std::nullopt);
  // The extra piece 1 takes this address out of the 64:ff9b::/96 prefix, so its last 32 bits are
  // not read as IPv4.
  EXPECT_EQ(IpAddress::parse("64:ff9b:1::1.2.3.4")->embedded_ipv4(), std::nullopt);
  // A plain IPv4 address is not an embedded one; use v4_value() for it.
  EXPECT_EQ(IpAddress::parse("1.2.3.4")->embedded_ipv4(), std::nullopt);
  // Pieces are 16-bit groups in written order: 7f00 and 1 make 127.0.0.1.
  const std::array<std::uint16_t, 8> pieces{0, 0, 0, 0, 0, 0xffff, 0x7f00, 1};
  EXPECT_EQ(IpAddress::v6(pieces), *IpAddress::parse("::ffff:127.0.0.1"));
}

TEST(HostCheckTest, SystemResolverTakesNumericHosts) {
  // This is the real resolver; a numeric host keeps the test independent of any name server.
  SystemResolver resolver;
  auto v4 = resolver.resolve("127.0.0.1", 443);
  ASSERT_TRUE(v4.has_value()) << v4.error();
  ASSERT_FALSE(v4->empty());
  EXPECT_EQ(v4->front().to_string(), "127.0.0.1");
}

TEST(HostCheckTest, NameRules) {
  EXPECT_TRUE(is_local_hostname("localhost"));
  EXPECT_TRUE(is_local_hostname("x.localhost"));
  EXPECT_TRUE(is_local_hostname("x.local"));
  EXPECT_TRUE(is_local_hostname("x.internal"));
  // A suffix counts with its dot and at the end of the name, so neither this host nor "mylocal" is
  // local.
  EXPECT_FALSE(is_local_hostname("localhost.com"));
  EXPECT_FALSE(is_local_hostname("mylocal"));
  // The rule expects lower-case input, so normalize_host must run first.
  EXPECT_FALSE(is_local_hostname("LOCALHOST"));
  // Spaces around the host and repeated trailing dots are removed as well as upper case.
  EXPECT_EQ(normalize_host(" Example.COM.. "), "example.com");
  EXPECT_EQ(normalize_host("[::1]"), "[::1]");
}

}  // namespace
}  // namespace vantorel::net
