// The layering check: the project follows its layer table, and the check
// catches what the table forbids.

#include "testing/layer_check.h"

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace vantorel::testing::layers {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& root, const std::string& file, const std::string& text) {
  fs::create_directories((root / file).parent_path());
  std::ofstream(root / file) << text;
}

TEST(LayerCheck, TheProjectFollowsItsLayerTable) {
  auto violations = check_tree(VANTOREL_SOURCE_DIR);
  for (const auto& v : violations) ADD_FAILURE() << v.to_string();
  EXPECT_TRUE(violations.empty());
}

TEST(LayerCheck, CatchesAPlantedUpwardInclude) {
  TempDir dir;
  put(dir.path(), "base/fine.h", "#include \"base/json.h\"\n");
  put(dir.path(), "base/planted.h", "#pragma once\n\n#include \"base/json.h\"\n  #  include \"core/router.h\"\n");
  auto violations = check_tree(dir.path());
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_EQ(violations[0].file, "base/planted.h");
  EXPECT_EQ(violations[0].line, 4u);
  EXPECT_EQ(violations[0].include, "core/router.h");
  EXPECT_EQ(violations[0].to_string(),
            "base/planted.h:4: includes \"core/router.h\": `base` (layer 0) may not use `core` (layer 3)");
}

TEST(LayerCheck, TheRulesOfTheTable) {
  struct Case {
    const char* file;
    const char* include;
    bool allowed;
  };
  const Case cases[] = {
      {"protocol/request.cc", "base/json.h", true},
      {"protocol/request.cc", "config/store.h", false},  // same layer, no edge
      {"ai/provider.cc", "net/http.h", true},            // the one edge of layer 1
      {"net/http.cc", "ai/provider.h", false},
      {"tools/guard.cc", "protocol/profile.h", true},
      {"tools/guard.cc", "hooks/types.h", false},
      {"hooks/discovery.cc", "core/router.h", false},
      {"agent/tool_rpc.cc", "tools/types.h", true},
      {"agent/turn.cc", "session/store.h", true},
      {"session/store.cc", "agent/turn.h", false},
      {"compaction/x.cc", "session/types.h", false},
      {"core/router.cc", "agent/tool_rpc.h", true},
      {"core/stdio/server.cc", "core/handler/agent/methods.h", true},
      {"core/handler/tool.cc", "core/stdio/server.h", false},  // handlers never see the server
      {"core/handler/tool.h", "core/router.h", false},         // nor the router above them
      {"core/handler/tool.h", "core/handler/context.h", true},
      {"cli/main.cc", "core/stdio/server.h", true},
      {"core/router.cc", "cli/commands.h", false},
      {"core/tests/router_test.cc", "testing/requests.h", true},  // tests use the test helpers
      {"core/router.cc", "testing/requests.h", false},
      {"testing/sandbox.cc", "core/router.h", true},
      {"bench/stdio_bench.cc", "cli/commands.h", true},
      {"core/router.cc", "nowhere/x.h", false},
      {"core/router.cc", "router.h", false},
      {"weird/x.cc", "base/json.h", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " -> " + c.include);
    auto reason = check_include(c.file, c.include);
    EXPECT_EQ(!reason.has_value(), c.allowed) << reason.value_or("");
  }
}

TEST(LayerCheck, AFolderOutsideTheTableIsReportedOnce) {
  TempDir dir;
  put(dir.path(), "newthing/a.cc", "#include \"base/json.h\"\n");
  put(dir.path(), "newthing/b.cc", "");
  put(dir.path(), "docs/notes.h", "#include \"core/router.h\"\n");     // not a component folder
  put(dir.path(), "build-x/gen.cc", "#include \"core/router.h\"\n");  // build output
  auto violations = check_tree(dir.path());
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_EQ(violations[0].to_string(), "newthing/a.cc:0: component `newthing` is not in the layer table");
}

TEST(SeamCheck, TheProjectReachesTheSystemThroughItsSeams) {
  auto violations = check_seams(VANTOREL_SOURCE_DIR);
  for (const auto& v : violations) ADD_FAILURE() << v.to_string();
  EXPECT_TRUE(violations.empty());
}

TEST(SeamCheck, CatchesPlantedDirectCalls) {
  TempDir dir;
  put(dir.path(), "hooks/a.cc",
      "auto t = std::chrono::steady_clock::now();\n"
      "pid_t p = fork();\n"
      "posix_spawn(&pid, path, nullptr, nullptr, argv, envp);\n"
      "curl_easy_init();\n"
      "::fsync(fd);\n"
      "std::filesystem::rename(a, b);\n"
      "int fd = ::open(path, O_WRONLY | O_TRUNC);\n");
  // Comments, member functions of the same name, tests and the seams
  // themselves are not calls of the facility.
  put(dir.path(), "hooks/b.cc",
      "// std::chrono::steady_clock::now() in a comment\n"
      "/* ::fsync(fd);\n   ::fork(); */\n"
      "store.fork(id); SessionStore::fork(a, b); Step::sleep(d);\n"
      "  SessionResult<void> fork(std::string_view id) const;\n"
      "clock.steady_now();\n");
  put(dir.path(), "hooks/tests/a_test.cc", "std::this_thread::sleep_for(1ms);\n");
  put(dir.path(), "base/fs.cc", "::fsync(fd);\n::open(path, O_RDWR | O_CREAT, 0600);\n");
  put(dir.path(), "hooks/c.cc", "int fd = ::open(path, O_RDONLY | O_CLOEXEC);\n");  // reading is no write
  put(dir.path(), "net/curl_client.cc", "curl_easy_init();\n");
  std::vector<std::string> found;
  for (const auto& v : check_seams(dir.path())) found.push_back(v.file + ":" + std::to_string(v.line));
  EXPECT_EQ(found, (std::vector<std::string>{"hooks/a.cc:1", "hooks/a.cc:2", "hooks/a.cc:3", "hooks/a.cc:4",
                                             "hooks/a.cc:5", "hooks/a.cc:6", "hooks/a.cc:7"}));
}

// The process environment and the listings and link reads of the file
// system are seams too: a component reads the Environment and the
// FileSystem it is given.
TEST(SeamCheck, CatchesPlantedEnvironmentReadsListingsAndLinkReads) {
  TempDir dir;
  put(dir.path(), "tools/a.cc",
      "const char* home = std::getenv(\"HOME\");\n"
      "if (::secure_getenv(\"X\")) {}\n"
      "::setenv(\"A\", \"1\", 1);\n"
      "for (char** e = environ; *e; ++e) {}\n"
      "for (auto& e : std::filesystem::directory_iterator(dir)) {}\n"
      "std::filesystem::recursive_directory_iterator it(dir);\n"
      "auto target = std::filesystem::read_symlink(path);\n"
      "DIR* d = ::opendir(path);\n"
      "while (dirent* e = readdir(d)) {}\n"
      "ssize_t n = ::readlink(path, buf, size);\n");
  // The seams' own calls and names that merely contain the words are not.
  put(dir.path(), "tools/b.cc",
      "auto path = env.get(\"PATH\"); auto v = own.get_or_empty(\"SHELL\");\n"
      "const base::Environment& environment = *env_;\n"
      "if (process_environment_names_index(env)) {}\n"
      "auto entries = files.list(dir); auto target = files.read_link(path);\n"
      "// std::getenv(\"HOME\") and ::readlink() in a comment\n");
  put(dir.path(), "base/paths.cc", "const char* home = std::getenv(\"HOME\");\n");
  put(dir.path(), "base/fs.cc", "DIR* d = ::opendir(dir.c_str());\n::readlink(p, b, n);\n");
  put(dir.path(), "testing/scoped_env.cc", "::setenv(name, value, 1);\n");
  put(dir.path(), "tools/tests/a_test.cc", "::setenv(\"PATH\", p, 1);\n");
  std::vector<std::string> found;
  for (const auto& v : check_seams(dir.path())) found.push_back(v.file + ":" + std::to_string(v.line));
  EXPECT_EQ(found, (std::vector<std::string>{"tools/a.cc:1", "tools/a.cc:2", "tools/a.cc:3", "tools/a.cc:4",
                                             "tools/a.cc:5", "tools/a.cc:6", "tools/a.cc:7", "tools/a.cc:8",
                                             "tools/a.cc:9", "tools/a.cc:10"}));
  auto first = check_seams(dir.path());
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0].to_string(), "tools/a.cc:1: reaches the environment directly (`getenv(`); go through its seam");
  EXPECT_EQ(first[6].to_string(),
            "tools/a.cc:7: reaches directory listings and link reads directly (`read_symlink(`); go through its seam");
}

// Each default seam, called or given as a default argument in a tool, is
// reported at its file and line; the places that make the services and the
// tests may name them.
TEST(SeamCheck, CatchesPlantedDefaultSeamsInATool) {
  struct Case {
    const char* code;
    const char* named;  // what the report quotes
  };
  const Case cases[] = {
      {"  auto& fs = base::default_file_system();", "default_file_system("},
      {"  const base::Clock& clock = vantorel::base::system_clock ();", "system_clock ("},
      {"  base::ProcessRunner& runner = base::system_process_runner();", "system_process_runner("},
      {"  auto client = net::make_http_client();", "make_http_client("},
      {"  auto lazy = net::make_http_client_on_first_use();", "make_http_client_on_first_use("},
      {"  const auto& env = base::process_environment();", "process_environment("},
      {"  auto env = base::Environment::capture();", "Environment::capture("},
      {"explicit T(base::FileSystem& fs = base::default_file_system());", "default_file_system("},
      {"  files_ = &default_file_system();", "default_file_system("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TempDir dir;
    put(dir.path(), "tools/file/planted.cc",
        std::string("#include \"tools/file/planted.h\"\n\n// base::system_clock() in a comment\n") + c.code + "\n");
    put(dir.path(), "tools/file/fine.cc",
        "auto n = my_system_clock(); auto f = fs.default_file_system_name();\n"
        "/* net::make_http_client();\n */\n");
    for (const char* allowed :
         {"base/fs.cc", "net/http_client.cc", "core/services.h", "core/services.cc", "cli/main.cc", "testing/harness.h",
          "tools/tests/read_test.cc", "bench/b.cc", "fuzz/f.cc"}) {
      put(dir.path(), allowed, std::string(c.code) + "\n");
    }
    auto violations = check_seams(dir.path());
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0].file, "tools/file/planted.cc");
    EXPECT_EQ(violations[0].line, 4u);
    EXPECT_EQ(violations[0].to_string(), std::string("tools/file/planted.cc:4: reaches a default seam directly (`") +
                                             c.named + "`); go through its seam");
  }
}

// The runtime reads its home from an Environment in one place.
TEST(LayerCheck, OneHomeReadingInTheWholeProject) {
  const std::regex home_read(R"(getenv\("HOME"\)|\bget(_or_empty)?\("HOME"\))");
  std::vector<std::string> readers;
  for (const auto& path : source_files(VANTOREL_SOURCE_DIR)) {
    std::string file = fs::relative(path, VANTOREL_SOURCE_DIR).generic_string();
    if (file.find("/tests/") != std::string::npos || file.starts_with("bench/")) continue;
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (std::regex_search(text, home_read)) readers.push_back(file);
  }
  EXPECT_EQ(readers, std::vector<std::string>{"base/paths.cc"});
}

// What a child sees and where it is looked up come from its machine: outside
// base/, a component neither reads the process's variables nor starts a
// child past the runner it was given.
TEST(SeamCheck, CatchesPlantedEnvironmentReadsAndSystemRunnersOutsideBase) {
  struct Case {
    const char* code;
    const char* facility;
  };
  const Case cases[] = {
      {"  const char* home = std::getenv(\"HOME\");", "the environment"},
      {"  for (char** e = environ; *e != nullptr; ++e) {}", "the environment"},
      {"  auto temp = std::filesystem::temp_directory_path() / \"x\";", "the environment"},
      {"  auto ran = base::system_process_runner().run(spec, {});", "a default seam"},
      {"  auto child = base::ChildProcess::spawn(spec, {}, env);", "a default seam"},
      {"  base::SystemProcessRunner own(machine.env);", "a default seam"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TempDir dir;
    for (const char* file : {"core/handler/probe.cc", "python/detect.cc", "session/store.cc"}) {
      put(dir.path(), file, std::string("// ") + c.code + "\n" + c.code + "\n");
    }
    // The seams themselves.
    put(dir.path(), "base/process.cc", std::string(c.code) + "\n");
    put(dir.path(), "base/environment.cc", std::string(c.code) + "\n");
    std::vector<std::string> found;
    for (const auto& v : check_seams(dir.path())) {
      EXPECT_NE(v.reason.find("reaches " + std::string(c.facility) + " directly"), std::string::npos) << v.to_string();
      found.push_back(v.file + ":" + std::to_string(v.line));
    }
    EXPECT_EQ(found, (std::vector<std::string>{"core/handler/probe.cc:2", "python/detect.cc:2", "session/store.cc:2"}));
  }
}

// Every way to start, replace, wait for or signal a process, planted alone
// in a component outside base/, is reported; planted in the process driver
// it is not; and names that merely contain the words (methods, other
// functions) are no calls of the system.
TEST(SeamCheck, CatchesEveryProcessCallOutsideBase) {
  const char* const calls[] = {
      "pid_t p = fork();",
      "pid_t p = ::fork();",
      "pid_t p = vfork();",
      "long t = ::clone(run, stack, CLONE_VM | SIGCHLD, arg);",
      "long t = clone(run, stack, SIGCHLD, arg);",
      "long t = ::__clone(run, stack, CLONE_VM | CLONE_VFORK | SIGCHLD, arg);",
      "long t = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);",
      "long t = ::syscall(SYS_clone3, &args, sizeof args);",
      "long t = syscall(__NR_vfork);",
      "long t = syscall(SYS_execve, path, argv, envp);",
      "long t = syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);",
      "posix_spawn(&pid, path, nullptr, nullptr, argv, envp);",
      "posix_spawnp(&pid, \"sh\", nullptr, nullptr, argv, envp);",
      "::execve(path, argv, envp);",
      "execvp(file, argv);",
      "execl(\"/bin/sh\", \"sh\", nullptr);",
      "fexecve(fd, argv, envp);",
      "::waitpid(pid, &status, 0);",
      "waitid(P_PID, pid, &info, WEXITED);",
      "::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT);",
      "wait4(pid, &status, 0, nullptr);",
      "::wait(&status);",
      "FILE* f = popen(\"ls\", \"r\");",
      "int rc = std::system(\"ls\");",
      "int rc = ::system(\"ls\");",
      "if (system(\"ls\") != 0) {}",
      "::kill(-group, SIGKILL);",
      "if (kill(pid, 0) == 0) {}",
      "killpg(group, SIGTERM);",
  };
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    TempDir dir;
    put(dir.path(), "hooks/run.cc", std::string("// ") + call + "\n" + call + "\n");
    put(dir.path(), "base/child_process.cc", std::string(call) + "\n");
    const auto found = check_seams(dir.path());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file + ":" + std::to_string(found[0].line), "hooks/run.cc:2");
    EXPECT_NE(found[0].reason.find("reaches processes directly"), std::string::npos) << found[0].to_string();
  }
  TempDir dir;
  put(dir.path(), "hooks/names.cc",
      "auto exit = child->wait(); cv.wait(lock); CondVar::wait(lock);\n"
      "store.fork(id); SessionStore::fork(a, b); auto copy = model.clone(); a->clone(b);\n"
      "runner.kill_group(); child->kill(); signal_group(pid, SIGKILL); kill_live_groups();\n"
      "  void kill();\nvoid Child::kill() {}\n"
      "auto s = config.system(); auto p = build_system(x); auto t = clock.system_now();\n"
      "long n = syscall(SYS_gettid); auto w = waitid_for(x); auto c = clone_of(y);\n");
  for (const auto& v : check_seams(dir.path())) ADD_FAILURE() << v.to_string();
}

}  // namespace
}  // namespace vantorel::testing::layers
