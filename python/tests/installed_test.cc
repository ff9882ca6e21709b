// Installed distributions judged against their RECORD, in a venv the stub uv
// made and filled: its RECORDs are written as installers write them, by
// Python's own hashlib and base64, so the digests this code compares with
// come from outside it.

#include "python/installed.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "python/environment.h"
#include "python/preparation.h"
#include "python/tests/test_util.h"
#include "python/verified_files.h"
#include "testing/faulty_fs.h"
#include "testing/machine.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace vantorel::python {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::stub_uv;
using testing::write_file;

// The one check, for every package or the named ones, with or without the
// memory's clock.
std::vector<DamagedDistribution> damaged_distributions(base::FileSystem& fs, const fs::path& venv, RecordCheck check,
                                                       const base::Clock* remember = nullptr) {
  return packages_not_whole(fs, venv, std::nullopt, {check, std::nullopt, remember});
}
std::vector<DamagedDistribution> requirements_not_in_place(base::FileSystem& fs, const fs::path& venv,
                                                           const std::vector<std::string>& requirements,
                                                           RecordCheck check, const base::Clock* remember = nullptr) {
  return packages_not_whole(fs, venv, requirements, {check, std::nullopt, remember});
}

const std::vector<std::string> kRequirements = {"rapidocr==3.8.1", "onnxruntime==1.25.1", "Other.Pkg==2.0"};

class InstalledDistributions : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::run_ok(stub_uv(), {"venv", venv_.string(), "--python", testing::base_python().path}, dir_.path());
    install({});
    for (const auto& lib : fs::directory_iterator(venv_ / "lib")) site_ = lib.path() / "site-packages";
  }

  // Installs the requirements, again over what is there with `reinstall`.
  void install(const std::vector<std::string>& reinstall) {
    std::vector<std::string> args = {"pip", "install", "--python", python_path_in_venv(venv_).string()};
    for (const auto& name : reinstall) args.push_back("--reinstall-package=" + name);
    args.insert(args.end(), kRequirements.begin(), kRequirements.end());
    testing::run_ok(stub_uv(), args, dir_.path());
  }

  base::PosixFileSystem files_;
  vantorel::testing::TempDir dir_;
  const fs::path venv_ = dir_.path() / ".venv";
  fs::path site_;
};

// Each damage a user or a crash leaves: the size check sees every one that
// changes a file's size or takes it away, the content check every one.
TEST_F(InstalledDistributions, EachDamageIsSeenByTheChecksThatCanSeeIt) {
  ASSERT_EQ(damaged_distributions(files_, venv_, RecordCheck::kHash), std::vector<DamagedDistribution>{});
  ASSERT_EQ(requirements_not_in_place(files_, venv_, kRequirements, RecordCheck::kHash),
            std::vector<DamagedDistribution>{});
  struct Case {
    const char* name;
    const char* package;
    const char* file;  // relative to site-packages
    std::function<void(const fs::path&)> damage;
    bool size_shows_it;
    const char* fault;  // after "{file}: "
  } cases[] = {
      {"a module cut to half", "rapidocr", "rapidocr/__init__.py",
       [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }, true, nullptr},
      {"an extension replaced by garbage of another size", "onnxruntime",
       "onnxruntime/capi/onnxruntime_pybind11_state.so", [](const fs::path& file) { write_file(file, "garbage"); },
       true, nullptr},
      {"an emptied .pth", "onnxruntime", "onnxruntime.pth", [](const fs::path& file) { write_file(file, ""); }, true,
       nullptr},
      {"a module changed within its size", "rapidocr", "rapidocr/__init__.py",
       [](const fs::path& file) {
         std::string text = read_file(file);
         text[text.size() / 2] = text[text.size() / 2] == 'x' ? 'y' : 'x';
         write_file(file, text);
       },
       false, "its content is not what its RECORD says"},
      {"a file removed", "rapidocr", "rapidocr-3.8.1.dist-info/top_level.txt",
       [](const fs::path& file) { fs::remove(file); }, true, "missing"},
      {"a directory where a file was", "onnxruntime", "onnxruntime.pth",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_directories(file);
       },
       true, nullptr},
      {"the metadata of a package with no files of its own", "other_pkg", "other_pkg-2.0.dist-info/METADATA",
       [](const fs::path& file) { write_file(file, "Name: other\n"); }, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage(site_ / c.file);
    const auto by_content = damaged_distributions(files_, venv_, RecordCheck::kHash);
    ASSERT_EQ(by_content.size(), 1u);
    EXPECT_EQ(by_content[0].name, c.package);
    EXPECT_TRUE(by_content[0].fault.starts_with(std::string(c.file) + ": ")) << by_content[0].fault;
    if (c.fault) {
      EXPECT_EQ(by_content[0].fault, std::string(c.file) + ": " + c.fault);
    }
    EXPECT_EQ(requirements_not_in_place(files_, venv_, kRequirements, RecordCheck::kHash), by_content);
    EXPECT_EQ(by_content[0].requirement(), c.package == std::string("rapidocr")      ? "rapidocr==3.8.1"
                                           : c.package == std::string("onnxruntime") ? "onnxruntime==1.25.1"
                                                                                     : "other_pkg==2.0");
    const auto by_size = damaged_distributions(files_, venv_, RecordCheck::kSize);
    EXPECT_EQ(by_size.size(), c.size_shows_it ? 1u : 0u);
    if (c.size_shows_it && !by_size.empty()) {
      EXPECT_EQ(by_size[0].name, c.package);
    }

    // What an installer does with --reinstall-package mends it; without,
    // it finds the dist-info and does nothing.
    install({});
    EXPECT_EQ(damaged_distributions(files_, venv_, RecordCheck::kHash).size(), 1u);
    if (fs::is_directory(site_ / c.file)) fs::remove_all(site_ / c.file);
    install({by_content[0].name});
    EXPECT_EQ(damaged_distributions(files_, venv_, RecordCheck::kHash), std::vector<DamagedDistribution>{});
  }
}

TEST_F(InstalledDistributions, ADistributionWithoutItsRecordOrDistInfoIsNotInstalled) {
  fs::remove(site_ / "rapidocr-3.8.1.dist-info" / "RECORD");
  auto damaged = requirements_not_in_place(files_, venv_, kRequirements, RecordCheck::kSize);
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].text(), "rapidocr 3.8.1: RECORD missing");
  fs::remove_all(site_ / "rapidocr-3.8.1.dist-info");
  damaged = requirements_not_in_place(files_, venv_, kRequirements, RecordCheck::kSize);
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].text(), "rapidocr: not installed");
  EXPECT_EQ(damaged[0].requirement(), "rapidocr");
  // What names no package by name is not judged.
  EXPECT_EQ(requirements_not_in_place(files_, venv_, {"./local/dir", "https://x/y.whl"}, RecordCheck::kHash),
            std::vector<DamagedDistribution>{});
}

// A RECORD line is CSV: a quoted path with a comma and doubled quotes, a
// line without size or digest (only its presence is judged), and a path of
// the venv's bin reached from site-packages.
TEST_F(InstalledDistributions, RecordLinesAreReadAsCsv) {
  const fs::path info = site_ / "odd-1.0.dist-info";
  write_file(site_ / "a,\"b\".txt", "x");
  write_file(venv_ / "bin" / "odd-tool", "#!/bin/sh\n");
  write_file(info / "RECORD",
             "\"a,\"\"b\"\".txt\",sha256=LXEWQrcmsEQBYnyp-6wy9chTD7GQPMTbAiWHF5IaSIE,1\n"
             "../../../bin/odd-tool,,\nodd-1.0.dist-info/RECORD,,\n");
  EXPECT_EQ(damaged_distributions(files_, venv_, RecordCheck::kHash), std::vector<DamagedDistribution>{});
  fs::remove(venv_ / "bin" / "odd-tool");
  auto damaged = damaged_distributions(files_, venv_, RecordCheck::kSize);
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].text(), "odd 1.0: ../../../bin/odd-tool: missing");
  write_file(venv_ / "bin" / "odd-tool", "#!/bin/sh\n");
  write_file(site_ / "a,\"b\".txt", "y");
  damaged = damaged_distributions(files_, venv_, RecordCheck::kHash);
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].fault, "a,\"b\".txt: its content is not what its RECORD says");
}

// The digest and size fields of the RECORD line of `file` in the dist-info
// `info`, as the installer wrote them ("sha256=...,{size}").
std::string record_fields(const fs::path& info, const std::string& file) {
  std::istringstream lines(read_file(info / "RECORD"));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(file + ",")) return line.substr(file.size() + 1);
  }
  ADD_FAILURE() << file << " is not in " << info;
  return {};
}

// A RECORD line names a file of the venv, or its package is damaged: a line
// that leads out of the venv, or through a link, is judged without anything
// outside being looked at, and only a regular file is ever opened. Each
// line names a copy of a real file, with that file's digest and size, so a
// check that followed it would find it whole.
TEST_F(InstalledDistributions, ARecordLineNeverLeadsOutOfTheVenv) {
  const fs::path info = site_ / "rapidocr-3.8.1.dist-info";
  const std::string record = read_file(info / "RECORD");
  const std::string fields = record_fields(info, "rapidocr/__init__.py");
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  fs::copy_file(site_ / "rapidocr" / "__init__.py", outside / "__init__.py");
  const std::string site_text = fs::relative(site_, venv_).string();
  struct Case {
    const char* name;
    std::string line;
    std::function<void()> make;
    std::string fault;
  } cases[] = {
      {"the issue's line", "/etc/shadow,sha256=AAAA,1", [] {}, "/etc/shadow: leads outside the venv"},
      {"an absolute path", (outside / "__init__.py").string() + "," + fields, [] {},
       (outside / "__init__.py").string() + ": leads outside the venv"},
      {"a path climbing out", "../../../../outside/__init__.py," + fields, [] {},
       "../../../../outside/__init__.py: leads outside the venv"},
      {"a path climbing out and back in", "../../../../.venv/" + site_text + "/rapidocr/__init__.py," + fields, [] {},
       "../../../../.venv/" + site_text + "/rapidocr/__init__.py: leads outside the venv"},
      {"a path naming the venv itself", "../../..,,", [] {}, "../../..: leads outside the venv"},
      {"a NUL byte cutting the path short", "rapidocr/__init__.py" + std::string(1, '\0') + "/x," + fields, [] {},
       "rapidocr/__init__.py" + std::string(1, '\0') + "/x: leads outside the venv"},
      {"a link at the name", "planted.py," + fields,
       [&] { fs::create_symlink(outside / "__init__.py", site_ / "planted.py"); },
       "planted.py: a symbolic link where its RECORD lists a file"},
      {"a link on the way", "planted/__init__.py," + fields,
       [&] { fs::create_directory_symlink(outside, site_ / "planted"); },
       "planted/__init__.py: lies behind a symbolic link"},
      {"a FIFO", "pipe.py,sha256=47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU,0",
       [&] { ASSERT_EQ(::mkfifo((site_ / "pipe.py").c_str(), 0600), 0); }, "pipe.py: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    write_file(info / "RECORD", record + c.line + "\n");
    for (auto check : {RecordCheck::kSize, RecordCheck::kHash}) {
      vantorel::testing::FaultyFileSystem counted;
      const auto damaged = requirements_not_in_place(counted, venv_, kRequirements, check);
      ASSERT_EQ(damaged.size(), 1u);
      EXPECT_EQ(damaged[0].text(), "rapidocr 3.8.1: " + c.fault);
      for (auto call :
           {vantorel::testing::FaultyFileSystem::Call::kRead, vantorel::testing::FaultyFileSystem::Call::kStat,
            vantorel::testing::FaultyFileSystem::Call::kLstat}) {
        EXPECT_EQ(counted.calls_on(call, outside / "__init__.py"), 0);
      }
      EXPECT_EQ(damaged_distributions(files_, venv_, check), damaged);
    }
  }
  // The RECORD itself is read below the venv too: one that is a link to a
  // file elsewhere is not read.
  write_file(outside / "RECORD", record);
  fs::remove(info / "RECORD");
  fs::create_symlink(outside / "RECORD", info / "RECORD");
  EXPECT_EQ(requirements_not_in_place(files_, venv_, kRequirements, RecordCheck::kSize).at(0).text(),
            "rapidocr 3.8.1: RECORD missing");
}

// What installers write stays inside: a console script in the venv's bin,
// listed with its digest and size, is judged where it is, by content too.
TEST_F(InstalledDistributions, AConsoleScriptListedFromSitePackagesIsJudgedInTheVenvsBin) {
  const fs::path info = site_ / "rapidocr-3.8.1.dist-info";
  const std::string record = read_file(info / "RECORD");
  fs::copy_file(site_ / "rapidocr" / "__init__.py", venv_ / "bin" / "rapidocr");
  write_file(info / "RECORD", record + "../../../bin/rapidocr," + record_fields(info, "rapidocr/__init__.py") + "\n");
  EXPECT_EQ(damaged_distributions(files_, venv_, RecordCheck::kHash), std::vector<DamagedDistribution>{});
  std::string text = read_file(venv_ / "bin" / "rapidocr");
  text[0] = text[0] == 'x' ? 'y' : 'x';
  write_file(venv_ / "bin" / "rapidocr", text);
  EXPECT_EQ(damaged_distributions(files_, venv_, RecordCheck::kSize), std::vector<DamagedDistribution>{});
  const auto damaged = damaged_distributions(files_, venv_, RecordCheck::kHash);
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].text(), "rapidocr 3.8.1: ../../../bin/rapidocr: its content is not what its RECORD says");
}

// The files all RECORDs of the venv list with a digest, and the RECORDs.
struct Listed {
  int hashed = 0;
  int records = 0;
};
Listed listed(const fs::path& venv) {
  Listed out;
  for (const auto& entry : fs::recursive_directory_iterator(venv / "lib")) {
    if (entry.path().filename() != "RECORD") continue;
    ++out.records;
    std::istringstream lines(read_file(entry.path()));
    for (std::string line; std::getline(lines, line);) out.hashed += line.find(",sha256=") != std::string::npos;
  }
  return out;
}

// Waits until the file system's clock has moved past the last change of
// `file`, so that a change made now gives it another status-change time.
void wait_for_a_later_change_time(const fs::path& file) {
  base::PosixFileSystem files;
  const auto before = files.stat(file);
  ASSERT_TRUE(before);
  const fs::path probe = file.parent_path() / ".probe";
  for (int i = 0; i < 100000; ++i) {
    write_file(probe, "x");
    const auto now = files.stat(probe);
    if (now->ctime_sec > before->ctime_sec ||
        (now->ctime_sec == before->ctime_sec && now->ctime_nsec > before->ctime_nsec)) {
      fs::remove(probe);
      return;
    }
  }
  FAIL() << "the file system's clock did not move";
}

// A content check given a clock hashes a file once: what it verified is
// remembered beside the venv, and a later check (another object, as a new
// server would be) reads only the RECORDs and that memory. Every damage
// still shows: a change within the size with the modification time put
// back, a file replaced by a copy, a RECORD line that gives another digest.
TEST_F(InstalledDistributions, AContentCheckHashesOnlyWhatChangedSinceItLastMatched) {
  vantorel::testing::ManualClock clock;
  clock.set_system_now(std::chrono::system_clock::now() + std::chrono::hours(1));
  const Listed all = listed(venv_);
  ASSERT_GT(all.hashed, 3);
  auto reads_of_a_check = [&] {
    vantorel::testing::FaultyFileSystem counted;
    EXPECT_EQ(damaged_distributions(counted, venv_, RecordCheck::kHash, &clock), std::vector<DamagedDistribution>{});
    return counted.reads() - all.records - 1;  // less the RECORDs and the memory
  };
  EXPECT_EQ(reads_of_a_check(), all.hashed);
  EXPECT_TRUE(fs::is_regular_file(venv_ / kVerifiedFilesName));
  EXPECT_EQ(reads_of_a_check(), 0);
  // A check of some packages keeps what is remembered of the others.
  EXPECT_EQ(requirements_not_in_place(files_, venv_, {"rapidocr"}, RecordCheck::kHash, &clock),
            std::vector<DamagedDistribution>{});
  EXPECT_EQ(reads_of_a_check(), 0);

  const fs::path module = site_ / "rapidocr" / "__init__.py";
  const fs::path info = site_ / "rapidocr-3.8.1.dist-info";
  const std::string record = read_file(info / "RECORD");
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* fault;
  } cases[] = {
      {"a change within the size, its modification time put back",
       [&] {
         const auto written = fs::last_write_time(module);
         std::string text = read_file(module);
         text[text.size() / 2] = text[text.size() / 2] == 'x' ? 'y' : 'x';
         write_file(module, text);
         fs::last_write_time(module, written);
       },
       "rapidocr/__init__.py: its content is not what its RECORD says"},
      {"a copy of the file renamed over it, times kept",
       [&] {
         fs::copy_file(module, module.string() + ".new");
         fs::last_write_time(module.string() + ".new", fs::last_write_time(module));
         fs::rename(module.string() + ".new", module);
       },
       nullptr},
      {"a RECORD line giving another digest",
       [&] {
         const std::string fields = record_fields(info, "rapidocr/__init__.py");
         std::string changed = record;
         const auto at = changed.find(fields);
         changed.replace(at + 7, 4, changed.substr(at + 7, 4) == "AAAA" ? "BBBB" : "AAAA");
         write_file(info / "RECORD", changed);
       },
       "rapidocr/__init__.py: its content is not what its RECORD says"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wait_for_a_later_change_time(module);
    c.damage();
    vantorel::testing::FaultyFileSystem counted;
    const auto damaged = damaged_distributions(counted, venv_, RecordCheck::kHash, &clock);
    if (c.fault) {
      ASSERT_EQ(damaged.size(), 1u);
      EXPECT_EQ(damaged[0].text(), std::string("rapidocr 3.8.1: ") + c.fault);
    } else {
      // The same content in another file: hashed again, and whole.
      EXPECT_EQ(damaged, std::vector<DamagedDistribution>{});
    }
    EXPECT_EQ(counted.reads() - all.records - 1, 1);
    EXPECT_EQ(damaged_distributions(files_, venv_, RecordCheck::kHash, &clock), damaged);
    write_file(info / "RECORD", record);
    install({"rapidocr"});
    EXPECT_EQ(damaged_distributions(files_, venv_, RecordCheck::kHash, &clock), std::vector<DamagedDistribution>{});
    EXPECT_EQ(reads_of_a_check(), 0);
  }
}

// A file changed just before the check began is not remembered: a change
// within the same tick of the file system's clock would leave its times as
// they were. Without a clock nothing is remembered or trusted.
TEST_F(InstalledDistributions, AFileChangedJustBeforeACheckIsHashedAgainNextTime) {
  const Listed all = listed(venv_);
  vantorel::testing::ManualClock clock;
  clock.set_system_now(std::chrono::system_clock::now() - std::chrono::hours(1));
  for (const base::Clock* remember :
       {static_cast<const base::Clock*>(&clock), static_cast<const base::Clock*>(nullptr)}) {
    for (int i = 0; i < 2; ++i) {
      vantorel::testing::FaultyFileSystem counted;
      EXPECT_EQ(damaged_distributions(counted, venv_, RecordCheck::kHash, remember),
                std::vector<DamagedDistribution>{});
      EXPECT_EQ(counted.reads(), all.records + (remember ? 1 : 0) + all.hashed);
      EXPECT_EQ(counted.writes(), 0);
    }
  }
  EXPECT_FALSE(fs::exists(venv_ / kVerifiedFilesName));
}

// The memory is a cache that vouches only for this venv's files as they
// were: one that is garbage, cut short, another venv's, or a link to a file
// elsewhere is ignored (every file is hashed) and replaced, never followed.
TEST_F(InstalledDistributions, AMemoryThatIsNotThisVenvsOwnIsIgnored) {
  vantorel::testing::ManualClock clock;
  clock.set_system_now(std::chrono::system_clock::now() + std::chrono::hours(1));
  const Listed all = listed(venv_);
  const fs::path memory = venv_ / kVerifiedFilesName;
  ASSERT_EQ(damaged_distributions(files_, venv_, RecordCheck::kHash, &clock), std::vector<DamagedDistribution>{});
  const std::string good = read_file(memory);
  ASSERT_TRUE(good.ends_with("end " + std::to_string(all.hashed) + "\n")) << good;

  // Another venv with the same packages, made apart.
  vantorel::testing::TempDir other_dir;
  const fs::path other = other_dir.path() / ".venv";
  fs::copy(venv_, other, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const fs::path outside = dir_.path() / "elsewhere";
  write_file(outside, good);
  struct Case {
    const char* name;
    fs::path venv;
    std::function<void()> make;
  } cases[] = {
      {"garbage", venv_, [&] { write_file(memory, "garbage\n1 2 3\n"); }},
      {"cut short", venv_, [&] { write_file(memory, good.substr(0, good.size() / 2)); }},
      {"without its end line", venv_, [&] { write_file(memory, good.substr(0, good.rfind("end "))); }},
      {"another venv's", other, [&] { write_file(other / kVerifiedFilesName, good); }},
      {"a link to a file elsewhere", venv_,
       [&] {
         fs::remove(memory);
         fs::create_symlink(outside, memory);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    vantorel::testing::FaultyFileSystem counted;
    EXPECT_EQ(damaged_distributions(counted, c.venv, RecordCheck::kHash, &clock), std::vector<DamagedDistribution>{});
    EXPECT_EQ(counted.reads(), all.records + 1 + all.hashed);
    const fs::path written = c.venv / kVerifiedFilesName;
    EXPECT_FALSE(fs::is_symlink(written));
    EXPECT_TRUE(read_file(written).ends_with("end " + std::to_string(all.hashed) + "\n"));
    EXPECT_EQ(read_file(outside), good);
  }
}

// A damaged package of a prepared environment is installed again by one uv
// run naming it, without the shared cache (uv's cache is never cleaned); a
// whole one runs nothing.
TEST_F(InstalledDistributions, DamagedPackagesAreInstalledAgainByOneUvRun) {
  vantorel::testing::TempDir home;
  const auto log = dir_.path() / "log.jsonl";
  const auto env = testing::runtime_env(home.path(), {{"STUB_UV_LOG", log.string()}});
  testing::RecordingRunner runner(env);
  const auto machine = vantorel::testing::machine_with({.fs = &files_, .processes = &runner, .env = &env});
  ASSERT_TRUE(reinstall_damaged_packages(machine, dir_.path(), testing::runtimes()));
  EXPECT_FALSE(fs::exists(log));

  write_file(site_ / "onnxruntime.pth", "");
  write_file(site_ / "rapidocr" / "__init__.py", "");
  auto repaired = reinstall_damaged_packages(machine, dir_.path(), testing::runtimes());
  ASSERT_TRUE(repaired) << repaired.error();
  const auto calls = testing::read_log(log);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["argv"], base::Json({"pip", "install", "--python", python_path_in_venv(venv_).string(),
                                          "--reinstall-package=onnxruntime", "--reinstall-package=rapidocr",
                                          "onnxruntime==1.25.1", "rapidocr==3.8.1"}));
  EXPECT_EQ(calls[0]["env"]["UV_NO_CACHE"], "1");
  EXPECT_EQ(calls[0]["env"]["UV_LINK_MODE"], "copy");
  EXPECT_EQ(damaged_distributions(files_, venv_, RecordCheck::kHash), std::vector<DamagedDistribution>{});
  // Without a uv to run, the damage is reported, not hidden.
  write_file(site_ / "onnxruntime.pth", "");
  EXPECT_EQ(reinstall_damaged_packages(machine, dir_.path(), testing::runtimes(false)).error(), kNoUv);
}

// In uv's symlink mode every installed file is a link into uv's cache: a
// link to a regular file below the cache is judged by that file, any other
// link at a RECORD path is damage, and nothing outside the venv or below
// the cache is looked at through one.
TEST_F(InstalledDistributions, AFileThatIsUvsLinkIntoItsCacheIsJudgedByWhatItLinksTo) {
  const fs::path cache = dir_.path() / "uv-cache";
  base::ProcessSpec spec;
  spec.program = stub_uv();
  spec.args = {"pip", "install", "--python", python_path_in_venv(venv_).string(), "--reinstall", "rapidocr==3.8.1"};
  spec.env["UV_CACHE_DIR"] = cache.string();
  spec.env["UV_LINK_MODE"] = "symlink";
  auto ran = base::system_process_runner().run(spec, {});
  ASSERT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->stderr_bytes : "");
  const fs::path module = site_ / "rapidocr" / "__init__.py";
  ASSERT_TRUE(fs::is_symlink(module));
  const fs::path target = fs::read_symlink(module);
  ASSERT_TRUE(target.is_absolute() && target.string().starts_with(cache.string())) << target;
  const std::string whole = read_file(target);
  const std::vector<std::string> rapidocr = {"rapidocr"};
  const std::string link_fault = "rapidocr/__init__.py: a symbolic link where its RECORD lists a file";
  const auto fault = [&](RecordCheck check, std::optional<fs::path> uv_cache) {
    const auto damaged = packages_not_whole(files_, venv_, rapidocr, {check, uv_cache});
    return damaged.empty() ? std::string() : damaged.front().fault;
  };
  for (RecordCheck check : {RecordCheck::kSize, RecordCheck::kHash}) {
    EXPECT_EQ(fault(check, cache), "");
    // Given no cache, or a relative one, every link is damage.
    EXPECT_EQ(fault(check, std::nullopt), link_fault);
    EXPECT_EQ(fault(check, fs::path("uv-cache")), link_fault);
  }

  const fs::path outside = dir_.path() / "outside" / "__init__.py";
  fs::create_directories(outside.parent_path());
  write_file(outside, whole);
  fs::create_directory_symlink(dir_.path() / "outside", cache / "hop");
  const auto relink = [&](const fs::path& to) {
    fs::remove(module);
    fs::create_symlink(to, module);
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string fault;  // the same by size and by content, unless `by_content`
    bool by_content = false;
  } cases[] = {
      {"a link to a copy outside the cache", [&] { relink(outside); }, link_fault},
      {"a link that climbs out of the cache", [&] { relink(cache / "archive-v0" / ".." / ".." / "outside" / "__init__.py"); },
       link_fault},
      {"a link into the cache through a link inside it", [&] { relink(cache / "hop" / "__init__.py"); }, link_fault},
      {"a link to a directory of the cache", [&] { relink(cache / "archive-v0"); }, link_fault},
      {"a link to a cache file that is gone", [&] { relink(cache / "archive-v0" / "gone.py"); }, link_fault},
      {"a relative link to the same cache file", [&] { relink(fs::relative(target, module.parent_path())); }, ""},
      {"the cache file changed in place", [&] {
         std::string text = whole;
         text[0] = text[0] == '#' ? '"' : '#';
         std::ofstream(target, std::ios::in | std::ios::out) << text;
       },
       "rapidocr/__init__.py: its content is not what its RECORD says", true},
      {"the cache file cut short", [&] { fs::resize_file(target, 3); },
       "rapidocr/__init__.py: 3 bytes where its RECORD says " + std::to_string(whole.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    EXPECT_EQ(fault(RecordCheck::kHash, cache), c.fault);
    EXPECT_EQ(fault(RecordCheck::kSize, cache), c.by_content ? "" : c.fault);
    relink(target);
    std::ofstream(target, std::ios::trunc) << whole;
    ASSERT_EQ(fault(RecordCheck::kHash, cache), "");
  }
  // Nothing outside was changed through a link.
  EXPECT_EQ(read_file(outside), whole);
}

}  // namespace
}  // namespace vantorel::python
