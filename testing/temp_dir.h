#pragma once
// A fresh temporary directory for a test.

#include <filesystem>

namespace vantorel::testing {

// Made under the system's temporary directory; removed with everything in it
// on destruction.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vantorel::testing
