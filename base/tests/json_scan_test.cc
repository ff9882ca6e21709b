#include "base/json_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace vantorel::base {
namespace {

// The rule itself, one byte at a time.
const char* first_stop_byte(const char* at, const char* end) {
  for (; at != end; ++at) {
    const auto c = static_cast<unsigned char>(*at);
    if (c < 0x20 || c == '"' || c == '\\') return at;
  }
  return end;
}

// Both forms of the scan (the build's blocks and the portable words) stop
// at the byte the rule names: every byte value at every place of a text of
// 64 bytes and around every block boundary of a longer one, scanned from
// every offset of a block, with a second stop byte after the first and the
// text's end anywhere (the scan reads nothing past it: the sanitizer
// builds would report it, the text standing at the end of its own buffer).
TEST(JsonScan, BothFormsStopAtTheFirstByteAJsonStringCannotHoldAsItIs) {
  for (const std::size_t length : {std::size_t{64}, std::size_t{300}}) {
    for (int byte = 0; byte < 0x100; ++byte) {
      for (std::size_t at = 0; at < length; ++at) {
        // Past the first 64 bytes, only the places around the boundaries of
        // eight and sixteen bytes.
        if (at >= 64 && at % 8 != 0 && at % 8 != 1 && at % 8 != 7 && at + 2 < length) continue;
        std::string text(length, 'a');
        text[at] = static_cast<char>(byte);
        if (at + 3 < length) text[at + 3] = '"';
        for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{9}, std::size_t{15}}) {
          if (from > at) continue;
          for (std::size_t end_at : {length, at + 1, at}) {
            // A buffer that ends where the text does.
            const std::string own(text.substr(0, end_at));
            const char* begin = own.data() + from;
            const char* end = own.data() + own.size();
            const char* expected = first_stop_byte(begin, end);
            ASSERT_EQ(json_plain_run_end(begin, end), expected)
                << "byte " << byte << " at " << at << " of " << length << ", from " << from << ", end " << end_at;
            ASSERT_EQ(json_plain_run_end_portable(begin, end), expected)
                << "byte " << byte << " at " << at << " of " << length << ", from " << from << ", end " << end_at;
          }
        }
      }
    }
  }
  const std::string empty;
  EXPECT_EQ(json_plain_run_end(empty.data(), empty.data()), empty.data());
  EXPECT_EQ(json_plain_run_end_portable(empty.data(), empty.data()), empty.data());
}

}  // namespace
}  // namespace vantorel::base
