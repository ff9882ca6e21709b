// Persistent Python tool environments: owner ids and validation, the
// materialisation with the stub uv first on PATH and real python3 venvs in a
// temporary home, the manifest and its matches, the package-index attempts
// of the install, the shim links, and the shim itself as a real process.

#include "python/owner.h"

#include <unistd.h>

#include <filesystem>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/json.h"
#include "base/process.h"
#include "net/http_client.h"
#include "python/files.h"
#include "python/index_policy.h"
#include "python/package_command.h"
#include "python/tests/test_util.h"
#include "testing/closed_port.h"
#include "testing/faulty_fs.h"
#include "testing/machine.h"
#include "testing/manual_clock.h"
#include "testing/stub_path.h"
#include "testing/temp_dir.h"

namespace vantorel::python {
namespace {

namespace fs = std::filesystem;
namespace vt = vantorel::testing;
using testing::read_file;
using testing::read_log;
using testing::write_file;

// Comes from a macro the build has to define. options() passes it on as exe_dir, so the links made
// by these tests point at the vantorel-python-shim in that directory, and the OwnerShim tests
// start that binary as a real process.
const fs::path kBuildDir = VANTOREL_BUILD_DIR;

// A non-string element makes get<std::string>() throw, so an argv that holds another type ends the
// test instead of being converted.
std::vector<std::string> strings(const base::Json& array) {
  std::vector<std::string> out;
  for (const auto& item : array) out.push_back(item.get<std::string>());
  return out;
}

// The stub's calls of one subcommand ("venv", "pip").
std::vector<base::Json> calls(const std::vector<base::Json>& log, const std::string& command) {
  std::vector<base::Json> out;
  for (const auto& line : log) {
    // The empty test has to come first: element 0 of an empty constant array must not be read.
    if (!line["argv"].empty() && line["argv"][0] == command) out.push_back(line);
  }
  return out;
}

// The runtimes as the stub-first PATH of `env` shows them: python3 of the
// machine, uv found on that PATH (the stub, or none). The probe gets a
// generous bound: the machine is shared, and the stub is a Python program.
DetectedRuntimes detect_on_path(const base::Environment& env) {
  // Only uv depends on the PATH of `env`. Python is taken from the machine directly, so a test can
  // point PATH at a directory without uv and still have a base interpreter, which is how the "no
  // uv runtime" error is reached.
  DetectedRuntimes out;
  out.python = testing::base_python();
  base::SystemProcessRunner runner(env);
  out.uv = runtime_detection::probe(runner, "uv", {"--version"}, std::chrono::seconds(120));
  return out;
}

// Gives each test its own home, source root and stub log. Control runs from materialize() through
// options(), which copies own_, to detect_on_path() and the stub uv, whose calls come back through
// log(). An environment change therefore counts only if set_env() runs before options().
class OwnerFixture : public ::testing::Test {
 protected:
  OwnerFixture() {
    // Removes the stub's switches and the index variables that could otherwise arrive with the
    // environment of whoever runs the tests. An inherited UV_INDEX_URL, for example, would stand
    // as the runtime's own index and keep the candidates of OwnerIndexAttempts from being tried.
    for (const char* name : {"STUB_UV_PIP_SCRIPT", "STUB_UV_FAIL", "STUB_UV_GATE", "STUB_UV_HANG", "UV_DEFAULT_INDEX",
                             "UV_INDEX_URL", "UV_INDEX", "PIP_INDEX_URL"}) {
      set_env(name, std::nullopt);
    }
  }

  // Changes the runtime's environment for the options handed out from now on.
  void set_env(const std::string& name, const std::optional<std::string>& value) { own_ = own_.with(name, value); }

  // The file system, the clock and the environment copy are passed by pointer, so `fs` and `clock`
  // must outlive the returned options, and the options must not outlive the fixture that holds the
  // copy.
  OwnerMaterializeOptions options(base::FileSystem& fs, const base::Clock* clock = nullptr) {
    // The runtime's environment is the one the fixture set. Each call keeps
    // its own copy: materialisations running at once must not see one
    // replaced under them.
    const base::Environment* own = nullptr;
    {
      // Two threads may come here at once, and both append to the list. set_env() does not take
      // this lock, so own_ must not be changed while a materialisation thread may still be calling
      // options().
      std::lock_guard lock(own_envs_mutex);
      own = &own_envs.emplace_back(own_);
    }
    OwnerMaterializeOptions out{vantorel::testing::machine_with({.fs = &fs, .clock = clock, .env = own})};
    // Captures the pointer to this call's copy, not the fixture, so detection keeps seeing the
    // PATH of the moment options() was called even if own_ is replaced before detect runs.
    out.detect = [own] { return detect_on_path(*own); };
    out.exe_dir = kBuildDir;
    return out;
  }
  // The ordinary route over the real file system. Tests that need a counting file system, a clock
  // or altered options call materialize_python_runtime_owner() directly.
  std::expected<PythonScriptRuntimeEnvironment, std::string> materialize(const PythonRuntimeOwnerHint& owner) {
    return materialize_python_runtime_owner(options(files), owner);
  }

  // A valid owner with one module tool and no scripts, returned by value so that a test can alter
  // its copy. The source directory is not made here: a test has to create it first, because an
  // owner whose root cannot be resolved is refused.
  PythonRuntimeOwnerHint ocr_owner() const {
    PythonRuntimeOwnerHint owner;
    owner.id = "vantorel-ocr";
    owner.label = "Local OCR";
    owner.source = "agent";
    owner.source_root = source.string();
    owner.tools = {{"rapidocr", "rapid-ocr"}};
    return owner;
  }
  // Reads the whole log anew, and entries pile up over all materialisations of a test. Tests
  // therefore either expect running totals or remember the size beforehand and compare with that.
  std::vector<base::Json> log() const { return read_log(log_path); }

  // Declaration order matters from here on: members are initialised in this order, log_path and
  // source are derived from tmp, and own_ from home and log_path.
  vt::TempHome home;
  vt::TempDir tmp;
  fs::path log_path = tmp.path() / "uv.log";
  fs::path source = tmp.path() / "src";
  // The runtime's environment: the stubs first on PATH, the temporary HOME,
  // the stub's log.
  base::Environment own_ =
      home.env().with("PATH", vantorel::testing::stub_search_path()).with("STUB_UV_LOG", log_path.string());
  std::mutex own_envs_mutex;
  std::list<base::Environment> own_envs;  // stable addresses for the options handed out
  base::PosixFileSystem files;
};

// ---- Ids -----------------------------------------------------------------------------

TEST(OwnerIds, SanitizedIdsAndTheirValidity) {
  // `valid` is the verdict on runtime_id, the sanitised form, not on the owner id itself: "Abc"
  // counts as valid because "bc" is.
  struct Case {
    std::string owner_id;
    std::string runtime_id;
    bool valid;
  };
  // Each character outside a-z, 0-9 and the dash becomes a dash, one left-to-right pass turns each
  // pair of dashes into one, and dashes at the ends go. A run of n dashes thus shrinks to n/2
  // rounded up: 2 become 1, 3 and 4 become 2, 5 become 3. Any "--" still left makes the id
  // invalid, so only short runs are forgiven.
  const Case cases[] = {
      {"vantorel-ocr", "vantorel-ocr", true},
      {"Abc", "bc", true},       // the capital turns into a leading dash
      {"a  b", "a-b", true},     // two dashes become one
      {"a   b", "a--b", false},  // three stay two after the single pass
      {"x---y", "x--y", false},
      {"a    b", "a--b", false},
      {"a     b", "a---b", false},
      {"ocr.v2_tool", "ocr-v2-tool", true},
      {"\xC3\xA9t\xC3\xA9", "t", true},  // one dash per non-ASCII character
      {"caf\xC3\xA9 ocr", "caf-ocr", true},
      {"caf\xC3\xA9  ocr", "caf--ocr", false},  // three characters in a row
      {"---", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_python_owner_id(c.owner_id), c.runtime_id) << c.owner_id;
    EXPECT_EQ(is_valid_persistent_python_id(c.runtime_id), c.valid) << c.owner_id;
  }
  // The table shows sanitising trim outer dashes and replace capitals, so these forms cannot come
  // out of it and are put to the validity rule directly.
  EXPECT_FALSE(is_valid_persistent_python_id("-a"));
  EXPECT_FALSE(is_valid_persistent_python_id("a-"));
  EXPECT_FALSE(is_valid_persistent_python_id("aB"));
}

TEST(OwnerIds, EnvironmentPathsLieUnderThePerUserToolsRoot) {
  vt::TempHome home;
  auto env = python_script_runtime_environment(home.env(), "vantorel-ocr");
  ASSERT_TRUE(env) << env.error();
  const fs::path runtime = home.user_dir() / "python-tools" / "runtimes" / "vantorel-ocr";
  EXPECT_EQ(env->runtime_id, "vantorel-ocr");
  EXPECT_EQ(env->runtime_dir, runtime);
  EXPECT_EQ(env->venv_dir, runtime / ".venv");
  EXPECT_EQ(env->bin_dir, runtime / "bin");
  EXPECT_EQ(env->manifest_path, runtime / "manifest.json");
  const auto dirs = persistent_python_tool_directories(home.env());
  EXPECT_EQ(dirs.envs_dir, home.user_dir() / "python-tools" / "envs");
  EXPECT_EQ(dirs.bin_dir, home.user_dir() / "python-tools" / "bin");
  EXPECT_EQ(dirs.uv_cache_dir, home.user_dir() / "uv-cache");
  EXPECT_FALSE(fs::exists(home.user_dir()));  // computed, nothing made

  // The function takes a finished runtime id and refuses a bad one instead of repairing it: "a_b"
  // would sanitise to "a-b" but is an error here. Callers have to sanitise an owner id first.
  for (const std::string bad : {"a_b", "", "a--b", "-a", "A"}) {
    auto refused = python_script_runtime_environment(home.env(), bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "invalid python runtime id: " + bad);
  }
}

// ---- Validation -----------------------------------------------------------------------

class OwnerValidation : public OwnerFixture {};

// Each case spoils one thing in an otherwise valid owner, so the error can only come from that
// change. The same text must come back from the validation, from the manifest value and from the
// materialisation.
TEST_F(OwnerValidation, FirstErrorOfEachKind) {
  // run.py exists so that the requirement cases have a script that resolves, and the requirement
  // is the one thing left to refuse.
  write_file(source / "run.py", "print(1)\n");
  write_file(tmp.path() / "x.py", "print(1)\n");
  // The link's own path lies inside the source root while its target does not, so the escape shows
  // only after the path has been resolved.
  fs::create_symlink(tmp.path() / "x.py", source / "outside.py");
  // As plain text, ".../src-sibling/y.py" begins with ".../src". Containment has to be decided by
  // whole path components, or this neighbour would pass as part of the root.
  fs::create_directories(tmp.path() / "src-sibling");
  write_file(tmp.path() / "src-sibling" / "y.py", "");
  // The escape error names the resolved target, so the expected text must be canonical too; the
  // temporary directory may itself be reached through a link.
  const std::string escaped = fs::canonical(tmp.path() / "x.py").string();

  struct Case {
    std::string what;
    std::function<void(PythonRuntimeOwnerHint&)> change;
    std::string error;  // the whole text, or its beginning when it ends with "..."
  };
  const std::vector<Case> cases = {
      {"id", [](auto& o) { o.id = "x---y"; }, "invalid python runtime owner id: x---y"},
      {"blank source", [](auto& o) { o.source = "  "; }, "invalid owner source: \"  \""},
      {"C1 control in source",
       [](auto& o) {
         o.source =
             "a\xC2\x85"
             "b";
       },
       "invalid owner source: \"a\\u{85}b\""},
      {"relative root", [](auto& o) { o.source_root = "src"; }, "owner source root must be absolute: src"},
      {"missing root", [&](auto& o) { o.source_root = (tmp.path() / "none").string(); },
       "failed to resolve owner source root " + (tmp.path() / "none").string() + ": ..."},
      {"tool name with slash",
       [](auto& o) {
         o.tools = {{"rapidocr", "a/b"}};
       },
       "invalid tool executable: \"a/b\""},
      {"tool name dot-dot",
       [](auto& o) {
         o.tools = {{"rapidocr", ".."}};
       },
       "invalid tool executable: \"..\""},
      {"tool name padded",
       [](auto& o) {
         o.tools = {{"rapidocr", " ocr"}};
       },
       "invalid tool executable: \" ocr\""},
      {"module with space",
       [](auto& o) {
         o.tools = {{"a b", "ocr"}};
       },
       "invalid tool package/module: \"a b\""},
      {"module with no-break space",
       [](auto& o) {
         // U+00A0 is two bytes in UTF-8, so a test for ASCII blanks alone would let it through.
         // The message prints it as it is, unlike the control character above, which is escaped.
         // The literal is split for the same reason as there.
         o.tools = {
             {"a\xC2\xA0"
              "b",
              "ocr"}};
       },
       "invalid tool package/module: \"a\xC2\xA0"
       "b\""},
      {"empty module",
       [](auto& o) {
         o.tools = {{"", "ocr"}};
       },
       "invalid tool package/module: \"\""},
      {"script name",
       [](auto& o) {
         o.scripts = {{"ocr tool", "run.py", {}}};
       },
       "invalid script name: \"ocr tool\""},
      {"absolute script",
       [](auto& o) {
         // Joining an absolute path to the root with the filesystem operator would drop the root
         // altogether. The error quotes the path as it was given, not a resolved form.
         o.scripts = {{"ocr", "/etc/passwd", {}}};
       },
       "script path must be relative: /etc/passwd"},
      {"climbing script",
       [](auto& o) {
         // The file exists, so what is refused is the place it lies in and not a failed lookup.
         // The linked script below resolves to the same file and gives the same text.
         o.scripts = {{"ocr", "../x.py", {}}};
       },
       "script target escapes owner source root: " + escaped},
      {"link to outside",
       [](auto& o) {
         o.scripts = {{"ocr", "outside.py", {}}};
       },
       "script target escapes owner source root: " + escaped},
      {"sibling with the root's name as prefix",
       [](auto& o) {
         o.scripts = {{"ocr", "../src-sibling/y.py", {}}};
       },
       "script target escapes owner source root: " + fs::canonical(tmp.path() / "src-sibling" / "y.py").string()},
      {"missing script",
       [](auto& o) {
         // Here resolution itself fails. The message carries the relative path and the source root
         // as the owner wrote it, followed by the system's reason, which is why only its beginning
         // is compared.
         o.scripts = {{"ocr", "nope.py", {}}};
       },
       "failed to resolve script target nope.py under " + source.string() + ": ..."},
      {"padded requirement",
       [](auto& o) {
         o.scripts = {{"ocr", "run.py", {"numpy "}}};
       },
       "invalid script requirement: \"numpy \""},
      {"blank requirement",
       [](auto& o) {
         o.scripts = {{"ocr", "run.py", {""}}};
       },
       "invalid script requirement: \"\""},
  };
  for (const auto& c : cases) {
    auto owner = ocr_owner();
    c.change(owner);
    auto result = validate_python_runtime_owner(files, owner);
    ASSERT_FALSE(result) << c.what;
    // The trailing "..." stands for a system message whose wording may vary. Its 3 characters are
    // cut off, and the rest must be the beginning of the error.
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(result.error().starts_with(c.error.substr(0, c.error.size() - 3)))
          << c.what << ": " << result.error();
    } else {
      EXPECT_EQ(result.error(), c.error) << c.what;
    }
    // The manifest value carries the same refusal, and nothing is made.
    auto manifest = owner_manifest_value(files, owner);
    ASSERT_FALSE(manifest) << c.what;
    EXPECT_EQ(manifest.error(), result.error()) << c.what;
    auto made = materialize(owner);
    ASSERT_FALSE(made) << c.what;
    EXPECT_EQ(made.error(), result.error()) << c.what;
  }
  // Looked at after all cases: if even one refused owner had created a directory or started uv
  // before being validated, the home or the log would show it.
  EXPECT_FALSE(fs::exists(home.user_dir()));
  EXPECT_TRUE(log().empty());

  // Inner spaces are fine in a requirement (a version specifier has them).
  auto owner = ocr_owner();
  owner.scripts = {{"ocr", "run.py", {"numpy >= 1.0"}}};
  EXPECT_TRUE(validate_python_runtime_owner(files, owner));
  // The result is the resolved path of the script, not the relative one from the owner.
  EXPECT_EQ(validate_owner_script_target(files, owner, owner.scripts[0]).value(), fs::canonical(source / "run.py"));
  // A source root given through a link is compared by its canonical form.
  fs::create_directory_symlink(source, tmp.path() / "src-link");
  owner.source_root = (tmp.path() / "src-link").string();
  EXPECT_TRUE(validate_python_runtime_owner(files, owner));
}

// Tools come first, then the scripts in order. From script "c", numpy is new, rapidocr is a
// repeat, and Numpy is new because letter case counts; from "d" only onnx is left. No script file
// has to exist, since collecting the packages does not validate the owner.
TEST(OwnerManifest, PackagesAreKeptAtTheirFirstOccurrence) {
  PythonRuntimeOwnerHint owner;
  owner.tools = {{"rapidocr", "a"}, {"pillow", "b"}};
  owner.scripts = {{"c", "c.py", {"numpy", "rapidocr", "Numpy"}}, {"d", "d.py", {"pillow", "numpy", "onnx"}}};
  EXPECT_EQ(owner_runtime_packages(owner), (std::vector<std::string>{"rapidocr", "pillow", "numpy", "Numpy", "onnx"}));
}

// ---- Materialisation ------------------------------------------------------------------

class OwnerMaterialize : public OwnerFixture {};

TEST_F(OwnerMaterialize, FirstRunMakesTheVenvInstallsWritesTheManifestAndLinksTheShim) {
  fs::create_directories(source);
  auto env = materialize(ocr_owner());
  ASSERT_TRUE(env) << env.error();
  const fs::path runtime = home.user_dir() / "python-tools" / "runtimes" / "vantorel-ocr";
  EXPECT_EQ(env->runtime_dir, runtime);

  const auto entries = log();
  // An assertion rather than an expectation, because entries 0 and 1 are indexed below. The order
  // is fixed: the venv has to exist before packages can be installed into its interpreter.
  ASSERT_EQ(entries.size(), 2u);
  const auto& venv = entries[0];
  // --python names the interpreter that detection returned, not one uv would pick.
  // --allow-existing matters for repairs, where .venv may still be there but has lost its
  // interpreter or its pyvenv.cfg.
  EXPECT_EQ(strings(venv["argv"]),
            (std::vector<std::string>{"venv", (runtime / ".venv").string(), "--python", testing::base_python().path,
                                      "--allow-existing", "--seed", "--no-python-downloads"}));
  // The canonical form is expected because a process usually sees its working directory with links
  // resolved, while `runtime` may be spelled through one.
  EXPECT_EQ(venv["cwd"], fs::canonical(runtime).string());
  // Spelled out from the home directory and not through user_dir(), so the real location of the
  // cache is pinned as well.
  EXPECT_EQ(venv["env"]["UV_CACHE_DIR"], (home.path() / ".vantorel" / "uv-cache").string());
  const auto install = strings(entries[1]["argv"]);
  // Four leading words and at least one package make 5. The guard keeps begin() + 4 and back()
  // within the list.
  ASSERT_GE(install.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(install.begin(), install.begin() + 4),
            (std::vector<std::string>{"pip", "install", "--python", (runtime / ".venv" / "bin" / "python").string()}));
  EXPECT_EQ(install.back(), "rapidocr");
  EXPECT_EQ(entries[1]["cwd"], fs::canonical(runtime).string());
  EXPECT_EQ(entries[1]["env"]["UV_CACHE_DIR"], (home.path() / ".vantorel" / "uv-cache").string());
  // options() sets no index candidates of its own, and the install must then run without a default
  // index chosen by the runtime.
  EXPECT_FALSE(entries[1]["env"].contains("UV_DEFAULT_INDEX"));

  const std::string text = read_file(env->manifest_path);
  auto manifest = base::parse(text);
  ASSERT_TRUE(manifest);
  // Sorted keys at every level, two-space indentation, no final line feed.
  EXPECT_EQ(base::dump_pretty(*manifest), text);
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_TRUE(text.starts_with("{\n  \"entries\": [\n    {\n      \"environment\": {\n"));
  // Compared by value, so the key order in this literal does not matter. The source path is
  // spliced in unescaped, which works only while it holds no quote or backslash. The tool's
  // package stands twice: in the install list for the whole owner and in its own entry.
  const base::Json expected = base::Json::parse(R"({
    "schemaVersion": 1,
    "owner": {"id": "vantorel-ocr", "label": "Local OCR", "source": "agent", "sourceRoot": ")" +
                                                source.string() + R"("},
    "runtime": {"kind": "python-venv", "venv": ".venv", "python": ".venv/bin/python"},
    "install": {"requirements": ["rapidocr"]},
    "entries": [{"name": "rapid-ocr", "kind": "module", "module": "rapidocr", "requirements": ["rapidocr"],
                 "environment": {"PYTHONIOENCODING": "utf-8", "PYTHONUTF8": "1"}}]
  })");
  EXPECT_EQ(*manifest, expected);
  // Needed beside the comparison above, because JSON numbers compare by value and 1.0 would equal
  // 1 there. The manifest matches tell the two apart.
  EXPECT_TRUE((*manifest)["schemaVersion"].is_number_integer());

  const fs::path shim = env->bin_dir / "rapid-ocr";
  ASSERT_TRUE(fs::is_symlink(shim));
  EXPECT_EQ(fs::read_symlink(shim), kBuildDir / "vantorel-python-shim");
  EXPECT_TRUE(fs::exists(env->venv_dir / "bin" / "python"));
  // Both matches hold after a complete run. They are what lets a later run leave the manifest and
  // the packages alone.
  EXPECT_TRUE(owner_manifest_contract_match(files, *env, ocr_owner()));
  EXPECT_TRUE(owner_manifest_requirements_match(files, env->manifest_path, ocr_owner()));
}

// The steps build on each other and share one runtime. Up to the broken manifest, the pip calls
// are the first install, the changed package and the reinstall, 3 in all, while the venv is made
// once.
TEST_F(OwnerMaterialize, LaterRunsDoOnlyWhatChanged) {
  fs::create_directories(source);
  auto first = materialize(ocr_owner());
  ASSERT_TRUE(first) << first.error();
  const fs::path shim = first->bin_dir / "rapid-ocr";
  const std::string text = read_file(first->manifest_path);
  // Inode and modification time together cover both ways of rewriting: replacing the file by a
  // rename changes the inode, writing into it changes the time. lstat describes the shim link
  // itself and not the program behind it.
  const auto manifest_stat = files.lstat(first->manifest_path).value();
  const auto link_stat = files.lstat(shim).value();
  const std::size_t calls_before = log().size();

  // Unchanged: no uv, the manifest and the link as they were.
  auto second = materialize(ocr_owner());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(log().size(), calls_before);
  EXPECT_EQ(read_file(first->manifest_path), text);
  const auto manifest_after = files.lstat(first->manifest_path).value();
  EXPECT_EQ(manifest_after.inode, manifest_stat.inode);
  EXPECT_EQ(manifest_after.mtime_sec, manifest_stat.mtime_sec);
  EXPECT_EQ(manifest_after.mtime_nsec, manifest_stat.mtime_nsec);
  EXPECT_EQ(files.lstat(shim)->inode, link_stat.inode);

  // Another label: the contract no longer matches, the packages still do;
  // the manifest is rewritten without any uv run.
  auto relabelled = ocr_owner();
  relabelled.label = "OCR engine";
  EXPECT_FALSE(owner_manifest_contract_match(files, *first, relabelled));
  EXPECT_TRUE(owner_manifest_requirements_match(files, first->manifest_path, relabelled));
  ASSERT_TRUE(materialize(relabelled));
  EXPECT_EQ(log().size(), calls_before);
  EXPECT_TRUE(owner_manifest_contract_match(files, *first, relabelled));

  // Another requirement: only the install runs, into the existing venv.
  auto changed = relabelled;
  // Starts from the relabelled owner, so the package is the only difference from the stored
  // manifest. The executable keeps its name, and with it the shim link.
  changed.tools = {{"rapidocr-onnxruntime", "rapid-ocr"}};
  ASSERT_TRUE(materialize(changed));
  auto entries = log();
  ASSERT_EQ(entries.size(), calls_before + 1);
  EXPECT_EQ(entries.back()["argv"][0], "pip");
  EXPECT_EQ(entries.back()["argv"].back(), "rapidocr-onnxruntime");
  EXPECT_EQ(calls(entries, "venv").size(), 1u);
  EXPECT_TRUE(owner_manifest_contract_match(files, *first, changed));

  // A manifest that is no JSON matches nothing: the install runs again and
  // the manifest is written anew.
  write_file(first->manifest_path, "{\"schemaVersion\": 1,");
  EXPECT_FALSE(owner_manifest_contract_match(files, *first, changed));
  EXPECT_FALSE(owner_manifest_requirements_match(files, first->manifest_path, changed));
  ASSERT_TRUE(materialize(changed));
  EXPECT_EQ(calls(log(), "pip").size(), 3u);
  EXPECT_TRUE(owner_manifest_contract_match(files, *first, changed));

  // A version written 1.0 is not the schema this code writes.
  std::string as_float = read_file(first->manifest_path);
  // 18 is the length of the text being replaced: 15 for the quoted key, then the colon, the space
  // and the digit. If the text is not found, replace() throws, so a changed manifest layout cannot
  // pass unnoticed here.
  as_float.replace(as_float.find("\"schemaVersion\": 1"), 18, "\"schemaVersion\": 1.0");
  write_file(first->manifest_path, as_float);
  EXPECT_FALSE(owner_manifest_requirements_match(files, first->manifest_path, changed));

  // A regular file where the link belongs is replaced by the link.
  ASSERT_TRUE(materialize(changed));
  // The run just before repaired the manifest altered above, so from here on the link is the only
  // thing that differs from a finished runtime.
  fs::remove(shim);
  write_file(shim, "#!/bin/sh\n");
  ASSERT_TRUE(materialize(changed));
  ASSERT_TRUE(fs::is_symlink(shim));
  EXPECT_EQ(fs::read_symlink(shim), kBuildDir / "vantorel-python-shim");
  // So is a link that points elsewhere.
  fs::remove(shim);
  // It is the stored target that counts: a link that leads to some existing program is still the
  // wrong one.
  fs::create_symlink("/bin/true", shim);
  ASSERT_TRUE(materialize(changed));
  EXPECT_EQ(fs::read_symlink(shim), kBuildDir / "vantorel-python-shim");
}

// The manifest says what was asked, the environment whether it is still
// there: a venv removed, left with a dangling interpreter, or missing a
// package is made and filled again, though the manifest still matches.
TEST_F(OwnerMaterialize, AnEnvironmentThatLostItsInterpreterOrAPackageIsFilledAgain) {
  fs::create_directories(source);
  auto owner = ocr_owner();
  // Installed metadata is stored under a normalised name: lower case, with the dot turned into an
  // underscore, so Py_Yaml.Tools is found as py_yaml_tools-<version>.dist-info. The environment
  // has to be searched by that form, or this package would always look missing.
  owner.tools.push_back({"Py_Yaml.Tools", "yaml-tool"});
  auto first = materialize(owner);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(owner_environment_in_place(files, own_, *first, owner));
  const fs::path site = first->venv_dir / "lib";
  // venv_made tells whether the damage also costs a new venv run or only an install. Each damage
  // is repaired by the materialisation in the loop, so every case starts from a whole environment.
  struct Case {
    const char* name;
    std::function<void()> damage;
    bool venv_made;
  } cases[] = {
      {"the .venv removed", [&] { fs::remove_all(first->venv_dir); }, true},
      {"the interpreter's link left dangling",
       [&] {
         fs::remove(first->venv_dir / "bin" / "python");
         // Nothing is ever created at this target. The link itself still exists, so a test that
         // does not follow it would take the interpreter for present.
         fs::create_symlink(tmp.path() / "gone" / "python3", first->venv_dir / "bin" / "python");
       },
       true},
      {"pyvenv.cfg removed", [&] { fs::remove(first->venv_dir / "pyvenv.cfg"); }, true},
      {"one package's dist-info removed",
       [&] {
         // The directory below lib carries the Python version in its name, which depends on the
         // machine's interpreter, so it is found by iteration.
         for (const auto& version : fs::directory_iterator(site)) {
           for (const auto& entry : fs::directory_iterator(version.path() / "site-packages")) {
             if (entry.path().filename().string().starts_with("py_yaml_tools-")) fs::remove_all(entry.path());
           }
         }
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    EXPECT_FALSE(owner_environment_in_place(files, own_, *first, owner));
    EXPECT_TRUE(owner_manifest_contract_match(files, *first, owner));
    // Taken anew in each round, so that the commands gathered below are those of this repair
    // alone.
    const std::size_t calls_before = log().size();
    auto again = materialize(owner);
    ASSERT_TRUE(again) << again.error();
    const auto entries = log();
    std::vector<std::string> commands;
    for (std::size_t i = calls_before; i < entries.size(); ++i) commands.push_back(entries[i]["argv"][0]);
    // A remade venv is always filled again, in that order. With the venv intact, the missing
    // package needs the install only.
    const std::vector<std::string> expected =
        c.venv_made ? std::vector<std::string>{"venv", "pip"} : std::vector<std::string>{"pip"};
    EXPECT_EQ(commands, expected);
    EXPECT_TRUE(owner_environment_in_place(files, own_, *again, owner));
  }
  // Whole again: nothing runs.
  const std::size_t calls_before = log().size();
  ASSERT_TRUE(materialize(owner));
  EXPECT_EQ(log().size(), calls_before);
}

// Pins the cost of a run with nothing to do by counting file system calls. One owner goes through
// four runs: before its files have settled, when the hashes are first remembered, when they are
// reused, and without an install. uv must not start in any of them.
TEST_F(OwnerMaterialize, UpToDateItReadsTheManifestOnceResolvesEachPathOnceAndLooksAtEachLinkOnce) {
  write_file(source / "scripts" / "run.py", "print(1)\n");
  auto owner = ocr_owner();
  owner.scripts = {{"runner", "scripts/run.py", {"pillow"}}};
  auto first = materialize(owner);
  ASSERT_TRUE(first) << first.error();
  const std::size_t calls_before = log().size();
  const std::string text = read_file(first->manifest_path);

  using Call = vt::FaultyFileSystem::Call;
  // Where an install runs anyway, each file a RECORD lists is read to
  // compare its content, and the interpreter is asked once where its prefix
  // is (one canonicalisation of that and of the venv). Files changed just
  // before the check (the manual clock's now, long ago) are not remembered:
  // the memory beside them is read and nothing is written.
  vt::ManualClock clock;
  vt::FaultyFileSystem installing;
  ASSERT_TRUE(materialize_python_runtime_owner(options(installing, &clock), owner));
  // 2 here: rapidocr from the tool and pillow from the script.
  const int packages = static_cast<int>(owner_runtime_packages(owner).size());
  int hashed = 0;
  for (const auto& entry : fs::recursive_directory_iterator(first->venv_dir / "lib")) {
    if (entry.path().filename() != "RECORD") continue;
    std::istringstream lines(read_file(entry.path()));
    // A RECORD line reads path,hash,size. Lines without a hash, such as the one for RECORD itself,
    // do not count; each of the others stands for one file that has to be read.
    for (std::string line; std::getline(lines, line);) hashed += line.find(",sha256=") != std::string::npos;
  }
  const int memory = 1;
  // One manifest, 2 RECORD files and the one memory file make 4 reads, plus one for each hashed
  // file.
  EXPECT_EQ(installing.reads(), 1 + packages + memory + hashed);
  // The source root, the script, the interpreter's prefix and the venv. The run without an install
  // below does not ask the interpreter and needs only the first two.
  EXPECT_EQ(installing.calls(Call::kCanonical), 4);
  EXPECT_EQ(installing.writes(), 0);

  // Once they have settled, an install remembers what it hashed beside them
  // and the next one reads none of them again.
  clock.set_system_now(std::chrono::system_clock::now() + std::chrono::hours(1));
  vt::FaultyFileSystem remembering;
  ASSERT_TRUE(materialize_python_runtime_owner(options(remembering, &clock), owner));
  // Still the full count, because the run before wrote no memory. This run hashes everything once
  // more and makes the single write that stores the result.
  EXPECT_EQ(remembering.reads(), 1 + packages + memory + hashed);
  EXPECT_EQ(remembering.writes(), 1);
  vt::FaultyFileSystem remembered;
  ASSERT_TRUE(materialize_python_runtime_owner(options(remembered, &clock), owner));
  // The hashed files have dropped out and 4 reads are left. The memory is still valid, so it is
  // not written again.
  EXPECT_EQ(remembered.reads(), 1 + packages + memory);
  EXPECT_EQ(remembered.writes(), 0);

  // Without an install (a recognize), sizes alone are compared.
  vt::FaultyFileSystem counted;
  auto checking = options(counted);
  checking.install = false;
  auto again = materialize_python_runtime_owner(checking, owner);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(counted.calls_on(Call::kRead, again->manifest_path), 1);
  // Besides the manifest, the RECORD of each of the owner's packages: what
  // says that every file of the package is still there, whole.
  EXPECT_EQ(counted.reads(), 1 + packages);
  EXPECT_EQ(counted.calls_on(Call::kCanonical, source), 1);
  // The script is resolved below the already canonical root, so the root is not canonicalised a
  // second time for its sake.
  EXPECT_EQ(counted.calls_on(Call::kCanonical, fs::canonical(source) / "scripts" / "run.py"), 1);
  EXPECT_EQ(counted.calls(Call::kCanonical), 2);
  // lstat tells that a link is there and readlink where it points. stat would follow it to the
  // shim program and say nothing about the link, so it must not be used.
  for (const char* name : {"rapid-ocr", "runner"}) {
    const fs::path link = again->bin_dir / name;
    EXPECT_EQ(counted.calls_on(Call::kLstat, link), 1) << name;
    EXPECT_EQ(counted.calls_on(Call::kReadLink, link), 1) << name;
    EXPECT_EQ(counted.calls_on(Call::kStat, link), 0) << name;
  }
  EXPECT_EQ(counted.calls(Call::kReadLink), 2);
  EXPECT_EQ(counted.writes(), 0);
  EXPECT_EQ(counted.renames(), 0);
  EXPECT_EQ(log().size(), calls_before);
  EXPECT_EQ(read_file(again->manifest_path), text);

  // The contract match costs the same: one read, one canonicalisation of
  // each path.
  vt::FaultyFileSystem matched;
  EXPECT_TRUE(owner_manifest_contract_match(matched, *again, owner));
  EXPECT_EQ(matched.calls_on(Call::kRead, again->manifest_path), 1);
  // Unlike owner_environment_in_place(), the contract match looks at the manifest and the owner's
  // paths alone and opens no RECORD.
  EXPECT_EQ(matched.reads(), 1);
  EXPECT_EQ(matched.calls(Call::kCanonical), 2);
}

// An empty package list skips the install altogether, so the venv run is the only uv call. The
// manifest still holds both lists as empty arrays, and the bin directory is made even though
// nothing is linked in it.
TEST_F(OwnerMaterialize, AnOwnerWithoutToolsGetsAnEnvironmentAndNoShim) {
  fs::create_directories(source);
  auto owner = ocr_owner();
  owner.tools.clear();
  auto env = materialize(owner);
  ASSERT_TRUE(env) << env.error();
  const auto entries = log();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["argv"][0], "venv");
  auto manifest = base::parse(read_file(env->manifest_path)).value();
  EXPECT_EQ(manifest["install"]["requirements"], base::Json::array());
  EXPECT_EQ(manifest["entries"], base::Json::array());
  ASSERT_TRUE(fs::is_directory(env->bin_dir));
  EXPECT_TRUE(fs::is_empty(env->bin_dir));
  // With no packages a stored manifest is never needed to skip the install.
  fs::remove(env->manifest_path);
  ASSERT_TRUE(materialize(owner));
  EXPECT_EQ(log().size(), 1u);
}

// The blocks share one home. The first leaves a complete environment without its link, so the next
// two fail at the link alone. The later ones need an owner id of their own to get as far as making
// a venv again.
TEST_F(OwnerMaterialize, FailuresNameWhatIsMissing) {
  fs::create_directories(source);
  {
    // No shim beside the executable.
    auto s = options(files);
    s.exe_dir = tmp.path() / "no-shim-here";
    auto made = materialize_python_runtime_owner(s, ocr_owner());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "missing Vantorel Python shim executable: " +
                                (tmp.path() / "no-shim-here" / "vantorel-python-shim").string());
    // The environment was made and recorded all the same; only the link is missing.
    EXPECT_TRUE(owner_manifest_requirements_match(
        files, home.user_dir() / "python-tools" / "runtimes" / "vantorel-ocr" / "manifest.json", ocr_owner()));
  }
  {
    // A directory where the link belongs is not removed.
    const fs::path shim = home.user_dir() / "python-tools" / "runtimes" / "vantorel-ocr" / "bin" / "rapid-ocr";
    // The inner directory makes the obstacle non-empty, so a plain remove fails on it. An empty
    // directory could have been removed without an error.
    fs::create_directories(shim / "keep");
    auto made = materialize(ocr_owner());
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().starts_with("failed to remove existing shim " + shim.string() + ": ")) << made.error();
    EXPECT_TRUE(fs::is_directory(shim / "keep"));
    // Clears the way, so the next block gets as far as making the link.
    fs::remove_all(shim);
  }
  {
    // The link itself cannot be made.
    vt::FaultyFileSystem faulty;
    // Only the first symlink call fails. The second run uses the same object and succeeds, which
    // shows that the failed attempt left nothing in the way.
    faulty.fail_nth_symlink(1);
    auto made = materialize_python_runtime_owner(options(faulty), ocr_owner());
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().starts_with("failed to symlink Python shim " +
                                         (kBuildDir / "vantorel-python-shim").string() + " to "))
        << made.error();
    ASSERT_TRUE(materialize_python_runtime_owner(options(faulty), ocr_owner()));
  }
  // By now the environment of the first owner has been made and installed. Of the blocks below,
  // only the one with the failing stub gets as far as starting uv.
  const std::size_t calls_before = log().size();
  {
    // No uv on PATH, and a fresh owner that needs its venv.
    auto other = ocr_owner();
    other.id = "other-owner";
    const base::Environment stubs = own_;
    // The temporary directory holds no uv. The environment is put back right after the call, so
    // the blocks that follow have the stub again.
    set_env("PATH", tmp.path().string());
    auto made = materialize(other);
    own_ = stubs;
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "unable to create an isolated Python environment because no uv runtime is available");
    // Without a base Python the base interpreter is missed first.
    auto s = options(files);
    // Both runtimes are missing now. The error about the base Python wins, so it is looked for
    // before uv.
    s.detect = [] { return DetectedRuntimes{}; };
    made = materialize_python_runtime_owner(s, other);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(),
              "unable to create an isolated Python environment because no base Python runtime is available");
  }
  {
    // A failing venv run is the result, with uv's own words.
    auto other = ocr_owner();
    other.id = "third-owner";
    // The value names the subcommand that is to fail. The resulting error is the command line, "
    // failed: " and what uv printed, without the final line feed.
    set_env("STUB_UV_FAIL", "venv");
    auto made = materialize(other);
    set_env("STUB_UV_FAIL", std::nullopt);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().starts_with("uv venv ")) << made.error();
    EXPECT_TRUE(made.error().ends_with(" failed: error: stub failure")) << made.error();
  }
  // The one install is that of the first block: the link failures did not repeat it, and the new
  // owners never got past their venv.
  EXPECT_EQ(calls(log(), "pip").size(), 1u);
  EXPECT_EQ(log().size(), calls_before + 1);
}

// The manifest has to be written after the install. Written before it, a failed install would
// leave a manifest that already lists pillow, and the next run would take the packages as asked
// for and done.
TEST_F(OwnerMaterialize, AFailedReinstallKeepsTheOldManifestAndTheNextRunInstallsAgain) {
  fs::create_directories(source);
  auto env = materialize(ocr_owner());
  ASSERT_TRUE(env) << env.error();
  const std::string text = read_file(env->manifest_path);
  auto changed = ocr_owner();
  changed.tools.push_back({"pillow", "pil"});
  {
    set_env("STUB_UV_FAIL", "pip");
    auto made = materialize(changed);
    set_env("STUB_UV_FAIL", std::nullopt);
    ASSERT_FALSE(made);
    // The command names the whole package list, not only the one that was added.
    EXPECT_TRUE(made.error().ends_with("rapidocr pillow failed: error: stub failure")) << made.error();
  }
  EXPECT_EQ(read_file(env->manifest_path), text);
  // Links come after the install, so a tool whose package failed to install never appears in bin.
  EXPECT_FALSE(fs::exists(env->bin_dir / "pil"));
  ASSERT_TRUE(materialize(changed));
  // The first install, the failed one and its repetition make 3.
  EXPECT_EQ(calls(log(), "pip").size(), 3u);
  EXPECT_TRUE(fs::is_symlink(env->bin_dir / "pil"));
}

// ---- Package-index attempts --------------------------------------------------------------

class OwnerIndexAttempts : public OwnerFixture {
 protected:
  // Stores a fresh health record for the candidates before a test runs, so the policy has a
  // measurement to go by and starts no probe. That holds only if the network fingerprint, the
  // file's path and the time agree with what the run itself derives from own_ and the clock.
  OwnerIndexAttempts() {
    fs::create_directories(source);
    // Indexes are only ever https; these are never reached (no probe runs).
    const std::string base = "https://127.0.0.1:" + std::to_string(vt::closed_port());
    candidates = {{"first", base + "/first/simple", "test", 0},
                  {"second", base + "/second/simple", "test", 1},
                  {"third", base + "/third/simple", "test", 2}};
    // A fresh record for each, measured now under this network: no probe runs.
    auto health = fresh_global_index_health_state(candidates, network_fingerprint_hash(own_));
    // Taken from the same manual clock that index_seams() hands to the run. With the real time
    // here, the record's age would be meaningless to the run.
    health.probed_at = now_unix_secs(clock);
    write_global_index_health(files, global_index_health_path(own_), health);
    // Kept as text, so a later test can show that the file was not rewritten at all.
    health_text = read_file(global_index_health_path(own_));
  }
  // The client goes out as a bare pointer and the clock by address; the fixture owns both, so the
  // options are good only while it lives.
  OwnerMaterializeOptions index_seams() {
    auto s = options(files, &clock);
    s.http = http.get();
    s.index_candidates = candidates;
    return s;
  }
  // Has to be called before index_seams(), which copies the environment. Called later, the
  // variable would not reach that run's stub.
  void pip_script(const std::string& json) {
    write_file(tmp.path() / "pip.json", json);
    set_env("STUB_UV_PIP_SCRIPT", (tmp.path() / "pip.json").string());
  }
  // The result refers into `state`, which must outlive it. An unknown id is reported as a failure
  // and answered with the first record so that the test can go on, which needs at least one source
  // to be there.
  const SourceHealthRecord& record(const GlobalIndexHealthState& state, const std::string& id) {
    for (const auto& r : state.sources) {
      if (r.id == id) return r;
    }
    ADD_FAILURE() << "no record " << id;
    return state.sources.front();
  }

  // Nothing moves this clock, so the time a run records equals the `now` a test reads afterwards,
  // and exact comparison works.
  vt::ManualClock clock;
  std::shared_ptr<net::HttpClient> http = net::make_http_client();
  std::vector<PackageIndexCandidate> candidates;
  std::string health_text;
};

// Each pip call takes the next answer from the list: a timeout, a server error, then a success.
// The fourth answer is there to show up if the attempts go on after the success.
TEST_F(OwnerIndexAttempts, EachIndexIsTriedInTurnUntilOneInstallSucceedsAndEveryOutcomeIsRecorded) {
  pip_script(R"([{"stderr": "error: Failed to fetch: operation timed out\n", "exit_code": 2},
                 {"stderr": "error: HTTP status server error (503 Service Unavailable)\n", "exit_code": 2},
                 {"stdout": "Installed rapidocr\n"},
                 {"stderr": "must not run\n", "exit_code": 2}])");
  auto env = materialize_python_runtime_owner(index_seams(), ocr_owner());
  ASSERT_TRUE(env) << env.error();
  const auto installs = calls(log(), "pip");
  ASSERT_EQ(installs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The attempts follow the order of the candidates, and each install gets its index through the
    // environment and not on the command line.
    EXPECT_EQ(installs[i]["env"]["UV_DEFAULT_INDEX"], candidates[i].index_url) << i;
  }
  auto health = read_global_index_health(files, global_index_health_path(own_));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->probed_at, now_unix_secs(clock));  // no probe pass ran
  const auto now = now_unix_secs(clock);
  // The class is taken from the whole failure text, the command included.
  const std::string failed =
      "uv pip install --python " + (env->venv_dir / "bin" / "python").string() + " rapidocr failed: error: ";
  EXPECT_EQ(record(*health, "first").last_failure_at, now);
  // The expected class comes from the same classifier, so what is tested is the text handed to it,
  // not how it sorts failures.
  EXPECT_EQ(record(*health, "first").last_failure_class,
            classify_uv_failure(failed + "Failed to fetch: operation timed out"));
  EXPECT_EQ(record(*health, "second").last_failure_at, now);
  EXPECT_EQ(record(*health, "second").last_failure_class,
            classify_uv_failure(failed + "HTTP status server error (503 Service Unavailable)"));
  EXPECT_EQ(record(*health, "third").last_probe_status, "success");
  EXPECT_EQ(record(*health, "third").last_success_at, now);
  EXPECT_FALSE(record(*health, "third").last_failure_at);
  EXPECT_TRUE(owner_manifest_contract_match(files, *env, ocr_owner()));
}

// The three answers differ in what they print: an error, only ordinary output, nothing. With no
// output to quote, the message falls back on the exit status, and the 5 shows that it belongs to
// the last attempt.
TEST_F(OwnerIndexAttempts, WhenEveryIndexFailsTheLastFailureIsTheResultAndNoManifestIsWritten) {
  pip_script(R"([{"stderr": "error: one\n", "exit_code": 2},
                 {"stdout": "two\n", "exit_code": 2},
                 {"exit_code": 5}])");
  auto env = materialize_python_runtime_owner(index_seams(), ocr_owner());
  ASSERT_FALSE(env);
  const fs::path python = home.user_dir() / "python-tools" / "runtimes" / "vantorel-ocr" / ".venv" / "bin" / "python";
  EXPECT_EQ(env.error(), "uv pip install --python " + python.string() +
                             " rapidocr failed: process exited with status exit status: 5");
  // One call for each candidate; there is no further attempt without an index.
  EXPECT_EQ(calls(log(), "pip").size(), 3u);
  // Three steps up from the interpreter: bin, .venv, the runtime directory, which is where the
  // manifest would lie.
  EXPECT_FALSE(fs::exists(python.parent_path().parent_path().parent_path() / "manifest.json"));
}

// The script is one object instead of a list, so every call gets the same failure. The log runs on
// through the blocks, so each expects one more install than the last. The block that sets
// UV_INDEX_URL comes last because the variable stays set.
TEST_F(OwnerIndexAttempts, WithoutAPolicyOrWithAnIndexOfTheRuntimesOwnThereIsOneAttemptWithNoIndexOfOurs) {
  pip_script(R"({"stderr": "error: offline\n", "exit_code": 2})");
  {
    // No candidates: no policy.
    auto s = index_seams();
    s.index_candidates = std::vector<PackageIndexCandidate>{};
    auto env = materialize_python_runtime_owner(s, ocr_owner());
    ASSERT_FALSE(env);
    const auto installs = calls(log(), "pip");
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_FALSE(installs[0]["env"].contains("UV_DEFAULT_INDEX"));
  }
  {
    // No HTTP client: no decision either.
    auto s = index_seams();
    s.http = nullptr;
    ASSERT_FALSE(materialize_python_runtime_owner(s, ocr_owner()));
    const auto installs = calls(log(), "pip");
    ASSERT_EQ(installs.size(), 2u);
    EXPECT_FALSE(installs[1]["env"].contains("UV_DEFAULT_INDEX"));
  }
  {
    // The runtime's environment names an index: it stands, nothing is recorded.
    set_env("UV_INDEX_URL", "http://127.0.0.1:1/mine/simple");
    // index_seams() is called after the variable was set, so its copy has it. The value reaches uv
    // unchanged, and no second index is put beside it.
    ASSERT_FALSE(materialize_python_runtime_owner(index_seams(), ocr_owner()));
    const auto installs = calls(log(), "pip");
    ASSERT_EQ(installs.size(), 3u);
    EXPECT_FALSE(installs[2]["env"].contains("UV_DEFAULT_INDEX"));
    EXPECT_EQ(installs[2]["env"]["UV_INDEX_URL"], "http://127.0.0.1:1/mine/simple");
  }
  // Three failed installs have gone by and the file is still the same text: without a policy at
  // work, no outcome is recorded.
  EXPECT_EQ(read_file(global_index_health_path(own_)), health_text);
}

// ---- The shim, as real processes -----------------------------------------------------------

class OwnerShim : public OwnerFixture {
 protected:
  // `extra` changes single variables over the fixture's environment. If the program cannot be run,
  // the failure is noted and an empty result returned, so the caller may use the fields without
  // testing for it.
  base::ProcessResult run(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                          const std::map<std::string, std::optional<std::string>>& extra = {}) {
    base::ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    spec.env = extra;
    base::ProcessOptions options;
    options.input = input;
    options.timeout = std::chrono::seconds(120);
    base::SystemProcessRunner runner(own_);
    auto result = runner.run(spec, options);
    EXPECT_TRUE(result) << program;
    return result ? *result : base::ProcessResult{};
  }
};

TEST_F(OwnerShim, AnEntryRunsUnderTheOwnersInterpreterWithItsStreamsArgumentsEnvironmentAndStatus) {
  // The script prints its interpreter, takes one line of input and exits with 3. The caller sends
  // a second line that stays unread, which must not disturb the status.
  write_file(source / "tools" / "echo.py",
             "import sys\nprint(sys.executable)\nprint(sys.stdin.readline().rstrip('\\n'))\nsys.exit(3)\n");
  // Gives the stub the source of the module it is to install, so the variable has to be set before
  // the materialisation. The module takes its exit status from its input, which shows that
  // standard input reaches it.
  write_file(
      tmp.path() / "pip.json",
      R"({"modules": {"shimmod": "import os, sys\nprint('|'.join(sys.argv[1:]))\nprint(os.environ.get('PYTHONUTF8'), os.environ.get('PYTHONIOENCODING'))\nsys.exit(int(sys.stdin.read() or 0))\n"}})");
  set_env("STUB_UV_PIP_SCRIPT", (tmp.path() / "pip.json").string());
  auto owner = ocr_owner();
  owner.tools = {{"shimmod", "shim-mod"}};
  owner.scripts = {{"echo-tool", "tools/echo.py", {}}};
  auto made = materialize(owner);
  ASSERT_TRUE(made) << made.error();

  // The script entry, with no arguments, through its link.
  auto echoed = run((made->bin_dir / "echo-tool").string(), {}, "a line from the caller\nnot read\n");
  EXPECT_EQ(echoed.end, base::ProcessEnd::kExited);
  EXPECT_EQ(echoed.exit_code, 3);
  // The path inside the venv and not the base interpreter it may link to: started under the
  // latter, the entry would not see the owner's packages.
  EXPECT_EQ(echoed.stdout_bytes, (made->venv_dir / "bin" / "python").string() + "\na line from the caller\n");
  EXPECT_EQ(echoed.stderr_bytes, "");

  // The module entry, found on PATH by its bare name, with arguments.
  auto module = run("shim-mod", {"one", "two words", ""}, "7",
                    {{"PATH", made->bin_dir.string() + ":/usr/bin:/bin"}, {"PYTHONUTF8", "0"}});
  EXPECT_EQ(module.exit_code, 7);
  // The last bar comes from the empty third argument, which must arrive as an argument. The caller
  // had set PYTHONUTF8 to 0, but the manifest entry's value of 1 takes precedence.
  EXPECT_EQ(module.stdout_bytes, "one|two words|\n1 utf-8\n");
}

// The shim finds its owner whatever form of its path it was started by:
// relative to the bin directory, through "..", through a link to bin/.
TEST_F(OwnerShim, AnyPathToTheLinkFindsTheOwner) {
  write_file(source / "tools" / "echo.py", "print('entry ran')\n");
  auto owner = ocr_owner();
  owner.scripts = {{"echo-tool", "tools/echo.py", {}}};
  auto made = materialize(owner);
  ASSERT_TRUE(made) << made.error();
  // A second way into bin, placed where no manifest lies beside it. Going up from elsewhere/tools
  // by text would give "elsewhere"; the directory has to be resolved first to arrive at the
  // runtime.
  const fs::path link_to_bin = tmp.path() / "elsewhere" / "tools";
  fs::create_directories(link_to_bin.parent_path());
  fs::create_symlink(made->bin_dir, link_to_bin);
  // Relative programs are taken from `cwd`. In no case may the last link itself be followed to
  // find the owner, as it ends at the shim in the build directory, far from any manifest.
  const struct {
    std::string program;
    fs::path cwd;
  } cases[] = {
      {"./echo-tool", made->bin_dir},
      {"bin/../bin/echo-tool", made->bin_dir.parent_path()},
      {"../bin/./echo-tool", made->bin_dir},
      {(link_to_bin / "echo-tool").string(), tmp.path()},
      {"tools/echo-tool", link_to_bin.parent_path()},
  };
  for (const auto& c : cases) {
    base::ProcessSpec spec;
    spec.program = c.program;
    spec.cwd = c.cwd;
    base::ProcessOptions options;
    options.timeout = std::chrono::seconds(120);
    base::SystemProcessRunner runner(own_);
    auto result = runner.run(spec, options);
    ASSERT_TRUE(result) << c.program;
    EXPECT_EQ(result->exit_code, 0) << c.program << ": " << result->stderr_bytes;
    EXPECT_EQ(result->stdout_bytes, "entry ran\n") << c.program << ": " << result->stderr_bytes;
  }
}

TEST_F(OwnerShim, AMissingManifestOrEntryIsOneLineAndStatus127) {
  fs::create_directories(source);
  auto made = materialize(ocr_owner());
  ASSERT_TRUE(made) << made.error();
  const fs::path shim = kBuildDir / "vantorel-python-shim";
  // A link made by hand to the real shim. Its name has no entry in the manifest, and that name is
  // what the shim looks up.
  fs::create_symlink(shim, made->bin_dir / "ghost");
  auto ghost = run((made->bin_dir / "ghost").string(), {}, "");
  EXPECT_EQ(ghost.exit_code, 127);
  EXPECT_EQ(ghost.stdout_bytes, "");
  EXPECT_EQ(ghost.stderr_bytes, "vantorel-python-shim: no entry ghost in " + made->manifest_path.string() + "\n");

  // Has the layout of a runtime, bin with a link in it, but no manifest in the directory above.
  // The message goes on with the reason the read failed, so only its beginning is compared.
  fs::create_directories(tmp.path() / "lonely" / "bin");
  fs::create_symlink(shim, tmp.path() / "lonely" / "bin" / "tool");
  auto lonely = run((tmp.path() / "lonely" / "bin" / "tool").string(), {}, "");
  EXPECT_EQ(lonely.exit_code, 127);
  EXPECT_TRUE(lonely.stderr_bytes.starts_with("vantorel-python-shim: missing manifest " +
                                              (tmp.path() / "lonely" / "manifest.json").string() + ": "))
      << lonely.stderr_bytes;
  // Together with the beginning tested above, this keeps the whole complaint to a single line.
  EXPECT_EQ(std::count(lonely.stderr_bytes.begin(), lonely.stderr_bytes.end(), '\n'), 1);
}

// Both runs want the same runtime directory. One has to finish before the other decides what is
// missing; the second then finds the venv, the packages and the manifest and starts no uv.
// Overlapping runs would show as two calls of a command.
TEST_F(OwnerShim, TwoMaterialisationsAtOnceMakeTheVenvOnceAndInstallOnce) {
  fs::create_directories(source);
  // Both start out as errors, so a thread that never stored its result fails the assertions below.
  std::expected<PythonScriptRuntimeEnvironment, std::string> results[2] = {std::unexpected("not run"),
                                                                           std::unexpected("not run")};
  {
    // Each thread writes only its own slot, and both are joined before the results are read. The
    // calls meet in options(), where the mutex guards the list of environments.
    std::thread a([&] { results[0] = materialize(ocr_owner()); });
    std::thread b([&] { results[1] = materialize(ocr_owner()); });
    a.join();
    b.join();
  }
  ASSERT_TRUE(results[0]) << results[0].error();
  ASSERT_TRUE(results[1]) << results[1].error();
  const auto entries = log();
  EXPECT_EQ(calls(entries, "venv").size(), 1u);
  EXPECT_EQ(calls(entries, "pip").size(), 1u);
  EXPECT_TRUE(owner_manifest_contract_match(files, *results[0], ocr_owner()));
  EXPECT_TRUE(fs::is_symlink(results[0]->bin_dir / "rapid-ocr"));
}

}  // namespace
}  // namespace vantorel::python
