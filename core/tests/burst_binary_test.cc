// A burst of quick requests written at once, then the end of the input, a
// line that is not UTF-8 or SIGTERM, through the real binary on two cores
// kept busy beside it: every request read before the ending is answered
// exactly once (its result, or -3 "request cancelled" when a signal cut it
// short), and what standard error counts as answered by the shut-down is
// what was written. The requests are time resolutions of real English
// sentences (temporal/tests/fixtures/real_text): a few hundred
// microseconds each, so on two busy cores a burst of 10,000 is still
// queued when the input ends.
//
// `make test` sends bursts of 10,000 and of 30,000; VANTOREL_BURST=100000
// makes the larger one 100,000 (about 40 s on two busy cores), run apart:
//   VANTOREL_BURST=100000 build/core/core_tests --gtest_filter='Endings/QuickBurst.*Large'

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "testing/sandbox.h"

namespace vantorel::core {
namespace {

using namespace std::chrono_literals;
using base::Json;

// The bursts: 10,000 requests, and a larger one, 30,000 in `make test`
// (on two busy cores its backlog at the end takes longer than the wait
// for what still runs) or VANTOREL_BURST when set. A Debug tree (the
// sanitizers' among them) resolves a sentence some fifty times slower:
// there the bursts are a tenth as large.
enum class Size { kTenThousand, kLarge };

std::size_t burst_size(Size size) {
#if defined(NDEBUG)
  constexpr std::size_t kScale = 1;
#else
  constexpr std::size_t kScale = 10;
#endif
  if (size == Size::kTenThousand) return 10000 / kScale;
  if (const char* set = std::getenv("VANTOREL_BURST")) {
    const long long n = std::atoll(set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return 30000 / kScale;
}

// The sentences of the real-text fixture, one a line.
std::vector<std::string> real_sentences() {
  auto text =
      base::read_file(std::filesystem::path(VANTOREL_SOURCE_DIR) / "temporal/tests/fixtures/real_text/sentences.txt");
  EXPECT_TRUE(text);
  std::vector<std::string> sentences;
  if (!text) return sentences;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    if (std::string_view line = rest.substr(0, end); !base::trim(line).empty()) sentences.emplace_back(line);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return sentences;
}

// Two of the processors this process may run on (one where it has one).
std::vector<int> two_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  return cpus;
}

cpu_set_t set_of(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  return set;
}

// A thread that spins on each of `cpus` until destroyed: the load beside the
// runtime.
class BusyProcessors {
 public:
  explicit BusyProcessors(const std::vector<int>& cpus) {
    for (int cpu : cpus) {
      threads_.emplace_back([this, cpu] {
        const cpu_set_t one = set_of({cpu});
        ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
        std::uint64_t spins = 0;
        while (!stop_.load(std::memory_order_relaxed)) ++spins;
        sink_ += spins;
      });
    }
  }
  ~BusyProcessors() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

// The runtime started on `cpus` only: a child inherits the affinity of the
// thread that starts it.
std::unique_ptr<testing::StdioHost> start_on(testing::Sandbox& box, const std::vector<int>& cpus) {
  cpu_set_t before;
  ::pthread_getaffinity_np(::pthread_self(), sizeof before, &before);
  const cpu_set_t only = set_of(cpus);
  EXPECT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof only, &only), 0);
  auto host = box.start();
  ::pthread_setaffinity_np(::pthread_self(), sizeof before, &before);
  return host;
}

// The sum of the counts standard error gives for requests the shut-down
// answered as cancelled.
std::size_t counted_as_cancelled(const std::string& errors) {
  static const std::regex kCount(R"(answered as cancelled count=(\d+))");
  std::size_t total = 0;
  for (auto it = std::sregex_iterator(errors.begin(), errors.end(), kCount); it != std::sregex_iterator(); ++it) {
    total += std::stoul((*it)[1].str());
  }
  return total;
}

enum class Ending { kEndOfInput, kNotUtf8, kSigterm };

std::string name_of(Ending ending) {
  switch (ending) {
    case Ending::kEndOfInput: return "EndOfInput";
    case Ending::kNotUtf8: return "NotUtf8";
    case Ending::kSigterm: return "Sigterm";
  }
  return "";
}

class QuickBurst : public ::testing::TestWithParam<std::tuple<Ending, Size>> {};

TEST_P(QuickBurst, EveryRequestReadIsAnsweredOnce) {
  const Ending ending = std::get<0>(GetParam());
  const std::vector<std::string> sentences = real_sentences();
  ASSERT_GT(sentences.size(), 30000u);
  const std::size_t n = burst_size(std::get<1>(GetParam()));
  std::string burst;
  for (std::size_t i = 0; i < n; ++i) {
    const Json request = {{"id", "r" + std::to_string(i)},
                          {"method", "temporal.resolve"},
                          {"params",
                           {{"text", sentences[i % sentences.size()].substr(0, 4000)},
                            {"reference_time", "2026-12-16T10:00:00"},
                            {"timezone", "Europe/Berlin"},
                            {"locale_hint", "en"}}}};
    burst += base::dump(request);
    burst += '\n';
  }

  const std::vector<int> cpus = two_processors();
  ASSERT_FALSE(cpus.empty());
  BusyProcessors load(cpus);
  testing::Sandbox box;
  auto host = start_on(box, cpus);
  ASSERT_TRUE(host);
  testing::Child& child = host->child();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(child.write(burst));
  std::vector<std::string> lines;
  switch (ending) {
    case Ending::kEndOfInput: child.close_stdin(); break;
    case Ending::kNotUtf8:
      // Nothing after it is read: the request behind it gets no answer.
      ASSERT_TRUE(
          child.write("{\"id\":\"bad\",\"method\":\"ping\",\"x\":\"\xff\"}\n"
                      "{\"id\":\"after\",\"method\":\"ping\"}\n"));
      child.close_stdin();
      break;
    case Ending::kSigterm:
      // Answered on the reader once every line before it was read.
      ASSERT_EQ(host->request(R"({"id":"p","method":"ping"})", &lines, 300s), R"({"id":"p","result":"pong"})");
      ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
      break;
  }
  for (std::string& line : child.read_all_lines(600s)) lines.push_back(std::move(line));
  const std::optional<int> status = child.wait(60s);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(status, ending == Ending::kSigterm ? 128 + SIGTERM : 0);
  const std::string errors = child.stderr_until_end();

  std::map<std::string, int> answers;
  std::size_t results = 0;
  std::size_t cancelled = 0;
  for (const std::string& line : lines) {
    auto parsed = base::parse(line);
    ASSERT_TRUE(parsed) << line;
    const Json id = parsed->value("id", Json());
    EXPECT_NE(id, "after") << "read after the line that is not UTF-8";
    if (!id.is_string() || !id.get<std::string>().starts_with("r")) continue;
    ++answers[id.get<std::string>()];
    if (parsed->contains("result")) {
      ++results;
    } else if ((*parsed)["error"] == Json({{"code", -3}, {"message", "request cancelled"}})) {
      ++cancelled;
    } else {
      ADD_FAILURE() << line;
    }
  }
  std::size_t missing = 0;
  std::size_t twice = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int count = answers["r" + std::to_string(i)];
    missing += count == 0 ? 1 : 0;
    twice += count > 1 ? 1 : 0;
  }
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(twice, 0u);
  // The end of the input (or of a readable input) runs the quick requests
  // still waiting for a thread: each gets its result.
  if (ending != Ending::kSigterm) {
    EXPECT_EQ(results, n);
  }
  // Standard error counts what the shut-down wrote.
  EXPECT_EQ(counted_as_cancelled(errors), cancelled) << errors;
  std::cout << name_of(ending) << ": " << n << " requests, " << results << " results, " << cancelled << " cancelled, "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms on " << cpus.size()
            << " busy processors\n";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, QuickBurst,
    ::testing::Values(std::tuple(Ending::kEndOfInput, Size::kTenThousand),
                      std::tuple(Ending::kEndOfInput, Size::kLarge), std::tuple(Ending::kNotUtf8, Size::kTenThousand),
                      std::tuple(Ending::kSigterm, Size::kTenThousand), std::tuple(Ending::kSigterm, Size::kLarge)),
    [](const ::testing::TestParamInfo<std::tuple<Ending, Size>>& info) {
      return name_of(std::get<0>(info.param)) + (std::get<1>(info.param) == Size::kLarge ? "Large" : "TenThousand");
    });

}  // namespace
}  // namespace vantorel::core
