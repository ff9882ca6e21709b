#pragma once
// Test fixture pieces shared by the policy tests: a temporary HOME.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/unicode_case.h"

namespace vantorel::tools::policy::testing {

// Points HOME at a fresh temporary directory for the test and restores it after.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    auto base = std::filesystem::temp_directory_path() / "policy-home-XXXXXX";
    std::string tmpl = base.string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_) {
      setenv("HOME", saved_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // The home directory in the lower-cased form that normalised paths take.
  std::string home_lower() const { return base::unicode_lower(home_.string()); }

  std::filesystem::path home_;

 private:
  std::optional<std::string> saved_home_;
};

}  // namespace vantorel::tools::policy::testing
