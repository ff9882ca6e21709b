#include "net/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace vantorel::net {

IpAddress IpAddress::v4(std::uint32_t address) {
  IpAddress out;
  out.v4_ = true;
  out.bytes_[0] = static_cast<std::uint8_t>(address >> 24);
  out.bytes_[1] = static_cast<std::uint8_t>(address >> 16);
  out.bytes_[2] = static_cast<std::uint8_t>(address >> 8);
  out.bytes_[3] = static_cast<std::uint8_t>(address);
  return out;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes) {
  IpAddress out;
  out.v4_ = false;
  out.bytes_ = bytes;
  return out;
}

IpAddress IpAddress::v6(const std::array<std::uint16_t, 8>& pieces) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(pieces[i]);
  }
  return v6(bytes);
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  const std::string z(text);
  std::array<std::uint8_t, 16> bytes{};
  if (inet_pton(AF_INET, z.c_str(), bytes.data()) == 1) {
    IpAddress out;
    out.bytes_ = bytes;
    return out;
  }
  if (inet_pton(AF_INET6, z.c_str(), bytes.data()) == 1) return v6(bytes);
  return std::nullopt;
}

std::optional<IpAddress> IpAddress::from_socket_address(const sockaddr* address, std::size_t length) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    return v4(ntohl(in.sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    return v6(bytes);
  }
  return std::nullopt;
}

std::uint32_t IpAddress::v4_value() const {
  return (std::uint32_t{bytes_[0]} << 24) | (std::uint32_t{bytes_[1]} << 16) | (std::uint32_t{bytes_[2]} << 8) |
         std::uint32_t{bytes_[3]};
}

std::optional<std::uint32_t> IpAddress::embedded_ipv4() const {
  if (v4_) return std::nullopt;
  const auto& b = bytes_;
  auto zero = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (b[i] != 0) return false;
    }
    return true;
  };
  auto tail = [&](std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
  };
  if (zero(0, 10) && b[10] == 0xff && b[11] == 0xff) return tail(12);             // ::ffff:0:0/96
  if (zero(0, 12)) return tail(12);                                                // ::/96
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && zero(4, 12)) return tail(12);  // 64:ff9b::/96
  if (b[0] == 0x20 && b[1] == 0x02) return tail(2);                                // 2002::/16
  return std::nullopt;
}

std::string IpAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(v4_ ? AF_INET : AF_INET6, bytes_.data(), buf, sizeof buf) == nullptr) return {};
  return buf;
}

}  // namespace vantorel::net
