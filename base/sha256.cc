#include "base/sha256.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#if !defined(__APPLE__)
#include "base/dynamic_library.h"
#include "base/mutex.h"
#endif

namespace vantorel::base {

namespace {

// The digest functions of libcrypto. On Linux the library is loaded on the
// first digest, not at process start: most processes never hash anything,
// and mapping it was a measurable part of start-up. On macOS the system
// keeps it in its shared cache and it is linked directly.
struct Crypto {
  decltype(&::EVP_MD_CTX_new) ctx_new;
  decltype(&::EVP_MD_CTX_free) ctx_free;
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_DigestInit_ex) init;
  decltype(&::EVP_DigestUpdate) update;
  decltype(&::EVP_DigestFinal_ex) final;
};

#if defined(__APPLE__)

const Crypto& crypto() {
  static const Crypto table{&::EVP_MD_CTX_new,    &::EVP_MD_CTX_free,  &::EVP_sha256,
                            &::EVP_DigestInit_ex, &::EVP_DigestUpdate, &::EVP_DigestFinal_ex};
  return table;
}

#else

// Throws when the library or one of its functions is missing; the next call
// tries again.
const Crypto& crypto() {
  static Mutex mutex;
  static const Crypto* table VANTOREL_GUARDED_BY(mutex) = nullptr;
  MutexLock lock(mutex);
  if (table != nullptr) return *table;
  auto library = DynamicLibrary::open("libcrypto.so.3", "libcrypto");
  if (!library) throw std::runtime_error(library.error());
  Crypto loaded{};
  library->bind("EVP_MD_CTX_new", loaded.ctx_new);
  library->bind("EVP_MD_CTX_free", loaded.ctx_free);
  library->bind("EVP_sha256", loaded.sha256);
  library->bind("EVP_DigestInit_ex", loaded.init);
  library->bind("EVP_DigestUpdate", loaded.update);
  library->bind("EVP_DigestFinal_ex", loaded.final);
  if (auto bound = library->finish(); !bound) throw std::runtime_error(bound.error());
  table = new Crypto(loaded);  // lives as long as the process
  return *table;
}

#endif

}  // namespace

std::string sha256_hex(std::string_view data) {
  const Crypto& c = crypto();
  std::unique_ptr<EVP_MD_CTX, decltype(c.ctx_free)> ctx(c.ctx_new(), c.ctx_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Failure here means the crypto library itself is broken (out of memory or
  // no SHA-256 provider): a programming-environment fault, not an input error.
  if (!ctx || c.init(ctx.get(), c.sha256(), nullptr) != 1 || c.update(ctx.get(), data.data(), data.size()) != 1 ||
      c.final(ctx.get(), digest, &size) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

struct Sha256::Context {
  std::unique_ptr<EVP_MD_CTX, decltype(&::EVP_MD_CTX_free)> ctx{crypto().ctx_new(), crypto().ctx_free};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  // As for sha256_hex: a failure is the crypto library's own fault.
  if (!context_->ctx || crypto().init(context_->ctx.get(), crypto().sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) {
  if (crypto().update(context_->ctx.get(), data.data(), data.size()) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
}

std::string Sha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (crypto().final(context_->ctx.get(), digest, &size) != 1) throw std::runtime_error("SHA-256 digest failed");
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace vantorel::base
