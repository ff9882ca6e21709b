#include "python/files.h"

namespace vantorel::python {

bool exists(base::FileSystem& fs, const std::filesystem::path& path) { return fs.stat(path).has_value(); }

bool entry_exists(base::FileSystem& fs, const std::filesystem::path& path) { return fs.lstat(path).has_value(); }

namespace {

std::expected<void, std::string> write_text(base::FileSystem& fs, const std::filesystem::path& path,
                                            std::string_view text) {
  auto changed = write_if_changed_with_status(fs, path, text);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

}  // namespace

base::FsResult<void> write_keeping_mode(base::FileSystem& fs, const std::filesystem::path& path,
                                        std::string_view text) {
  base::AtomicWriteOptions options;
  // The write replaces the file, and its mode is applied on every write:
  // carry over what the user gave the file they had.
  if (auto existing = fs.stat(path); existing && existing->type == base::FileType::kRegular) {
    options.mode = existing->mode;
  }
  return fs.atomic_write(path, text, options);
}

std::expected<bool, std::string> write_if_changed_with_status(base::FileSystem& fs, const std::filesystem::path& path,
                                                              std::string_view text) {
  // A file of another size differs: it is refused by its size unread, so an
  // oversized file left there costs nothing to replace.
  auto current = fs.read_file(path, text.size());
  return write_if_changed_from(fs, path, text,
                               current ? std::optional<std::string>(std::move(*current)) : std::nullopt);
}

std::expected<bool, std::string> write_if_changed_from(base::FileSystem& fs, const std::filesystem::path& path,
                                                       std::string_view text,
                                                       const std::optional<std::string>& current) {
  if (current && *current == text) return false;
  if (path.has_parent_path()) {
    if (auto made = fs.create_dirs(path.parent_path()); !made) {
      return std::unexpected("failed to create parent dir: " + made.error().message);
    }
  }
  if (auto written = write_keeping_mode(fs, path, text); !written) {
    return std::unexpected("failed to write " + path.string() + ": " + written.error().message);
  }
  return true;
}

std::optional<base::Json> read_json_file(base::FileSystem& fs, const std::filesystem::path& path) {
  auto text = fs.read_file(path);
  if (!text) return std::nullopt;
  auto parsed = base::parse(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::expected<void, std::string> write_json_file(base::FileSystem& fs, const std::filesystem::path& path,
                                                 const base::OrderedJson& value) {
  return write_text(fs, path, base::dump_pretty(value) + "\n");
}

std::uint64_t now_unix_secs(const base::Clock& clock) { return clock.unix_ms() / 1000; }

std::expected<HeldLock, std::string> lock_unless_cancelled(base::FileSystem& fs, const base::Clock& clock,
                                                           const std::filesystem::path& path,
                                                           const std::optional<base::CancellationToken>& cancel) {
  const base::CancellationToken* token = cancel ? &*cancel : nullptr;
  if (token != nullptr && token->is_cancelled()) return std::unexpected(std::string("cancelled"));
  HeldLock held;
  auto lock = base::lock_unless_cancelled(fs, path, {.wait = true}, token, kLockRetryInterval, clock, &held.waited);
  if (!lock && base::is_cancelled_wait(lock.error())) return std::unexpected(std::string("cancelled"));
  if (!lock) return std::unexpected("failed to lock " + path.string() + ": " + lock.error().message);
  held.lock = std::move(*lock);
  return held;
}

}  // namespace vantorel::python
