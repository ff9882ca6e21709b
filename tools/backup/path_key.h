#pragma once
// How the backup names things: the workspace key (the directory of a
// workspace under the checkpoint root), the path hash (the name of a file's
// saved copy) and PathKey, the case-insensitive form under which a file is
// remembered. Both hashes are SipHash-1-3 with both keys zero, so the names
// stay stable across runs and builds.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vantorel::tools::backup {

// SipHash-1-3 with both keys zero over `bytes`.
std::uint64_t siphash13(std::string_view bytes);

// The 16-hex-digit directory name of a workspace under the checkpoints root,
// computed from the path as given (repeated separators, a trailing separator
// and "." components after a separator do not change it; nothing else is
// normalised).
std::string workspace_key(const std::filesystem::path& workspace);

// The hash of a path's lower-cased text, in lower-case hexadecimal without
// leading zeros: two paths that differ only in letter case share it.
std::string path_hash(const std::filesystem::path& path);
// The name of a path's saved copy: path_hash + ".bak".
std::string copy_name(const std::filesystem::path& path);

class PathKey;
// copy_name of the key's path, from the text the key already folded.
std::string copy_name(const PathKey& key);

// The canonical absolute form of `path` (links resolved, "." and ".."
// removed) when the file system can give it, else `path` unchanged.
std::filesystem::path canonicalize_or_normalize(const std::filesystem::path& path);

// A file path as a set key, compared without regard to letter case: the
// text is decoded as UTF-8 (invalid sequences replaced) and lower-cased with
// the full Unicode mapping.
class PathKey {
 public:
  explicit PathKey(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  const std::string& folded() const { return folded_; }

  bool operator==(const PathKey& other) const { return folded_ == other.folded_; }

 private:
  std::filesystem::path path_;
  std::string folded_;
};

struct PathKeyHash {
  std::size_t operator()(const PathKey& key) const { return std::hash<std::string>()(key.folded()); }
};

using PathKeySet = std::unordered_set<PathKey, PathKeyHash>;

}  // namespace vantorel::tools::backup
