// Which uv cache a run uses: the runtime's one cache for every managed
// place and tool environment, and the cache uv itself takes for a command
// and its variables.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "python/environment.h"
#include "python/uv_cache.h"

namespace vantorel::python {
namespace {

namespace fs = std::filesystem;

// Every place and every tool environment of one runtime gets one cache:
// UV_CACHE_DIR of the runtime when set, else the per-user one; only without
// a home does each fall back to a directory of its own.
TEST(UvCache, OnePlaceForEveryManagedRun) {
  const base::Environment home({{"HOME", "/h"}, {"TMPDIR", "/t"}});
  const base::Environment chosen = home.with("UV_CACHE_DIR", "/chosen");
  const base::Environment homeless({{"TMPDIR", "/t"}});
  struct Case {
    const base::Environment* env;
    std::optional<fs::path> runtime;
    fs::path place;
    fs::path tools;
  } cases[] = {
      {&home, "/h/.vantorel/uv-cache", "/h/.vantorel/uv-cache", "/h/.vantorel/uv-cache"},
      {&chosen, "/chosen", "/chosen", "/chosen"},
      {&homeless, std::nullopt, "/w/.vantorel/uv-cache", "/t/vantorel/uv-cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place.string());
    EXPECT_EQ(runtime_uv_cache_dir(*c.env), c.runtime);
    EXPECT_EQ(managed_uv_cache_dir("/w", *c.env), c.place);
    EXPECT_EQ(persistent_python_tool_directories(*c.env).uv_cache_dir, c.tools);
  }
  // An empty UV_CACHE_DIR names no cache.
  EXPECT_EQ(runtime_uv_cache_dir(home.with("UV_CACHE_DIR", "")), fs::path("/h/.vantorel/uv-cache"));
}

// The cache a uv command uses, as uv chooses it: its --cache-dir, else
// UV_CACHE_DIR, else uv's own default under XDG_CACHE_HOME or HOME; none
// under --no-cache or UV_NO_CACHE (a temporary one), nor without a home.
TEST(UvCache, TheCacheACommandUsesIsTheOneUvTakes) {
  const base::Environment home({{"HOME", "/h"}});
  const std::vector<std::string> install = {"pip", "install", "x"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    base::Environment env;
    std::optional<fs::path> cache;
  } cases[] = {
      {"uv's default under HOME", install, home, "/h/.cache/uv"},
      {"uv's default under XDG_CACHE_HOME", install, home.with("XDG_CACHE_HOME", "/x"), "/x/uv"},
      {"an empty XDG_CACHE_HOME", install, home.with("XDG_CACHE_HOME", ""), "/h/.cache/uv"},
      {"UV_CACHE_DIR", install, home.with("UV_CACHE_DIR", "/c"), "/c"},
      {"--cache-dir over UV_CACHE_DIR", {"pip", "install", "--cache-dir", "/d", "x"}, home.with("UV_CACHE_DIR", "/c"),
       "/d"},
      {"--cache-dir=", {"--cache-dir=/d", "pip", "install", "x"}, home, "/d"},
      {"--no-cache", {"pip", "install", "--no-cache", "x"}, home.with("UV_CACHE_DIR", "/c"), std::nullopt},
      {"-n", {"-n", "pip", "install", "x"}, home, std::nullopt},
      {"UV_NO_CACHE", install, home.with("UV_CACHE_DIR", "/c").with("UV_NO_CACHE", "1"), std::nullopt},
      {"UV_NO_CACHE=0", install, home.with("UV_CACHE_DIR", "/c").with("UV_NO_CACHE", "0"), "/c"},
      {"after --, a requirement", {"pip", "install", "--", "--no-cache"}, home, "/h/.cache/uv"},
      {"no home", install, base::Environment(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uv_cache_in_use(c.args, c.env), c.cache);
  }
}

// A repair's variables come after the pairs they override, so that they win
// over a link mode the call itself names.
TEST(UvCache, ARepairsVariablesWinOverTheCallsOwn) {
  EnvList env = {{"UV_LINK_MODE", "symlink"}, {"UV_CACHE_DIR", "/c"}};
  const EnvList repair = repair_uv_environment();
  env.insert(env.end(), repair.begin(), repair.end());
  const base::Environment seen = overlaid(base::Environment({{"HOME", "/h"}, {"UV_LINK_MODE", "clone"}}), env);
  EXPECT_EQ(seen.get("UV_LINK_MODE"), "copy");
  EXPECT_EQ(uv_cache_in_use({"pip", "install", "x"}, seen), std::nullopt);
}

}  // namespace
}  // namespace vantorel::python
