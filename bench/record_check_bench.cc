// The content check of a ready venv's packages against their RECORDs, as the
// host's prepare runs it, on a venv of 20,000 package files: the first
// check (every file hashed, what matched remembered), a check that finds
// everything remembered, the same check without a memory (every file hashed
// again), a size check as a status runs it, and the floor, a plain stat of
// every listed file by its path.
// Medians of interleaved runs, page cache warm; compare the ratios of one
// run, not figures across machines.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/fs.h"
#include "base/sha256.h"
#include "bench/timing.h"
#include "python/installed.h"
#include "python/verified_files.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace py = vantorel::python;
using vantorel::bench::median;
using vantorel::bench::ms_since;
using Clock = std::chrono::steady_clock;

constexpr int kPackages = 100;
constexpr int kDirsPerPackage = 10;
constexpr int kFilesPerDir = 20;  // 100 x 10 x 20 = 20,000 files
constexpr int kRuns = 11;

std::string record_digest(const std::string& content) {
  vantorel::base::Sha256 digest;
  digest.update(content);
  std::string text = vantorel::base::base64_encode(digest.finish());
  while (!text.empty() && text.back() == '=') text.pop_back();
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return "sha256=" + text;
}

// A venv whose site-packages holds kPackages packages, each with its RECORD.
std::vector<fs::path> make_venv(const fs::path& venv) {
  const fs::path site = venv / "lib" / "python3.12" / "site-packages";
  std::vector<fs::path> files;
  for (int p = 0; p < kPackages; ++p) {
    const std::string name = "pkg" + std::to_string(p);
    const std::string info = name + "-1.0.dist-info";
    fs::create_directories(site / info);
    std::string record;
    for (int d = 0; d < kDirsPerPackage; ++d) {
      const std::string dir = name + "/sub" + std::to_string(d);
      fs::create_directories(site / dir);
      for (int f = 0; f < kFilesPerDir; ++f) {
        const std::string relative = dir + "/module" + std::to_string(f) + ".py";
        // Sizes between 1 and 4 KiB, as a package's modules run.
        const std::string content(1024 + 97 * ((p + d + f) % 32), static_cast<char>('a' + f % 26));
        std::ofstream(site / relative, std::ios::binary) << content;
        record += relative + "," + record_digest(content) + "," + std::to_string(content.size()) + "\n";
        files.push_back(site / relative);
      }
    }
    record += info + "/RECORD,,\n";
    std::ofstream(site / info / "RECORD", std::ios::binary) << record;
  }
  fs::create_directories(venv / "bin");
  std::ofstream(venv / "pyvenv.cfg") << "home = /usr/bin\nversion = 3.12.0\n";
  return files;
}

}  // namespace

int main() {
  vantorel::testing::TempDir tmp;
  const fs::path venv = tmp.path() / ".venv";
  const auto files = make_venv(venv);
  vantorel::base::PosixFileSystem fs_real;
  // The files were just made: a clock an hour ahead lets them count as
  // settled, as an installed venv's files are.
  vantorel::testing::ManualClock clock;
  clock.set_system_now(std::chrono::system_clock::now() + std::chrono::hours(1));

  auto check = [&](const vantorel::base::Clock* remember) {
    const auto start = Clock::now();
    const auto damaged = py::packages_not_whole(fs_real, venv, std::nullopt, {py::RecordCheck::kHash, std::nullopt, remember});
    const double ms = ms_since(start);
    if (!damaged.empty()) {
      std::fprintf(stderr, "damaged: %s\n", damaged.front().text().c_str());
      std::exit(1);
    }
    return ms;
  };
  auto plain_stat = [&] {
    const auto start = Clock::now();
    std::size_t regular = 0;
    for (const auto& file : files) {
      struct stat st {};
      if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++regular;
    }
    const double ms = ms_since(start);
    if (regular != files.size()) std::exit(1);
    return ms;
  };

  std::vector<double> first, remembered, unremembered, floor, load, sizes;
  for (int i = 0; i < kRuns; ++i) {
    {
      const auto start = Clock::now();
      py::VerifiedFiles memory(fs_real, venv, clock);
      load.push_back(ms_since(start));
      const auto sized = Clock::now();
      (void)py::packages_not_whole(fs_real, venv, std::nullopt, {py::RecordCheck::kSize, std::nullopt, nullptr});
      sizes.push_back(ms_since(sized));
    }
    fs::remove(venv / py::kVerifiedFilesName);
    first.push_back(check(&clock));
    remembered.push_back(check(&clock));
    unremembered.push_back(check(nullptr));
    floor.push_back(plain_stat());
  }
  const double floor_ms = median(floor);
  std::printf("venv of %zu files, %d packages; median of %d runs\n", files.size(), kPackages, kRuns);
  std::printf("plain stat of every file          %8.2f ms\n", floor_ms);
  std::printf("check, everything remembered       %8.2f ms  (%.2fx the stat)\n", median(remembered),
              median(remembered) / floor_ms);
  std::printf("first check (hashes, remembers)    %8.2f ms  (%.2fx the stat)\n", median(first),
              median(first) / floor_ms);
  std::printf("check without a memory (hashes)    %8.2f ms  (%.2fx the stat)\n", median(unremembered),
              median(unremembered) / floor_ms);
  std::printf("size check (a status)              %8.2f ms  (%.2fx the stat)\n", median(sizes),
              median(sizes) / floor_ms);
  std::printf("reading the memory alone           %8.2f ms\n", median(load));
  std::printf("first check / check without memory %8.2f\n", median(first) / median(unremembered));
  return 0;
}
