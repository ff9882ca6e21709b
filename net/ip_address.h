#pragma once
// An IPv4 or IPv6 address: read from its numeric text or from a socket
// address, written in its usual short form. The one address type of the
// web host check, the HTTP client's address check and URL hosts.

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::net {

class IpAddress {
 public:
  static IpAddress v4(std::uint32_t address);  // most significant octet first
  static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);
  static IpAddress v6(const std::array<std::uint16_t, 8>& pieces);
  // Dotted-decimal IPv4 ("192.0.2.1", four parts, no other number form) or
  // IPv6 text without brackets.
  static std::optional<IpAddress> parse(std::string_view text);
  // The address of an AF_INET or AF_INET6 socket address of `length`
  // bytes; none for another family or a length too short for its family.
  static std::optional<IpAddress> from_socket_address(const sockaddr* address, std::size_t length);

  bool is_v4() const { return v4_; }
  std::uint32_t v4_value() const;
  const std::array<std::uint8_t, 16>& v6_bytes() const { return bytes_; }

  // The IPv4 address an IPv6 address carries: IPv4-mapped ::ffff:0:0/96,
  // IPv4-compatible ::/96, NAT64 64:ff9b::/96 and 6to4 2002::/16. None for
  // an IPv4 address or any other IPv6 address.
  std::optional<std::uint32_t> embedded_ipv4() const;

  // "192.0.2.1"; IPv6 in its short form ("::1", "2001:db8::1",
  // "::ffff:127.0.0.1").
  std::string to_string() const;

  bool operator==(const IpAddress&) const = default;

 private:
  bool v4_ = true;
  std::array<std::uint8_t, 16> bytes_{};  // IPv4 in the first four
};

}  // namespace vantorel::net
