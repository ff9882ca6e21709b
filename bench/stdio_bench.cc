// Stdio mode performance, each figure side by side with its floor in the
// same rounds, so that the load of the machine hits both alike. The floor of
// the process figures is a bare C program built with the benchmark
// (bare_ping): it answers each line with a short line carrying its id, and
// answers every line one read of the pipe completed with one write, as the
// runtime's output writer does.
//  - spawn of `vantorel stdio` to the answer of its first "ping", against
//    the C program;
//  - resident memory at idle after that one request, and the shared
//    libraries mapped at that moment;
//  - "ping" lines per second with 100,000 sent at once, against the C
//    program answering as many lines;
//  - "ping" with 64 requests in flight (p50, p99, rate), against the C
//    program answering the same requests;
//  - "config.get-language" with 64 in flight against "ping" of the same
//    build in the same loop: rate and latency, with their ratios; and
//    20,000 of them sent at once to a fresh process (nothing cached yet)
//    against as many "ping" lines: the rate and its ratio;
//  - "weixin.poll-once" and "weixin.plan-batch", answered from the request
//    alone, with 64 in flight against "ping" of the same build in the same
//    loop: rate and latency, with their ratios;
//  - "config.get-language" with 64 in flight while 64 long requests run,
//    against none running: p99 and its ratio;
//  - one "ping" whose params are 1 MB (a string; about 35,000 small
//    objects), from its write to its answer, against the C program moving
//    the same line through the pipe and answering it; each line is written
//    by the reading thread itself, as a host would; the same line sent
//    after a 100 ms pause, against the runtime's back-to-back figure; and
//    the runtime's resident memory right after those requests and once it
//    has been quiet long enough to give memory back, against its idle
//    figure.
// Every figure prints its medians, their ratio and the rounds.
// Arguments name the parts to run (cold, throughput, latency, config, weixin,
// long, large).

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/timing.h"
#include "testing/pipe_host.h"
#include "testing/sandbox.h"

namespace {

using vantorel::bench::median;
using vantorel::bench::percentile;
using vantorel::bench::print_against_floor;

using Clock = std::chrono::steady_clock;
using vantorel::testing::Child;
using vantorel::testing::ChildSpec;
using vantorel::testing::PipeHost;
using vantorel::testing::Sandbox;

constexpr int kColdRuns = 41;
constexpr int kPings = 100000;
constexpr int kThroughputRuns = 9;
constexpr int kInFlight = 64;
constexpr int kLatencyRequests = 50000;
constexpr int kLatencyRuns = 5;

// The sandbox's stdio process, logging only warnings. VANTOREL_BENCH_BINARY
// names another build of the runtime to measure (an earlier one, to compare).
ChildSpec stdio_spec(const Sandbox& box) {
  ChildSpec spec = box.spec({"stdio"}, {{"VANTOREL_LOG", "warn"}});
  if (const char* other = std::getenv("VANTOREL_BENCH_BINARY"); other != nullptr && *other != '\0')
    spec.program = other;
  return spec;
}
ChildSpec bare_spec() { return ChildSpec{BARE_PING_BINARY, {}, {}, std::nullopt}; }

// Resident set in kB from /proc/<pid>/status.
double rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6));
  }
  return 0;
}

// Distinct shared objects in /proc/<pid>/maps.
double shared_libraries(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    if (path.find(".so") != std::string::npos) names.insert(path);
  }
  return static_cast<double>(names.size());
}

struct ColdRun {
  double ms = 0;
  double rss_kb = 0;
  double libraries = 0;
};

// Starts the program, sends one "ping", waits for its answer; then, after a
// moment of idleness, reads the memory and the mapped libraries.
std::optional<ColdRun> cold_run(const ChildSpec& spec) {
  auto start = Clock::now();
  auto child = Child::start(spec);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    return std::nullopt;
  }
  (*child)->write_line(R"({"id":"1","method":"ping"})");
  auto line = (*child)->read_line(std::chrono::seconds(10));
  auto end = Clock::now();
  if (!line) {
    std::fprintf(stderr, "no answer to ping\n");
    return std::nullopt;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ColdRun run;
  run.ms = std::chrono::duration<double, std::milli>(end - start).count();
  run.rss_kb = rss_kb((*child)->pid());
  run.libraries = shared_libraries((*child)->pid());
  (*child)->close_stdin();
  (*child)->wait(std::chrono::seconds(10));
  return run;
}

int cold_start(const Sandbox& box) {
  std::vector<double> ms, bare_ms, rss, bare_rss, libs, bare_libs;
  for (int i = 0; i < kColdRuns; ++i) {
    auto ours = cold_run(stdio_spec(box));
    auto bare = cold_run(bare_spec());
    if (!ours || !bare) return 1;
    ms.push_back(ours->ms);
    rss.push_back(ours->rss_kb);
    libs.push_back(ours->libraries);
    bare_ms.push_back(bare->ms);
    bare_rss.push_back(bare->rss_kb);
    bare_libs.push_back(bare->libraries);
  }
  print_against_floor("spawn to first ping answer", ms, "bare C program", bare_ms, "ms");
  std::printf("idle resident memory after one request: median %.1f MB; bare C program %.1f MB\n", median(rss) / 1024.0,
              median(bare_rss) / 1024.0);
  std::printf("mapped shared libraries at idle: %.0f; bare C program %.0f\n", median(libs), median(bare_libs));
  return 0;
}

std::string ping_line(int id) {
  return R"({"id":")" + std::to_string(id) +
         R"(","method":"ping"})"
         "\n";
}

// One run of `count` lines sent at once (`line` makes each one) to a fresh
// process: the answers per second, or nullopt when an answer was missing.
std::optional<double> burst_run(const ChildSpec& spec, int count, const std::function<std::string(int)>& line) {
  auto child = PipeHost::start(spec);
  if (!child) {
    std::fprintf(stderr, "cannot start the runtime\n");
    return std::nullopt;
  }
  std::string all;
  for (int i = 0; i < count; ++i) all += line(i);
  auto start = Clock::now();
  std::thread feeder([&] {
    child->write(all);
    child->close_input();
  });
  int answers = 0;
  std::string pending;
  while (child->read_some(pending)) {
    answers += static_cast<int>(std::count(pending.begin(), pending.end(), '\n'));
    pending.clear();
  }
  auto end = Clock::now();
  feeder.join();
  if (answers != count) {
    std::fprintf(stderr, "burst: %d answers to %d lines\n", answers, count);
    return std::nullopt;
  }
  return count / std::chrono::duration<double>(end - start).count();
}

std::optional<double> throughput_run(const ChildSpec& spec) { return burst_run(spec, kPings, ping_line); }

// The median of several runs: one run on a shared machine varies by half.
int throughput(const Sandbox& box) {
  std::vector<double> rates, bare_rates;
  for (int i = 0; i < kThroughputRuns; ++i) {
    auto rate = throughput_run(stdio_spec(box));
    auto bare = throughput_run(bare_spec());
    if (!rate || !bare) return 1;
    rates.push_back(*rate);
    bare_rates.push_back(*bare);
  }
  const std::string figure = "throughput, " + std::to_string(kPings) + " ping lines at once";
  print_against_floor(figure.c_str(), rates, "bare C program answering in batches", bare_rates, "lines/s");
  return 0;
}

// The id of an answer line: the text of its "id" member.
std::string_view answer_id(std::string_view line) {
  auto at = line.find(R"("id":")");
  if (at == std::string_view::npos) return {};
  at += 6;
  return line.substr(at, line.find('"', at) - at);
}

struct LatencyRun {
  double p50 = 0;
  double p99 = 0;
  double rate = 0;  // answers per second
};

// `count` requests made by `line(id)`, `kInFlight` at a time; nullopt when an
// answer was missing. `before`, when given, is written first (requests whose
// ids are no numbers, left running) and `after` once the last answer is in.
std::optional<LatencyRun> latency_run(const ChildSpec& spec, int count, const std::function<std::string(int)>& line,
                                      const std::string& before = {}, const std::string& after = {}) {
  auto child = PipeHost::start(spec);
  if (!child) {
    std::fprintf(stderr, "cannot start %s\n", spec.program.c_str());
    return std::nullopt;
  }
  if (!before.empty()) child->write(before);
  // Ids are 0..n-1, so the send times live in a vector by id.
  std::vector<Clock::time_point> sent(static_cast<std::size_t>(count));
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  int next = 0;
  auto send_one = [&] {
    sent[static_cast<std::size_t>(next)] = Clock::now();
    child->write(line(next));
    ++next;
  };
  const auto start = Clock::now();
  for (int i = 0; i < kInFlight; ++i) send_one();
  std::string pending;
  while (static_cast<int>(us.size()) < count) {
    if (!child->read_some(pending)) {
      std::fprintf(stderr, "latency: answer missing\n");
      return std::nullopt;
    }
    auto now = Clock::now();
    std::size_t from = 0;
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', from)) {
      std::string_view answer = std::string_view(pending).substr(from, nl - from);
      std::string_view id = answer_id(answer);
      from = nl + 1;
      if (answer.find(R"("error")") != std::string_view::npos) {
        std::fprintf(stderr, "latency: %.*s\n", static_cast<int>(answer.size()), answer.data());
        return std::nullopt;
      }
      int n = 0;
      auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
      if (ec != std::errc() || n < 0 || n >= count) continue;
      us.push_back(std::chrono::duration<double, std::micro>(now - sent[static_cast<std::size_t>(n)]).count());
      if (next < count) send_one();
    }
    pending.erase(0, from);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!after.empty()) child->write(after);
  child->close_input();
  return LatencyRun{percentile(us, 0.5), percentile(us, 0.99), count / seconds};
}

// "ping" with 64 in flight against the C program answering the same
// requests, runs interleaved.
int latency(const Sandbox& box) {
  std::vector<double> p50, p99, rate, bare_p50, bare_p99, bare_rate;
  auto ping = [](int id) { return ping_line(id); };
  for (int i = 0; i < kLatencyRuns; ++i) {
    auto ours = latency_run(stdio_spec(box), kLatencyRequests, ping);
    auto bare = latency_run(bare_spec(), kLatencyRequests, ping);
    if (!ours || !bare) return 1;
    p50.push_back(ours->p50);
    p99.push_back(ours->p99);
    rate.push_back(ours->rate);
    bare_p50.push_back(bare->p50);
    bare_p99.push_back(bare->p99);
    bare_rate.push_back(bare->rate);
  }
  const std::string figure =
      "ping, " + std::to_string(kInFlight) + " in flight (" + std::to_string(kLatencyRequests) + " requests a run), ";
  print_against_floor((figure + "p50").c_str(), p50, "bare C program", bare_p50, "us");
  print_against_floor((figure + "p99").c_str(), p99, "bare C program", bare_p99, "us");
  print_against_floor((figure + "rate").c_str(), rate, "bare C program", bare_rate, "answers/s");
  return 0;
}

// `method` (a request line for an id) against "ping" of the same build,
// `runs` runs interleaved, 64 in flight: its p50, p99 and rate, each with
// its ratio; false when a run failed.
bool against_ping(const Sandbox& box, int runs, const std::string& name,
                  const std::function<std::string(int)>& method) {
  std::vector<double> p50, p99, rate, ping_p50, ping_p99, ping_rate;
  for (int i = 0; i < runs; ++i) {
    auto ping = latency_run(stdio_spec(box), kLatencyRequests, [](int id) { return ping_line(id); });
    auto ours = latency_run(stdio_spec(box), kLatencyRequests, method);
    if (!ping || !ours) return false;
    ping_p50.push_back(ping->p50);
    ping_p99.push_back(ping->p99);
    ping_rate.push_back(ping->rate);
    p50.push_back(ours->p50);
    p99.push_back(ours->p99);
    rate.push_back(ours->rate);
  }
  const std::string figure = name + ", " + std::to_string(kInFlight) + " in flight, ";
  print_against_floor((figure + "p50").c_str(), p50, "ping, same build", ping_p50, "us");
  print_against_floor((figure + "p99").c_str(), p99, "ping, same build", ping_p99, "us");
  print_against_floor((figure + "rate").c_str(), rate, "ping, same build", ping_rate, "answers/s");
  return true;
}

// "config.get-language" on a configuration file of the sandbox, its floor
// "ping" of the same build, runs interleaved: on a file written by another
// program just before each run, on one this runtime writes itself first
// ("config.set-language" leads the run), and on one settled for seconds.
int config_getters(const Sandbox& box) {
  constexpr int kRuns = 7;
  auto write_config = [](const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "language = \"en\"\n";
  };
  auto getter = [](const std::filesystem::path& file) {
    return [params = R"(","params":{"config_path":")" + file.string() + R"("}})"](int id) {
      return R"({"id":")" + std::to_string(id) + R"(","method":"config.get-language)" + params + "\n";
    };
  };
  const auto settled = box.home() / "bench-settled.toml";
  write_config(settled);

  const auto fresh = box.home() / "bench-fresh.toml";
  const auto fresh_getter = getter(fresh);
  bool ran = against_ping(box, kRuns, "config.get-language (file written just before)", [&](int id) {
    if (id == 0) write_config(fresh);
    return fresh_getter(id);
  });
  const auto own = box.home() / "bench-own.toml";
  write_config(own);
  const auto own_getter = getter(own);
  ran = ran && against_ping(box, kRuns, "config.get-language (file written by the runtime first)", [&](int id) {
          if (id != 0) return own_getter(id);
          return R"({"id":"0","method":"config.set-language","params":{"language":"de","config_path":")" +
                 own.string() + "\"}}\n";
        });
  // Written before the other two parts ran, seconds ago.
  ran = ran && against_ping(box, kRuns, "config.get-language (settled file)", getter(settled));
  if (!ran) return 1;
  // A burst sent at once to a fresh runtime, whose first getter finds
  // nothing cached: against a burst of as many "ping" lines, runs
  // interleaved.
  constexpr int kBurst = 20000;
  std::vector<double> rate, ping_rate;
  const auto settled_getter = getter(settled);
  for (int i = 0; i < kRuns; ++i) {
    auto ping = burst_run(stdio_spec(box), kBurst, ping_line);
    auto ours = burst_run(stdio_spec(box), kBurst, settled_getter);
    if (!ping || !ours) return 1;
    ping_rate.push_back(*ping);
    rate.push_back(*ours);
  }
  const std::string figure =
      "config.get-language, " + std::to_string(kBurst) + " lines at once to a fresh runtime, rate";
  print_against_floor(figure.c_str(), rate, "as many ping lines, same build", ping_rate, "answers/s");
  return 0;
}

// "weixin.poll-once" and "weixin.plan-batch" with small params, each against
// "ping" of the same build, runs interleaved.
int weixin_methods(const Sandbox& box) {
  constexpr int kRuns = 7;
  const std::vector<std::pair<std::string, std::string>> methods = {
      {"weixin.poll-once", R"(","method":"weixin.poll-once","params":{"response":{},"state":)"
                           R"({"status":"connected","cursor":"c1","timeout_ms":1000,"consecutive_failures":4}}})"},
      {"weixin.plan-batch",
       R"(","method":"weixin.plan-batch","params":{"entry":{"text":"hi","has_media":false,"message_id":"m1",)"
       R"("is_new_conv":false}}})"},
  };
  for (const auto& [name, rest] : methods) {
    if (!against_ping(box, kRuns, name, [&](int id) { return R"({"id":")" + std::to_string(id) + rest + "\n"; })) {
      return 1;
    }
  }
  return 0;
}

// "config.get-language" with 64 long requests running (processes that sleep,
// auto-approved) against the same with none, runs interleaved: once on a
// settled configuration file, which the reader answers from its cache, and
// once on a file whose time stamp is too recent to trust, which a request
// task reads every time.
int long_lane(const Sandbox& box) {
  constexpr int kRuns = 5;
  constexpr int kRequests = 20000;
  constexpr int kLong = 64;
  const auto settled = box.home() / "bench-settled.toml";
  const auto fresh = box.home() / "bench-fresh.toml";
  for (const auto& file : {settled, fresh}) std::ofstream(file, std::ios::binary) << "language = \"en\"\n";
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(settled, now - std::chrono::hours(1));
  std::filesystem::last_write_time(fresh, now + std::chrono::hours(24));
  std::string hold = R"({"id":"y","method":"permission.set_yolo_mode","params":{"session_id":"b","enabled":true}})"
                     "\n";
  std::string release;
  for (int i = 0; i < kLong; ++i) {
    hold += R"({"id":"L)" + std::to_string(i) +
            R"(","method":"tool.execute","params":{"name":"run_process","session_id":"b","cwd":")" +
            box.home().string() +
            R"(","params":{"mode":"terminal","command":"sleep 600"}}})"
            "\n";
    release += R"({"id":"C)" + std::to_string(i) + R"(","method":"request.cancel","params":{"target_id":"L)" +
               std::to_string(i) +
               R"("}})"
               "\n";
  }
  for (const auto& [name, file] : {std::pair{"settled", settled}, std::pair{"fresh", fresh}}) {
    const std::string params = R"(","params":{"config_path":")" + file.string() + R"("}})";
    auto getter = [&](int id) {
      return R"({"id":")" + std::to_string(id) + R"(","method":"config.get-language)" + params + "\n";
    };
    std::vector<double> idle_p99, busy_p99;
    for (int i = 0; i < kRuns; ++i) {
      auto idle = latency_run(stdio_spec(box), kRequests, getter);
      auto busy = latency_run(stdio_spec(box), kRequests, getter, hold, release);
      if (!idle || !busy) return 1;
      idle_p99.push_back(idle->p99);
      busy_p99.push_back(busy->p99);
    }
    const std::string figure = std::string("config.get-language (") + name + " file), " + std::to_string(kInFlight) +
                               " in flight, p99 with " + std::to_string(kLong) + " long requests running";
    print_against_floor(figure.c_str(), busy_p99, "none running", idle_p99, "us");
  }
  return 0;
}

// Longer than the runtime waits in quiet before it gives the memory of
// large lines back.
constexpr std::chrono::milliseconds kQuietPastGivingBack{6000};

struct LargeRuns {
  std::vector<double> ms;
  double idle_kb = 0;        // after one plain "ping"
  double after_kb = 0;       // right after the last large request
  double given_back_kb = 0;  // once quiet past kQuietPastGivingBack (when asked)
};

// The time from the first byte of `line` written to its answer read, over
// `runs` requests to one process, each sent `pause` after the answer before
// it; nullopt when an answer was missing. The line is written by this
// thread, then the answer read: the answer comes only once the whole line
// is in, and it fits the pipe. With `wait_for_give_back`, the memory is
// read once more after a quiet longer than the runtime's.
std::optional<LargeRuns> large_runs(const ChildSpec& spec, const std::string& line, int runs,
                                    std::chrono::milliseconds pause = std::chrono::milliseconds(0),
                                    bool wait_for_give_back = false) {
  auto child = PipeHost::start(spec);
  if (!child) {
    std::fprintf(stderr, "cannot start %s\n", spec.program.c_str());
    return std::nullopt;
  }
  std::string pending;
  auto read_answer = [&]() -> bool {
    while (pending.find('\n') == std::string::npos) {
      if (!child->read_some(pending)) return false;
    }
    return true;
  };
  LargeRuns out;
  child->write(ping_line(0));
  if (!read_answer()) return std::nullopt;
  pending.erase(0, pending.find('\n') + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  out.idle_kb = rss_kb(child->pid());
  for (int i = 0; i < runs; ++i) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    const auto start = Clock::now();
    if (!child->write(line) || !read_answer()) {
      std::fprintf(stderr, "large: answer missing\n");
      return std::nullopt;
    }
    out.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (pending.find("pong") == std::string::npos) {
      std::fprintf(stderr, "large: %s\n", pending.substr(0, 200).c_str());
      return std::nullopt;
    }
    pending.erase(0, pending.find('\n') + 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  out.after_kb = rss_kb(child->pid());
  if (wait_for_give_back) {
    std::this_thread::sleep_for(kQuietPastGivingBack);
    out.given_back_kb = rss_kb(child->pid());
  }
  child->close_input();
  return out;
}

int large_params(const Sandbox& box) {
  constexpr int kRuns = 15;
  constexpr int kRounds = 3;
  constexpr std::size_t kBytes = 1024 * 1024;
  std::string text;
  while (text.size() < kBytes) text += "a 1 MB string of plain text, ";
  std::string objects;
  int items = 0;
  for (; objects.size() < kBytes; ++items) {
    if (!objects.empty()) objects += ',';
    objects += R"({"n":)" + std::to_string(items) + R"(,"k":"v","ok":true})";
  }
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"a string", R"({"id":"1","method":"ping","params":{"blob":")" + text + "\"}}\n"},
      {std::to_string(items) + " small objects",
       R"({"id":"1","method":"ping","params":{"items":[)" + objects + "]}}\n"},
  };
  constexpr auto kPause = std::chrono::milliseconds(100);
  for (const auto& [what, line] : lines) {
    std::vector<double> ours, bare, paused, idle_mb, after_mb, given_back_mb;
    for (int round = 0; round < kRounds; ++round) {
      // Which side runs first alternates from round to round.
      std::optional<LargeRuns> a, b, c;
      if (round % 2 == 0) {
        a = large_runs(stdio_spec(box), line, kRuns, {}, /*wait_for_give_back=*/true);
        b = large_runs(bare_spec(), line, kRuns);
        c = large_runs(stdio_spec(box), line, kRuns, kPause);
      } else {
        c = large_runs(stdio_spec(box), line, kRuns, kPause);
        b = large_runs(bare_spec(), line, kRuns);
        a = large_runs(stdio_spec(box), line, kRuns, {}, /*wait_for_give_back=*/true);
      }
      if (!a || !b || !c) return 1;
      ours.insert(ours.end(), a->ms.begin(), a->ms.end());
      bare.insert(bare.end(), b->ms.begin(), b->ms.end());
      paused.insert(paused.end(), c->ms.begin(), c->ms.end());
      idle_mb.push_back(a->idle_kb / 1024.0);
      after_mb.push_back(a->after_kb / 1024.0);
      given_back_mb.push_back(a->given_back_kb / 1024.0);
    }
    const std::string figure = "one ping with " + std::to_string(line.size()) + " bytes of params (" + what + "), " +
                               std::to_string(kRounds) + " processes x " + std::to_string(kRuns) + " requests";
    print_against_floor(figure.c_str(), ours, "bare C program moving and answering the line", bare, "ms");
    const std::string after_pause = "1 MB after a " + std::to_string(kPause.count()) + " ms pause (" + what + "), " +
                                    std::to_string(kRounds) + " processes x " + std::to_string(kRuns) + " requests";
    print_against_floor(after_pause.c_str(), paused, "back to back, same build", ours, "ms");
    std::printf(
        "  resident memory after those requests: median %.1f MB; after %lld s of quiet %.1f MB; idle before them "
        "%.1f MB (%d processes)\n",
        median(after_mb), static_cast<long long>(kQuietPastGivingBack.count() / 1000), median(given_back_mb),
        median(idle_mb), kRounds);
  }
  return 0;
}

}  // namespace

// `stdio_bench [cold] [throughput] [latency] [config] [weixin] [long] [large]`: the parts named, in
// that order; all of them without arguments.
int main(int argc, char** argv) {
  const std::vector<std::pair<std::string, std::function<int(const Sandbox&)>>> parts = {
      {"cold", cold_start},       {"throughput", throughput}, {"latency", latency},   {"config", config_getters},
      {"weixin", weixin_methods}, {"long", long_lane},        {"large", large_params}};
  std::set<std::string> wanted(argv + 1, argv + argc);
  for (const std::string& name : wanted) {
    if (std::none_of(parts.begin(), parts.end(), [&](const auto& part) { return part.first == name; })) {
      std::fprintf(stderr, "unknown part: %s (cold, throughput, latency, config, weixin, long, large)\n", name.c_str());
      return 2;
    }
  }
  Sandbox box;
  for (const auto& [name, run] : parts) {
    if (!wanted.empty() && !wanted.contains(name)) continue;
    if (int rc = run(box); rc != 0) return rc;
  }
  return 0;
}
