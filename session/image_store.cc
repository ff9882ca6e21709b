#include "session/image_store.h"

#include <cerrno>

#include "base/base64.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "base/text.h"
#include "session/records.h"

namespace vantorel::session {

namespace fs = std::filesystem;

std::string_view ext_for_media_type(std::string_view media_type) {
  if (media_type == "image/gif") return ".gif";
  if (media_type == "image/jpeg") return ".jpg";
  if (media_type == "image/webp") return ".webp";
  return ".png";
}

std::string build_image_ref(std::string_view conversation_part, std::string_view file_part) {
  std::string out(kImageRefPrefix);
  out += conversation_part;
  out += '/';
  out += file_part;
  return out;
}

namespace {

fs::path default_root(const base::Environment& env) {
  if (auto named = env.get("VANTOREL_IMAGES_DIR")) {
    std::string_view value = *named;
    if (base::is_valid_utf8(value) && !base::trim(value).empty()) return fs::path(std::string(value));
  }
  return base::user_dir_path(env) / "images";
}

bool is_ref_part(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  for (char c : part) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

ImageStore::ImageStore(std::optional<fs::path> images_dir, StoreOptions options)
    : root_(images_dir ? std::move(*images_dir) : default_root(options.machine.env)), options_(options) {}

fs::path ImageStore::conversation_dir(std::string_view conversation_id) const {
  return root_ / sanitize_session_id(conversation_id);
}

ImageResult<std::string> ImageStore::save(std::string_view conversation_id, std::string_view media_type,
                                          std::string_view data) const {
  fs::path dir = conversation_dir(conversation_id);
  if (auto made = options_.machine.fs.create_dirs(dir); !made)
    return std::unexpected(ImageStoreError::io(made.error(), "create", dir));
  auto bytes = base::base64_decode(data);
  if (!bytes) return std::unexpected(ImageStoreError::base64(bytes.error()));
  std::string file_name = base::sha256_hex(*bytes) + std::string(ext_for_media_type(media_type));
  if (auto written = options_.machine.fs.atomic_write(dir / file_name, *bytes); !written) {
    return std::unexpected(ImageStoreError::io(written.error(), "write", dir / file_name));
  }
  return build_image_ref(sanitize_session_id(conversation_id), file_name);
}

ImageResult<fs::path> ImageStore::resolve_ref(std::string_view reference) const {
  if (!reference.starts_with(kImageRefPrefix)) return fs::path(std::string(reference));
  std::string_view rest = reference.substr(kImageRefPrefix.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::unexpected(ImageStoreError::invalid_ref(reference));
  std::string_view conversation = rest.substr(0, slash);
  std::string_view file = rest.substr(slash + 1);
  if (!is_ref_part(conversation) || !is_ref_part(file)) return std::unexpected(ImageStoreError::invalid_ref(reference));
  return root_ / std::string(conversation) / std::string(file);
}

ImageResult<std::string> ImageStore::read_managed(std::string_view reference) const {
  if (!reference.starts_with(kImageRefPrefix)) return std::unexpected(ImageStoreError::invalid_ref(reference));
  auto path = resolve_ref(reference);
  if (!path) return std::unexpected(path.error());
  // A link inside the store could point anywhere; the store itself never
  // makes one.
  auto dir = options_.machine.fs.lstat(path->parent_path());
  if (!dir) return std::unexpected(ImageStoreError::io(dir.error(), "read the status of", path->parent_path()));
  if (dir->type != base::FileType::kDirectory) {
    return std::unexpected(ImageStoreError::io(base::FsError{ENOTDIR, "not a directory"}, "read", path->parent_path()));
  }
  auto file = options_.machine.fs.lstat(*path);
  if (!file) return std::unexpected(ImageStoreError::io(file.error(), "read the status of", *path));
  if (file->type != base::FileType::kRegular) {
    return std::unexpected(ImageStoreError::io(base::FsError{EINVAL, "not a regular file"}, "read", *path));
  }
  auto bytes = options_.machine.fs.read_file(*path, kMaxStoredImageBytes);
  if (!bytes) return std::unexpected(ImageStoreError::io(bytes.error(), "read", *path));
  return std::move(*bytes);
}

ImageResult<void> ImageStore::delete_conversation(std::string_view conversation_id) const {
  std::string name = sanitize_session_id(conversation_id);
  if (name.empty()) {
    base::log::warn("session", "not removing the images root for an empty conversation id");
    return {};
  }
  auto removed = options_.machine.fs.remove_all(root_ / name);
  if (!removed && !removed.error().not_found())
    return std::unexpected(ImageStoreError::io(removed.error(), "remove", root_ / name));
  return {};
}

}  // namespace vantorel::session
