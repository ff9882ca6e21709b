// Runtime detection against stub programs on a temporary PATH.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "python/runtime_detection/runtime_detection.h"
#include "python/tests/test_util.h"
#include "testing/temp_dir.h"

namespace vantorel::python::runtime_detection {
namespace {

using vantorel::python::testing::write_file;

// Temporary directory that serves as the whole PATH, plus a runner bound to it. Members are
// initialised in declaration order: env reads dir and runner reads env, so reordering them would
// use an object before it is built.
struct StubPath {
  vantorel::testing::TempDir dir;
  // The probes' machine has only the stubs on its PATH.
  const base::Environment env{{"PATH", dir.path().string()}};
  base::SystemProcessRunner runner{env};

  // Writes an executable shell script under the given name and returns its full path. The shebang
  // and mode 0755 let the runner start it like a real program. Calling it again with the same name
  // swaps in a new body, which the Python test uses.
  std::filesystem::path stub(const std::string& name, const std::string& body) {
    auto path = dir.path() / name;
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
};

TEST(RuntimeProbe, VersionFromEitherStream) {
  StubPath p;
  p.stub("stderr-only", "echo 'tool 1.2.3' >&2");
  p.stub("no-version", "echo 'foo bar'");
  // Prints a usable version but exits with status 1, so the probe must weigh the exit status as
  // well as the output.
  p.stub("failing", "echo 1.0.0; exit 1");
  p.stub("uvlike", "echo 'uv 0.5.11 (c4d0caa 2024-12-19)'");
  auto info = probe(p.runner, "stderr-only", {"--version"});
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (RuntimeInfo{"stderr-only", "1.2.3", false}));
  EXPECT_FALSE(probe(p.runner, "no-version", {"--version"}));
  EXPECT_FALSE(probe(p.runner, "failing", {"--version"}));
  EXPECT_FALSE(probe(p.runner, "missing-program", {"--version"}));
  // The first version-like word wins: from "uv 0.5.11 (c4d0caa 2024-12-19)" the result is 0.5.11,
  // not the date.
  EXPECT_EQ(probe(p.runner, "uvlike", {"--version"})->version, "0.5.11");
  // Surrounding brackets and commas are stripped, but a leading v is kept.
  EXPECT_EQ(version_from_output("(v1.2,) x"), "v1.2");
}

TEST(RuntimeProbe, ProbeThatNeverEndsIsAbsentAfterTheBound) {
  StubPath p;
  p.stub("hangs", "sleep 30");
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe(p.runner, "hangs", {"--version"}, std::chrono::milliseconds(300)));
  // Ten seconds leaves room for a slow machine above the 300 ms limit, yet a call that blocked for
  // the full 30 seconds would still fail.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(RuntimeDetection, NodeAndBunVersions) {
  StubPath p;
  p.stub("node", "echo v20.1.0");
  p.stub("bun", "echo 1.1.42");
  EXPECT_EQ(detect_node(p.runner), (RuntimeInfo{"node", "v20.1.0", false}));
  // The stub prints 1.1.42 without a prefix and the result gains a v, whereas node's v20.1.0
  // already has one and stays as it is.
  EXPECT_EQ(detect_bun(p.runner), (RuntimeInfo{"bun", "v1.1.42", false}));
  EXPECT_FALSE(detect_uv(p.runner));
}

TEST(RuntimeDetection, PythonSkipsVersion2AndNonJsonLines) {
  StubPath p;
  auto real = p.stub("python-real", "exit 0");
  std::filesystem::create_symlink(real, p.dir.path() / "python-link");
  p.stub("python3", "echo '{\"executable\": \"" + real.string() + "\", \"version\": \"2.7.18\"}'");
  // The python3 stub reports 2.7.18 and is skipped, so detection moves on to this one. It names a
  // symlink as its executable and ends with a line that is not JSON, which must not spoil the
  // valid line before it.
  p.stub("python", "echo '{\"executable\": \"" + (p.dir.path() / "python-link").string() +
                       "\", \"version\": \"3.12.1\"}'; echo 'not json'");
  auto info = detect_python(p.runner);
  ASSERT_TRUE(info);
  // The reported link is resolved to its target. The expected path goes through canonical too,
  // because the temporary directory may itself sit behind a symlink.
  EXPECT_EQ(info->path, std::filesystem::canonical(real).string());
  EXPECT_EQ(info->version, "3.12.1");
  EXPECT_FALSE(info->shipped);

  // An executable that does not exist is passed over.
  p.stub("python", "echo '{\"executable\": \"/no/such/python\", \"version\": \"3.12.1\"}'");
  // The python3 stub still reports version 2, so with this replacement neither candidate qualifies
  // and the result is empty.
  EXPECT_FALSE(detect_python(p.runner));
}

TEST(RuntimeDetection, ShippedRuntimesNextToTheExecutable) {
  StubPath p;
  auto bin = p.dir.path() / "opt" / "bin";
  std::filesystem::create_directories(bin);
  write_file(bin / "bun", "#!/bin/sh\necho 1.2.3\n");
  ::chmod((bin / "bun").c_str(), 0755);
  // The shipped Python is looked up relative to the parent of bin, under runtime/python/bin, while
  // bun sits directly in bin. No step here creates those directories, so the test relies on
  // write_file to make them.
  auto py = p.dir.path() / "opt" / "runtime" / "python" / "bin" / "python";
  write_file(py, "#!/bin/sh\necho Python 3.12.8\n");
  ::chmod(py.c_str(), 0755);
  auto detected = DetectedRuntimes::detect_uncached(p.runner, bin);
  ASSERT_TRUE(detected.shipped_bun);
  EXPECT_EQ(*detected.shipped_bun, (RuntimeInfo{(bin / "bun").string(), "v1.2.3", true}));
  ASSERT_TRUE(detected.shipped_python);
  // Shipped entries carry the full path and a true flag, unlike the PATH results, which hold the
  // bare name and false. Python's version stays 3.12.8 with no v added.
  EXPECT_EQ(*detected.shipped_python, (RuntimeInfo{py.string(), "3.12.8", true}));
  EXPECT_FALSE(detected.shipped_uv);
  EXPECT_EQ(detected.preferred_bun(), (bin / "bun").string());
  // Without an executable directory there is no place to look for shipped programs, so the field
  // stays empty.
  EXPECT_FALSE(DetectedRuntimes::detect_uncached(p.runner, std::nullopt).shipped_bun);
}

TEST(RuntimeDetection, CachedOncePerProcess) {
  vantorel::testing::TempDir a, b;
  auto first = DetectedRuntimes::detect(base::system_process_runner(), a.path());
  // The second call passes another directory but must return the first result. Tests that need
  // their own directory examined therefore call detect_uncached.
  EXPECT_EQ(DetectedRuntimes::detect(base::system_process_runner(), b.path()), first);
}

TEST(RuntimeDetection, FirstVenvWithPython) {
  vantorel::testing::TempDir dir;
  auto one = dir.path() / "one", two = dir.path() / "two", three = dir.path() / "three", four = dir.path() / "four";
  // Empty files are enough, since a venv is recognised by the presence of bin/python and
  // pyvenv.cfg and the interpreter is not run.
  write_file(two / "bin" / "python", "");
  write_file(two / "pyvenv.cfg", "");
  write_file(three / "bin" / "python", "");
  write_file(three / "pyvenv.cfg", "");
  // An interpreter without pyvenv.cfg would run as the base one.
  write_file(four / "bin" / "python", "");
  std::filesystem::create_directories(one);
  // List order decides: one has no files, four lacks pyvenv.cfg, and two is complete, so it is
  // returned before three is considered.
  EXPECT_EQ(first_venv_with_python({one, four, two, three}), two);
  EXPECT_FALSE(first_venv_with_python({four}));
  EXPECT_FALSE(first_venv_with_python({}));
  EXPECT_FALSE(first_venv_with_python({one}));
}

}  // namespace
}  // namespace vantorel::python::runtime_detection
