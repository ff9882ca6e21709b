#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "base/cancellation.h"
#include "base/clock.h"
#include "base/paths.h"
#include "config/cache.h"
#include "config/store.h"
#include "config/template.h"
#include "testing/faulty_fs.h"
#include "testing/machine.h"
#include "testing/manual_clock.h"

namespace vantorel::config::store {
namespace {

namespace fs = std::filesystem;

// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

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

// When the file's status last changed, by the system's clock.
std::chrono::system_clock::time_point changed_at(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
}

class ConfigStoreTest : public ::testing::Test {
 protected:
  vantorel::testing::TempHome home_;
  const fs::path dir_ = home_.path();
};

TEST_F(ConfigStoreTest, FirstLoadCreatesThePrivateTemplate) {
  auto store = ConfigStore::at(std::nullopt, base::default_file_system(), home_.env());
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
  ConfigStore store(dir_ / "a" / "b" / "c.toml", base::default_file_system());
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
  ConfigStore store(dir_ / "c.toml", base::default_file_system());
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
  ConfigStore as_dir(dir_ / "d.toml", base::default_file_system());
  fs::create_directory(as_dir.path());
  auto err = as_dir.load();
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().kind, ConfigError::Kind::Io);
  EXPECT_TRUE(err.error().to_string().starts_with("IO error: ")) << err.error().to_string();
  EXPECT_TRUE(fs::is_directory(as_dir.path()));

  ConfigStore latin(dir_ / "l.toml", base::default_file_system());
  put(latin.path(), "language = \"\xe9\"\n");
  err = latin.load();
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().to_string().starts_with("IO error: ")) << err.error().to_string();

  ConfigStore broken(dir_ / "b.toml", base::default_file_system());
  put(broken.path(), "a = ");
  err = broken.load();
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().to_string().starts_with("Parse error: TOML parse error at line 1, column "))
      << err.error().to_string();
  EXPECT_EQ(slurp(broken.path()), "a = ");
}

TEST_F(ConfigStoreTest, UnwritableValueLeavesTheFileAlone) {
  ConfigStore store(dir_ / "c.toml", base::default_file_system());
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
  ConfigStore store(dir_ / "link.toml", base::default_file_system());
  types::AppConfig config;
  config.language = "de";
  ASSERT_TRUE(store.save(config));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.toml"));
  EXPECT_EQ(slurp(target).rfind("language = \"de\"\n", 0), 0u);

  // A relative link to that link, and a link whose target is not there yet.
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("../link.toml", dir_ / "sub" / "chained.toml");
  fs::create_symlink("later.toml", dir_ / "dangling.toml");
  for (const char* name : {"sub/chained.toml", "dangling.toml"}) {
    ConfigStore linked(dir_ / name, base::default_file_system());
    config.language = name;
    ASSERT_TRUE(linked.save(config)) << name;
    EXPECT_TRUE(fs::is_symlink(dir_ / name)) << name;
  }
  EXPECT_EQ(slurp(target).rfind("language = \"sub/chained.toml\"\n", 0), 0u);
  EXPECT_EQ(slurp(dir_ / "later.toml").rfind("language = \"dangling.toml\"\n", 0), 0u);
}

// A save that fails at any step of the rewrite leaves the old file byte for
// byte, no temporary file beside it, and answers the failure.
TEST_F(ConfigStoreTest, FailedSaveLeavesTheOldFileWhole) {
  struct Case {
    const char* name;
    std::function<void(vantorel::testing::FaultyFileSystem&)> arm;
  };
  const std::vector<Case> cases = {
      {"fsync", [](auto& faulty) { faulty.fail_nth_sync(1); }},
      {"rename", [](auto& faulty) { faulty.fail_nth_rename(1); }},
      {"write", [](auto& faulty) { faulty.fail_nth_write(1); }},
      {"cut write", [](auto& faulty) { faulty.cut_next_write_at(7); }},
  };
  const std::string original = "# mine\nlanguage = \"fr\"\nmodel = \"m\"\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = dir_ / "faults" / c.name;
    fs::create_directories(dir);
    put(dir / "config.toml", original);
    vantorel::testing::FaultyFileSystem faulty;
    ConfigStore store(dir / "config.toml", faulty);
    auto config = store.load();
    ASSERT_TRUE(config);
    config->language = "de";
    c.arm(faulty);
    auto saved = store.save(*config);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().to_string(),
              "IO error: failed to write " + (dir / "config.toml").string() + ": Input/output error");
    EXPECT_EQ(slurp(dir / "config.toml"), original);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"config.toml"});
    // The next save goes through.
    ASSERT_TRUE(store.save(*config));
    EXPECT_EQ(store.load()->language, "de");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"config.toml"});
  }
}

// A first load whose template cannot be written leaves no file (not even a
// lock's: a getter takes none), so the next load tries again instead of
// reading half a template.
TEST_F(ConfigStoreTest, FailedFirstWriteLeavesNoFile) {
  vantorel::testing::FaultyFileSystem faulty;
  faulty.fail_nth_sync(1);
  ConfigStore store(dir_ / "fresh" / "config.toml", faulty);
  auto loaded = store.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, ConfigError::Kind::Io);
  EXPECT_EQ(names_in(dir_ / "fresh"), std::vector<std::string>{});
  ASSERT_TRUE(store.load());
  EXPECT_EQ(slurp(store.path()), kDefaultConfigTemplate);
}

TEST_F(ConfigStoreTest, ConcurrentModificationsAreAllKept) {
  ConfigStore store(dir_ / "c.toml", base::default_file_system());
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
  ConfigStore fifo(dir_ / "fifo.toml", base::default_file_system());
  ASSERT_EQ(::mkfifo(fifo.path().c_str(), 0600), 0);
  for (const ConfigStore& store : {fifo, ConfigStore("/dev/zero", base::default_file_system())}) {
    auto loaded = store.load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, ConfigError::Kind::Io);
    auto changed = modify(store, [](types::AppConfig&) -> std::expected<void, std::string> { return {}; });
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().kind, ConfigError::Kind::Io);
  }
  EXPECT_FALSE(fs::exists(dir_ / "fifo.toml.lock"));

  // A file past the size cap is refused, not read whole.
  ConfigStore huge(dir_ / "huge.toml", base::default_file_system());
  fs::resize_file((put(huge.path(), ""), huge.path()), 16 * 1024 * 1024 + 1);
  auto loaded = huge.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, ConfigError::Kind::Io);
}

// Temporaries that interrupted saves left go once they are old enough that
// no save can still own them; a younger one may be the save in flight of a
// program that does not take the lock, and stays.
TEST_F(ConfigStoreTest, ModifyRemovesOldTemporariesOfInterruptedSavesAndLocksPrivately) {
  vantorel::testing::ManualClock clock;
  ConfigStore store = ConfigStore(dir_ / "config.toml", base::default_file_system()).with_clock(&clock);
  ASSERT_TRUE(store.load());
  const std::string old = ".config.toml.0b9f8a62-3c4d-4e5f-8a7b-1c2d3e4f5a6b.tmp";
  const std::string young = ".config.toml.1c9f8a62-3c4d-4e5f-8a7b-1c2d3e4f5a6b.tmp";
  put(dir_ / old, "api_key = \"sk-left-behind\"");
  put(dir_ / young, "api_key = \"sk-in-flight\"");
  put(dir_ / ".other.toml.0b9f8a62-3c4d-4e5f-8a7b-1c2d3e4f5a6b.tmp", "kept");
  put(dir_ / ".config.toml.mine.tmp", "kept");
  const auto now = fs::last_write_time(dir_ / young);
  fs::last_write_time(dir_ / old, now - kStaleTemporaryAge - std::chrono::seconds(2));
  fs::last_write_time(dir_ / ".config.toml.mine.tmp", now - std::chrono::hours(2));
  clock.set_system_now(changed_at(dir_ / young));
  ASSERT_TRUE(modify(store, [](types::AppConfig&) -> std::expected<void, std::string> { return {}; }));
  EXPECT_FALSE(fs::exists(dir_ / old));
  EXPECT_TRUE(fs::exists(dir_ / young));
  EXPECT_TRUE(fs::exists(dir_ / ".other.toml.0b9f8a62-3c4d-4e5f-8a7b-1c2d3e4f5a6b.tmp"));
  EXPECT_TRUE(fs::exists(dir_ / ".config.toml.mine.tmp"));
  EXPECT_EQ(mode_of(dir_ / "config.toml.lock"), 0600u);
}

// A missing file is created from the template without the changes' lock
// (a getter never waits for another process's change) and never over a
// file: a change that holds the lock meanwhile is never lost, whichever
// comes first, and the getter answers the template or the change.
TEST_F(ConfigStoreTest, TheTemplateNeverReplacesAFile) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    fs::remove(dir_ / "config.toml");
    ConfigStore store(dir_ / "config.toml", base::default_file_system());
    std::optional<std::expected<types::AppConfig, ConfigError>> loaded;
    std::optional<ModifyGuard> held;
    held.emplace(store);
    ASSERT_FALSE(held->error());
    std::thread getter([&] { loaded = store.load(); });
    types::AppConfig changed;
    changed.language = "de";
    EXPECT_TRUE(store.save(changed));
    getter.join();
    held.reset();
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_TRUE(!(*loaded)->language || (*loaded)->language == "de");
    EXPECT_EQ(store.load()->language, "de");
  }
}

// The real file system, telling when a change found the lock beside `file`
// held by another holder (and so waits for it).
class LockWatchingFileSystem final : public base::PosixFileSystem {
 public:
  base::FsResult<std::unique_ptr<base::FileLock>> lock(const fs::path& path,
                                                       const base::LockOptions& options) override {
    if (options.wait) {
      // A wait in flock no cancel ends: seen as waiting all the same.
      found_held_.set_value();
      return PosixFileSystem::lock(path, options);
    }
    auto held = PosixFileSystem::lock(path, options);
    if (!held && held.error().code == EWOULDBLOCK && !noted_.exchange(true)) found_held_.set_value();
    return held;
  }
  std::future<void> found_held() { return found_held_.get_future(); }

 private:
  std::promise<void> found_held_;
  std::atomic<bool> noted_{false};
};

// A change waiting for the lock another process holds on one file holds up
// no change of another file (the process-wide mutex is taken once the file's
// lock is held), and a cancel ends its wait at once with nothing written.
TEST_F(ConfigStoreTest, AWaitForOneFilesLockHoldsUpNoOtherFileAndACancelEndsIt) {
  LockWatchingFileSystem watching;
  ConfigStore waiting(dir_ / "a.toml", watching);
  ASSERT_TRUE(waiting.load());
  const std::string before = slurp(waiting.path());
  auto other = base::default_file_system().lock(modify_lock_path(waiting), {.mode = 0600, .create = true});
  ASSERT_TRUE(other);
  auto found_held = watching.found_held();
  base::CancellationToken token;
  auto blocked = std::async(std::launch::async, [&] {
    return modify(
        waiting,
        [](types::AppConfig& config) -> std::expected<void, std::string> {
          config.language = "de";
          return {};
        },
        &token);
  });
  ASSERT_EQ(found_held.wait_for(std::chrono::seconds(30)), std::future_status::ready);

  // 70 changes of 70 other files, each on its own thread, all land meanwhile.
  std::vector<std::future<bool>> others;
  for (int i = 0; i < 70; ++i) {
    others.push_back(std::async(std::launch::async, [this, i] {
      ConfigStore store(dir_ / ("f" + std::to_string(i) + ".toml"), base::default_file_system());
      return modify(store,
                    [](types::AppConfig& config) -> std::expected<void, std::string> {
                      config.language = "fr";
                      return {};
                    })
          .has_value();
    }));
  }
  for (auto& done : others) {
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let every thread go, so that the test ends.
      other->reset();
      token.cancel();
      FAIL() << "a change of another file waited behind the waiting one";
    }
    EXPECT_TRUE(done.get());
  }
  EXPECT_EQ(blocked.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  const auto cancelled = std::chrono::steady_clock::now();
  token.cancel();
  if (blocked.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    other->reset();
    FAIL() << "the cancel did not end the wait";
  }
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));
  auto result = blocked.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ConfigError::Kind::Cancelled);
  EXPECT_EQ(slurp(waiting.path()), before);
}

// A getter on a fresh home answers while another process holds the
// changes' lock.
TEST_F(ConfigStoreTest, AGetterOnAFreshHomeTakesNoLock) {
  ConfigStore store(dir_ / "config.toml", base::default_file_system());
  ModifyGuard held(store);
  ASSERT_FALSE(held.error());
  auto done = std::async(std::launch::async, [&] { return store.load().has_value(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_EQ(slurp(store.path()), kDefaultConfigTemplate);
}

// The real file system with the status of one file pinned: a change that
// keeps every field of the status, as two writes within one tick of the
// timestamps of a coarse file system can.
class PinnedStatusFileSystem : public base::PosixFileSystem {
 public:
  std::optional<base::FileStat> pinned;
  int reads = 0;
  base::FsResult<base::FileStat> stat(const fs::path& path) override {
    if (pinned) return *pinned;
    return PosixFileSystem::stat(path);
  }
  base::FsResult<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) override {
    ++reads;
    return PosixFileSystem::read_file(path, max_bytes);
  }
};

// The cache answers while the file is unchanged and reads it again after
// any change: a rewrite in place of the same size (by another process, say),
// a file renamed over it with the same modification time. A settled entry
// costs one status and no read.
TEST_F(ConfigStoreTest, CachedLoadsReadTheFileOnlyWhenItChanged) {
  vantorel::testing::FaultyFileSystem files;
  vantorel::testing::ManualClock clock;
  ConfigCache cache;
  const fs::path path = dir_ / "config.toml";
  put(path, "language = \"en\"\n");
  ConfigStore store = ConfigStore(path, files).with_cache(&cache);
  auto language = [&] {
    auto config = store.load_shared();
    EXPECT_TRUE(config) << config.error().to_string();
    return config ? (*config)->language.value_or("") : "";
  };
  auto settle = [&] { clock.set_system_now(changed_at(path) + std::chrono::hours(1)); };
  settle();
  EXPECT_EQ(store.cached(), nullptr);
  EXPECT_EQ(language(), "en");
  EXPECT_EQ(language(), "en");
  EXPECT_EQ(store.load()->language, "en");
  EXPECT_EQ(files.reads(), 1);
  ASSERT_NE(store.cached(), nullptr);
  EXPECT_EQ(store.cached()->language, "en");
  EXPECT_EQ(files.reads(), 1);

  // Rewritten in place, same size.
  put(path, "language = \"de\"\n");
  settle();
  EXPECT_EQ(store.cached(), nullptr);
  EXPECT_EQ(language(), "de");
  EXPECT_EQ(files.reads(), 2);
  EXPECT_EQ(language(), "de");
  EXPECT_EQ(files.reads(), 2);

  // Another file renamed over it, its modification time the same.
  const fs::path other = dir_ / "other.toml";
  put(other, "language = \"fr\"\n");
  fs::last_write_time(other, fs::last_write_time(path));
  fs::rename(other, path);
  settle();
  EXPECT_EQ(language(), "fr");
  EXPECT_EQ(files.reads(), 3);

  // A store without the cache reads every time.
  ConfigStore plain(path, files);
  const int before = files.reads();
  EXPECT_EQ(plain.load()->language, "fr");
  EXPECT_EQ(plain.load()->language, "fr");
  EXPECT_EQ(files.reads(), before + 2);
  EXPECT_EQ(plain.cached(), nullptr);
}

// A record read is answered by the file's status alone from the start, even
// right after the file was written: nothing read while the status is the
// one it was kept with; a file renamed over it is read again.
TEST_F(ConfigStoreTest, AnEntryAnswersByTheStatusAloneFromTheStart) {
  PinnedStatusFileSystem files;
  ConfigCache cache;
  const fs::path path = dir_ / "config.toml";
  put(path, "language = \"en\"\n");
  ConfigStore store = ConfigStore(path, files).with_cache(&cache);
  ASSERT_EQ(store.load_shared().value()->language, "en");
  EXPECT_EQ(files.reads, 1);
  ASSERT_NE(store.cached(), nullptr);
  EXPECT_EQ(store.cached()->language, "en");
  EXPECT_EQ(store.load_shared().value()->language, "en");
  EXPECT_EQ(files.reads, 1);

  const fs::path other = dir_ / "other.toml";
  put(other, "language = \"de\"\n");
  fs::rename(other, path);
  EXPECT_EQ(store.cached(), nullptr);
  EXPECT_EQ(store.load_shared().value()->language, "de");
  EXPECT_EQ(files.reads, 2);
  EXPECT_EQ(store.cached()->language, "de");
  EXPECT_EQ(files.reads, 2);
}

// What this process saves is kept: the next getter neither reads nor parses
// the file to answer, and the record kept is what the file reads as. Another
// process's save is seen at once.
TEST_F(ConfigStoreTest, ASaveKeepsWhatItWrote) {
  vantorel::testing::FaultyFileSystem files;
  vantorel::testing::ManualClock clock;
  ConfigCache cache;
  const fs::path path = dir_ / "config.toml";
  ConfigStore store = ConfigStore(path, files).with_cache(&cache);
  ASSERT_TRUE(store.load());  // the template
  clock.set_system_now(changed_at(path) + std::chrono::hours(1));
  ASSERT_TRUE(modify(store, [](types::AppConfig& config) -> std::expected<void, std::string> {
    config.language = "it";
    return {};
  }));
  const int before = files.reads();
  ASSERT_NE(store.cached(), nullptr);
  EXPECT_EQ(store.cached()->language, "it");
  EXPECT_EQ(*store.cached(), store.load().value());
  EXPECT_EQ(*store.cached(), *ConfigStore(path, files).load());
  EXPECT_EQ(files.reads(), before + 1);  // the plain store's

  ConfigStore elsewhere(path, files);
  ASSERT_TRUE(modify(elsewhere, [](types::AppConfig& config) -> std::expected<void, std::string> {
    config.language = "fr";
    return {};
  }));
  EXPECT_EQ(store.cached(), nullptr);
  EXPECT_EQ(store.load_shared().value()->language, "fr");
}

// Within a reader's turn the status is looked up once: the requests of one
// read were all sent before it. A new turn looks again; a record kept anew
// (read, or saved through the store) ends what the turn's look-up found;
// without a turn every look-up stats.
TEST_F(ConfigStoreTest, CachedLooksTheStatusUpOncePerTurn) {
  vantorel::testing::ManualClock clock;
  ConfigCache cache;
  const fs::path path = dir_ / "config.toml";
  put(path, "language = \"en\"\n");
  clock.set_system_now(changed_at(path) + std::chrono::hours(1));
  ConfigStore store = ConfigStore(path, base::default_file_system()).with_cache(&cache);
  ASSERT_TRUE(store.load_shared());
  auto replace = [&](const char* language) {
    const fs::path other = dir_ / "other.toml";
    put(other, std::string("language = \"") + language + "\"\n");
    fs::rename(other, path);
    clock.set_system_now(changed_at(path) + std::chrono::hours(1));
  };

  const std::uint64_t first = cache.begin_turn();
  ASSERT_NE(first, 0u);
  ASSERT_NE(store.cached(first), nullptr);
  replace("de");
  // Changed after the turn's look-up: that turn's requests were sent before.
  ASSERT_NE(store.cached(first), nullptr);
  EXPECT_EQ(store.cached(first)->language, "en");
  EXPECT_EQ(store.cached(), nullptr);

  const std::uint64_t second = cache.begin_turn();
  EXPECT_NE(second, first);
  EXPECT_EQ(store.cached(second), nullptr);
  ASSERT_EQ(store.load_shared().value()->language, "de");
  // Kept anew: the earlier turn's look-up no longer answers for it.
  ASSERT_NE(store.cached(first), nullptr);
  EXPECT_EQ(store.cached(first)->language, "de");
  ASSERT_NE(store.cached(second), nullptr);
  EXPECT_EQ(store.cached(second)->language, "de");

  types::AppConfig changed;
  changed.language = "it";
  ASSERT_TRUE(store.save(changed));
  // What the store saved is what the turn's next look-up finds.
  ASSERT_NE(store.cached(second), nullptr);
  EXPECT_EQ(store.cached(second)->language, "it");
}

}  // namespace
}  // namespace vantorel::config::store
