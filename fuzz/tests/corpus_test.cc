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

// The inputs meant to break the readers are built here too, at sizes a
// committed file should not have.
TEST(FuzzCorpus, HostileInputsBuiltInPlace) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const auto& [name, target] : kTargets) {
    SCOPED_TRACE(std::string(name));
    target(deep);
    target(R"({"id":"1","method":"ping","params":)" + deep + "}");
    target("data: " + deep + "\n\n");
    target("a = " + std::string(5000, '[') + std::string(5000, ']'));
  }
}

}  // namespace
}  // namespace vantorel::fuzz
