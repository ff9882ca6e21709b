/*
 * Wraps the real file operations so that a test can make chosen ones fail and see which were made.
 * An override does its counting first, then looks for an armed fault, and with none goes on to
 * PosixFileSystem. Counted faults and step faults switch themselves off once they fire, whereas
 * path faults last until replaced. The path counts, path faults, step fault, cut and rename hook
 * share mutex_, which the helpers take themselves, so overrides call them without holding it. The
 * counters behind the Nth-call faults are atomics outside that lock.
 */
#include "testing/faulty_fs.h"

#include <cerrno>

namespace vantorel::testing {

namespace fs = std::filesystem;

// Turns a relative count into an absolute call number: after 5 calls, arm(2) stores 7, so the 6th
// call passes and the 7th fails. Calls are numbered from 1, which leaves 0 free to mean off; a
// negative n also switches off.
void FaultyFileSystem::Fault::arm(int n) { fail_at_.store(n > 0 ? calls_.load() + n : 0); }

bool FaultyFileSystem::Fault::hit() {
  // Counted whether or not a fault is armed, so writes(), syncs() and renames() include the calls
  // that were made to fail.
  int call = ++calls_;
  int at = fail_at_.load();
  if (at != 0 && call == at) {
    // One shot: later calls succeed until the fault is armed again.
    fail_at_.store(0);
    return true;
  }
  return false;
}

// Holds one path at a time: a second call replaces the first, and the same goes for lists and link
// reads, each with its own slot.
void FaultyFileSystem::fail_reads_of(fs::path path, int error) {
  base::MutexLock lock(mutex_);
  failing_reads_ = {std::move(path), error};
}

void FaultyFileSystem::fail_lists_of(fs::path dir, int error) {
  base::MutexLock lock(mutex_);
  failing_lists_ = {std::move(dir), error};
}

void FaultyFileSystem::fail_link_reads_of(fs::path path, int error) {
  base::MutexLock lock(mutex_);
  failing_link_reads_ = {std::move(path), error};
}

std::optional<base::FsError> FaultyFileSystem::path_fault(const PathFault& fault, const fs::path& path) {
  base::MutexLock lock(mutex_);
  // Compares the paths as written, without resolving them, so "d/../f" does not match a fault set
  // on "f". A match leaves the fault in place for the next call.
  if (fault.path.empty() || path != fault.path) return std::nullopt;
  return base::FsError::from_errno(fault.error);
}

base::FsResult<std::vector<base::DirEntry>> FaultyFileSystem::list(const fs::path& dir) {
  // Counted before the fault is looked up, so a listing that is made to fail still shows in
  // calls_on.
  count(Call::kList, dir);
  if (auto fault = path_fault(failing_lists_, dir)) return std::unexpected(std::move(*fault));
  return PosixFileSystem::list(dir);
}

base::FsResult<fs::path> FaultyFileSystem::read_link(const fs::path& path) {
  count(Call::kReadLink, path);
  if (auto fault = path_fault(failing_link_reads_, path)) return std::unexpected(std::move(*fault));
  return PosixFileSystem::read_link(path);
}

void FaultyFileSystem::count(Call call, const fs::path& path) {
  base::MutexLock lock(mutex_);
  ++calls_[{call, path}];
}

int FaultyFileSystem::calls_on(Call call, const fs::path& path) const {
  base::MutexLock lock(mutex_);
  // Looks up with find, since operator[] would add an entry for a path never touched.
  auto found = calls_.find({call, path});
  return found == calls_.end() ? 0 : found->second;
}

int FaultyFileSystem::calls(Call call) const {
  base::MutexLock lock(mutex_);
  int total = 0;
  for (const auto& [key, n] : calls_) {
    if (key.first == call) total += n;
  }
  return total;
}

base::FsResult<base::FileStat> FaultyFileSystem::stat(const fs::path& path) {
  count(Call::kStat, path);
  return PosixFileSystem::stat(path);
}

base::FsResult<base::FileStat> FaultyFileSystem::lstat(const fs::path& path) {
  count(Call::kLstat, path);
  return PosixFileSystem::lstat(path);
}

base::FsResult<fs::path> FaultyFileSystem::canonical(const fs::path& path) {
  count(Call::kCanonical, path);
  return PosixFileSystem::canonical(path);
}

base::FsResult<std::string> FaultyFileSystem::read_file(const fs::path& path, std::uint64_t max_bytes) {
  ++reads_;
  count(Call::kRead, path);
  if (auto fault = path_fault(failing_reads_, path)) return std::unexpected(std::move(*fault));
  return PosixFileSystem::read_file(path, max_bytes);
}

base::FsResult<std::unique_ptr<base::RandomAccessFile>> FaultyFileSystem::open_read(const fs::path& path) {
  ++reads_;
  count(Call::kRead, path);
  if (auto fault = path_fault(failing_reads_, path)) return std::unexpected(std::move(*fault));
  return PosixFileSystem::open_read(path);
}

base::FsResult<std::string> FaultyFileSystem::read_file_at(const base::Fd& dir, const fs::path& name,
                                                           std::uint64_t max_bytes) {
  // Only the total goes up here: `name` is relative to `dir`, so it is neither counted by path nor
  // matched against fail_reads_of.
  ++reads_;
  return PosixFileSystem::read_file_at(dir, name, max_bytes);
}

base::FsResult<std::unique_ptr<base::RandomAccessFile>> FaultyFileSystem::open_read_at(const base::Fd& dir,
                                                                                       const fs::path& name) {
  ++reads_;
  return PosixFileSystem::open_read_at(dir, name);
}

base::FsResult<void> FaultyFileSystem::copy_fd(base::RandomAccessFile& source, int fd, const fs::path& path) {
  return copy_pieces(source, 0, fd, path);
}

void FaultyFileSystem::cut_next_write_at(std::uint64_t bytes) {
  base::MutexLock lock(mutex_);
  cut_at_ = bytes;
}

void FaultyFileSystem::fail_step_of(fs::path file, Step step, int error, int skip) {
  base::MutexLock lock(mutex_);
  step_fault_ = StepFault{std::move(file), step, error, skip};
}

std::optional<base::FsError> FaultyFileSystem::step_fault(Step step, const fs::path& path) {
  base::MutexLock lock(mutex_);
  const StepFault& fault = step_fault_;
  if (fault.file.empty() || fault.step != step) return std::nullopt;
  // An atomic write's temporary ".<name>.<uuid>.tmp" beside the file.
  const std::string name = path.filename().string();
  // For a file "d/a.json" the prefix is ".a.json.", so "d/.a.json.<uuid>.tmp" matches. The closing
  // dot keeps out the temporaries of a longer name such as "a.jsonl".
  const std::string temporary_of = "." + fault.file.filename().string() + ".";
  const bool same = path == fault.file || (path.parent_path() == fault.file.parent_path() &&
                                           name.starts_with(temporary_of) && name.ends_with(".tmp"));
  if (!same) return std::nullopt;
  // Only calls that match both step and file use up the skip: with skip 2, two of them pass and
  // the third fails.
  if (step_fault_.skip > 0) {
    --step_fault_.skip;
    return std::nullopt;
  }
  // `fault` refers to step_fault_ itself, so the error must be copied out before the reset clears
  // it.
  const int error = fault.error;
  step_fault_ = StepFault{};
  return base::FsError::from_errno(error);
}

base::FsResult<void> FaultyFileSystem::append(const fs::path& path, std::string_view data, bool sync, unsigned mode) {
  if (auto fault = step_fault(Step::kOpen, path)) return std::unexpected(std::move(*fault));
  return PosixFileSystem::append(path, data, sync, mode);
}

base::FsResult<void> FaultyFileSystem::atomic_write(const fs::path& path, std::string_view content,
                                                    const base::AtomicWriteOptions& options) {
  // Checked against the final path before the base class runs, so a failed opening leaves the file
  // untouched.
  if (auto fault = step_fault(Step::kOpen, path)) return std::unexpected(std::move(*fault));
  return PosixFileSystem::atomic_write(path, content, options);
}

void FaultyFileSystem::on_rename(std::function<void(const fs::path&, const fs::path&)> hook) {
  base::MutexLock lock(mutex_);
  rename_hook_ = std::move(hook);
}

base::FsResult<void> FaultyFileSystem::write_fd(int fd, const fs::path& path, std::string_view data) {
  std::optional<std::uint64_t> cut;
  {
    base::MutexLock lock(mutex_);
    // Takes the cut and clears it in one step, so it applies to this write alone, even if another
    // fault below ends the write first. The lock ends with the block because step_fault takes the
    // same mutex.
    cut.swap(cut_at_);
  }
  if (write_fault_.hit()) return std::unexpected(base::FsError::from_errno(EIO));
  if (auto fault = step_fault(Step::kWrite, path)) return std::unexpected(std::move(*fault));
  if (auto fault = step_fault(Step::kHalfWrite, path)) {
    // Rounds down: of 5 bytes, 2 are written. If this real write fails, its own error is returned
    // instead of the chosen one.
    if (auto r = PosixFileSystem::write_fd(fd, path, data.substr(0, data.size() / 2)); !r) return r;
    return std::unexpected(std::move(*fault));
  }
  if (cut) {
    // A cut beyond the end is limited to the data: a cut at 10 of a 4-byte write puts down all 4
    // bytes and still reports EIO.
    auto part = data.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(*cut, data.size())));
    if (auto r = PosixFileSystem::write_fd(fd, path, part); !r) return r;
    return std::unexpected(base::FsError::from_errno(EIO));
  }
  return PosixFileSystem::write_fd(fd, path, data);
}

base::FsResult<void> FaultyFileSystem::sync_fd(int fd, const fs::path& path) {
  // A sync failed by the counter returns before step_fault, so it uses up none of that fault's
  // skip.
  if (sync_fault_.hit()) return std::unexpected(base::FsError::from_errno(EIO));
  if (auto fault = step_fault(Step::kSync, path)) return std::unexpected(std::move(*fault));
  return PosixFileSystem::sync_fd(fd, path);
}

base::FsResult<void> FaultyFileSystem::rename_path(const fs::path& from, const fs::path& to) {
  std::function<void(const fs::path&, const fs::path&)> hook;
  {
    base::MutexLock lock(mutex_);
    // Copied so that the hook runs without mutex_: it may block or call back into this file system
    // while other threads go on.
    hook = rename_hook_;
  }
  if (hook) hook(from, to);
  if (rename_fault_.hit()) return std::unexpected(base::FsError::from_errno(EIO));
  // Matched on the destination, the name the file has once it is in place. The hook has already
  // run by now, so it also sees renames that then fail.
  if (auto fault = step_fault(Step::kRename, to)) return std::unexpected(std::move(*fault));
  return PosixFileSystem::rename_path(from, to);
}

base::FsResult<void> FaultyFileSystem::rename_in(int from_dir, const fs::path& from, int to_dir, const fs::path& to,
                                                 const fs::path& shown_from, const fs::path& shown_to) {
  std::function<void(const fs::path&, const fs::path&)> hook;
  {
    base::MutexLock lock(mutex_);
    hook = rename_hook_;
  }
  // The hook and the step fault get the shown paths, while the real rename works from the
  // directory descriptors and names. Both kinds of rename advance the same rename_fault_ counter.
  if (hook) hook(shown_from, shown_to);
  if (rename_fault_.hit()) return std::unexpected(base::FsError::from_errno(EIO));
  if (auto fault = step_fault(Step::kRename, shown_to)) return std::unexpected(std::move(*fault));
  return PosixFileSystem::rename_in(from_dir, from, to_dir, to, shown_from, shown_to);
}

base::FsResult<void> FaultyFileSystem::link_path(const fs::path& from, const fs::path& to) {
  if (link_fault_.hit()) return std::unexpected(base::FsError::from_errno(EIO));
  return PosixFileSystem::link_path(from, to);
}

base::FsResult<void> FaultyFileSystem::symlink_path(const fs::path& target, const fs::path& link) {
  if (symlink_fault_.hit()) return std::unexpected(base::FsError::from_errno(EIO));
  return PosixFileSystem::symlink_path(target, link);
}

}  // namespace vantorel::testing
