// Persistent Python tool environments: an up-to-date materialisation (the
// owner validated, the manifest compared, the links checked; no uv run) and
// the manifest contract match that every OCR status pays. Medians.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "bench/timing.h"
#include "testing/temp_dir.h"
#include "tools/python_runtime/owner.h"

namespace {

using vantorel::bench::median;
using vantorel::bench::ms_since;

namespace fs = std::filesystem;
namespace pr = vantorel::tools::python_runtime;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 201;

}  // namespace

int main() {
  vantorel::testing::TempDir tmp;
  ::setenv("HOME", (tmp.path() / "home").c_str(), 1);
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
  auto env = pr::python_script_runtime_environment(pr::sanitize_python_owner_id(owner.id));
  fs::create_directories(env->venv_dir / "bin");
  std::ofstream(env->venv_dir / "bin" / "python") << "";

  vantorel::base::PosixFileSystem files;
  pr::OwnerMaterializeSeams seams{files, vantorel::base::system_process_runner()};
  seams.exe_dir = fs::path(VANTOREL_BUILD_DIR);
  seams.detect = [] {
    pr::DetectedRuntimes runtimes;
    runtimes.python = pr::RuntimeInfo{"/usr/bin/python3", "3", false};
    runtimes.uv = pr::RuntimeInfo{(fs::path(VANTOREL_SOURCE_DIR) / "testing" / "stubs" / "uv").string(), "0.5.0", false};
    return runtimes;
  };
  if (auto first = pr::materialize_python_runtime_owner(seams, owner); !first) {
    std::fprintf(stderr, "first materialisation failed: %s\n", first.error().c_str());
    return 1;
  }

  std::vector<double> materialize, contract;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    auto again = pr::materialize_python_runtime_owner(seams, owner);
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
  std::printf("materialize_python_runtime_owner, up to date: median %.3f ms\n", median(materialize));
  std::printf("owner_manifest_contract_match:                median %.3f ms\n", median(contract));
  return 0;
}
