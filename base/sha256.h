#pragma once
// SHA-256 digests: of a whole text as lower-case hexadecimal, or of data
// fed in pieces (a file read in blocks) as the 32 raw bytes.

#include <memory>
#include <string>
#include <string_view>

namespace vantorel::base {

// The 64 lower-case hexadecimal characters of the SHA-256 digest of `data`.
std::string sha256_hex(std::string_view data);

// A digest fed in pieces, so that a large file is hashed without holding it
// whole. Not thread-safe; one object per digest.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The 32 raw bytes of the digest of everything fed; the object is spent.
  std::string finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace vantorel::base
