#include "session/error.h"

#include <fmt/format.h>

namespace vantorel::session {

namespace {

std::string io_text_of(const base::FsError& error, std::string_view action, const std::filesystem::path& path) {
  return fmt::format("IO error: cannot {} {}: {}", action, path.string(), error.message);
}

}  // namespace

ImageStoreError ImageStoreError::io(const base::FsError& error, std::string_view action,
                                    const std::filesystem::path& path) {
  return {Kind::kIo, io_text_of(error, action, path)};
}
ImageStoreError ImageStoreError::base64(std::string_view decoder_text) {
  return {Kind::kBase64, fmt::format("Base64 decode error: {}", decoder_text)};
}
ImageStoreError ImageStoreError::invalid_ref(std::string_view reference) {
  return {Kind::kInvalidRef, fmt::format("Invalid image ref: {}", reference)};
}

DeleteError DeleteError::io(const base::FsError& error, std::string_view action, const std::filesystem::path& path) {
  return {Kind::kIo, io_text_of(error, action, path), path};
}
DeleteError DeleteError::io_text(std::string_view text) { return {Kind::kIo, fmt::format("IO error: {}", text), {}}; }
DeleteError DeleteError::serialize(std::string_view text) {
  return {Kind::kSerialize, fmt::format("Serialize error: {}", text), {}};
}
DeleteError DeleteError::invalid_intent(std::string_view text) {
  return {Kind::kInvalidIntent, fmt::format("invalid delete intent: {}", text), {}};
}
DeleteError DeleteError::cancelled() { return {Kind::kCancelled, "request cancelled", {}}; }

SessionError SessionError::io(const base::FsError& error, std::string_view action, const std::filesystem::path& path) {
  return {Kind::kIo, io_text_of(error, action, path)};
}
SessionError SessionError::io_text(std::string_view text) { return {Kind::kIo, fmt::format("IO error: {}", text)}; }
SessionError SessionError::deleting(const DeleteError& error) {
  if (error.kind == DeleteError::Kind::kCancelled) return cancelled();
  return {Kind::kDelete, fmt::format("Delete error: {}", error.message)};
}
SessionError SessionError::checking_deletions(const DeleteError& error) {
  if (error.kind == DeleteError::Kind::kIo && !error.path.empty()) return {Kind::kIo, error.message};
  return deleting(error);
}
SessionError SessionError::image_store(const ImageStoreError& error) {
  return {Kind::kImageStore, fmt::format("Image store error: {}", error.message)};
}
SessionError SessionError::serialize(std::string_view text) {
  return {Kind::kSerialize, fmt::format("Serialize error: {}", text)};
}
SessionError SessionError::deserialize(std::string_view text) {
  return {Kind::kDeserialize, fmt::format("Deserialize error: {}", text)};
}
SessionError SessionError::index_out_of_bounds(std::uint64_t index, std::uint64_t len) {
  return {Kind::kIndexOutOfBounds, fmt::format("Index {} out of bounds (len={})", index, len)};
}
SessionError SessionError::pending_deletion(std::string_view session_id) {
  return {Kind::kPendingDeletion, fmt::format("Session '{}' is pending deletion", session_id)};
}
SessionError SessionError::cancelled() { return {Kind::kCancelled, "request cancelled"}; }

}  // namespace vantorel::session
