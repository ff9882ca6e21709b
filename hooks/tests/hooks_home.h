#pragma once
// Shared set-up of the hooks tests: a temporary HOME holding the user's
// configuration directory, and small file helpers.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/harness.h"

namespace vantorel::core::handler::hooks::test {

class HooksHome : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = ::getenv("HOME")) old_home_ = old;
    ::setenv("HOME", home().c_str(), 1);
  }
  void TearDown() override {
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  std::string home() const { return dir_.path().string(); }
  std::string user_dir() const { return home() + "/.vantorel"; }
  std::string user_hooks() const { return user_dir() + "/hooks.json"; }
  std::string config_path() const { return user_dir() + "/config.toml"; }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  vantorel::testing::TempDir dir_;
  std::optional<std::string> old_home_;
};

}  // namespace vantorel::core::handler::hooks::test
