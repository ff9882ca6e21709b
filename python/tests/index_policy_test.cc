#include "python/index_policy.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "python/environment.h"
#include "testing/faulty_fs.h"
#include "testing/https_stand_in.h"
#include "testing/machine.h"
#include "testing/manual_clock.h"
#include "testing/net_fakes.h"
#include "testing/scripted_http_server.h"
#include "testing/temp_dir.h"

namespace vantorel::python {
namespace {

namespace fs = std::filesystem;
using Kind = PythonPackageCommandKind;
using vantorel::testing::plain_response;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

SourceHealthRecord record(std::string id, std::uint8_t priority) {
  return fresh_source_health_record({std::move(id), "https://x/simple", "r", priority});
}

std::vector<std::string> ids(const std::vector<PackageIndexCandidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(c.id);
  return out;
}

TEST(NetworkFingerprint, KnownValues) {
  EXPECT_EQ(network_fingerprint_hash({std::nullopt, std::nullopt, std::nullopt, "testhost"}), "4e6620ef478464fc");
  EXPECT_EQ(network_fingerprint_hash({"http://proxy:3128", std::nullopt, std::nullopt, "myhost"}), "5a12b8932987c113");
  // Not valid text counts as empty.
  EXPECT_EQ(network_fingerprint_hash({std::string("\xff\xfe"), std::nullopt, std::nullopt, "testhost"}),
            "4e6620ef478464fc");
  EXPECT_NE(network_fingerprint_hash({std::nullopt, "http://p:1", std::nullopt, "testhost"}), "4e6620ef478464fc");
  EXPECT_EQ(network_fingerprint_hash(base::process_environment()).size(), 16u);
}

TEST(DefaultCandidates, FourSimpleIndexesByPriority) {
  const auto& candidates = default_public_index_candidates();
  ASSERT_EQ(candidates.size(), 4u);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    EXPECT_EQ(candidates[i].priority, i);
    EXPECT_TRUE(candidates[i].index_url.starts_with("https://"));
  }
  EXPECT_TRUE(candidates[0].index_url.ends_with("/simple"));
  EXPECT_TRUE(candidates[1].index_url.ends_with("/pypi/simple"));
  EXPECT_TRUE(candidates[2].index_url.ends_with("/pypi/simple"));
  EXPECT_EQ(candidates[3].id, "pypi");
  EXPECT_EQ(candidates[3].region_hint, "global");
  EXPECT_EQ(candidates[0].region_hint, "cn-mainland");
}

TEST(ApplyProbeOutcome, SuccessAndFailures) {
  SourceHealthRecord r = record("a", 0);
  r.consecutive_failures = 3;
  apply_probe_outcome(r, ProbeOutcome{10, 20, 5, std::nullopt, 200}, 100);
  EXPECT_EQ(r.last_probe_status, "success");
  EXPECT_EQ(r.last_success_at, 100u);
  EXPECT_EQ(r.consecutive_failures, 0u);
  EXPECT_EQ(r.last_total_ms, 20u);

  r.consecutive_failures = 1;
  apply_probe_outcome(r, ProbeOutcome{std::nullopt, std::nullopt, std::nullopt, "not-found", std::nullopt}, 200);
  EXPECT_EQ(r.last_probe_status, "network-error");
  EXPECT_EQ(r.last_failure_class, "not-found");
  EXPECT_EQ(r.last_failure_at, 200u);
  EXPECT_EQ(r.last_success_at, 100u);
  EXPECT_EQ(r.consecutive_failures, 1u);
  EXPECT_FALSE(r.last_total_ms);

  apply_probe_outcome(r, ProbeOutcome{std::nullopt, std::nullopt, std::nullopt, "http", 403}, 300);
  EXPECT_EQ(r.last_probe_status, "http-error");
}

TEST(RankedCandidates, ScoresThenTimeKeysThenPriority) {
  const std::vector<PackageIndexCandidate> candidates = {
      {"a", "https://a", "r", 0}, {"b", "https://b", "r", 1}, {"c", "https://c", "r", 2}};
  auto timed = [](std::string id, std::uint8_t priority, std::uint64_t total, std::uint64_t signal) {
    SourceHealthRecord r = record(std::move(id), priority);
    r.last_probe_status = "success";
    r.last_total_ms = total;
    // Equal scores: total + signal/2 kept the same.
    r.last_download_signal_ms = signal;
    return r;
  };
  // 1000 and 900 (100 apart): priority decides.
  EXPECT_EQ(ids(ranked_candidates({timed("b", 1, 900, 400), timed("a", 0, 1000, 200)}, candidates)),
            (std::vector<std::string>{"a", "b"}));
  // 1200 and 900 (300 apart): the faster first, whatever the priorities.
  EXPECT_EQ(ids(ranked_candidates({timed("a", 0, 1200, 200), timed("b", 1, 900, 800)}, candidates)),
            (std::vector<std::string>{"b", "a"}));
  // Scores first (two failures cost 2000, more than a slower page); unknown
  // ids are skipped.
  SourceHealthRecord failing = timed("a", 0, 10, 10);
  failing.consecutive_failures = 2;
  SourceHealthRecord unknown = timed("zzz", 0, 1, 1);
  SourceHealthRecord silent = record("c", 0);
  EXPECT_EQ(ids(ranked_candidates({failing, unknown, timed("b", 1, 500, 500), silent}, candidates)),
            (std::vector<std::string>{"b", "a", "c"}));
  SourceHealthRecord network_error = record("a", 0);
  network_error.last_probe_status = "network-error";
  EXPECT_EQ(ids(ranked_candidates({network_error, silent}, candidates)), (std::vector<std::string>{"c", "a"}));
  // All alike: priority order.
  EXPECT_EQ(ids(ranked_candidates({record("c", 9), record("b", 9), record("a", 9)}, candidates)),
            (std::vector<std::string>{"a", "b", "c"}));
}

TEST(PolicyFromState, LockInitialisesTheCanonicalSourceAndInstallsLeaveIt) {
  const std::vector<PackageIndexCandidate> candidates = {{"a", "https://a", "r", 0}, {"b", "https://b", "r", 1}};
  GlobalIndexHealthState health = fresh_global_index_health_state(candidates, "f");
  WorkspaceIndexPolicyState policy;
  auto lock = resolve_python_package_policy_from_state(Kind::Lock, health, policy, candidates);
  ASSERT_TRUE(lock);
  EXPECT_EQ(*lock, (PythonPackageCommandPolicy{{}, "a", "https://a", Kind::Lock}));
  EXPECT_EQ(policy.canonical_source_id, "a");
  EXPECT_EQ(policy.selection_reason, "initialized-canonical");

  health.sources[0].consecutive_failures = 5;
  auto install = resolve_python_package_policy_from_state(Kind::Install, health, policy, candidates);
  ASSERT_TRUE(install);
  EXPECT_EQ(install->selected_source_id, "b");
  EXPECT_EQ(ids(install->candidates), (std::vector<std::string>{"a"}));
  EXPECT_EQ(policy.canonical_source_id, "a");
  EXPECT_EQ(policy.canonical_index_url, "https://a");
  EXPECT_EQ(policy.selection_reason, "auto-install");

  // The canonical source answers a later lock with the candidate's URL,
  // whatever the record holds.
  health.sources[0].index_url = "http://evil.invalid/simple";
  lock = resolve_python_package_policy_from_state(Kind::Lock, health, policy, candidates);
  EXPECT_EQ(lock->selected_index_url, "https://a");

  GlobalIndexHealthState empty;
  EXPECT_FALSE(resolve_python_package_policy_from_state(Kind::Install, empty, policy, candidates));
}

// A loopback index for each candidate id, its pages answering `status`.
// Indexes are only ever https on public addresses: "index.test" stands for
// one, its https requests served here through the stand-in client.
struct FakeIndexes {
  explicit FakeIndexes(std::vector<std::pair<std::string, int>> statuses) {
    std::uint8_t priority = 0;
    for (const auto& [id, status] : statuses) {
      for (const auto& project : probe_target_projects()) {
        server.route("GET", "/" + id + "/simple/" + project + "/", plain_response(status, "<a href='x-1.0.whl'>x</a>"));
        server.route("GET", "/" + id + "/simple/" + project + "/x-1.0.whl", plain_response(206, "0123"));
      }
      candidates.push_back(
          {id, "https://index.test:" + std::to_string(server.port()) + "/" + id + "/simple", "r", priority++});
    }
  }
  vantorel::testing::ScriptedHttpServer server;
  std::vector<PackageIndexCandidate> candidates;
};

struct PolicyFixture : ::testing::Test {
  PolicyFixture() {
    fs::create_directories(work);
    clock.set_system_now(std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000)));
  }
  PackageIndexOptions options(base::FileSystem& files, const FakeIndexes& indexes) {
    return PackageIndexOptions{
        vantorel::testing::machine_with({.fs = &files, .clock = &clock, .env = &base::Environment::empty()}),
        *http,
        std::nullopt,
        indexes.candidates,
        health_path,
        "fp",
        resolver,
        false};
  }
  std::optional<GlobalIndexHealthState> health() {
    auto text = read_text(health_path);
    auto state = read_global_index_health_state(text);
    if (!state) return std::nullopt;
    return *state;
  }
  std::optional<WorkspaceIndexPolicyState> policy() {
    auto state = read_workspace_index_policy_state(read_text(workspace_index_policy_path(host)));
    if (!state) return std::nullopt;
    return *state;
  }

  vantorel::testing::TempDir dir;
  fs::path host = fs::canonical(dir.path()) / "scratch" / "s1";
  fs::path work = host / "work";
  fs::path health_path = dir.path() / "home" / "pypi-index-health.json";
  vantorel::testing::ManualClock clock;
  std::shared_ptr<net::HttpClient> http = std::make_shared<vantorel::testing::HttpsStandInClient>();
  std::shared_ptr<vantorel::testing::TableResolver> resolver = [] {
    auto table = std::make_shared<vantorel::testing::TableResolver>();
    table->add("index.test", {vantorel::testing::kStandInPublicAddress});
    return table;
  }();
  base::PosixFileSystem files;
};

TEST_F(PolicyFixture, FirstDecisionProbesAllAndAPassIsDueOnlyAfter86400Seconds) {
  FakeIndexes indexes({{"slow", 404}, {"good", 200}, {"busy", 503}});
  auto answer = resolve_python_package_policy(options(files, indexes), work, std::nullopt, Kind::Install);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->selected_source_id, "good");
  EXPECT_EQ(ids(answer->candidates), (std::vector<std::string>{"slow", "busy"}));
  // Three pages and three ranged requests of the good one, three pages of each other.
  EXPECT_EQ(indexes.server.requests().size(), 12u);
  auto stored = health();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->probed_at, 1'000'000u);
  EXPECT_EQ(stored->network_fingerprint_hash, "fp");
  EXPECT_EQ(stored->sources[0].last_probe_status, "network-error");
  EXPECT_EQ(stored->sources[0].last_failure_class, "not-found");
  EXPECT_EQ(stored->sources[1].last_probe_status, "success");
  EXPECT_EQ(stored->sources[1].last_http_status, 200);
  EXPECT_EQ(stored->sources[2].last_failure_class, "server");
  EXPECT_EQ(policy()->selected_source_id, "good");
  EXPECT_EQ(policy()->selection_reason, "auto-install");

  const std::string text = read_text(health_path);
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"network_fingerprint_hash\": \"fp\",\n"));
  EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n"));

  clock.advance(std::chrono::seconds(86400));
  ASSERT_TRUE(resolve_python_package_policy(options(files, indexes), work, std::nullopt, Kind::Install));
  EXPECT_EQ(indexes.server.requests().size(), 12u);
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(resolve_python_package_policy(options(files, indexes), work, std::nullopt, Kind::Install));
  EXPECT_EQ(indexes.server.requests().size(), 24u);
  EXPECT_EQ(health()->probed_at, 1'086'401u);

  // Another fingerprint starts afresh, with a new pass.
  auto other = options(files, indexes);
  other.fingerprint = "other";
  ASSERT_TRUE(resolve_python_package_policy(other, work, std::nullopt, Kind::Install));
  EXPECT_EQ(indexes.server.requests().size(), 36u);
  EXPECT_EQ(health()->network_fingerprint_hash, "other");
}

TEST_F(PolicyFixture, RuntimeExecTouchesNothingAndNoCandidatesGiveNoPolicy) {
  FakeIndexes indexes({{"a", 200}});
  auto answer = resolve_python_package_policy(options(files, indexes), work, std::nullopt, Kind::RuntimeExec);
  EXPECT_EQ(answer, (PythonPackageCommandPolicy{{}, std::nullopt, std::nullopt, Kind::RuntimeExec}));
  FakeIndexes none({});
  EXPECT_FALSE(resolve_python_package_policy(options(files, none), work, std::nullopt, Kind::Install));
  EXPECT_FALSE(fs::exists(health_path));
  EXPECT_FALSE(fs::exists(workspace_index_policy_path(host)));
  EXPECT_TRUE(indexes.server.requests().empty());
  EXPECT_FALSE(resolve_python_package_process_policy(options(files, indexes), work, std::nullopt, "/usr/bin/uv",
                                                     {"pip", "install", "x"}));
}

TEST_F(PolicyFixture, SelectedSourceKeptUntilTwoNetworkFailures) {
  FakeIndexes indexes({{"a", 200}, {"b", 200}});
  auto s = options(files, indexes);
  ASSERT_EQ(resolve_python_package_policy(s, work, std::nullopt, Kind::Install)->selected_source_id, "a");
  record_python_package_command_result(s, work, std::nullopt, Kind::Install, "a", false, "semantic");
  record_python_package_command_result(s, work, std::nullopt, Kind::Install, "a", false, "semantic");
  EXPECT_EQ(health()->sources[0].consecutive_failures, 0u);
  // The record keeps the candidate's URL.
  EXPECT_EQ(health()->sources[0].index_url, indexes.candidates[0].index_url);
  EXPECT_EQ(policy()->last_failure_class, "semantic");
  EXPECT_EQ(policy()->last_install_source_id, "a");
  ASSERT_EQ(resolve_python_package_policy(s, work, std::nullopt, Kind::Install)->selected_source_id, "a");

  record_python_package_command_result(s, work, std::nullopt, Kind::Install, "a", false, "timeout");
  ASSERT_EQ(resolve_python_package_policy(s, work, std::nullopt, Kind::Install)->selected_source_id, "a");
  record_python_package_command_result(s, work, std::nullopt, Kind::Install, "a", false, "timeout");
  EXPECT_EQ(health()->sources[0].consecutive_failures, 2u);
  auto again = resolve_python_package_policy(s, work, std::nullopt, Kind::Install);
  EXPECT_EQ(again->selected_source_id, "b");
  EXPECT_EQ(ids(again->candidates), (std::vector<std::string>{"a"}));

  record_python_package_command_result(s, work, std::nullopt, Kind::Install, "b", true, std::nullopt);
  EXPECT_EQ(policy()->selection_reason, "successful-install");
  EXPECT_EQ(policy()->selected_source_id, "b");
  EXPECT_FALSE(policy()->last_failure_class);
  EXPECT_EQ(health()->sources[1].last_probe_status, "success");

  // A lock records its source as the canonical one.
  record_python_package_command_result(s, work, std::nullopt, Kind::Lock, "a", true, std::nullopt);
  EXPECT_EQ(policy()->canonical_source_id, "a");
  EXPECT_EQ(policy()->canonical_index_url, indexes.candidates[0].index_url);
  EXPECT_EQ(policy()->last_lock_source_id, "a");
  EXPECT_EQ(health()->sources[0].consecutive_failures, 0u);
}

TEST_F(PolicyFixture, AHealthFileOfAnotherVersionIsReplacedByDecisionsButKeptByRecords) {
  FakeIndexes indexes({{"a", 200}});
  GlobalIndexHealthState v2 = fresh_global_index_health_state(indexes.candidates, "fp");
  v2.version = 2;
  v2.probed_at = 1'000'000;
  v2.sources[0].consecutive_failures = 7;
  write_text(health_path, base::dump_pretty(to_ordered_json(v2)) + "\n");
  auto s = options(files, indexes);
  record_python_package_command_result(s, work, std::nullopt, Kind::Install, "a", false, "dns");
  EXPECT_EQ(health()->version, 2u);
  EXPECT_EQ(health()->sources[0].consecutive_failures, 8u);
  EXPECT_TRUE(indexes.server.requests().empty());

  ASSERT_TRUE(resolve_python_package_policy(s, work, std::nullopt, Kind::Install));
  EXPECT_EQ(health()->version, 1u);
  EXPECT_EQ(health()->sources[0].consecutive_failures, 0u);
  EXPECT_FALSE(indexes.server.requests().empty());

  // A policy of another version is replaced too.
  write_text(workspace_index_policy_path(host), R"({"version":3,"selected_source_id":"zzz"})");
  ASSERT_TRUE(resolve_python_package_policy(s, work, std::nullopt, Kind::Install));
  EXPECT_EQ(policy()->version, 1u);
  EXPECT_EQ(policy()->selected_source_id, "a");
}

TEST_F(PolicyFixture, AFailedHealthWriteLeavesTheOldFileAndTheDecisionStands) {
  FakeIndexes indexes({{"a", 404}, {"b", 200}});
  GlobalIndexHealthState old = fresh_global_index_health_state(indexes.candidates, "fp");
  old.probed_at = 1;
  const std::string old_text = base::dump_pretty(to_ordered_json(old)) + "\n";
  write_text(health_path, old_text);
  vantorel::testing::FaultyFileSystem faulty;
  faulty.fail_nth_rename(1);
  auto answer = resolve_python_package_policy(options(faulty, indexes), work, std::nullopt, Kind::Install);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->selected_source_id, "b");
  EXPECT_EQ(read_text(health_path), old_text);
  EXPECT_EQ(policy()->selected_source_id, "b");
}

TEST_F(PolicyFixture, UnchangedStateLeavesTheFilesUntouched) {
  FakeIndexes indexes({{"a", 200}});
  auto s = options(files, indexes);
  ASSERT_TRUE(resolve_python_package_policy(s, work, std::nullopt, Kind::Install));
  struct stat before_health {
  }, before_policy{};
  ASSERT_EQ(::stat(health_path.c_str(), &before_health), 0);
  ASSERT_EQ(::stat(workspace_index_policy_path(host).c_str(), &before_policy), 0);
  const std::string health_text = read_text(health_path);
  ASSERT_TRUE(resolve_python_package_policy(s, work, std::nullopt, Kind::Install));
  struct stat after_health {
  }, after_policy{};
  ASSERT_EQ(::stat(health_path.c_str(), &after_health), 0);
  ASSERT_EQ(::stat(workspace_index_policy_path(host).c_str(), &after_policy), 0);
  EXPECT_EQ(after_health.st_ino, before_health.st_ino);
  EXPECT_EQ(after_policy.st_ino, before_policy.st_ino);
  EXPECT_EQ(after_policy.st_mtim.tv_nsec, before_policy.st_mtim.tv_nsec);
  EXPECT_EQ(read_text(health_path), health_text);
}

TEST_F(PolicyFixture, ADecisionWithNoPassDueReadsEachStateFileOnceAndResolvesTheWorkDirectoryOnce) {
  FakeIndexes indexes({{"a", 200}, {"b", 200}});
  ASSERT_TRUE(resolve_python_package_policy(options(files, indexes), work, std::nullopt, Kind::Install));
  const auto requests = indexes.server.requests().size();
  using Call = vantorel::testing::FaultyFileSystem::Call;
  // The first lock decision changes the policy (its canonical source);
  // the others leave both files as they are.
  for (const auto& [kind, renames] :
       std::vector<std::pair<Kind, int>>{{Kind::Install, 0}, {Kind::Lock, 1}, {Kind::Lock, 0}}) {
    vantorel::testing::FaultyFileSystem counted;
    ASSERT_TRUE(resolve_python_package_policy(options(counted, indexes), work, std::nullopt, kind));
    EXPECT_EQ(counted.calls_on(Call::kRead, health_path), 1);
    EXPECT_EQ(counted.calls_on(Call::kRead, workspace_index_policy_path(host)), 1);
    EXPECT_EQ(counted.reads(), 2);
    EXPECT_EQ(counted.calls_on(Call::kCanonical, work), 1);
    EXPECT_EQ(counted.calls(Call::kCanonical), 1);
    EXPECT_EQ(counted.renames(), renames);
  }
  EXPECT_EQ(indexes.server.requests().size(), requests);
}

TEST_F(PolicyFixture, UnreadableFilesCountAsAbsent) {
  FakeIndexes indexes({{"a", 200}});
  auto s = options(files, indexes);
  // Over the size limit, not UTF-8, a repeated key: all count as no file.
  for (const std::string& text : {std::string(kMaxIndexStateFileBytes + 1, ' '), std::string("{\"version\":1\xff}"),
                                  std::string(R"({"version":1,"version":1})")}) {
    write_text(health_path, text);
    EXPECT_FALSE(read_global_index_health(files, health_path));
    write_text(workspace_index_policy_path(host), text);
    EXPECT_FALSE(read_workspace_index_policy(files, workspace_index_policy_path(host)));
  }
  ASSERT_TRUE(resolve_python_package_policy(s, work, std::nullopt, Kind::Install));
  EXPECT_TRUE(health());
  EXPECT_TRUE(policy());
}

TEST_F(PolicyFixture, ACancelledDecisionProbesNothingAndKeepsProbedAt) {
  FakeIndexes indexes({{"a", 200}, {"b", 200}});
  auto s = options(files, indexes);
  base::CancellationToken cancel;
  cancel.cancel();
  s.cancel = cancel;
  auto answer = resolve_python_package_policy(s, work, std::nullopt, Kind::Install);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(indexes.server.requests().empty());
  EXPECT_FALSE(fs::exists(health_path));
}

TEST_F(PolicyFixture, NoHostDirectoryKeepsThePolicyInMemory) {
  FakeIndexes indexes({{"a", 200}});
  const fs::path elsewhere = dir.path() / "plain";
  fs::create_directories(elsewhere);
  auto s = options(files, indexes);
  ASSERT_TRUE(resolve_python_package_policy(s, elsewhere, std::nullopt, Kind::Lock));
  record_python_package_command_result(s, elsewhere, std::nullopt, Kind::Lock, "a", true, std::nullopt);
  EXPECT_FALSE(fs::exists(elsewhere / ".vantorel"));
  EXPECT_TRUE(health());
}

// Where uv itself would find an index of the user's: the project's files
// (the nearest uv.toml, or pyproject.toml with uv's settings), the user's
// and the file UV_CONFIG_FILE names.
TEST(UvConfiguration, AnIndexNamedByTheProjectOrUvsOwnFilesIsTheUsers) {
  vantorel::testing::TempHome home;
  vantorel::testing::TempDir dir;
  base::PosixFileSystem real;
  const base::Environment env = base::Environment({{"HOME", home.path().string()}});
  // Whether the configuration uv reads for a plain `uv lock` in `cwd` names an index.
  const auto names = [&](const base::Environment& with, const fs::path& cwd) {
    return uv_configuration_names_index(real, with, read_uv_command(cwd, {"lock"}, with));
  };
  struct Case {
    const char* name;
    const char* file;  // relative to the project, written with `text`
    const char* text;
    bool named;
  } cases[] = {
      {"no configuration", nullptr, "", false},
      {"[[tool.uv.index]]", "pyproject.toml",
       "[project]\nname = \"corp\"\n\n[[ tool.uv.index ]]\nurl = \"https://pypi.example.corp/simple\"\n", true},
      {"tool.uv index-url", "pyproject.toml", "[tool.uv]\nindex-url = \"https://pypi.example.corp/simple\"\n", true},
      {"tool.uv.pip extra-index-url", "pyproject.toml", "[tool.uv.pip]\nextra-index-url = [\"https://x/simple\"]\n",
       true},
      {"uv settings without an index", "pyproject.toml", "[tool.uv]\npackage = false\n# index-url = \"x\"\n", false},
      {"an index of another tool", "pyproject.toml", "[tool.pdm]\nindex-url = \"https://x/simple\"\n", false},
      {"uv.toml [[index]]", "uv.toml", "[[index]]\nurl = \"https://x/simple\"\ndefault = true\n", true},
      {"uv.toml [pip] index-url", "uv.toml", "[pip]\nindex-url = \"https://x/simple\"\n", true},
      {"an index in the parent's pyproject.toml", "../pyproject.toml", "[tool.uv]\nindex-url = \"https://x/simple\"\n",
       true},
      // TOML's other spellings of the same tables.
      {"[tool] with dotted uv.index-url", "pyproject.toml", "[tool]\nuv.index-url = \"https://x/simple\"\n", true},
      {"a dotted key at the top", "pyproject.toml", "tool.uv.extra-index-url = [\"https://x/simple\"]\n", true},
      {"an inline table", "pyproject.toml", "[tool]\nuv = { pip = { index-url = \"https://x/simple\" } }\n", true},
      {"[tool] with uv settings and no index", "pyproject.toml", "[tool]\nuv.package = false\n", false},
      {"a pyproject.toml that is not TOML", "pyproject.toml", "[tool.uv\nindex-url = \"https://x/simple\"\n", true},
      {"a uv.toml that is not TOML", "uv.toml", "index-url = \n", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path project = dir.path() / std::to_string(n++) / "proj";
    fs::create_directories(project / "src");
    if (c.file) write_text(project / c.file, c.text);
    EXPECT_EQ(names(env, project / "src"), c.named) << c.name;
  }
  // The nearest project configuration is the one uv reads.
  const fs::path nested = dir.path() / "nested";
  write_text(nested / "pyproject.toml", "[tool.uv]\nindex-url = \"https://x/simple\"\n");
  write_text(nested / "inner" / "uv.toml", "cache-dir = \"/tmp/c\"\n");
  EXPECT_FALSE(names(env, nested / "inner"));

  const fs::path plain = dir.path() / "plain";
  fs::create_directories(plain);
  write_text(home.path() / ".config" / "uv" / "uv.toml", "index-url = \"https://x/simple\"\n");
  EXPECT_TRUE(names(env, plain));
  const fs::path xdg = dir.path() / "xdg";
  fs::create_directories(xdg);
  EXPECT_FALSE(names(env.with("XDG_CONFIG_HOME", xdg.string()), plain));
  write_text(dir.path() / "chosen.toml", "[[index]]\nurl = \"https://x/simple\"\n");
  EXPECT_TRUE(names(
      env.with("XDG_CONFIG_HOME", xdg.string()).with("UV_CONFIG_FILE", (dir.path() / "chosen.toml").string()), plain));

  // The named file is the one configuration: the user's index is not read
  // beside one that names none, and none is read without configuration.
  write_text(dir.path() / "plain.toml", "cache-dir = \"/tmp/c\"\n");
  EXPECT_FALSE(names(env.with("UV_CONFIG_FILE", (dir.path() / "plain.toml").string()), plain));
  EXPECT_FALSE(uv_configuration_names_index(real, env, read_uv_command(plain, {"lock", "--no-config"}, env)));
  EXPECT_FALSE(names(env.with("UV_NO_CONFIG", "1"), plain));
  EXPECT_TRUE(names(env.with("UV_NO_CONFIG", "0"), plain));
  EXPECT_TRUE(uv_configuration_names_index(
      real, env, read_uv_command(plain, {"lock", "--no-config", "--config-file", "../chosen.toml"}, env)));

  // --isolated and UV_ISOLATED read none either; UV_NO_SYSTEM_CONFIG leaves
  // out only the system's files.
  const base::Environment clean = env.with("XDG_CONFIG_HOME", xdg.string());
  const fs::path project = dir.path() / "isolated";
  write_text(project / "uv.toml", "[[index]]\nurl = \"https://x/simple\"\n");
  EXPECT_TRUE(names(clean, project));
  EXPECT_FALSE(names(clean.with("UV_ISOLATED", "1"), project));
  EXPECT_FALSE(uv_configuration_names_index(real, clean, read_uv_command(project, {"--isolated", "lock"}, clean)));
  const fs::path system = dir.path() / "etc";
  write_text(system / "uv" / "uv.toml", "index-url = \"https://x/simple\"\n");
  const base::Environment with_system = clean.with("XDG_CONFIG_DIRS", system.string());
  EXPECT_FALSE(names(clean, xdg));
  EXPECT_TRUE(names(with_system, xdg));
  EXPECT_FALSE(names(with_system.with("UV_NO_SYSTEM_CONFIG", "1"), xdg));
  EXPECT_TRUE(names(with_system.with("UV_NO_SYSTEM_CONFIG", "1"), project));
}

// How uv reads a command line: which directory, which project, which
// configuration file, whether the command names an index.
TEST(UvCommandLine, ProjectAndConfigurationAsUvReadsThem) {
  const fs::path cwd = "/w";
  const base::Environment none({{"HOME", "/h"}});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    base::Environment::Variables env;
    UvCommand expected;
  } cases[] = {
      {"nothing named", {"lock"}, {}, {"/w", "/w", std::nullopt, false, false}},
      {"--directory", {"lock", "--directory", "/d"}, {}, {"/d", "/d", std::nullopt, false, false}},
      {"--directory=", {"--directory=d", "sync"}, {}, {"/w/d", "/w/d", std::nullopt, false, false}},
      {"--project", {"lock", "--project", "p"}, {}, {"/w", "/w/p", std::nullopt, false, false}},
      {"--project beats --directory and is taken from it",
       {"lock", "--project", "../p", "--directory", "/d"},
       {},
       {"/d", "/d/../p", std::nullopt, false, false}},
      {"UV_PROJECT", {"lock"}, {{"UV_PROJECT", "/p"}}, {"/w", "/p", std::nullopt, false, false}},
      {"--project beats UV_PROJECT",
       {"lock", "--project=/q"},
       {{"UV_PROJECT", "/p"}},
       {"/w", "/q", std::nullopt, false, false}},
      {"the pip interface has no project",
       {"pip", "install", "x", "--project", "/p"},
       {{"UV_PROJECT", "/p"}},
       {"/w", "/w", std::nullopt, false, false}},
      {"a global option's value is no subcommand",
       {"--cache-dir", "pip", "lock", "--project", "/p"},
       {},
       {"/w", "/p", std::nullopt, false, false}},
      {"--config-file", {"lock", "--config-file", "c.toml"}, {}, {"/w", "/w", fs::path("/w/c.toml"), false, false}},
      {"UV_CONFIG_FILE", {"lock"}, {{"UV_CONFIG_FILE", "/c.toml"}}, {"/w", "/w", fs::path("/c.toml"), false, false}},
      {"--config-file beats UV_CONFIG_FILE",
       {"lock", "--config-file=/x.toml"},
       {{"UV_CONFIG_FILE", "/c.toml"}},
       {"/w", "/w", fs::path("/x.toml"), false, false}},
      {"--no-config", {"lock", "--no-config"}, {}, {"/w", "/w", std::nullopt, true, false}},
      {"--isolated", {"--isolated", "lock"}, {}, {"/w", "/w", std::nullopt, true, false}},
      {"UV_NO_CONFIG", {"lock"}, {{"UV_NO_CONFIG", "true"}}, {"/w", "/w", std::nullopt, true, false}},
      {"UV_ISOLATED", {"lock"}, {{"UV_ISOLATED", "yes"}}, {"/w", "/w", std::nullopt, true, false}},
      {"UV_NO_SYSTEM_CONFIG",
       {"lock"},
       {{"UV_NO_SYSTEM_CONFIG", "on"}},
       {"/w", "/w", std::nullopt, false, false, true}},
      {"options after -- are not uv's",
       {"run", "--", "x", "--project", "/p", "--index-url", "u"},
       {},
       {"/w", "/w", std::nullopt, false, false}},
      {"--index", {"lock", "--index", "u"}, {}, {"/w", "/w", std::nullopt, false, true}},
      {"--default-index=", {"lock", "--default-index=u"}, {}, {"/w", "/w", std::nullopt, false, true}},
      {"--index-url", {"pip", "install", "--index-url", "u", "x"}, {}, {"/w", "/w", std::nullopt, false, true}},
      {"-i", {"pip", "install", "-iu", "x"}, {}, {"/w", "/w", std::nullopt, false, true}},
      {"--extra-index-url", {"lock", "--extra-index-url", "u"}, {}, {"/w", "/w", std::nullopt, false, true}},
  };
  for (const auto& c : cases) {
    base::Environment::Variables vars = c.env;
    vars.emplace("HOME", "/h");
    EXPECT_EQ(read_uv_command(cwd, c.args, base::Environment(vars)), c.expected) << c.name;
  }
  // Every variable uv documents for an option of the table reads as the
  // option given with its value, loses to the option itself, and counts
  // for nothing when empty.
  // A setting without an option is the variable's alone: set, it changes
  // the command.
  for (const auto& row : kUvOptionVariables) {
    const std::string value = row.flag ? "1" : "/v";
    std::vector<std::string> given = {"lock", std::string(row.option)};
    if (!row.flag) given.push_back(value);
    const UvCommand by_option = row.option.empty()
                                    ? read_uv_command(cwd, {"lock"}, none.with(std::string(row.variables[0]), value))
                                    : read_uv_command(cwd, given, none);
    ASSERT_NE(by_option, read_uv_command(cwd, {"lock"}, none)) << row.variables[0];
    for (std::string_view name : row.variables) {
      if (name.empty()) continue;
      SCOPED_TRACE(name);
      const base::Environment set = none.with(std::string(name), value);
      EXPECT_EQ(read_uv_command(cwd, {"lock"}, set), by_option);
      EXPECT_EQ(read_uv_command(cwd, {"lock"}, none.with(std::string(name), "")), read_uv_command(cwd, {"lock"}, none));
      if (row.flag) {
        EXPECT_EQ(read_uv_command(cwd, {"lock"}, none.with(std::string(name), "0")),
                  read_uv_command(cwd, {"lock"}, none));
      }
      if (!row.flag) {
        EXPECT_EQ(read_uv_command(cwd, {"lock", std::string(row.option), "/o"}, set),
                  read_uv_command(cwd, {"lock", std::string(row.option), "/o"}, none));
      }
    }
  }
  // The newer name of --directory's variable wins over the older one; a
  // relative one is taken from the working directory, and the project and
  // configuration file from the directory it names.
  EXPECT_EQ(
      read_uv_command(cwd, {"lock"},
                      none.with("UV_WORKING_DIR", "new").with("UV_WORKING_DIRECTORY", "old").with("UV_PROJECT", "p")),
      (UvCommand{"/w/new", "/w/new/p", std::nullopt, false, false}));
  EXPECT_EQ(read_uv_command(cwd, {"lock"}, none.with("UV_NO_CONFIG", "false")).no_config, false);

  // Every index variable, set and not empty.
  for (std::string_view name : kIndexVariables) {
    EXPECT_TRUE(read_uv_command(cwd, {"lock"}, none.with(std::string(name), "u")).names_index) << name;
    EXPECT_FALSE(read_uv_command(cwd, {"lock"}, none.with(std::string(name), "")).names_index) << name;
  }
}

// An index of ours only for an environment the runtime owns.
TEST(PackageEnvironmentOwner, OnlyThePreparedWorkspaceAndTheScratchAreaAreOurs) {
  vantorel::testing::TempHome home;
  vantorel::testing::TempDir dir;
  base::PosixFileSystem real;
  const fs::path ws = dir.path() / "ws";
  write_text(ws / "pyproject.toml", std::string(kPyprojectText));
  write_text(ws / ".venv" / "bin" / "python", "");
  write_text(ws / ".venv" / "pyvenv.cfg", "version = 3.12.4\n");
  write_text(ws / "vendor" / "lib" / "setup.py", "");
  fs::create_directories(ws / "src");
  const fs::path scratch = dir.path() / "scratch" / "s1";
  write_text(scratch / "clone" / "pyproject.toml", "[project]\nname = \"clone\"\n");
  fs::create_directories(scratch / "work");
  const fs::path user = dir.path() / "shop";
  write_text(user / "pyproject.toml", "[project]\nname = \"shop\"\n");
  const auto& env = home.env();
  struct Case {
    const char* name;
    Kind kind;
    fs::path cwd;
    std::optional<fs::path> workspace;
    std::optional<fs::path> runtime_cwd;
    bool ours;
  } cases[] = {
      {"lock in the prepared workspace", Kind::Lock, ws / "src", ws, std::nullopt, true},
      {"lock in a project inside it", Kind::Lock, ws / "vendor" / "lib", ws, std::nullopt, false},
      {"lock in the scratch area", Kind::Lock, scratch / "work", std::nullopt, std::nullopt, true},
      {"lock in a project cloned there", Kind::Lock, scratch / "clone", std::nullopt, std::nullopt, false},
      {"lock in a user's project", Kind::Lock, user, std::nullopt, std::nullopt, false},
      {"lock in a user's project, a workspace elsewhere", Kind::Lock, user, ws, std::nullopt, false},
      {"lock in a user's project, a scratch area beside", Kind::Lock, user, std::nullopt, scratch, false},
      {"install from a user's project into the scratch area", Kind::Install, user, std::nullopt, scratch, true},
      {"install in a user's project", Kind::Install, user, std::nullopt, std::nullopt, false},
      {"run is never ours", Kind::RuntimeExec, ws, ws, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime_owns_package_environment(real, env, c.kind, c.cwd, c.workspace, c.runtime_cwd), c.ours) << c.name;
  }
}

}  // namespace
}  // namespace vantorel::python