/*
 * Derives stable names from paths with one incremental hash. A workspace path is hashed component
 * by component into a directory name, while a file path is first folded to lower case and then
 * hashed into the name of its saved copy. These names are looked up on disk, so a change to the
 * hash, the folding or the bytes fed in gives existing backups names that no longer match.
 */
#include "tools/backup/path_key.h"

#include <array>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"
#include "base/unicode_case.h"

namespace vantorel::tools::backup {

namespace fs = std::filesystem;

namespace {

// SipHash-1-3 with both keys zero, fed incrementally.
class SipHash13 {
 public:
  void write(std::string_view bytes) {
    for (char c : bytes) {
      // Bytes fill the word from the low end, and the state carries over between calls, so writing
      // "ab" then "c" equals writing "abc". The unsigned cast keeps bytes from 0x80 up from
      // spreading sign bits over the word.
      tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * ntail_);
      ++ntail_;
      ++length_;
      if (ntail_ == 8) {
        compress(tail_);
        tail_ = 0;
        ntail_ = 0;
      }
    }
  }
  std::uint64_t finish() {
    // At most seven bytes are pending, so the top byte is free for the length: "abc" gives
    // 0x0300000000636261. This changes the state, so finish() is good for one call per hasher.
    std::uint64_t b = (static_cast<std::uint64_t>(length_ & 0xff) << 56) | tail_;
    compress(b);
    v2_ ^= 0xff;
    for (int i = 0; i < 3; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;
  std::size_t ntail_ = 0;
  std::size_t length_ = 0;
};

std::string fold(const fs::path& path) { return base::unicode_lower(base::lossy_utf8(path.native())); }

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  SipHash13 hasher;
  hasher.write(bytes);
  return hasher.finish();
}

std::string workspace_key(const fs::path& workspace) {
  // Hashes the path's components with a running length mix, so that paths
  // spelled with extra separators or "." steps name the same directory.
  const std::string& text = workspace.native();
  SipHash13 hasher;
  std::uint64_t counter = 0;
  std::size_t pos = 0;
  bool after_separator = false;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view piece(text.data() + pos, end - pos);
    // A leading "." is kept: "/a/./b/" feeds "a" and "b", but "./a" feeds "." and "a".
    bool dropped = piece == "." && after_separator;
    if (!piece.empty() && !dropped) {
      hasher.write(piece);
      std::uint64_t sum = counter + piece.size();
      // Rotates right by two, so the counter depends on where the components split: "/ab/c" and
      // "/a/bc" both feed "abc" but end at 0x6000000000000000 and 0x9000000000000000.
      counter = (sum >> 2) | (sum << 62);
    }
    if (end == text.size()) break;
    after_separator = true;
    pos = end + 1;
  }
  std::array<char, 8> bytes{};
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(counter >> (8 * i));
  hasher.write(std::string_view(bytes.data(), bytes.size()));
  return fmt::format("{:016x}", hasher.finish());
}

namespace {

std::string hash_folded(std::string_view folded) {
  SipHash13 hasher;
  hasher.write(folded);
  // The closing byte is part of the name, so this result differs from siphash13 of the same text.
  hasher.write("\xff");
  return fmt::format("{:x}", hasher.finish());
}

}  // namespace

std::string path_hash(const fs::path& path) { return hash_folded(fold(path)); }

std::string copy_name(const fs::path& path) { return path_hash(path) + ".bak"; }

std::string copy_name(const PathKey& key) { return hash_folded(key.folded()) + ".bak"; }

fs::path canonicalize_or_normalize(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return path;
  return canonical;
}

// folded_ reads the member, since the parameter has been moved from; path_ must stay declared
// before it.
PathKey::PathKey(fs::path path) : path_(std::move(path)), folded_(fold(path_)) {}

}  // namespace vantorel::tools::backup
