// Saving a decision about a hook (trust, enabled) is crash-safe: a save that
// fails at any step leaves the configuration file as it was.

#include "hooks/state.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "hooks/tests/hooks_home.h"
#include "testing/faulty_fs.h"

namespace vantorel::hooks {
namespace {

class HookState : public test::HooksHome {};

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(HookState, FailedTrustSaveLeavesTheConfigurationWhole) {
  const std::string original = "# my settings\nlanguage = \"fr\"\n";
  const std::vector<std::pair<const char*, std::function<void(vantorel::testing::FaultyFileSystem&)>>> faults = {
      {"fsync", [](auto& faulty) { faulty.fail_nth_sync(1); }},
      {"rename", [](auto& faulty) { faulty.fail_nth_rename(1); }},
  };
  for (const auto& [name, arm] : faults) {
    SCOPED_TRACE(name);
    write(config_path(), original);
    vantorel::testing::FaultyFileSystem faulty;
    config::store::ConfigStore store(config_path(), faulty);
    arm(faulty);
    auto saved = update_hook_state(store, "user:PreToolUse:0:0",
                                   [](config::types::HookStateConfig& state) { state.trusted_hash = "sha256:abc"; });
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message,
              "failed to save config: IO error: failed to write " + config_path() + ": Input/output error");
    EXPECT_EQ(read(config_path()), original);
    // No temporary is left; the cross-process lock file stays beside the file.
    EXPECT_EQ(names_in(user_dir()), (std::vector<std::string>{"config.toml", "config.toml.lock"}));
  }

  // Without a fault the decision is kept.
  config::store::ConfigStore store(config_path(), base::default_file_system());
  ASSERT_TRUE(update_hook_state(store, "user:PreToolUse:0:0",
                                [](config::types::HookStateConfig& state) { state.trusted_hash = "sha256:abc"; }));
  auto config = store.load();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->hooks.state.at("user:PreToolUse:0:0").trusted_hash, "sha256:abc");
}

}  // namespace
}  // namespace vantorel::hooks
