#pragma once
// The error values of the session component. Each carries its kind and the
// finished display text, which the request methods pass on to the host as
// is; the texts are part of the protocol.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/fs.h"

namespace vantorel::session {

// Errors of the image store.
struct ImageStoreError {
  enum class Kind { kIo, kBase64, kInvalidRef };
  Kind kind = Kind::kIo;
  std::string message;  // "IO error: {}", "Base64 decode error: {}", "Invalid image ref: {}"

  // "IO error: cannot {action} {path}: {reason}": every failure of the file
  // system names what failed and on which file.
  static ImageStoreError io(const base::FsError& error, std::string_view action, const std::filesystem::path& path);
  static ImageStoreError base64(std::string_view decoder_text);
  static ImageStoreError invalid_ref(std::string_view reference);
};

// Errors of the deletion module (tombstones, controller, intents).
struct DeleteError {
  // kCancelled: the caller's token fired before anything was written.
  enum class Kind { kIo, kSerialize, kJoin, kInvalidIntent, kCancelled };
  Kind kind = Kind::kIo;
  std::string message;  // "IO error: {}", "Serialize error: {}", "Join error: {}", "invalid delete intent: {}"
  // The file or folder the file system failed on (io's); empty otherwise.
  std::filesystem::path path;

  static DeleteError io(const base::FsError& error, std::string_view action, const std::filesystem::path& path);
  static DeleteError io_text(std::string_view text);
  static DeleteError serialize(std::string_view text);
  static DeleteError invalid_intent(std::string_view text);
  static DeleteError cancelled();
};

// The error of every session store operation.
struct SessionError {
  enum class Kind {
    kIo,
    kDelete,
    kImageStore,
    kSerialize,
    kDeserialize,
    kIndexOutOfBounds,
    kPendingDeletion,
    // The caller's cancellation token fired between two steps; nothing more
    // was written. Callers answer their own "request cancelled".
    kCancelled,
  };
  Kind kind = Kind::kIo;
  std::string message;

  static SessionError io(const base::FsError& error, std::string_view action, const std::filesystem::path& path);
  static SessionError io_text(std::string_view text);
  static SessionError deleting(const DeleteError& error);
  // A failure met while an operation other than a deletion (an append, a
  // load, a listing) checks the pending deletions: where the file system
  // failed, that operation's "IO error: cannot {action} {path}: {reason}"
  // (a sessions folder that cannot be listed names the listing, its path
  // and the system's reason); any other is `deleting`'s.
  static SessionError checking_deletions(const DeleteError& error);
  static SessionError image_store(const ImageStoreError& error);
  static SessionError serialize(std::string_view text);
  static SessionError deserialize(std::string_view text);
  static SessionError index_out_of_bounds(std::uint64_t index, std::uint64_t len);
  static SessionError pending_deletion(std::string_view session_id);
  static SessionError cancelled();
};

template <class T>
using SessionResult = std::expected<T, SessionError>;
template <class T>
using DeleteResult = std::expected<T, DeleteError>;
template <class T>
using ImageResult = std::expected<T, ImageStoreError>;

}  // namespace vantorel::session
