// The contract match of an owner whose scripts may be missing for now: the
// OCR runtime rewrites its runner script before every materialisation, so a
// deleted script alone must not make the runtime look uninstalled.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/fs.h"
#include "base/json.h"
#include "testing/machine.h"
#include "testing/temp_dir.h"
#include "python/owner.h"

namespace vantorel::python {
namespace {

namespace fs = std::filesystem;

TEST(OwnerContractScriptsInPlace, AMissingScriptCountsWhereItWouldBe) {
  vantorel::testing::TempHome home;
  vantorel::testing::TempDir root;
  std::ofstream(root.path() / "run.py") << "print(1)\n";
  PythonRuntimeOwnerHint owner{"demo", "Demo", "agent", root.path().string(), {}, {{"demo", "run.py", {"pkg==1"}}}};
  auto env = python_script_runtime_environment(home.env(), "demo");
  ASSERT_TRUE(env);
  auto manifest = owner_manifest_value(base::default_file_system(), owner);
  ASSERT_TRUE(manifest) << manifest.error();
  fs::create_directories(env->runtime_dir);
  std::ofstream(env->manifest_path) << base::dump_pretty(*manifest);
  base::FileSystem& fs = base::default_file_system();

  EXPECT_TRUE(owner_manifest_contract_match(fs, *env, owner));
  EXPECT_TRUE(owner_manifest_contract_match_scripts_in_place(fs, *env, owner));

  fs::remove(root.path() / "run.py");
  EXPECT_FALSE(owner_manifest_contract_match(fs, *env, owner));
  EXPECT_TRUE(owner_manifest_contract_match_scripts_in_place(fs, *env, owner));

  // Anything else that differs still breaks the contract, and a missing
  // script outside the source root is no script in place.
  auto relabelled = owner;
  relabelled.label = "Other";
  EXPECT_FALSE(owner_manifest_contract_match_scripts_in_place(fs, *env, relabelled));
  auto climbing = owner;
  climbing.scripts[0].path = "../run.py";
  EXPECT_FALSE(owner_manifest_contract_match_scripts_in_place(fs, *env, climbing));
  auto bad_name = owner;
  bad_name.scripts[0].name = "a/b";
  EXPECT_FALSE(owner_manifest_contract_match_scripts_in_place(fs, *env, bad_name));
}

}  // namespace
}  // namespace vantorel::python
