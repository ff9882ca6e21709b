// Persistent Python tool environments: an up-to-date materialisation (the
// owner validated, the manifest compared, the links checked; no uv run) and
// the manifest contract match that every OCR status pays, each against a
// floor of plain system calls making the checks an up-to-date owner needs,
// once each: the lock taken, the interpreter examined, each path of the
// owner canonicalised (realpath: the manifest records those paths), the
// manifest read and compared, the shim's source examined and each link
// read (a read of something that is no link fails). The owner's
// directories are not examined apart: the lock is opened in the runtime
// directory and the links are read in its bin directory, so a missing one
// fails there, and the package cache matters only to an install. Rounds
// interleaved; medians, ratio and rounds printed.

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "bench/floor_io.h"
#include "bench/timing.h"
#include "testing/machine.h"
#include "testing/temp_dir.h"
#include "python/owner.h"

namespace {

using vantorel::bench::ms_since;
using vantorel::bench::print_against_floor;
using vantorel::bench::read_small_file;

namespace fs = std::filesystem;
namespace pr = vantorel::python;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 201;

// What the floor checks and the values it expects.
struct FloorPlan {
  std::string lock;
  std::string interpreter;
  std::vector<std::string> canonical;  // path, and what realpath must give
  std::vector<std::string> canonical_expected;
  std::string manifest;
  std::string manifest_text;
  std::string shim_source;
  std::vector<std::string> shims;  // links that must name shim_source
};

bool floor_contract(const FloorPlan& plan) {
  char resolved[PATH_MAX];
  for (std::size_t i = 0; i < plan.canonical.size(); ++i) {
    if (::realpath(plan.canonical[i].c_str(), resolved) == nullptr || plan.canonical_expected[i] != resolved) {
      return false;
    }
  }
  return read_small_file(plan.manifest.c_str()) == plan.manifest_text;
}

bool floor_materialize(const FloorPlan& plan) {
  const int lock = ::open(plan.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) ::close(lock);
    return false;
  }
  struct stat st {};
  bool ok =
      ::stat(plan.interpreter.c_str(), &st) == 0 && floor_contract(plan) && ::stat(plan.shim_source.c_str(), &st) == 0;
  char target[PATH_MAX];
  for (const std::string& shim : plan.shims) {
    if (!ok) break;
    const ssize_t n = ::readlink(shim.c_str(), target, sizeof target);
    ok = n > 0 && plan.shim_source == std::string_view(target, static_cast<std::size_t>(n));
  }
  ::close(lock);
  return ok;
}

}  // namespace

int main() {
  vantorel::testing::TempDir tmp;
  // The runtime's environment: the process's, with its home in the temporary directory.
  const vantorel::base::Environment own =
      vantorel::base::process_environment().with("HOME", (tmp.path() / "home").string());
  const fs::path source = tmp.path() / "src";
  fs::create_directories(source / "scripts");
  std::ofstream(source / "scripts" / "ocr_runner.py") << "print('ok')\n";

  pr::PythonRuntimeOwnerHint owner;
  owner.id = "vantorel-ocr";
  owner.label = "Local OCR";
  owner.source = "agent";
  owner.source_root = source.string();
  owner.tools = {{"rapidocr_onnxruntime", "rapid-ocr"}};
  owner.scripts = {{"vantorel-ocr-runner", "scripts/ocr_runner.py", {"rapidocr_onnxruntime", "pillow"}}};

  // An interpreter in place, so the one install of the first run is all the
  // stub uv is asked for.
  auto env = pr::python_script_runtime_environment(own, pr::sanitize_python_owner_id(owner.id));
  fs::create_directories(env->venv_dir / "bin");
  std::ofstream(env->venv_dir / "bin" / "python") << "";

  vantorel::base::PosixFileSystem files;
  pr::OwnerMaterializeOptions options{vantorel::testing::machine_with({.fs = &files, .env = &own})};
  options.exe_dir = fs::path(VANTOREL_BUILD_DIR);
  options.detect = [] {
    pr::DetectedRuntimes runtimes;
    runtimes.python = pr::RuntimeInfo{"/usr/bin/python3", "3", false};
    runtimes.uv =
        pr::RuntimeInfo{(fs::path(VANTOREL_SOURCE_DIR) / "testing" / "stubs" / "uv").string(), "0.5.0", false};
    return runtimes;
  };
  if (auto first = pr::materialize_python_runtime_owner(options, owner); !first) {
    std::fprintf(stderr, "first materialisation failed: %s\n", first.error().c_str());
    return 1;
  }

  FloorPlan plan;
  plan.lock = (env->runtime_dir / ".materialize.lock").string();  // the lock materialisation takes
  plan.interpreter = (env->venv_dir / "bin" / "python").string();
  plan.canonical = {owner.source_root, (fs::path(owner.source_root) / owner.scripts[0].path).string()};
  for (const auto& path : plan.canonical) plan.canonical_expected.push_back(fs::canonical(path).string());
  plan.manifest = env->manifest_path.string();
  plan.manifest_text = read_small_file(plan.manifest.c_str());
  plan.shim_source = (fs::path(VANTOREL_BUILD_DIR) / pr::kPythonShimName).string();
  for (const auto& tool : owner.tools) plan.shims.push_back((env->bin_dir / tool.name).string());
  for (const auto& script : owner.scripts) plan.shims.push_back((env->bin_dir / script.name).string());
  if (!floor_materialize(plan)) {
    std::fprintf(stderr, "the floor's checks do not hold for the materialised owner\n");
    return 1;
  }

  std::vector<double> materialize, contract, materialize_floor, contract_floor;
  for (int i = 0; i < kRuns; ++i) {
    // Which side runs first alternates from round to round.
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (i % 2 == 0)) {
        auto start = Clock::now();
        const bool held = floor_materialize(plan);
        materialize_floor.push_back(ms_since(start));
        start = Clock::now();
        const bool matched = floor_contract(plan);
        contract_floor.push_back(ms_since(start));
        if (!held || !matched) {
          std::fprintf(stderr, "the floor's checks failed\n");
          return 1;
        }
        continue;
      }
      auto start = Clock::now();
      auto again = pr::materialize_python_runtime_owner(options, owner);
      materialize.push_back(ms_since(start));
      if (!again) {
        std::fprintf(stderr, "materialisation failed: %s\n", again.error().c_str());
        return 1;
      }
      start = Clock::now();
      const bool match = pr::owner_manifest_contract_match(files, *env, owner);
      contract.push_back(ms_since(start));
      if (!match) {
        std::fprintf(stderr, "the manifest does not match\n");
        return 1;
      }
    }
  }
  print_against_floor("materialize_python_runtime_owner, up to date", materialize, "the same checks in C, once each",
                      materialize_floor, "ms");
  print_against_floor("owner_manifest_contract_match", contract, "realpath of each path, the manifest read once",
                      contract_floor, "ms");
  return 0;
}
