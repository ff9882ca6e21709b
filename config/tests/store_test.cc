#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "config/store.h"
#include "config/template.h"
#include "testing/scoped_env.h"

namespace vantorel::config::store {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  auto text = base::read_file(path);
  return text ? *text : "<unreadable>";
}

void put(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class ConfigStoreTest : public ::testing::Test {
 protected:
  vantorel::testing::TempHome home_;
  const fs::path dir_ = home_.path();
};

TEST_F(ConfigStoreTest, FirstLoadCreatesThePrivateTemplate) {
  ConfigStore store;
  EXPECT_EQ(store.path(), dir_ / ".vantorel" / "config.toml");
  auto config = store.load();
  ASSERT_TRUE(config) << config.error().to_string();
  EXPECT_EQ(*config, types::AppConfig{});
  EXPECT_EQ(slurp(store.path()), kDefaultConfigTemplate);
  EXPECT_EQ(mode_of(store.path()), 0600u);
  EXPECT_EQ(mode_of(dir_ / ".vantorel"), 0700u);
  auto again = store.load();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *config);
}

TEST_F(ConfigStoreTest, ExplicitPathCreatesMissingDirectoriesAndSavesPrivately) {
  ConfigStore store(dir_ / "a" / "b" / "c.toml");
  ASSERT_TRUE(store.save(types::AppConfig{}));
  EXPECT_EQ(slurp(store.path()),
            "providers = []\n\n[defaults]\nprovider = \"\"\nmodel = \"\"\n\n[compaction]\nenabled = true\n");
  EXPECT_EQ(mode_of(store.path()), 0600u);
  EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
  // A looser file gets its private mode back on the next save.
  ::chmod(store.path().c_str(), 0644);
  ASSERT_TRUE(store.save(types::AppConfig{}));
  EXPECT_EQ(mode_of(store.path()), 0600u);
}

TEST_F(ConfigStoreTest, EmptyFileStaysEmptyAndUnknownKeysAreDroppedOnSave) {
  ConfigStore store(dir_ / "c.toml");
  put(store.path(), "");
  auto config = store.load();
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, types::AppConfig{});
  EXPECT_EQ(slurp(store.path()), "");

  put(store.path(), "# mine\nfuture_key = 1\nlanguage = \"fr\"\n");
  config = store.load();
  ASSERT_TRUE(config);
  ASSERT_TRUE(store.save(*config));
  EXPECT_EQ(slurp(store.path()).find("future_key"), std::string::npos);
  EXPECT_EQ(slurp(store.path()).rfind("language = \"fr\"\n", 0), 0u);
}

TEST_F(ConfigStoreTest, LoadFailures) {
  ConfigStore as_dir(dir_ / "d.toml");
  fs::create_directory(as_dir.path());
  auto err = as_dir.load();
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().kind, ConfigError::Kind::Io);
  EXPECT_TRUE(err.error().to_string().starts_with("IO error: ")) << err.error().to_string();
  EXPECT_TRUE(fs::is_directory(as_dir.path()));

  ConfigStore latin(dir_ / "l.toml");
  put(latin.path(), "language = \"\xe9\"\n");
  err = latin.load();
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().to_string().starts_with("IO error: ")) << err.error().to_string();

  ConfigStore broken(dir_ / "b.toml");
  put(broken.path(), "a = ");
  err = broken.load();
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().to_string().starts_with("Parse error: TOML parse error at line 1, column "))
      << err.error().to_string();
  EXPECT_EQ(slurp(broken.path()), "a = ");
}

TEST_F(ConfigStoreTest, UnwritableValueLeavesTheFileAlone) {
  ConfigStore store(dir_ / "c.toml");
  put(store.path(), "language = \"x\"\n");
  types::AppConfig config;
  config.channels.emplace();
  config.channels->wecom = base::Json::parse(R"({"token":null})");
  auto saved = store.save(config);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "Serialize error: unsupported unit type");
  EXPECT_EQ(slurp(store.path()), "language = \"x\"\n");
}

TEST_F(ConfigStoreTest, SymlinkedFileIsWrittenAtItsTarget) {
  fs::path target = dir_ / "real.toml";
  put(target, "");
  fs::create_symlink(target, dir_ / "link.toml");
  ConfigStore store(dir_ / "link.toml");
  types::AppConfig config;
  config.language = "de";
  ASSERT_TRUE(store.save(config));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.toml"));
  EXPECT_EQ(slurp(target).rfind("language = \"de\"\n", 0), 0u);
}

TEST_F(ConfigStoreTest, ConcurrentModificationsAreAllKept) {
  ConfigStore store(dir_ / "c.toml");
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      auto done = modify(store, [&](types::AppConfig& config) -> std::expected<void, std::string> {
        types::ProviderConfig provider;
        provider.id = "p" + std::to_string(i);
        config.add_provider(provider);
        return {};
      });
      EXPECT_TRUE(done);
    });
  }
  for (auto& t : threads) t.join();
  auto config = store.load();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->providers.size(), 16u);
}

TEST_F(ConfigStoreTest, SpecialFilesAreRefusedWithoutBlocking) {
  ConfigStore fifo(dir_ / "fifo.toml");
  ASSERT_EQ(::mkfifo(fifo.path().c_str(), 0600), 0);
  for (const ConfigStore& store : {fifo, ConfigStore("/dev/zero")}) {
    auto loaded = store.load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, ConfigError::Kind::Io);
    auto changed = modify(store, [](types::AppConfig&) -> std::expected<void, std::string> { return {}; });
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().kind, ConfigError::Kind::Io);
  }
  EXPECT_FALSE(fs::exists(dir_ / "fifo.toml.lock"));

  // A file past the size cap is refused, not read whole.
  ConfigStore huge(dir_ / "huge.toml");
  fs::resize_file((put(huge.path(), ""), huge.path()), 16 * 1024 * 1024 + 1);
  auto loaded = huge.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, ConfigError::Kind::Io);
}

TEST_F(ConfigStoreTest, ModifyRemovesTemporariesOfInterruptedSavesAndLocksPrivately) {
  ConfigStore store(dir_ / "config.toml");
  ASSERT_TRUE(store.load());
  std::string stale = ".config.toml.0b9f8a62-3c4d-4e5f-8a7b-1c2d3e4f5a6b.tmp";
  put(dir_ / stale, "api_key = \"sk-left-behind\"");
  put(dir_ / ".other.toml.0b9f8a62-3c4d-4e5f-8a7b-1c2d3e4f5a6b.tmp", "kept");
  put(dir_ / ".config.toml.mine.tmp", "kept");
  ASSERT_TRUE(modify(store, [](types::AppConfig&) -> std::expected<void, std::string> { return {}; }));
  EXPECT_FALSE(fs::exists(dir_ / stale));
  EXPECT_TRUE(fs::exists(dir_ / ".other.toml.0b9f8a62-3c4d-4e5f-8a7b-1c2d3e4f5a6b.tmp"));
  EXPECT_TRUE(fs::exists(dir_ / ".config.toml.mine.tmp"));
  EXPECT_EQ(mode_of(dir_ / "config.toml.lock"), 0600u);
}

}  // namespace
}  // namespace vantorel::config::store
