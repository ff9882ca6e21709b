#pragma once
// Environment changes for the life of a test scope, and a temporary HOME.
//
// The environment belongs to the whole process: use these only where no
// other thread reads the variables while they change (set-up and tear-down
// of a test, before any server or child starts).

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"

namespace vantorel::testing {

// Sets or unsets variables and puts back what was there when destroyed (in
// the reverse order of the changes).
class ScopedEnv {
 public:
  ScopedEnv() = default;
  // A value sets the variable, nullopt unsets it.
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

  ScopedEnv& set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh temporary directory set as HOME until destroyed (then removed).
class TempHome {
 public:
  TempHome() : env_("HOME", dir_.path().string()) {}

  const std::filesystem::path& path() const { return dir_.path(); }
  // HOME/.vantorel, the per-user directory under this home.
  std::filesystem::path user_dir() const { return dir_.path() / ".vantorel"; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace vantorel::testing
