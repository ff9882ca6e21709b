#pragma once
// Whole-file copies for saving and restoring workspace files. The copy takes
// the source's permission bits (without set-id bits), so a restored file gets
// back the mode it had when it was saved.
//
// Neither side blocks on a FIFO or a device: the source must be a regular
// file, and the target is opened without waiting.

#include <filesystem>

#include "base/fs.h"

namespace vantorel::tools::backup {

enum class FinalLink {
  // A symbolic link at the target is an error (ELOOP): for copies into the
  // checkpoint tree, which only this code writes.
  kRefuse,
  // A symbolic link at the target is removed and a regular file is made in
  // its place, so a restore never writes through a link planted in the
  // workspace.
  kReplace,
};

// Copies the regular file `from` over `to`, creating or truncating it;
// missing parent directories are not created. The error text names the file
// that failed.
base::FsResult<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                               FinalLink final_link);

}  // namespace vantorel::tools::backup
