#pragma once
// A real file system that fails on command, for crash-safety tests: the Nth
// write, sync, rename, link or symlink from now fails with EIO, a write
// stops after a given number of bytes (what a crash mid-write leaves), or
// the reads of one file, the listings of one directory or the link reads of
// one path fail with a chosen error, and so may one step of writing one
// file (its opening, a write, its sync or its rename). A hook can hold a rename,
// so a test can run another operation between a rewrite's read and its
// rename. It also counts the reads, status queries, link reads and
// canonicalisations of each path, for tests of how often an operation
// touches a file. Thread-safe.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "base/fs.h"
#include "base/mutex.h"

namespace vantorel::testing {

class FaultyFileSystem final : public base::PosixFileSystem {
 public:
  // Each counts calls from the moment it is set; 1 fails the next call.
  // 0 switches the fault off.
  void fail_nth_write(int n) { write_fault_.arm(n); }
  void fail_nth_sync(int n) { sync_fault_.arm(n); }
  void fail_nth_rename(int n) { rename_fault_.arm(n); }
  void fail_nth_link(int n) { link_fault_.arm(n); }
  void fail_nth_symlink(int n) { symlink_fault_.arm(n); }
  // From now on every read_file and open_read of exactly `path` fails with
  // the errno value `error`, whether the file exists or not; an empty path
  // switches it off.
  void fail_reads_of(std::filesystem::path path, int error = EIO);
  // The same for every list of exactly `dir`, and every read_link of
  // exactly `path`.
  void fail_lists_of(std::filesystem::path dir, int error = EIO);
  void fail_link_reads_of(std::filesystem::path path, int error = EIO);
  // The next write writes only its first `bytes` bytes, then fails with EIO.
  void cut_next_write_at(std::uint64_t bytes);
  // One step of writing one file that fails with a chosen errno value: its
  // opening (for an append or an atomic write), a write (refused whole, or
  // cut after half its bytes, as a disk that fills part way leaves it), its
  // sync, or the rename that puts it in place. A step of an atomic write's
  // temporary counts as one of the file it stands in for.
  enum class Step { kOpen, kWrite, kHalfWrite, kSync, kRename };
  // The (skip + 1)-th `step` of `file` from now fails with `error`; one
  // such fault at a time, replacing the one before. An empty path switches
  // it off.
  void fail_step_of(std::filesystem::path file, Step step, int error, int skip = 0);
  // Called with (from, to) before every rename, on the renaming thread.
  void on_rename(std::function<void(const std::filesystem::path&, const std::filesystem::path&)> hook);

  // Calls seen so far.
  int writes() const { return write_fault_.calls(); }
  int syncs() const { return sync_fault_.calls(); }
  int renames() const { return rename_fault_.calls(); }
  // Files opened for reading so far (read_file, open_read, read_file_at,
  // open_read_at), whatever their outcome.
  int reads() const { return reads_.load(); }

  // The calls on exactly `path` so far, by kind, whatever their outcome:
  // kRead counts as reads() does (read_file_at and open_read_at excepted:
  // they name no whole path).
  enum class Call { kRead, kStat, kLstat, kList, kReadLink, kCanonical };
  int calls_on(Call call, const std::filesystem::path& path) const;
  // The calls of one kind so far, whatever their path.
  int calls(Call call) const;
  // Directories listed and links read so far.
  int lists() const { return calls(Call::kList); }
  int link_reads() const { return calls(Call::kReadLink); }

  base::FsResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes = kDefaultMaxBytes) override;
  base::FsResult<std::unique_ptr<base::RandomAccessFile>> open_read(const std::filesystem::path& path) override;
  base::FsResult<std::string> read_file_at(const base::Fd& dir, const std::filesystem::path& name,
                                           std::uint64_t max_bytes = kDefaultMaxBytes) override;
  base::FsResult<std::unique_ptr<base::RandomAccessFile>> open_read_at(const base::Fd& dir,
                                                                       const std::filesystem::path& name) override;
  base::FsResult<std::vector<base::DirEntry>> list(const std::filesystem::path& dir) override;
  base::FsResult<base::FileStat> stat(const std::filesystem::path& path) override;
  base::FsResult<base::FileStat> lstat(const std::filesystem::path& path) override;
  base::FsResult<std::filesystem::path> read_link(const std::filesystem::path& path) override;
  base::FsResult<std::filesystem::path> canonical(const std::filesystem::path& path) override;
  base::FsResult<void> append(const std::filesystem::path& path, std::string_view data, bool sync = true,
                              unsigned mode = 0644) override;
  base::FsResult<void> atomic_write(const std::filesystem::path& path, std::string_view content,
                                    const base::AtomicWriteOptions& options = {}) override;

 protected:
  base::FsResult<void> write_fd(int fd, const std::filesystem::path& path, std::string_view data) override;
  base::FsResult<void> sync_fd(int fd, const std::filesystem::path& path) override;
  base::FsResult<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to) override;
  base::FsResult<void> rename_in(int from_dir, const std::filesystem::path& from, int to_dir,
                                 const std::filesystem::path& to, const std::filesystem::path& shown_from,
                                 const std::filesystem::path& shown_to) override;
  base::FsResult<void> link_path(const std::filesystem::path& from, const std::filesystem::path& to) override;
  // Copies go through write_fd, so that their writes can fail too.
  base::FsResult<void> copy_fd(base::RandomAccessFile& source, int fd, const std::filesystem::path& path) override;
  base::FsResult<void> symlink_path(const std::filesystem::path& target, const std::filesystem::path& link) override;

 private:
  class Fault {
   public:
    void arm(int n);
    // Counts one call; true when this call must fail.
    bool hit();
    int calls() const { return calls_.load(); }

   private:
    std::atomic<int> calls_{0};
    std::atomic<int> fail_at_{0};
  };

  // A path whose reads of one kind fail, and with which error.
  struct PathFault {
    std::filesystem::path path;
    int error = 0;
  };
  // The error of an operation on `path` that `fault` makes fail.
  std::optional<base::FsError> path_fault(const PathFault& fault, const std::filesystem::path& path);
  void count(Call call, const std::filesystem::path& path);
  // The error of `step` on `path` when the armed step fault takes this one.
  std::optional<base::FsError> step_fault(Step step, const std::filesystem::path& path);

  Fault write_fault_, sync_fault_, rename_fault_, link_fault_, symlink_fault_;
  std::atomic<int> reads_{0};
  mutable base::Mutex mutex_;
  std::map<std::pair<Call, std::filesystem::path>, int> calls_ VANTOREL_GUARDED_BY(mutex_);
  std::optional<std::uint64_t> cut_at_ VANTOREL_GUARDED_BY(mutex_);
  PathFault failing_reads_, failing_lists_, failing_link_reads_;
  struct StepFault {
    std::filesystem::path file;
    Step step = Step::kOpen;
    int error = 0;
    int skip = 0;
  };
  StepFault step_fault_ VANTOREL_GUARDED_BY(mutex_);
  std::function<void(const std::filesystem::path&, const std::filesystem::path&)> rename_hook_;
};

}  // namespace vantorel::testing
