#include "base/fs.h"
#include "base/fs_beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/fd.h"
#include "base/fs_copy.h"
#include "base/text.h"

namespace vantorel::base {

namespace fs = std::filesystem;

FsError FsError::too_large(std::uint64_t max_bytes) {
  return FsError{EFBIG, fmt::format("file is larger than {} bytes", max_bytes)};
}

FsError FsError::from_errno(int code) { return FsError{code, std::strerror(code)}; }
bool FsError::not_found() const { return code == ENOENT; }
bool FsError::already_exists() const { return code == EEXIST; }

FileSignature FileSignature::of(const FileStat& st) {
  return {st.type, st.size, st.mtime_sec, st.mtime_nsec, st.ctime_sec, st.ctime_nsec, st.device, st.inode};
}

std::string FileSignature::text() const {
  std::string out = std::to_string(static_cast<int>(type)) + " " + std::to_string(device) + ":" +
                    std::to_string(inode) + " " + std::to_string(size);
  for (auto [sec, nsec] : {std::pair{mtime_sec, mtime_nsec}, std::pair{ctime_sec, ctime_nsec}}) {
    out += " " + std::to_string(sec) + "." + std::to_string(nsec);
  }
  return out;
}

namespace {

std::unexpected<FsError> errno_error() { return std::unexpected(FsError::from_errno(errno)); }

FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  return FileType::kOther;
}

FileStat to_file_stat(const struct stat& st) {
  FileStat out;
  out.type = type_of(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  out.uid = static_cast<std::uint32_t>(st.st_uid);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
#if defined(__APPLE__)
  out.mtime_sec = st.st_mtimespec.tv_sec;
  out.mtime_nsec = st.st_mtimespec.tv_nsec;
  out.ctime_sec = st.st_ctimespec.tv_sec;
  out.ctime_nsec = st.st_ctimespec.tv_nsec;
#else
  out.mtime_sec = st.st_mtim.tv_sec;
  out.mtime_nsec = st.st_mtim.tv_nsec;
  out.ctime_sec = st.st_ctim.tv_sec;
  out.ctime_nsec = st.st_ctim.tv_nsec;
#endif
  return out;
}

// Opens a file for reading and makes sure it is a regular file before any
// read: O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
struct OpenedRegular {
  int fd;
  struct stat st;
};

// Opens a regular file for reading. O_NONBLOCK keeps the open itself from
// hanging on a FIFO planted under the name; it is left set afterwards, as it
// changes nothing for reads of a regular file.
FsResult<OpenedRegular> open_regular(const fs::path& path, int dirfd = AT_FDCWD, int extra_flags = 0) {
  int fd = ::openat(dirfd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags);
  if (fd < 0) return errno_error();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(FsError::from_errno(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(FsError::from_errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  return OpenedRegular{fd, st};
}

// Reads up to `n` bytes at `offset` (fewer at the end of the file).
FsResult<void> pread_all(int fd, std::uint64_t offset, std::size_t n, std::string& out) {
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      out.clear();
      return std::unexpected(FsError::from_errno(err));
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return {};
}

class PosixRandomAccessFile final : public RandomAccessFile {
 public:
  PosixRandomAccessFile(int fd, FileStat stat) : fd_(fd), stat_(stat) {}
  ~PosixRandomAccessFile() override { ::close(fd_); }
  std::uint64_t size() const override { return stat_.size; }
  FileStat stat() const override { return stat_; }
  FsResult<void> read_at(std::uint64_t offset, std::size_t n, std::string& out) override {
    return pread_all(fd_, offset, n, out);
  }
  int descriptor() const override { return fd_; }

 private:
  int fd_;
  FileStat stat_;
};

class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  bool still_names(const fs::path& path) const override {
    struct stat held {}, named {};
    if (::fstat(fd_, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  }

 private:
  int fd_;
};

void sync_dir_of(const fs::path& path) {
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

FsResult<void> PosixFileSystem::write_fd(int fd, const fs::path&, std::string_view data) {
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    if (n == 0) return std::unexpected(FsError{EIO, "failed to write whole buffer"});
    written += static_cast<std::size_t>(n);
  }
  return {};
}

FsResult<void> PosixFileSystem::sync_fd(int fd, const fs::path&) {
#if defined(F_FULLFSYNC)
  // On macOS fsync only reaches the drive's cache; F_FULLFSYNC reaches the
  // medium. Some file systems refuse it, and then fsync is the best there is.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
#endif
  if (::fsync(fd) != 0) return errno_error();
  return {};
}

FsResult<void> PosixFileSystem::rename_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_error();
  return {};
}

FsResult<void> PosixFileSystem::rename_in(int from_dir, const fs::path& from, int to_dir, const fs::path& to,
                                          const fs::path&, const fs::path&) {
  if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return errno_error();
  return {};
}

FsResult<void> PosixFileSystem::link_path(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return errno_error();
  return {};
}

FsResult<void> PosixFileSystem::symlink_path(const fs::path& target, const fs::path& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return errno_error();
  return {};
}

namespace {

// A file over the cap is refused by its size before anything is read; one
// that grows while it is read (or reports no size, as some special file
// systems do) is read no further than one byte past the cap.
FsResult<std::string> read_all(FsResult<OpenedRegular> opened, std::uint64_t max_bytes) {
  if (!opened) return std::unexpected(opened.error());
  Fd fd(opened->fd);
  auto too_large = [max_bytes] { return std::unexpected(FsError::too_large(max_bytes)); };
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(opened->st.st_size, 0));
  if (size > max_bytes) return too_large();
  // Room for the whole file and the one byte that shows it grew, so a file
  // that keeps its size is read without growing the buffer.
  constexpr std::size_t kPiece = 64 * 1024;
  const std::uint64_t most = max_bytes == std::numeric_limits<std::uint64_t>::max() ? max_bytes : max_bytes + 1;
  std::string out;
  out.resize(static_cast<std::size_t>(size) + 1);
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) {
      if (got > max_bytes) break;
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(most, std::uint64_t{got} + kPiece)));
    }
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return errno_error();
    }
  }
  if (got > max_bytes) return too_large();
  out.resize(got);
  return out;
}

// One component: no separator, not "." or "..".
bool is_single_name(const fs::path& name) {
  const std::string& text = name.native();
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

std::unexpected<FsError> not_a_name(const fs::path& name) {
  return std::unexpected(FsError{EINVAL, fmt::format("{}: not a single file name", name.string())});
}

}  // namespace

FsResult<std::string> PosixFileSystem::read_file_at(const Fd& dir, const fs::path& name, std::uint64_t max_bytes) {
  if (!is_single_name(name)) return not_a_name(name);
  return read_all(open_regular(name, dir.get(), O_NOFOLLOW), max_bytes);
}

FsResult<std::unique_ptr<RandomAccessFile>> PosixFileSystem::open_read_at(const Fd& dir, const fs::path& name) {
  if (!is_single_name(name)) return not_a_name(name);
  auto opened = open_regular(name, dir.get(), O_NOFOLLOW);
  if (!opened) return std::unexpected(opened.error());
  return std::make_unique<PosixRandomAccessFile>(opened->fd, to_file_stat(opened->st));
}

FsResult<std::string> PosixFileSystem::read_file(const fs::path& path, std::uint64_t max_bytes) {
  return read_all(open_regular(path), max_bytes);
}

FsResult<std::string> PosixFileSystem::read_file_or_stream(const fs::path& path, std::uint64_t max_bytes) {
  // Blocking: a pipe is read as its writer writes.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return std::unexpected(FsError::from_errno(err));
  }
  return read_all(OpenedRegular{fd, st}, max_bytes);
}

FsResult<std::unique_ptr<RandomAccessFile>> PosixFileSystem::open_read(const fs::path& path) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(opened.error());
  return std::make_unique<PosixRandomAccessFile>(opened->fd, to_file_stat(opened->st));
}

FsResult<void> PosixFileSystem::replace_atomically(
    const fs::path& path, const AtomicWriteOptions& options,
    const std::function<FsResult<void>(int fd, const fs::path& tmp)>& fill) {
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  fs::path tmp = dir / fmt::format(".{}.{}.tmp", path.filename().string(), uuid_v4());
  auto fail = [&](FsError error) {
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(error));
  };
  // The temporary stays private for as long as it bears its own name: one a
  // crash leaves behind is a full copy of the content, readable by its owner
  // only. (A umask can only take bits away from 0600.) The file takes its
  // mode once it has its real name, through the descriptor still open; a
  // crash in between leaves it stricter than asked, never wider.
  int raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (raw < 0) return errno_error();
  Fd fd(raw);
  if (auto r = fill(fd.get(), tmp); !r) return fail(r.error());
  if (options.sync) {
    if (auto r = sync_fd(fd.get(), tmp); !r) return fail(r.error());
  }
  if (options.replace) {
    if (auto r = rename_path(tmp, path); !r) return fail(r.error());
  } else {
    // link() never replaces an entry, a dangling link included.
    if (auto r = link_path(tmp, path); !r) return fail(r.error());
    ::unlink(tmp.c_str());
  }
  ::fchmod(fd.get(), options.mode);
  fd.reset();
  if (options.sync) sync_dir_of(path);
  return {};
}

FsResult<void> PosixFileSystem::atomic_write(const fs::path& path, std::string_view content,
                                             const AtomicWriteOptions& options) {
  return replace_atomically(path, options, [&](int fd, const fs::path& tmp) { return write_fd(fd, tmp, content); });
}

FsResult<void> PosixFileSystem::atomic_write_from(const fs::path& path, RandomAccessFile& source,
                                                  const AtomicWriteOptions& options) {
  return replace_atomically(path, options,
                            [&](int fd, const fs::path& tmp) -> FsResult<void> { return copy_fd(source, fd, tmp); });
}

FsResult<void> PosixFileSystem::copy_fd(RandomAccessFile& source, int fd, const fs::path& path) {
  std::uint64_t offset = 0;
  if (int from = source.descriptor(); from >= 0) {
    auto whole = fs_copy::copy_rest(from, offset, fd);
    if (!whole) return std::unexpected(whole.error());
    if (*whole) return {};
  }
  return copy_pieces(source, offset, fd, path);
}

FsResult<void> PosixFileSystem::copy_pieces(RandomAccessFile& source, std::uint64_t offset, int fd,
                                            const fs::path& path) {
  constexpr std::size_t kPiece = 1 << 17;
  std::string piece;
  for (;; offset += piece.size()) {
    if (auto r = source.read_at(offset, kPiece, piece); !r) return r;
    if (piece.empty()) return {};
    if (auto r = write_fd(fd, path, piece); !r) return r;
  }
}

FsResult<void> PosixFileSystem::overwrite(const fs::path& path, std::string_view content, unsigned mode) {
  return overwrite_in(AT_FDCWD, path, 0, content, mode, path);
}

FsResult<void> PosixFileSystem::overwrite_at(const Fd& dir, const fs::path& name, std::string_view content,
                                             unsigned mode, const fs::path& shown) {
  if (!is_single_name(name)) return not_a_name(name);
  return overwrite_in(dir.get(), name, O_NOFOLLOW, content, mode, shown);
}

FsResult<void> PosixFileSystem::overwrite_in(int dirfd, const fs::path& name, int extra_flags,
                                             std::string_view content, unsigned mode, const fs::path& path) {
  // Read and write, so that the former content can be put back; a file we
  // may write but not read is written without that.
  int raw = ::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | extra_flags, mode);
  if (raw < 0 && errno == EACCES) raw = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extra_flags, mode);
  if (raw < 0) return errno_error();
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno_error();
  const bool regular = S_ISREG(st.st_mode);

  std::optional<std::string> former;
  if (regular && static_cast<std::uint64_t>(st.st_size) <= kRestoreLimit) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    std::string bytes;
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR &&
        pread_all(fd.get(), 0, static_cast<std::size_t>(st.st_size), bytes)) {
      former = std::move(bytes);
    }
  }

  auto put = [&](std::string_view bytes) -> FsResult<void> {
    if (regular) {
      if (::ftruncate(fd.get(), 0) != 0) return errno_error();
      if (::lseek(fd.get(), 0, SEEK_SET) < 0) return errno_error();
    }
    return write_fd(fd.get(), path, bytes);
  };
  auto written = put(content);
  if (!written && former) (void)put(*former);
  return written;
}

FsResult<void> PosixFileSystem::append(const fs::path& path, std::string_view data, bool sync, unsigned mode) {
  int raw = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (raw < 0) return errno_error();
  Fd fd(raw);
  if (auto r = write_fd(fd.get(), path, data); !r) return r;
  if (sync) {
    if (auto r = sync_fd(fd.get(), path); !r) return r;
  }
  return {};
}

FsResult<void> PosixFileSystem::create_exclusive(const fs::path& path, std::string_view content, unsigned mode) {
  int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (raw < 0) return errno_error();
  FsResult<void> result;
  {
    Fd fd(raw);
    result = write_fd(fd.get(), path, content);
    if (result) result = sync_fd(fd.get(), path);
  }
  if (!result) {
    ::unlink(path.c_str());
    return result;
  }
  sync_dir_of(path);
  return {};
}

FsResult<void> PosixFileSystem::truncate(const fs::path& path, std::uint64_t size) {
  int raw = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (raw < 0) return errno_error();
  Fd fd(raw);
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return errno_error();
  return sync_fd(fd.get(), path);
}

FsResult<void> PosixFileSystem::create_dirs(const fs::path& path, unsigned mode) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(FsError::from_errno(ENOTDIR));
  }
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto r = create_dirs(path.parent_path(), mode); !r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return errno_error();
  return {};
}

FsResult<std::vector<DirEntry>> PosixFileSystem::list(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return errno_error();
  std::vector<DirEntry> out;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = std::string(name);
    // The directory records most entries' types itself, which spares a
    // stat an entry (a third of a cold session listing's system calls);
    // only a file system that does not keep them is asked.
    switch (e->d_type) {
      case DT_REG: entry.type = FileType::kRegular; break;
      case DT_DIR: entry.type = FileType::kDirectory; break;
      case DT_LNK: entry.type = FileType::kSymlink; break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.type = type_of(st.st_mode);
        break;
      }
      default: break;  // devices, pipes, sockets: kOther
    }
    out.push_back(std::move(entry));
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(FsError::from_errno(err));
  return out;
}

FsResult<FileStat> PosixFileSystem::stat(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno_error();
  return to_file_stat(st);
}

FsResult<FileStat> PosixFileSystem::lstat(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno_error();
  return to_file_stat(st);
}

FsResult<void> PosixFileSystem::rename(const fs::path& from, const fs::path& to) { return rename_path(from, to); }

FsResult<void> PosixFileSystem::remove(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return {};
  if (errno == EISDIR || errno == EPERM) {
    if (::rmdir(path.c_str()) == 0) return {};
  }
  return errno_error();
}

FsResult<std::uint64_t> PosixFileSystem::remove_all(const fs::path& path) {
  std::error_code ec;
  auto n = fs::remove_all(path, ec);  // removes links themselves, never their targets
  if (ec) return std::unexpected(FsError::from_errno(ec.value()));
  return static_cast<std::uint64_t>(n);
}

FsResult<void> PosixFileSystem::chmod(const fs::path& path, unsigned mode) {
  if (::chmod(path.c_str(), mode) != 0) return errno_error();
  return {};
}

FsResult<void> PosixFileSystem::symlink(const fs::path& target, const fs::path& link) {
  return symlink_path(target, link);
}

FsResult<fs::path> PosixFileSystem::read_link(const fs::path& path) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return errno_error();
    // A full buffer may have cut the text: try again with a larger one.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return fs::path(std::move(buffer));
    }
    buffer.resize(buffer.size() * 2);
  }
}

FsResult<fs::path> PosixFileSystem::canonical(const fs::path& path) {
  // std::filesystem::canonical refuses the empty path the same way.
  if (path.empty()) return std::unexpected(FsError::from_errno(EINVAL));
  // realpath reads each step's link once; std::filesystem::canonical is
  // realpath too where it fits, and walks the path itself where it does not.
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    fs::path out(resolved);
    std::free(resolved);
    return out;
  }
  if (errno != ENAMETOOLONG) return errno_error();
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::unexpected(FsError::from_errno(ec.value()));
  return out;
}

FsResult<std::unique_ptr<FileLock>> lock_unless_cancelled(FileSystem& files, const fs::path& path,
                                                          LockOptions options, const CancellationToken* cancel,
                                                          std::chrono::milliseconds retry, const Clock& clock,
                                                          bool* waited) {
  if (!options.wait || (cancel == nullptr && waited == nullptr)) return files.lock(path, options);
  // flock() cannot be interrupted by a token: the lock is tried without
  // blocking, and the sleep between tries is the one that watches.
  options.wait = false;
  while (true) {
    auto held = files.lock(path, options);
    if (held || held.error().code != EWOULDBLOCK) return held;
    if (waited != nullptr) *waited = true;
    if (!clock.sleep_for(retry, cancel)) return std::unexpected(cancelled_wait_error());
  }
}

FsResult<std::unique_ptr<FileLock>> PosixFileSystem::lock(const fs::path& path, const LockOptions& options) {
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (options.create ? O_CREAT : 0);
  int raw = ::open(path.c_str(), flags, options.mode);
  if (raw < 0) return errno_error();
  struct stat st {};
  if (::fstat(raw, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(raw);
    return std::unexpected(FsError{err, fmt::format("{}: not a regular file", path.string())});
  }
  int op = LOCK_EX | (options.wait ? 0 : LOCK_NB);
  while (::flock(raw, op) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(raw);
    return std::unexpected(FsError::from_errno(err));
  }
  return std::unique_ptr<FileLock>(new PosixFileLock(raw));
}

FsResult<Fd> PosixFileSystem::open_dir_beneath(const fs::path& root, const fs::path& relative, bool create,
                                               unsigned mode) {
  if (relative.is_absolute()) return std::unexpected(FsError{EINVAL, fmt::format("{}: not relative", relative.string())});
  for (const auto& part : relative) {
    if (part == "..") return std::unexpected(FsError{EINVAL, fmt::format("{}: climbs with ..", relative.string())});
  }
  int raw = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return errno_error();
  Fd root_fd(raw);
  if (!create) return fs_beneath::open_dir_native(root_fd.get(), relative);
  // Creating: the existing part in one go where it exists, else step by step.
  auto whole = fs_beneath::open_dir_native(root_fd.get(), relative);
  if (whole || whole.error().code != ENOENT) return whole;
  return fs_beneath::open_dir_portable(root_fd.get(), relative, true, mode);
}

namespace {

bool on_one_file_system(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev;
}

}  // namespace

FsResult<void> PosixFileSystem::atomic_write_from_at(const Fd& dir, const fs::path& name, RandomAccessFile& source,
                                                     const AtomicWriteOptions& options, const fs::path& shown) {
  if (!is_single_name(name)) return not_a_name(name);
  const fs::path tmp = fmt::format(".{}.{}.tmp", name.string(), uuid_v4());
  // The temporary is written in `tmp_dir`, then renamed (or linked) into
  // place; the copy is made again beside the file when the staging
  // directory turns out to lie on another mount of the same device.
  auto write_through = [&](int tmp_dir, const fs::path& shown_tmp) -> FsResult<void> {
    auto fail = [&](FsError error) {
      ::unlinkat(tmp_dir, tmp.c_str(), 0);
      return std::unexpected(std::move(error));
    };
    // As in replace_atomically: private for as long as it bears its own
    // name, its mode taken once it has the real one.
    int raw = ::openat(tmp_dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (raw < 0) return errno_error();
    Fd fd(raw);
    if (auto r = copy_fd(source, fd.get(), shown_tmp); !r) return fail(r.error());
    if (options.sync) {
      if (auto r = sync_fd(fd.get(), shown_tmp); !r) return fail(r.error());
    }
    if (options.replace) {
      // A link at `name` is replaced by the rename, never written through.
      if (auto r = rename_in(tmp_dir, tmp, dir.get(), name, shown_tmp, shown); !r) return fail(r.error());
    } else {
      if (::linkat(tmp_dir, tmp.c_str(), dir.get(), name.c_str(), 0) != 0) return fail(FsError::from_errno(errno));
      ::unlinkat(tmp_dir, tmp.c_str(), 0);
    }
    ::fchmod(fd.get(), options.mode);
    return {};
  };
  const bool staged = options.staging != nullptr && on_one_file_system(options.staging->get(), dir.get());
  auto written = staged ? write_through(options.staging->get(), options.staging_shown / tmp)
                        : write_through(dir.get(), shown.parent_path() / tmp);
  if (!written && staged && written.error().code == EXDEV)
    written = write_through(dir.get(), shown.parent_path() / tmp);
  if (!written) return written;
  if (options.sync) ::fsync(dir.get());
  return {};
}

FsResult<FileStat> PosixFileSystem::lstat_at(const Fd& dir, const fs::path& name) {
  if (!is_single_name(name)) return not_a_name(name);
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_error();
  return to_file_stat(st);
}

FsResult<void> PosixFileSystem::remove_at(const Fd& dir, const fs::path& name) {
  if (!is_single_name(name)) return not_a_name(name);
  if (::unlinkat(dir.get(), name.c_str(), 0) == 0) return {};
  if (errno == EISDIR || errno == EPERM) {
    if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) == 0) return {};
  }
  return errno_error();
}

FileSystem& default_file_system() {
  // Never destroyed: a thread left running when the process ends (a request
  // abandoned at shut-down, a listing stuck on a hung file system past the
  // services' bounded wait) may still use it while static objects go.
  static PosixFileSystem* const fs = new PosixFileSystem;
  return *fs;
}

namespace {

// The name of the file an atomic write's temporary ".<name>.<uuid>.tmp"
// stands in for; empty when `temporary` is not such a name.
std::string_view written_name_of(std::string_view temporary) {
  constexpr std::size_t kUuidLength = 36;
  constexpr std::string_view kEnd = ".tmp";
  if (temporary.size() < 1 + 1 + 1 + kUuidLength + kEnd.size() || !temporary.starts_with('.') ||
      !temporary.ends_with(kEnd)) {
    return {};
  }
  const std::size_t dot = temporary.size() - kEnd.size() - kUuidLength - 1;
  if (temporary[dot] != '.') return {};
  return temporary.substr(1, dot - 1);
}

// Removes the regular files of `dir` whose names `matches` (given the name
// the temporary stands in for) and, with a cut-off, that were modified
// before it.
std::size_t remove_temporaries_where(FileSystem& files, const fs::path& dir,
                                     const std::function<bool(std::string_view)>& matches,
                                     std::optional<std::int64_t> modified_before_sec) {
  auto listing = files.list(dir);
  if (!listing) return 0;
  std::size_t removed = 0;
  for (const auto& item : *listing) {
    if (item.type != FileType::kRegular) continue;
    std::string_view written = written_name_of(item.name);
    if (written.empty() || !matches(written)) continue;
    if (modified_before_sec) {
      auto status = files.lstat(dir / item.name);
      if (!status || status->mtime_sec >= *modified_before_sec) continue;
    }
    if (files.remove(dir / item.name)) ++removed;
  }
  return removed;
}

}  // namespace

std::size_t remove_stale_temporaries(FileSystem& files, const fs::path& file,
                                     std::optional<std::int64_t> modified_before_sec) {
  fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const std::string name = file.filename().string();
  return remove_temporaries_where(
      files, dir, [&](std::string_view written) { return written == name; }, modified_before_sec);
}

std::size_t remove_stale_temporaries_in(FileSystem& files, const fs::path& dir, std::string_view name_suffix,
                                        std::int64_t modified_before_sec) {
  return remove_temporaries_where(
      files, dir, [&](std::string_view written) { return written.ends_with(name_suffix); }, modified_before_sec);
}

}  // namespace vantorel::base
