#pragma once
// Runs the real binary once in a sandbox, as a shell would: arguments in,
// standard output, standard error and the exit status out. The proxy
// variables point at a closed port with loopback exempted, so nothing a
// command does can leave the machine.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/sandbox.h"

namespace vantorel::cli_test {

using namespace std::chrono_literals;

inline const testing::EnvChanges& loopback_only() {
  static const testing::EnvChanges env = {{"HTTP_PROXY", "http://127.0.0.1:9"}, {"http_proxy", "http://127.0.0.1:9"},
                                          {"HTTPS_PROXY", "http://127.0.0.1:9"}, {"https_proxy", "http://127.0.0.1:9"},
                                          {"ALL_PROXY", "http://127.0.0.1:9"},   {"NO_PROXY", "127.0.0.1"},
                                          {"no_proxy", "127.0.0.1"},             {"SHELL", "/bin/sh"}};
  return env;
}

// Standard output as written, lines joined with line feeds.
inline std::string out_text(const testing::RunResult& r) {
  std::string text;
  for (const auto& line : r.stdout_lines) text += line + "\n";
  return text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One sandbox (HOME and lock file in a temporary directory) for a test's
// runs; its home is the test's scratch directory ($T).
class CliRuns {
 public:
  testing::RunResult run(std::vector<std::string> args) {
    return testing::run_with_input(box_.spec(std::move(args), loopback_only()), {}, 60s);
  }
  std::filesystem::path home() const { return box_.home(); }
  std::string at(const std::string& name) const { return (box_.home() / name).string(); }
  testing::Sandbox& box() { return box_; }

 private:
  testing::Sandbox box_;
};

}  // namespace vantorel::cli_test
