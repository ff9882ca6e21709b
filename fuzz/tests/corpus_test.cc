// Replays the committed corpora through every fuzz target, so the regular
// suite runs each input that once mattered (hostile nesting, NUL bytes,
// inputs the TOML library mishandled) without a fuzzing toolchain.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "fuzz/targets.h"

namespace vantorel::fuzz {
namespace {

namespace fs = std::filesystem;

TEST(FuzzCorpus, EveryTargetTakesEveryInputOfItsCorpus) {
  for (const auto& [name, target] : kTargets) {
    fs::path dir = fs::path(VANTOREL_SOURCE_DIR) / "fuzz" / "corpus" / std::string(name);
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    std::size_t inputs = 0;
    for (const auto& file : fs::directory_iterator(dir)) {
      SCOPED_TRACE(file.path().string());
      std::ifstream in(file.path(), std::ios::binary);
      std::string input((std::istreambuf_iterator<char>(in)), {});
      target(input);  // aborts on a broken property
      ++inputs;
    }
    EXPECT_GT(inputs, 0u) << name;
  }
}

}  // namespace
}  // namespace vantorel::fuzz
