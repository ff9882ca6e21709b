#pragma once
// The one seam for the file system. Stores that must survive a crash (the
// configuration, sessions, images, tombstones, backups) do every file
// operation through a FileSystem, so tests can fail the Nth write, fsync or
// rename, or cut a write short, and prove that the old file survives
// (testing/faulty_fs.h).
//
// PosixFileSystem is the real one. Its public operations are built from a few
// protected primitives (write, sync, rename, link, symlink) that a fault-injecting
// subclass overrides. Thread-safe: it keeps no state between calls.

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancellation.h"
#include "base/clock.h"
#include "base/fd.h"
#include "base/input_limits.h"

namespace vantorel::base {

// An operating-system error: the errno value and its text (strerror). `code`
// is 0 for errors of our own, whose text says what went wrong.
struct FsError {
  int code = 0;
  std::string message;

  static FsError from_errno(int code);
  // EFBIG, "file is larger than {max_bytes} bytes": a file refused by its
  // size before it was read whole.
  static FsError too_large(std::uint64_t max_bytes);
  bool not_found() const;
  bool already_exists() const;
};

template <typename T>
using FsResult = std::expected<T, FsError>;

enum class FileType { kRegular, kDirectory, kSymlink, kOther };

struct FileStat {
  FileType type = FileType::kOther;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // permission bits only (07777)
  std::uint32_t uid = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Modification time in nanoseconds precision.
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  // Status change time, which no program can set: every write, rename or
  // change of mode moves it to the system's time of the change.
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
};

// What identifies one state of a file without reading it: its type, size,
// modification and status-change times to the nanosecond, device and inode.
// Any write, rename or change of mode moves the status-change time, which no
// program can set back, and a file replaced by another has another inode:
// two stats with the same signature saw the same content, unless a change of
// the same size fell within the same tick of the file system's clock.
struct FileSignature {
  FileType type = FileType::kOther;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  static FileSignature of(const FileStat& st);
  // One line of text that differs exactly where two signatures differ.
  std::string text() const;
  bool operator==(const FileSignature&) const = default;
};

struct DirEntry {
  std::string name;  // the raw file name bytes
  FileType type = FileType::kOther;  // the entry itself; links are not followed
};

// A file open for reading at any offset. Not thread-safe; one user at a time.
class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  // The size when the file was opened.
  virtual std::uint64_t size() const = 0;
  // The file's status when it was opened (links followed).
  virtual FileStat stat() const = 0;
  // Reads up to `n` bytes at `offset` into `out` (replacing its contents);
  // fewer at the end of the file, none past it.
  virtual FsResult<void> read_at(std::uint64_t offset, std::size_t n, std::string& out) = 0;
  // The open descriptor behind the file, for copies made inside the kernel;
  // -1 when there is none. Stays owned by the file.
  virtual int descriptor() const { return -1; }
};

// An exclusive advisory lock (flock) on a file, held until destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
  // True while `path` still names the locked file. A writer that replaces a
  // locked file by renaming a new one over it leaves waiters holding the old
  // file: they check this after locking and lock again when it is false.
  virtual bool still_names(const std::filesystem::path& path) const = 0;
};

struct AtomicWriteOptions {
  unsigned mode = 0644;  // applied on every write, not only on creation
  // false: fail with EEXIST instead of replacing any entry at the path (a
  // dangling symbolic link counts as an entry).
  bool replace = true;
  // false: neither the file nor its directory is synced. For copies that
  // are made by the hundred and that a crash may cost, never the old file.
  bool sync = true;
  // atomic_write_from_at only: a directory (open, as from open_dir_beneath)
  // to write the temporary in instead of beside the file, so that a crash
  // leaves no copy among the user's files. It is used only where the rename
  // out of it can work (the same file system); elsewhere the temporary
  // stands beside the file. `staging_shown` names it in messages.
  const Fd* staging = nullptr;
  std::filesystem::path staging_shown = {};
};

struct LockOptions {
  unsigned mode = 0600;  // for a lock file that has to be created
  bool wait = true;      // false: fail with EWOULDBLOCK when another holder has it
  bool create = true;    // false: fail with ENOENT when the file is missing
};

class FileSystem {
 public:
  static constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
  // What a whole-file read takes at most unless its caller names another
  // bound: a file's size is an input, and no read takes a file whole
  // without one (base/input_limits.h).
  static constexpr std::uint64_t kDefaultMaxBytes = kMaxInputBytes;

  virtual ~FileSystem() = default;

  // Reads a whole regular file. Anything else (a directory, a FIFO, a device)
  // is refused without blocking. A file holding more than `max_bytes` bytes
  // fails with EFBIG after reading at most max_bytes + 1 bytes.
  virtual FsResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes = kDefaultMaxBytes) = 0;
  // As read_file, but a pipe, a FIFO or a device (/dev/stdin, a terminal)
  // is read too, to its end, blocking until its writer closes it (a FIFO's
  // open waits for a writer). Only for input named on purpose, the command
  // line's files; the default reads regular files alone.
  virtual FsResult<std::string> read_file_or_stream(const std::filesystem::path& path,
                                                    std::uint64_t max_bytes = kDefaultMaxBytes) {
    return read_file(path, max_bytes);
  }
  // Opens a regular file for reading at offsets.
  virtual FsResult<std::unique_ptr<RandomAccessFile>> open_read(const std::filesystem::path& path) = 0;

  // Replaces (or, with replace=false, creates) `path` crash-safely: a
  // temporary file ".<name>.<uuid>.tmp" in the same directory, write, full
  // sync, rename (or link), sync of the directory. On failure the temporary
  // file is removed and the old file is untouched.
  virtual FsResult<void> atomic_write(const std::filesystem::path& path, std::string_view content,
                                      const AtomicWriteOptions& options = {}) = 0;
  // atomic_write with the content read from `source` from its start, piece
  // by piece, so a large file never has to be held in memory.
  virtual FsResult<void> atomic_write_from(const std::filesystem::path& path, RandomAccessFile& source,
                                           const AtomicWriteOptions& options = {}) = 0;
  // Writes `content` over the file at `path` in place (created with `mode`
  // less the umask when missing): the file keeps its identity, its
  // permission bits and its other links, and a link at `path` is followed.
  // When the write fails, the former content of a regular file of at most
  // kRestoreLimit bytes is written back before the error is returned. Not
  // synced.
  static constexpr std::uint64_t kRestoreLimit = 64ULL << 20;
  virtual FsResult<void> overwrite(const std::filesystem::path& path, std::string_view content,
                                   unsigned mode = 0666) = 0;
  // Appends `data` to `path` (created with `mode` when missing) and syncs it
  // when `sync` is set. The bytes may be partly written when it fails.
  virtual FsResult<void> append(const std::filesystem::path& path, std::string_view data, bool sync = true,
                                unsigned mode = 0644) = 0;
  // Creates `path` with `content`, failing with EEXIST when any entry is
  // there; a partly written file is removed on failure.
  virtual FsResult<void> create_exclusive(const std::filesystem::path& path, std::string_view content,
                                          unsigned mode = 0644) = 0;
  // Cuts (or extends) a regular file to `size` bytes and syncs it.
  virtual FsResult<void> truncate(const std::filesystem::path& path, std::uint64_t size) = 0;

  // Creates `path` and any missing parents; each level created gets `mode`.
  virtual FsResult<void> create_dirs(const std::filesystem::path& path, unsigned mode = 0755) = 0;
  // The entries of a directory, without "." and "..", in no particular order.
  virtual FsResult<std::vector<DirEntry>> list(const std::filesystem::path& dir) = 0;
  // stat (follows links) and lstat (the entry itself).
  virtual FsResult<FileStat> stat(const std::filesystem::path& path) = 0;
  virtual FsResult<FileStat> lstat(const std::filesystem::path& path) = 0;

  virtual FsResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a file, a link or an empty directory.
  virtual FsResult<void> remove(const std::filesystem::path& path) = 0;
  // Removes a tree without following symbolic links (a link is removed, not
  // its target); a missing path removes nothing. Gives the entries removed.
  virtual FsResult<std::uint64_t> remove_all(const std::filesystem::path& path) = 0;
  virtual FsResult<void> chmod(const std::filesystem::path& path, unsigned mode) = 0;
  // The text a symbolic link holds, as it is (a relative target is relative
  // to the link's directory). EINVAL when `path` is not a link.
  virtual FsResult<std::filesystem::path> read_link(const std::filesystem::path& path) = 0;
  // The absolute path naming the same entry with no symbolic link, "." or
  // ".." in it (a relative path is taken from the working directory), as
  // std::filesystem::canonical gives it and with its errors: ENOENT when
  // the entry or a step to it is missing, ENOTDIR, ELOOP, EACCES.
  virtual FsResult<std::filesystem::path> canonical(const std::filesystem::path& path) = 0;
  // Creates a symbolic link at `link` holding `target` as given (a relative
  // target is relative to the link's directory; it need not exist). EEXIST
  // when any entry, a dangling link included, is at `link`.
  virtual FsResult<void> symlink(const std::filesystem::path& target, const std::filesystem::path& link) = 0;

  // Opens (creating with options.mode) a regular lock file without following
  // a final symbolic link and takes an exclusive flock on it. A FIFO or other
  // special file is refused without blocking.
  virtual FsResult<std::unique_ptr<FileLock>> lock(const std::filesystem::path& path,
                                                  const LockOptions& options = {}) = 0;

  // ---- Below a judged directory, no symbolic link followed ----
  // For writes whose target was judged by its path: the operation reaches
  // the entry that was judged, or fails, even when a step of the path is
  // swapped for a symbolic link in between.
  //
  // Opens the directory `relative` below the directory `root` (itself opened
  // as named) without following any symbolic link on the way and without
  // leaving `root`: a link at any step fails with ELOOP (or EXDEV). With
  // `create`, missing directories are made with `mode`, one step at a time.
  // `relative` must be relative and hold no "..": EINVAL otherwise.
  virtual FsResult<Fd> open_dir_beneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                                        bool create = false, unsigned mode = 0755) = 0;
  // The operations below act on the entry `name` (one component) of the
  // directory `dir` from open_dir_beneath; a symbolic link at `name` is never
  // followed (ELOOP), and `shown` names the file for the write and sync
  // primitives. As overwrite, read_file and atomic_write_from otherwise.
  virtual FsResult<void> overwrite_at(const Fd& dir, const std::filesystem::path& name, std::string_view content,
                                      unsigned mode, const std::filesystem::path& shown) = 0;
  virtual FsResult<std::string> read_file_at(const Fd& dir, const std::filesystem::path& name,
                                             std::uint64_t max_bytes = kDefaultMaxBytes) = 0;
  // open_read of the entry: a regular file alone, opened without blocking
  // (a FIFO or a device is refused, never waited on).
  virtual FsResult<std::unique_ptr<RandomAccessFile>> open_read_at(const Fd& dir,
                                                                   const std::filesystem::path& name) = 0;
  virtual FsResult<void> atomic_write_from_at(const Fd& dir, const std::filesystem::path& name,
                                              RandomAccessFile& source, const AtomicWriteOptions& options,
                                              const std::filesystem::path& shown) = 0;
  // lstat of the entry, and its removal (a link is removed, not its target).
  virtual FsResult<FileStat> lstat_at(const Fd& dir, const std::filesystem::path& name) = 0;
  virtual FsResult<void> remove_at(const Fd& dir, const std::filesystem::path& name) = 0;
};

// The lock of `path` as `files.lock` takes it with `options.wait`, but a
// wait the token `cancel` ends: tried again every `retry` on `clock` until it
// is free (or fails otherwise), failing with ECANCELED once the token is
// cancelled. `waited`, when given, is set once the lock was found held.
// Without a token and without `waited`, the plain waiting lock.
FsResult<std::unique_ptr<FileLock>> lock_unless_cancelled(FileSystem& files, const std::filesystem::path& path,
                                                          LockOptions options, const CancellationToken* cancel,
                                                          std::chrono::milliseconds retry,
                                                          const Clock& clock = system_clock(), bool* waited = nullptr);

// The failure of a lock wait given up because its token was cancelled, and
// the test for it.
inline FsError cancelled_wait_error() { return FsError{ECANCELED, "the wait for a lock was cancelled"}; }
inline bool is_cancelled_wait(const FsError& error) { return error.code == ECANCELED; }

class PosixFileSystem : public FileSystem {
 public:
  FsResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes = kDefaultMaxBytes) override;
  FsResult<std::string> read_file_or_stream(const std::filesystem::path& path,
                                            std::uint64_t max_bytes = kDefaultMaxBytes) override;
  FsResult<std::unique_ptr<RandomAccessFile>> open_read(const std::filesystem::path& path) override;
  FsResult<void> atomic_write(const std::filesystem::path& path, std::string_view content,
                              const AtomicWriteOptions& options = {}) override;
  FsResult<void> atomic_write_from(const std::filesystem::path& path, RandomAccessFile& source,
                                   const AtomicWriteOptions& options = {}) override;
  FsResult<void> overwrite(const std::filesystem::path& path, std::string_view content, unsigned mode = 0666) override;
  FsResult<void> append(const std::filesystem::path& path, std::string_view data, bool sync = true,
                        unsigned mode = 0644) override;
  FsResult<void> create_exclusive(const std::filesystem::path& path, std::string_view content,
                                  unsigned mode = 0644) override;
  FsResult<void> truncate(const std::filesystem::path& path, std::uint64_t size) override;
  FsResult<void> create_dirs(const std::filesystem::path& path, unsigned mode = 0755) override;
  FsResult<std::vector<DirEntry>> list(const std::filesystem::path& dir) override;
  FsResult<FileStat> stat(const std::filesystem::path& path) override;
  FsResult<FileStat> lstat(const std::filesystem::path& path) override;
  FsResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  FsResult<void> remove(const std::filesystem::path& path) override;
  FsResult<std::uint64_t> remove_all(const std::filesystem::path& path) override;
  FsResult<void> chmod(const std::filesystem::path& path, unsigned mode) override;
  FsResult<std::filesystem::path> read_link(const std::filesystem::path& path) override;
  FsResult<std::filesystem::path> canonical(const std::filesystem::path& path) override;
  FsResult<void> symlink(const std::filesystem::path& target, const std::filesystem::path& link) override;
  FsResult<std::unique_ptr<FileLock>> lock(const std::filesystem::path& path, const LockOptions& options = {}) override;
  FsResult<Fd> open_dir_beneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                                bool create = false, unsigned mode = 0755) override;
  FsResult<void> overwrite_at(const Fd& dir, const std::filesystem::path& name, std::string_view content,
                              unsigned mode, const std::filesystem::path& shown) override;
  FsResult<std::string> read_file_at(const Fd& dir, const std::filesystem::path& name,
                                     std::uint64_t max_bytes = kDefaultMaxBytes) override;
  FsResult<std::unique_ptr<RandomAccessFile>> open_read_at(const Fd& dir, const std::filesystem::path& name) override;
  FsResult<void> atomic_write_from_at(const Fd& dir, const std::filesystem::path& name, RandomAccessFile& source,
                                      const AtomicWriteOptions& options, const std::filesystem::path& shown) override;
  FsResult<FileStat> lstat_at(const Fd& dir, const std::filesystem::path& name) override;
  FsResult<void> remove_at(const Fd& dir, const std::filesystem::path& name) override;

 protected:
  // The primitives every write path goes through; a fault-injecting subclass
  // overrides them. `path` names the file that `fd` is open on.
  // Writes all of `data` at the descriptor's position.
  virtual FsResult<void> write_fd(int fd, const std::filesystem::path& path, std::string_view data);
  // Durable sync (F_FULLFSYNC where the platform has it, else fsync).
  virtual FsResult<void> sync_fd(int fd, const std::filesystem::path& path);
  virtual FsResult<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual FsResult<void> link_path(const std::filesystem::path& from, const std::filesystem::path& to);
  // Copies the whole of `source`, from its start to its end, into `fd` at
  // its position: inside the kernel where the system can
  // (base/fs_copy.h), else through copy_pieces. `path` names the file
  // `fd` is open on. A subclass that must see every write overrides it
  // with copy_pieces.
  virtual FsResult<void> copy_fd(RandomAccessFile& source, int fd, const std::filesystem::path& path);
  // The copy from `offset` on, read piece by piece and written through write_fd.
  FsResult<void> copy_pieces(RandomAccessFile& source, std::uint64_t offset, int fd, const std::filesystem::path& path);
  // Creates the symbolic link `link` holding `target`.
  virtual FsResult<void> symlink_path(const std::filesystem::path& target, const std::filesystem::path& link);
  // Renames the entry `from` of the directory `from_dir` to the entry `to`
  // of `to_dir`; `shown_from` and `shown_to` name them as paths.
  virtual FsResult<void> rename_in(int from_dir, const std::filesystem::path& from, int to_dir,
                                   const std::filesystem::path& to, const std::filesystem::path& shown_from,
                                   const std::filesystem::path& shown_to);

 private:
  // overwrite of the entry `name` of `dirfd` (AT_FDCWD: a path), opened with
  // `extra_flags` added; `path` names it for the write primitive.
  FsResult<void> overwrite_in(int dirfd, const std::filesystem::path& name, int extra_flags, std::string_view content,
                              unsigned mode, const std::filesystem::path& path);
  // The temporary-file protocol of atomic_write; `fill` writes the content
  // into the open temporary file.
  FsResult<void> replace_atomically(const std::filesystem::path& path, const AtomicWriteOptions& options,
                                    const std::function<FsResult<void>(int fd, const std::filesystem::path& tmp)>& fill);
};

// The shared real file system, for production defaults.
FileSystem& default_file_system();

// Removes what interrupted atomic writes of `file` left behind: the regular
// files ".<name>.<uuid>.tmp" beside it. Only safe while the caller holds
// whatever lock serialises the writes of `file`, so that none is in flight;
// where no lock does, `modified_before_sec` (seconds since the epoch) keeps
// every temporary modified since then, which a live write may still own.
// Best effort: failures are ignored. Gives how many were removed.
std::size_t remove_stale_temporaries(FileSystem& files, const std::filesystem::path& file,
                                     std::optional<std::int64_t> modified_before_sec = std::nullopt);

// The same for every file of `dir` whose name ends with `name_suffix`, for
// temporaries whose own writer may never come back to collect them (a write
// killed before its file existed): only those modified before
// `modified_before_sec`, far longer ago than any write takes, as no lock
// covers them all.
std::size_t remove_stale_temporaries_in(FileSystem& files, const std::filesystem::path& dir,
                                        std::string_view name_suffix, std::int64_t modified_before_sec);

}  // namespace vantorel::base
