#include "tools/backup/file_copy.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vantorel::tools::backup {

namespace fs = std::filesystem;

namespace {

std::unexpected<base::FsError> fail(int code, std::string_view what, const fs::path& path,
                                    std::string_view why = {}) {
  return std::unexpected(
      base::FsError{code, fmt::format("{} {}: {}", what, path.string(), why.empty() ? std::strerror(code) : why)});
}

std::unexpected<base::FsError> fail(const base::FsError& error, std::string_view what, const fs::path& path) {
  return fail(error.code, what, path, error.message);
}

// Opens a copy's source: a regular file, or an error naming it.
base::FsResult<std::unique_ptr<base::RandomAccessFile>> open_source(const fs::path& from, base::FileSystem& files) {
  // Opened first, then examined: open_read refuses a directory (EISDIR) or
  // anything else that is not a regular file (EINVAL) without blocking.
  auto source = files.open_read(from);
  if (source) return source;
  if (source.error().code == EISDIR) return fail(EISDIR, "cannot copy", from);
  if (source.error().code == EINVAL) return fail(EINVAL, "cannot copy", from, "not a regular file");
  return fail(source.error(), "cannot open", from);
}

// Whatever stands at the target is replaced by the rename, never written
// through: a link planted there is not followed.
base::FsResult<void> check_target(base::FileType type, FinalLink final_link, const fs::path& to) {
  switch (type) {
    case base::FileType::kRegular:
      return {};
    case base::FileType::kSymlink:
      if (final_link == FinalLink::kRefuse) return fail(ELOOP, "cannot write", to);
      return {};
    case base::FileType::kDirectory:
      return fail(EISDIR, "cannot write", to);
    case base::FileType::kOther:
      break;
  }
  return fail(EINVAL, "cannot write", to, "not a regular file");
}

}  // namespace

base::FsResult<base::FileStat> copy_file(const fs::path& from, const fs::path& to, FinalLink final_link,
                                         base::FileSystem& files) {
  auto source = open_source(from, files);
  if (!source) return std::unexpected(std::move(source.error()));
  // The status of what was opened: the bytes copied are this file's.
  const base::FileStat status = (*source)->stat();

  if (auto target = files.lstat(to)) {
    if (auto usable = check_target(target->type, final_link, to); !usable) return std::unexpected(usable.error());
  } else if (!target.error().not_found()) {
    return fail(target.error(), "cannot write", to);
  }

  base::AtomicWriteOptions options;
  options.mode = status.mode & 0777;
  // A restore puts back the user's file and must survive a crash; the
  // copies into the checkpoint tree are made for every tracked file of every
  // scan and were never synced.
  options.sync = final_link == FinalLink::kReplace;
  if (auto copied = files.atomic_write_from(to, **source, options); !copied) {
    return fail(copied.error(), "cannot copy to", to);
  }
  return status;
}

base::FsResult<base::FileStat> stage_copy(const fs::path& from, const base::Fd& dir, const fs::path& name,
                                          std::optional<base::FileType> listed, const fs::path& to,
                                          base::FileSystem& files) {
  auto source = open_source(from, files);
  if (!source) return std::unexpected(std::move(source.error()));
  const base::FileStat status = (*source)->stat();
  if (listed) {
    if (auto usable = check_target(*listed, FinalLink::kRefuse, to); !usable) return std::unexpected(usable.error());
  }
  base::AtomicWriteOptions options;
  options.mode = status.mode & 0777;
  // As copy_file's copies into the checkpoint tree: made for every tracked
  // file of every scan, never synced.
  options.sync = false;
  if (auto copied = files.atomic_write_from_at(dir, name, **source, options, to); !copied) {
    return fail(copied.error(), "cannot copy to", to);
  }
  return status;
}

base::FsResult<void> restore_copy(const fs::path& from, const base::Fd& dir, const fs::path& to,
                                  const base::Fd* staging, const fs::path& staging_shown, base::FileSystem& files) {
  auto source = files.open_read(from);
  if (!source) {
    if (source.error().code == EISDIR) return fail(EISDIR, "cannot copy", from);
    if (source.error().code == EINVAL) return fail(EINVAL, "cannot copy", from, "not a regular file");
    return fail(source.error(), "cannot open", from);
  }
  const fs::path name = to.filename();
  if (auto target = files.lstat_at(dir, name)) {
    if (target->type == base::FileType::kDirectory) return fail(EISDIR, "cannot write", to);
    if (target->type == base::FileType::kOther) return fail(EINVAL, "cannot write", to, "not a regular file");
  } else if (!target.error().not_found()) {
    return fail(target.error(), "cannot write", to);
  }
  base::AtomicWriteOptions options;
  options.mode = (*source)->stat().mode & 0777;
  options.staging = staging;
  options.staging_shown = staging_shown;
  // Whatever stands at the name, a link included, is replaced by the rename.
  if (auto copied = files.atomic_write_from_at(dir, name, **source, options, to); !copied) {
    return fail(copied.error(), "cannot copy to", to);
  }
  return {};
}

}  // namespace vantorel::tools::backup
