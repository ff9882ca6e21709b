// The package-index probe sweep: four loopback candidates, one of which
// answers each page after a second. The sweep probes the candidates at once,
// so it should take about as long as the slow one (three pages: ~3 s), not
// the sum of all four. Also the cost of a decision with no probe pass due:
// two small files read, nothing sent; against a floor of plain system calls
// making the same checks once: the work directory canonicalised (realpath),
// the health file and the workspace policy file each read once (open,
// fstat, read, close). Rounds interleaved; medians, ratio and rounds printed.

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "bench/floor_io.h"
#include "bench/timing.h"
#include "net/http_client.h"
#include "testing/https_stand_in.h"
#include "testing/machine.h"
#include "testing/scripted_http_server.h"
#include "testing/temp_dir.h"
#include "python/index_policy.h"
#include "testing/net_fakes.h"

using namespace vantorel;
using namespace std::chrono_literals;
using vantorel::bench::read_small_file;
using Steady = std::chrono::steady_clock;
namespace py = vantorel::python;

namespace {

// The floor of a decision: true when the work directory canonicalises to
// `canonical` and both state files read as they did.
bool floor_decision(const std::string& work, const std::string& canonical, const std::string& health,
                    const std::string& health_text, const std::string& policy, const std::string& policy_text) {
  char resolved[PATH_MAX];
  if (::realpath(work.c_str(), resolved) == nullptr || canonical != resolved) return false;
  return read_small_file(health.c_str()) == health_text && read_small_file(policy.c_str()) == policy_text;
}

}  // namespace

int main() {
  testing::ScriptedHttpServer server;
  std::vector<py::PackageIndexCandidate> candidates;
  for (int i = 0; i < 4; ++i) {
    const std::string id = "c" + std::to_string(i);
    for (const auto& project : py::probe_target_projects()) {
      const std::string body = "<a href='f.whl'>f</a>";
      std::vector<testing::Step> steps;
      if (i == 0) steps.push_back(testing::Step::sleep(1000ms));
      steps.push_back(testing::Step::send(
          fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", body.size(), body)));
      server.route("GET", "/" + id + "/simple/" + project + "/", testing::ScriptedResponse(steps));
      server.route("GET", "/" + id + "/simple/" + project + "/f.whl", testing::plain_response(206, "0123"));
    }
    // Probes speak only https to public addresses: "index.test" stands for
    // one, served by the scripted server through the stand-in client.
    candidates.push_back({id, "https://index.test:" + std::to_string(server.port()) + "/" + id + "/simple", "r",
                          static_cast<std::uint8_t>(i)});
  }
  auto http = std::make_shared<testing::HttpsStandInClient>();
  auto resolver = std::make_shared<vantorel::testing::TableResolver>();
  resolver->add("index.test", {testing::kStandInPublicAddress});
  const py::ProbeOptions probe{
      testing::machine_with({.env = &base::Environment::empty()}), *http, nullptr, resolver, nullptr, false};

  auto started = Steady::now();
  const auto outcomes = py::probe_index_candidates(probe, candidates);
  const double sweep_ms = std::chrono::duration<double, std::milli>(Steady::now() - started).count();
  std::printf("sweep of 4 candidates (one at 1 s per page): %.0f ms (serial would be ~3000 ms more than one)\n",
              sweep_ms);
  for (const auto& [id, outcome] : outcomes) {
    std::printf("  %s: ttfb %llu ms, total %llu ms, signal %s\n", id.c_str(),
                static_cast<unsigned long long>(outcome.ttfb_ms.value_or(0)),
                static_cast<unsigned long long>(outcome.total_ms.value_or(0)),
                outcome.download_signal_ms ? fmt::to_string(*outcome.download_signal_ms).c_str() : "none");
  }

  // Decisions with the pass done: the files are read, nothing is sent.
  testing::TempDir dir;
  const auto work = std::filesystem::canonical(dir.path()) / "scratch" / "s1" / "work";
  std::filesystem::create_directories(work);
  py::PackageIndexOptions options{testing::machine_with({.env = &base::Environment::empty()}),
                                  *http,
                                  std::nullopt,
                                  candidates,
                                  dir.path() / "pypi-index-health.json",
                                  "bench"};
  py::resolve_python_package_policy(options, work, std::nullopt, py::PythonPackageCommandKind::Install);
  const auto requests = server.requests().size();
  // The files the decision reads: the health file and the policy file of
  // the session's scratch directory.
  const std::string health = (dir.path() / "pypi-index-health.json").string();
  const std::string policy = (work.parent_path() / ".vantorel" / "pypi-index-policy.json").string();
  const std::string health_text = read_small_file(health.c_str());
  const std::string policy_text = read_small_file(policy.c_str());
  if (health_text.empty() || policy_text.empty()) {
    std::fprintf(stderr, "the decision left no state files where the floor reads them\n");
    return 1;
  }
  const std::string canonical = std::filesystem::canonical(work).string();
  constexpr int kRounds = 15;
  constexpr int kDecisions = 200;
  std::vector<double> decision_us, floor_us;
  for (int round = 0; round < kRounds; ++round) {
    // Which side runs first alternates from round to round.
    for (int side = 0; side < 2; ++side) {
      started = Steady::now();
      if ((side == 0) == (round % 2 == 0)) {
        for (int i = 0; i < kDecisions; ++i) {
          if (!floor_decision(work.string(), canonical, health, health_text, policy, policy_text)) {
            std::fprintf(stderr, "the floor's checks failed\n");
            return 1;
          }
        }
        floor_us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - started).count() / kDecisions);
        continue;
      }
      for (int i = 0; i < kDecisions; ++i) {
        py::resolve_python_package_policy(options, work, std::nullopt, py::PythonPackageCommandKind::Install);
      }
      decision_us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - started).count() / kDecisions);
    }
  }
  const std::string figure = "decision with no pass due, mean of " + std::to_string(kDecisions) + " a round";
  bench::print_against_floor(figure.c_str(), decision_us, "realpath, the two state files read once", floor_us, "us");
  std::printf("requests sent by those decisions: %zu\n", server.requests().size() - requests);
  return 0;
}
