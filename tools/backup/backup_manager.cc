#include "tools/backup/backup_manager.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"

namespace vantorel::tools::backup {

namespace fs = std::filesystem;

namespace {

// SipHash-1-3 with both keys zero, fed incrementally.
class SipHash13 {
 public:
  void write(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      tail_ |= static_cast<std::uint64_t>(data[i]) << (8 * ntail_);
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

// The tools' per-user directory: $HOME, else $USERPROFILE, then ".vantorel".
// No fallback: without either variable there is no checkpoints root.
std::optional<fs::path> tools_user_dir() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (const char* value = std::getenv(name)) return fs::path(value) / ".vantorel";
  }
  return std::nullopt;
}

}  // namespace

std::string workspace_key(const fs::path& workspace) {
  const std::string& text = workspace.native();
  SipHash13 hasher;
  std::uint64_t counter = 0;
  std::size_t pos = 0;
  bool after_separator = false;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view piece(text.data() + pos, end - pos);
    bool dropped = piece == "." && after_separator;
    if (!piece.empty() && !dropped) {
      hasher.write(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
      std::uint64_t sum = counter + piece.size();
      counter = (sum >> 2) | (sum << 62);
    }
    if (end == text.size()) break;
    after_separator = true;
    pos = end + 1;
  }
  std::array<std::uint8_t, 8> bytes{};
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  hasher.write(bytes.data(), bytes.size());
  return fmt::format("{:016x}", hasher.finish());
}

std::expected<BackupManager, std::string> BackupManager::create_session(const fs::path& workspace) {
  auto user_dir = tools_user_dir();
  if (!user_dir) return std::unexpected(std::string("cannot resolve home directory"));
  fs::path dir = *user_dir / "checkpoints" / workspace_key(workspace) / base::uuid_v4();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  // Checkpoints hold copies of the user's files: keep every level private.
  for (const fs::path& level : {*user_dir, *user_dir / "checkpoints", dir.parent_path(), dir}) {
    fs::permissions(level, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  return BackupManager(std::move(dir));
}

}  // namespace vantorel::tools::backup
