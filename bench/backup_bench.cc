// Cost of the backup bracket that every process run with a backup manager
// pays: a snapshot (walk, metadata and a staged copy of every tracked file)
// plus a commit that finds no change (a second walk, one metadata query per
// file, removal of the staged copies).
//  1. 5,000 tracked files of 10 KiB (about 50 MB) in 50 directories;
//  2. 20,000 files, all below "node_modules" (the walk skips them).
// Everything lives in a temporary HOME and workspace, removed at the end.
// Each run of the first is interleaved with its floor, a C loop that reads
// the same directories and copies every file (open, fstat, a temporary
// file, the bytes, rename), and the ratio of the medians is printed.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "testing/machine.h"
#include "tools/backup/backup_manager.h"

namespace {

namespace fs = std::filesystem;
namespace backup = vantorel::tools::backup;
using Clock = std::chrono::steady_clock;

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Generates `count` files of `size` bytes in directories of 100 files below `dir`.
void generate(const fs::path& dir, int count, std::size_t size, const char* extension) {
  std::string content(size, 'x');
  for (int i = 0; i < count; ++i) {
    fs::path sub = dir / ("pkg" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(sub);
    content[0] = static_cast<char>('a' + i % 26);
    write_file(sub / ("file" + std::to_string(i) + extension), content);
  }
}

// The floor of a snapshot, in milliseconds: every file of the directories
// below `workspace` copied into `into` through a temporary file and a
// rename; the copies are removed afterwards, outside the time.
double floor_ms(const fs::path& workspace, const fs::path& into) {
  fs::create_directories(into);
  static char buffer[128 * 1024];
  auto start = Clock::now();
  int copied = 0;
  DIR* top = ::opendir(workspace.c_str());
  if (top == nullptr) std::exit(1);
  while (const dirent* sub = ::readdir(top)) {
    if (sub->d_name[0] == '.') continue;
    const fs::path dir = workspace / sub->d_name;
    DIR* files = ::opendir(dir.c_str());
    if (files == nullptr) continue;
    while (const dirent* entry = ::readdir(files)) {
      if (entry->d_name[0] == '.') continue;
      int from = ::openat(::dirfd(files), entry->d_name, O_RDONLY | O_CLOEXEC);
      if (from < 0) continue;
      struct stat st {};
      ::fstat(from, &st);
      const std::string target = (into / entry->d_name).string();
      const std::string temporary = target + ".tmp";
      int to = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (to >= 0) {
        for (ssize_t got; (got = ::read(from, buffer, sizeof buffer)) > 0;) {
          if (::write(to, buffer, static_cast<std::size_t>(got)) != got) break;
        }
        ::close(to);
        if (::rename(temporary.c_str(), target.c_str()) == 0) ++copied;
      }
      ::close(from);
    }
    ::closedir(files);
  }
  ::closedir(top);
  auto end = Clock::now();
  std::error_code ignored;
  fs::remove_all(into, ignored);
  if (copied == 0) std::exit(1);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void bench(const char* label, const fs::path& workspace, int tracked, const fs::path* floor_dir = nullptr) {
  auto created = backup::BackupManager::create_session(workspace, vantorel::testing::machine_with());
  if (!created) {
    std::printf("%s: cannot open a backup session: %s\n", label, created.error().message.c_str());
    return;
  }
  auto manager = *created;
  manager->begin_turn("1");
  std::vector<double> snapshot_ms, commit_ms, floor_runs;
  for (int run = 0; run < 5; ++run) {
    if (floor_dir != nullptr) floor_runs.push_back(floor_ms(workspace, *floor_dir));
    auto start = Clock::now();
    auto snapshot = manager->snapshot_workspace(workspace);
    auto middle = Clock::now();
    if (!snapshot || static_cast<int>(snapshot->files.size()) != tracked) {
      std::printf("%s: unexpected snapshot of %zu files\n", label, snapshot ? snapshot->files.size() : 0);
      return;
    }
    auto committed = manager->commit_snapshot(std::move(*snapshot), workspace);
    auto end = Clock::now();
    if (!committed) {
      std::printf("%s: commit failed: %s\n", label, committed.error().message.c_str());
      return;
    }
    snapshot_ms.push_back(std::chrono::duration<double, std::milli>(middle - start).count());
    commit_ms.push_back(std::chrono::duration<double, std::milli>(end - middle).count());
  }
  std::vector<double> totals;
  for (std::size_t i = 0; i < snapshot_ms.size(); ++i) totals.push_back(snapshot_ms[i] + commit_ms[i]);
  std::sort(totals.begin(), totals.end());
  std::sort(snapshot_ms.begin(), snapshot_ms.end());
  std::sort(commit_ms.begin(), commit_ms.end());
  std::printf("%s: snapshot %.1f ms + commit %.1f ms = %.1f ms per run (median of 5; best %.1f + %.1f)\n", label,
              snapshot_ms[2], commit_ms[2], snapshot_ms[2] + commit_ms[2], snapshot_ms[0], commit_ms[0]);
  if (!floor_runs.empty()) {
    std::sort(floor_runs.begin(), floor_runs.end());
    std::printf("%s: floor (C copy loop: open, fstat, temporary, copy, rename) %.1f ms; ratio of snapshot + commit "
                "%.2f, of the snapshot alone %.2f (medians of 5)\n",
                label, floor_runs[2], totals[2] / floor_runs[2], snapshot_ms[2] / floor_runs[2]);
  }
}

}  // namespace

int main() {
  fs::path root = fs::temp_directory_path() / ("vantorel-backup-bench-" + vantorel::base::uuid_v4());
  fs::create_directories(root / "home");
  ::setenv("HOME", (root / "home").c_str(), 1);

  fs::path tracked = root / "tracked";
  generate(tracked, 5000, 10 * 1024, ".rs");
  const fs::path floor_copies = root / "floor";
  bench("5,000 tracked files, 50 MB", tracked, 5000, &floor_copies);

  fs::path deps = root / "deps";
  generate(deps / "node_modules", 20000, 1024, ".js");
  bench("20,000 files below node_modules", deps, 0);

  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
