#include "base/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace vantorel::base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr unsigned char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kTable = make_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
  return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

// Hand-written because the fault reported, and its offset, are part of the
// protocol: the whole quads before the last one are decoded first (any "=" in
// them is an invalid symbol), then the final quad or partial quad is checked
// for padding, length and trailing bits, in that order.
std::expected<std::string, std::string> base64_decode(std::string_view text) {
  const std::size_t len = text.size();
  const std::size_t rem = len % 4;
  if (rem == 1) {
    auto last = static_cast<unsigned char>(text[len - 1]);
    // A stray final byte such as a line break is named as such.
    if (last != kPad && kTable[last] == kInvalid) return std::unexpected(invalid_symbol(len - 1, last));
  }
  // The last quad is left for the suffix step even when complete: it may hold padding.
  const std::size_t body = rem == 0 ? (len >= 4 ? len - 4 : 0) : len - rem;

  std::string out;
  out.reserve(len / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      auto b = static_cast<unsigned char>(text[i + k]);
      std::uint8_t v = kTable[b];
      if (v == kInvalid) return std::unexpected(invalid_symbol(i + k, b));
      n = (n << 6) | v;
    }
    out += static_cast<char>((n >> 16) & 0xFF);
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(n & 0xFF);
  }

  std::size_t morsels_count = 0;
  std::size_t padding = 0;
  std::size_t first_padding = 0;
  unsigned char last_symbol = 0;
  std::array<std::uint8_t, 4> morsels{};
  for (std::size_t k = 0; body + k < len; ++k) {
    auto b = static_cast<unsigned char>(text[body + k]);
    if (b == kPad) {
      // Padding may only follow two or three symbols of the quad.
      if (k < 2) return std::unexpected(invalid_symbol(body + k, b));
      if (padding == 0) first_padding = k;
      ++padding;
      continue;
    }
    if (padding > 0) return std::unexpected(invalid_symbol(body + first_padding, kPad));
    last_symbol = b;
    std::uint8_t v = kTable[b];
    if (v == kInvalid) return std::unexpected(invalid_symbol(body + k, b));
    morsels[morsels_count++] = v;
  }
  if (len != 0 && morsels_count < 2) {
    return std::unexpected(fmt::format("Invalid input length: {}", body + morsels_count));
  }
  if ((padding + morsels_count) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

  const std::size_t out_bytes = morsels_count * 6 / 8;
  std::uint32_t n = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                    (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  const std::uint32_t unused = out_bytes == 0 ? ~0u : (~0u >> (out_bytes * 8));
  if ((n & unused) != 0) {
    return std::unexpected(
        fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + morsels_count - 1));
  }
  for (std::size_t k = 0; k < out_bytes; ++k) out += static_cast<char>((n >> (24 - 8 * k)) & 0xFF);
  return out;
}

}  // namespace vantorel::base
