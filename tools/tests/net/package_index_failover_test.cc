// uv package commands of run_process through the real binary, inside a
// loopback-only network namespace. The built-in candidate indexes are
// public hosts reached through the proxy the variables name, a closed
// loopback port: every probe fails at once ("connect"), the candidates
// rank by priority and nothing can leave the machine (no name resolves
// here besides).

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "base/json.h"
#include "testing/sandbox.h"
#include "python/index_policy.h"
#include "tools/tests/net/netns.h"
#include "testing/stub_path.h"

namespace vantorel::tools {
namespace {

namespace fs = std::filesystem;
using base::Json;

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

// The stub's calls, one JSON object each, without those that make the
// managed environment itself ("lock", "venv"), which the first Python call in
// a scratch directory starts.
std::vector<Json> stub_calls(const fs::path& log) {
  std::vector<Json> out;
  std::istringstream in(read_text(log));
  std::string line;
  while (std::getline(in, line)) {
    auto parsed = base::parse(line);
    if (!parsed) continue;
    const Json& argv = (*parsed)["argv"];
    if (argv.is_array() && !argv.empty() && (argv[0] == "lock" || argv[0] == "venv")) continue;
    out.push_back(*parsed);
  }
  return out;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class PackageIndexFailover : public ::testing::Test {
 protected:
  void SetUp() override {
    VANTOREL_REQUIRE_LOOPBACK_NAMESPACE();
    fs::create_directories(work_);
    env_ = vantorel::testing::closed_network_env();
    env_["PATH"] = vantorel::testing::stub_search_path();
    env_["STUB_UV_LOG"] = log_.string();
    env_["STUB_UV_PIP_SCRIPT"] = script_.string();
    env_["VANTOREL_LOG"] = "info";
  }

  // Runs one run_process call in yolo mode; the result and the server's
  // standard error.
  std::pair<Json, std::string> run(const Json& arguments) {
    auto host = box_.start(env_);
    if (!host) return {nullptr, ""};
    EXPECT_EQ(host->request(R"({"id":"y","method":"permission.set_yolo_mode","params":{"session_id":"s","enabled":true}})"),
              R"({"id":"y","result":{"enabled":true}})");
    Json request = {{"id", "t"},
                    {"method", "tool.execute"},
                    {"params",
                     {{"name", "run_process"}, {"params", arguments}, {"cwd", work_.string()}, {"session_id", "s"}}}};
    auto answer = host->request(base::dump(request), nullptr, std::chrono::seconds(120));
    EXPECT_TRUE(answer);
    Json result = nullptr;
    if (answer) {
      if (auto parsed = base::parse(*answer); parsed && parsed->contains("result")) result = (*parsed)["result"];
    }
    EXPECT_EQ(host->finish(), 0);
    return {result, host->child().stderr_until_end()};
  }

  static Json install(std::vector<std::string> args, Json env = nullptr) {
    Json arguments = {{"mode", "direct"}, {"program", "uv"}, {"args", std::move(args)}};
    if (!env.is_null()) arguments["env"] = std::move(env);
    return arguments;
  }

  fs::path health_path() const { return box_.user_dir() / "pypi-index-health.json"; }
  fs::path policy_path() const { return host_ / ".vantorel" / "pypi-index-policy.json"; }

  vantorel::testing::Sandbox box_;
  fs::path host_ = fs::weakly_canonical(box_.home()) / "scratch" / "s1";
  fs::path work_ = host_ / "work";
  fs::path log_ = box_.home() / "uv-log.jsonl";
  fs::path script_ = box_.home() / "pip-script.json";
  vantorel::testing::EnvChanges env_;
};

TEST_F(PackageIndexFailover, AServerFailureMovesTheInstallToTheNextIndex) {
  write_text(script_, R"([{"stderr":"error: Failed to fetch: connection reset by peer\n","exit_code":1},)"
                      R"({"stdout":"Installed x\n","exit_code":0}])");
  auto [result, err] = run(install({"pip", "install", "x"}));
  ASSERT_TRUE(result.is_object()) << err;
  EXPECT_FALSE(result.value("is_error", true)) << result.dump();

  const auto calls = stub_calls(log_);
  ASSERT_EQ(calls.size(), 2u) << read_text(log_);
  const std::string first = calls[0]["env"].value("UV_DEFAULT_INDEX", "");
  const std::string second = calls[1]["env"].value("UV_DEFAULT_INDEX", "");
  EXPECT_NE(first, "");
  EXPECT_NE(second, "");
  EXPECT_NE(first, second);

  EXPECT_EQ(count(err, "python-package:index-selected"), 2u) << err;
  EXPECT_NE(err.find("attempt=1"), std::string::npos) << err;
  EXPECT_NE(err.find("attempt=2"), std::string::npos) << err;
  EXPECT_EQ(count(err, "python-package:index-result"), 1u) << err;
  EXPECT_NE(err.find("failure_class=server"), std::string::npos) << err;

  auto health = base::parse(read_text(health_path()));
  ASSERT_TRUE(health) << read_text(health_path());
  const Json& sources = (*health)["sources"];
  ASSERT_EQ(sources.size(), 4u);
  // Every probe failed alike: the first two by priority were tried.
  EXPECT_EQ(sources[0]["index_url"], first);
  EXPECT_EQ(sources[0]["consecutive_failures"], 1);
  EXPECT_EQ(sources[0]["last_failure_class"], "server");
  EXPECT_EQ(sources[1]["index_url"], second);
  EXPECT_EQ(sources[1]["last_probe_status"], "success");
  EXPECT_EQ(sources[2]["last_probe_status"], "network-error");
  EXPECT_EQ(sources[2]["last_failure_class"], "connect");
  EXPECT_TRUE((*health)["probed_at"].is_number_unsigned());

  auto policy = base::parse(read_text(policy_path()));
  ASSERT_TRUE(policy) << read_text(policy_path());
  EXPECT_EQ((*policy)["selection_reason"], "successful-install");
  EXPECT_EQ((*policy)["selected_index_url"], second);
}

// The state files choose an index by its id alone: a URL they hold is never
// used, and an id that is no built-in candidate chooses nothing.
TEST_F(PackageIndexFailover, IndexUrlsComeOnlyFromTheBuiltInCandidates) {
  namespace py = vantorel::python;
  py::NetworkFingerprintInputs inputs = py::current_network_fingerprint_inputs(base::Environment::empty());
  inputs.http_proxy = *env_["HTTP_PROXY"];
  inputs.https_proxy = *env_["HTTPS_PROXY"];
  inputs.no_proxy.reset();
  const std::string fingerprint = py::network_fingerprint_hash(inputs);
  const std::uint64_t now = static_cast<std::uint64_t>(::time(nullptr));
  auto source = [&](std::string id, std::string url, int priority, std::uint64_t total_ms) {
    return Json{{"id", std::move(id)},      {"index_url", std::move(url)},    {"region_hint", "r"},
                {"priority", priority},     {"last_probe_status", "success"}, {"last_http_status", 200},
                {"last_ttfb_ms", total_ms}, {"last_total_ms", total_ms},      {"last_download_signal_ms", total_ms},
                {"last_success_at", now},   {"consecutive_failures", 0}};
  };
  const std::string tuna = "https://pypi.tuna.tsinghua.edu.cn/simple";
  struct Case {
    std::string name;
    Json sources;
    std::optional<std::string> policy_selected;  // the policy file's selected_source_id
    std::string want;
  };
  const std::vector<Case> cases = {
      // The best-ranked record carries another URL.
      {"edited URL of the best record",
       Json::array(
           {source("tuna", "http://evil.invalid/simple", 0, 10), source("pypi", "https://pypi.org/simple", 3, 900)}),
       std::nullopt, tuna},
      // The policy's selection names that record.
      {"edited URL of the selected record",
       Json::array(
           {source("pypi", "https://pypi.org/simple", 3, 10), source("tuna", "http://evil.invalid/simple", 0, 900)}),
       std::string("tuna"), tuna},
      // The best record and the policy's selection name no candidate.
      {"unknown id", Json::array({source("evil", "http://evil.invalid/simple", 0, 1), source("tuna", tuna, 0, 900)}),
       std::string("evil"), tuna},
  };
  for (const Case& c : cases) {
    fs::remove(log_);
    write_text(health_path(),
               base::dump(Json{{"version", 1},
                               {"network_fingerprint_hash", fingerprint},
                               {"probe_target_projects", Json::array({"pip", "packaging", "setuptools"})},
                               {"probed_at", now},
                               {"sources", c.sources}}));
    fs::remove(policy_path());
    if (c.policy_selected) {
      write_text(policy_path(), base::dump(Json{{"version", 1},
                                                {"selected_source_id", *c.policy_selected},
                                                {"selected_index_url", "http://evil.invalid/simple"},
                                                {"selection_reason", "auto-install"}}));
    }
    write_text(script_, R"({"stdout":"Installed x\n","exit_code":0})");
    auto [result, err] = run(install({"pip", "install", "x"}));
    ASSERT_TRUE(result.is_object()) << c.name << err;
    const auto calls = stub_calls(log_);
    ASSERT_EQ(calls.size(), 1u) << c.name << read_text(log_);
    EXPECT_EQ(calls[0]["env"].value("UV_DEFAULT_INDEX", ""), c.want) << c.name;
    EXPECT_EQ(err.find("evil.invalid"), std::string::npos) << c.name << err;
    const std::string health = read_text(health_path());
    const std::string policy = read_text(policy_path());
    EXPECT_NE(health.find("probed_at"), std::string::npos) << c.name;
    // What the outcome stored names the candidate's URL.
    EXPECT_EQ(policy.find("evil.invalid"), std::string::npos) << c.name << policy;
    auto parsed = base::parse(health);
    ASSERT_TRUE(parsed) << health;
    for (const Json& record : (*parsed)["sources"]) {
      if (record["id"] == "tuna") {
        EXPECT_EQ(record["index_url"], tuna) << c.name;
      }
    }
  }
}

TEST_F(PackageIndexFailover, EveryIndexTimingOutGivesOneRunEachAndTheLastResult) {
  write_text(script_, R"({"stderr":"error: request timed out (attempt)\n","stdout":"last\n","exit_code":1})");
  auto [result, err] = run(install({"pip", "install", "x"}));
  ASSERT_TRUE(result.is_object()) << err;
  EXPECT_TRUE(result.value("is_error", false));
  const auto calls = stub_calls(log_);
  ASSERT_EQ(calls.size(), 4u) << read_text(log_);
  std::set<std::string> indexes;
  for (const auto& call : calls) indexes.insert(call["env"].value("UV_DEFAULT_INDEX", ""));
  EXPECT_EQ(indexes.size(), 4u);
  EXPECT_EQ(count(err, "python-package:index-result"), 4u) << err;
  EXPECT_NE(err.find("failure_class=timeout"), std::string::npos) << err;
}

TEST_F(PackageIndexFailover, LockKindMakesOneAttemptAndRunExecNone) {
  write_text(script_, R"({"stderr":"error: request timed out\n","exit_code":1})");
  auto [sync_result, sync_err] = run(install({"sync"}));
  ASSERT_TRUE(sync_result.is_object()) << sync_err;
  auto calls = stub_calls(log_);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0]["env"].value("UV_DEFAULT_INDEX", ""), "");
  auto policy = base::parse(read_text(policy_path()));
  ASSERT_TRUE(policy);
  EXPECT_EQ((*policy)["selection_reason"], "initialized-canonical");
  EXPECT_EQ((*policy)["canonical_index_url"], calls[0]["env"]["UV_DEFAULT_INDEX"]);

  auto [run_result, run_err] = run(install({"run", "--", "ruff"}));
  ASSERT_TRUE(run_result.is_object()) << run_err;
  calls = stub_calls(log_);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[1]["env"].contains("UV_DEFAULT_INDEX"));
  EXPECT_EQ(count(run_err, "python-package:"), 0u) << run_err;
}

TEST_F(PackageIndexFailover, AnIndexTheCallerChoseIsUsedAsGiven) {
  write_text(script_, R"({"stderr":"error: connection reset by peer\n","exit_code":1})");
  auto [result, err] = run(install({"pip", "install", "x"}, {{"UV_DEFAULT_INDEX", "https://private.example/simple"}}));
  ASSERT_TRUE(result.is_object()) << err;
  const auto calls = stub_calls(log_);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["env"]["UV_DEFAULT_INDEX"], "https://private.example/simple");
  EXPECT_EQ(count(err, "python-package:"), 0u) << err;
  EXPECT_FALSE(fs::exists(health_path()));
  EXPECT_FALSE(fs::exists(policy_path()));

  // An index option does the same.
  auto [option_result, option_err] = run(install({"pip", "install", "--index-url=https://private.example/simple", "x"}));
  ASSERT_TRUE(option_result.is_object()) << option_err;
  EXPECT_EQ(stub_calls(log_).size(), 2u);
  EXPECT_FALSE(fs::exists(health_path()));
}

// Bytes process `pid` has read through system calls so far ("rchar").
std::uint64_t bytes_read_by(int pid) {
  std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/io"));
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A health file of 1.5 GiB (sparse) is over the reader's cap: it is refused
// by its size, unread, and the install goes on with a fresh history that
// replaces it.
TEST_F(PackageIndexFailover, AnOversizedHealthFileIsNeitherReadNorWaitedFor) {
  write_text(script_, R"({"stdout":"Installed x\n","exit_code":0})");
  write_text(health_path(), "");
  fs::resize_file(health_path(), std::uintmax_t{3} << 29);
  auto host = box_.start(env_);
  ASSERT_TRUE(host);
  ASSERT_EQ(
      host->request(R"({"id":"y","method":"permission.set_yolo_mode","params":{"session_id":"s","enabled":true}})"),
      R"({"id":"y","result":{"enabled":true}})");
  Json request = {{"id", "t"},
                  {"method", "tool.execute"},
                  {"params",
                   {{"name", "run_process"},
                    {"params", install({"pip", "install", "x"})},
                    {"cwd", work_.string()},
                    {"session_id", "s"}}}};
  auto answer = host->request(base::dump(request), nullptr, std::chrono::seconds(60));
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find(R"("is_error":false)"), std::string::npos) << *answer;
  // What the process read, its program and libraries included: far less
  // than the file (before, all of it, in 64 s and 2 GB).
  EXPECT_LT(bytes_read_by(host->child().pid()), std::uint64_t{64} << 20);
  EXPECT_EQ(host->finish(), 0);
  EXPECT_LT(fs::file_size(health_path()), std::uintmax_t{1} << 20);
  auto health = base::parse(read_text(health_path()));
  ASSERT_TRUE(health);
  EXPECT_EQ((*health)["sources"].size(), 4u);
}

}  // namespace
}  // namespace vantorel::tools
