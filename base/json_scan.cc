#include "base/json_scan.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace vantorel::base {
namespace {

bool is_stop_byte(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c < 0x20 || c == '"' || c == '\\';
}

const char* scan_bytes(const char* at, const char* end) {
  while (at != end && !is_stop_byte(*at)) ++at;
  return at;
}

}  // namespace

const char* json_plain_run_end_portable(const char* at, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  // Whether some byte of the word is below n (n at most 0x80). A borrow
  // can only make a byte above the lowest such byte look below n too, so
  // the answer for the whole word is exact.
  auto has_below = [](std::uint64_t word, std::uint64_t n) { return ((word - kOnes * n) & ~word & kHighBits) != 0; };
  while (end - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if (has_below(word, 0x20) || has_below(word ^ (kOnes * '"'), 1) || has_below(word ^ (kOnes * '\\'), 1)) {
      return scan_bytes(at, at + 8);
    }
    at += 8;
  }
  return scan_bytes(at, end);
}

#if defined(__SSE2__)

const char* json_plain_run_end(const char* at, const char* end) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (end - at >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // Unsigned: max(b, 0x1F) == 0x1F exactly when b <= 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, last_control), last_control);
    const __m128i stop =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop)); mask != 0) {
      return at + __builtin_ctz(mask);
    }
    at += 16;
  }
  return scan_bytes(at, end);
}

#elif defined(__ARM_NEON)

const char* json_plain_run_end(const char* at, const char* end) {
  const uint8x16_t quote = vdupq_n_u8('"');
  const uint8x16_t backslash = vdupq_n_u8('\\');
  const uint8x16_t space = vdupq_n_u8(0x20);
  while (end - at >= 16) {
    const uint8x16_t block = vld1q_u8(reinterpret_cast<const std::uint8_t*>(at));
    const uint8x16_t stop =
        vorrq_u8(vcltq_u8(block, space), vorrq_u8(vceqq_u8(block, quote), vceqq_u8(block, backslash)));
    // Four bits for each byte of the block, in order: the stop bytes'
    // are set.
    const std::uint64_t mask = vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(stop), 4)), 0);
    if (mask != 0) return at + (__builtin_ctzll(mask) >> 2);
    at += 16;
  }
  return scan_bytes(at, end);
}

#else

const char* json_plain_run_end(const char* at, const char* end) { return json_plain_run_end_portable(at, end); }

#endif

}  // namespace vantorel::base
