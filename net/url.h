#pragma once
// URLs as browsers read them: the parts of the WHATWG URL standard that the
// web tools and the HTTP callers need, so that a URL a model writes, a
// "Location" a server sends and a link on a page are all read and written
// the same way.
//
// What the parser does:
//   - leading and trailing C0 controls and spaces are ignored, tabs and line
//     breaks anywhere are dropped; invalid UTF-8 reads as U+FFFD;
//   - the scheme is lower-cased; "http", "https", "ws", "wss", "ftp" and
//     "file" are special (authority required, "\" read as "/", path at
//     least "/"), any other scheme keeps an opaque host and path;
//   - hosts of special URLs are percent-decoded and lower-cased; a host that
//     is not ASCII goes through international-domain mapping to punycode
//     ("xn--"); a host whose last label is a number is an IPv4 address in
//     any of its number forms (0x7f.1, 017700000001, 2130706433) and is
//     written dotted; IPv6 hosts are written compressed in brackets;
//   - a port equal to the scheme's default is dropped; "." and ".."
//     segments are removed; path, query and fragment characters outside
//     their allowed sets are percent-encoded;
//   - a reference is resolved against a base URL ("/next", "../a", "?q",
//     "//host/p").
// Not covered: Windows drive letters in file URLs and the setters.
//
// Errors carry this module's own texts (UrlError::message()).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/ip_address.h"

namespace vantorel::net {

enum class UrlErrorKind {
  kMissingScheme,     // no scheme and no base to resolve against
  kOpaqueBase,        // a reference against a base that has no hierarchy
  kEmptyHost,         // a special URL without a host, or credentials without one
  kInvalidPort,       // not digits, or above 65535
  kInvalidIpv4,       // a host ending in a number that is not an address
  kInvalidIpv6,       // a bracketed host that is not an IPv6 address
  kForbiddenHostCharacter,
  kInvalidDomain,     // international-domain mapping refused the host
};

struct UrlError {
  UrlErrorKind kind;
  std::string message() const;
  bool operator==(const UrlError&) const = default;
};

enum class UrlHostKind { kNone, kEmpty, kDomain, kIpv4, kIpv6, kOpaque };

class Url {
 public:
  // Parses an absolute URL.
  static std::expected<Url, UrlError> parse(std::string_view input);
  // Parses `input` as an absolute URL or as a reference relative to `base`.
  static std::expected<Url, UrlError> parse(std::string_view input, const Url& base);

  // Lower case, without ":".
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }

  UrlHostKind host_kind() const { return host_kind_; }
  // The host as written: "example.com", "192.0.2.1", "[::1]", "" for an
  // empty host; none when the URL has no host.
  std::optional<std::string_view> host() const;
  // For kIpv4 hosts: the address, most significant octet first.
  std::uint32_t ipv4() const { return ipv4_; }
  // For kIpv6 hosts: the eight 16-bit pieces.
  const std::array<std::uint16_t, 8>& ipv6() const { return ipv6_; }
  // The host as an address, for kIpv4 and kIpv6 hosts; none otherwise.
  std::optional<IpAddress> address() const;

  // The port written in the URL; none when absent or equal to the default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The port written, else the scheme's default (none for unknown schemes).
  std::optional<std::uint16_t> port_or_default() const;

  // The path as written ("/" at least for special URLs).
  std::string path() const;
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;

  // The written form of the whole URL.
  std::string href() const;

  // The query read as form data: pairs split at "&", name and value at the
  // first "=", "+" read as a space, percent escapes resolved (invalid UTF-8
  // becomes U+FFFD). Empty pieces are skipped.
  std::vector<std::pair<std::string, std::string>> query_pairs() const;

  bool operator==(const Url& other) const { return href() == other.href(); }

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  UrlHostKind host_kind_ = UrlHostKind::kNone;
  std::string host_;  // written form
  std::uint32_t ipv4_ = 0;
  std::array<std::uint16_t, 8> ipv6_{};
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_;             // the path when opaque
  std::vector<std::string> path_;  // the segments otherwise
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Percent-encodes every byte but ASCII letters, digits and "-", ".", "_",
// "~" (the unreserved characters), with upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);
// The same encoding for form data and query values: a space is written "+".
std::string urlencoding_encode(std::string_view text);
// Resolves "%XX" escapes to bytes; a "%" not followed by two hexadecimal
// digits stays as it is.
std::string percent_decode(std::string_view text);
// Reads "a=1&b=x+y" as form data (see Url::query_pairs).
std::vector<std::pair<std::string, std::string>> parse_form_data(std::string_view text);

}  // namespace vantorel::net
