#pragma once
// Test fixture pieces shared by the policy tests: a temporary HOME.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/unicode_case.h"
#include "testing/scoped_env.h"

namespace vantorel::tools::policy::testing {

// Points HOME at a fresh temporary directory for the test and restores it after.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = std::make_unique<vantorel::testing::TempHome>();
    home_ = scope_->path();
  }
  void TearDown() override { scope_.reset(); }

  // The home directory in the lower-cased form that normalised paths take.
  std::string home_lower() const { return base::unicode_lower(home_.string()); }

  std::filesystem::path home_;

 private:
  std::unique_ptr<vantorel::testing::TempHome> scope_;
};

}  // namespace vantorel::tools::policy::testing
