#pragma once
// The search path of tests that run the stub uv: the build's wrapper of
// testing/stubs/uv (run by the interpreter CMake chose for the tests), the
// directory of that interpreter, then the system's directories. Nothing of
// the developer's own PATH comes first: a version manager's python3 shim
// there takes seconds to start, and the runtime looks its base interpreter
// up on this path. Test programs only (VANTOREL_TEST_STUB_PATH and
// VANTOREL_TEST_PYTHON).

#include <filesystem>
#include <string>

namespace vantorel::testing {

inline std::string stub_search_path() { return VANTOREL_TEST_STUB_PATH; }
// The interpreter tests run Python scripts with.
inline std::string test_python() { return VANTOREL_TEST_PYTHON; }
inline std::filesystem::path stub_uv_dir() { return std::filesystem::path(VANTOREL_BUILD_DIR) / "testing" / "stubs"; }

}  // namespace vantorel::testing
