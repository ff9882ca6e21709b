// Session listing through the real binary: "session.list" over 10,000
// sessions of ten records each, cold (first listing in a fresh process),
// cached (repeated within the cache's lifetime) and right after one
// "session.append"; one "older" step of the prompt history on a session
// of 100,000 records; and "session.load" of sessions of 1,000 and 10,000
// records (first in a process, again, and the last 20 messages only).
// Medians of repeated runs. The cold listing runs side by side with its
// floor, a plain C program (bench/list_floor.c) started fresh in each round
// that reads the directory and opens, examines, reads and closes every file,
// timed from inside as the runtime's listing is timed from its request: the
// runtime's cold listing also runs in a process that has not yet touched the
// files. The same loop run inside this benchmark's process is printed beside
// it, as what it is not: the floor. The listing after an append is set
// against the cached answer; each load against a fresh program of its own
// (bench/load_floor.cc) that reads the file and parses every line once with
// RapidJSON. VANTOREL_BENCH_BINARY names another build
// of the runtime to measure.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "testing/sandbox.h"

namespace {

using vantorel::bench::median;

using Clock = std::chrono::steady_clock;
using vantorel::testing::Child;
using vantorel::testing::Sandbox;

constexpr int kSessions = 10000;
constexpr int kRecords = 10;
constexpr int kBigRecords = 100000;
constexpr int kRuns = 11;
constexpr int kLoadSizes[] = {1000, 10000};

void write_session(const std::filesystem::path& path, int records) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < records; ++i) {
    out << R"({"record_id":"00000000-0000-4000-8000-)" << std::to_string(100000000000LL + i)
        << R"(","ts":"2025-01-02T03:04:05.000Z","message":{"content":"prompt number )" << i << R"(","role":")"
        << (i % 2 == 0 ? "user" : "assistant") << R"("}})" << '\n';
  }
}

// A conversation as agent runs store it: a user prompt, then an assistant
// reply with a text block, a stop reason and its token counts.
void write_conversation(const std::filesystem::path& path, int records) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < records; ++i) {
    out << R"({"record_id":"00000000-0000-4000-8000-)" << std::to_string(100000000000LL + i)
        << R"(","ts":"2025-01-02T03:04:05.000Z","message":)";
    if (i % 2 == 0) {
      out << R"({"content":"prompt number )" << i << R"( asking about something","role":"user"})";
    } else {
      out << R"({"content":[{"text":"answer number )" << i
          << R"( with a few more words in it, as replies have","type":"text"}],"role":"assistant",)"
          << R"("stop_reason":"end_turn","usage":{"input_tokens":1200,"output_tokens":80}})";
    }
    out << "}\n";
  }
}

// The milliseconds a floor program (`binary`, a process of its own started
// afresh) prints for its work on `path`.
double floor_program_ms(const char* binary, const std::filesystem::path& path) {
  auto child = Child::start(vantorel::testing::ChildSpec{binary, {path.string()}, {}, std::nullopt});
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    std::exit(1);
  }
  auto line = (*child)->read_line(std::chrono::seconds(60));
  if (!line || (*child)->wait(std::chrono::seconds(10)) != 0) {
    std::fprintf(stderr, "%s failed\n", binary);
    std::exit(1);
  }
  return std::stod(*line);
}

// The floor of a cold listing: bench/list_floor.c, which opens, examines,
// reads whole and closes every entry of `dir`.
double floor_ms(const std::filesystem::path& dir) { return floor_program_ms(LIST_FLOOR_BINARY, dir); }

// The floor of a load: bench/load_floor.cc, which reads the file whole and
// parses every line once, as a plain program would.
double load_floor_ms(const std::filesystem::path& path) { return floor_program_ms(LOAD_FLOOR_BINARY, path); }

// The same loop run in this process, in milliseconds: printed beside the
// floor, not used as one.
double in_process_ms(const std::filesystem::path& dir) {
  auto start = Clock::now();
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) std::exit(1);
  static char buffer[64 * 1024];
  std::size_t bytes = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    int fd = ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    ::fstat(fd, &st);
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes += static_cast<std::size_t>(got);
    ::close(fd);
  }
  ::closedir(listing);
  auto end = Clock::now();
  if (bytes == 0) std::exit(1);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

struct Host {
  std::unique_ptr<Child> child;
  int next = 0;

  static Host start(const Sandbox& box) {
    auto spec = box.spec({"stdio"}, {{"VANTOREL_LOG", "warn"}});
    if (const char* other = std::getenv("VANTOREL_BENCH_BINARY"); other != nullptr && *other != '\0') {
      spec.program = other;
    }
    auto child = Child::start(spec);
    if (!child) {
      std::fprintf(stderr, "%s\n", child.error().c_str());
      std::exit(1);
    }
    return Host{std::move(*child)};
  }
  // Milliseconds from writing the request to reading its answer.
  double timed(const std::string& method, const std::string& params) {
    const std::string line =
        R"({"id":")" + std::to_string(++next) + R"(","method":")" + method + R"(","params":)" + params + "}";
    auto start = Clock::now();
    child->write_line(line);
    auto answer = child->read_line(std::chrono::seconds(60));
    auto end = Clock::now();
    if (!answer || answer->find("\"error\"") != std::string::npos) {
      std::fprintf(stderr, "%s failed: %s\n", method.c_str(), answer.value_or("(no answer)").c_str());
      std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
  }
  ~Host() {
    if (child) {
      child->close_stdin();
      child->wait(std::chrono::seconds(10));
    }
  }
};

}  // namespace

int main() {
  Sandbox box;
  const auto sessions = box.home() / "S";
  const auto big = box.home() / "B";
  std::filesystem::create_directories(sessions);
  std::filesystem::create_directories(big);
  for (int i = 0; i < kSessions; ++i) write_session(sessions / ("s" + std::to_string(i) + ".jsonl"), kRecords);
  write_session(big / "big.jsonl", kBigRecords);
  const std::string list = R"({"sessions_dir":")" + sessions.string() + R"("})";

  std::vector<double> cold;
  std::vector<double> floors;
  std::vector<double> in_process;
  std::vector<double> cached;
  std::vector<double> after_append;
  for (int run = 0; run < kRuns; ++run) {
    Host host = Host::start(box);
    host.timed("ping", "{}");  // the process is up before the clock starts
    floors.push_back(floor_ms(sessions));
    in_process.push_back(in_process_ms(sessions));
    cold.push_back(host.timed("session.list", list));
    cached.push_back(host.timed("session.list", list));
    host.timed("session.append", R"({"sessions_dir":")" + sessions.string() +
                                     R"(","session_id":"s0","message":{"role":"user","content":"more"}})");
    after_append.push_back(host.timed("session.list", list));
  }
  std::vector<double> older;
  {
    Host host = Host::start(box);
    const std::string step = R"({"sessions_dir":")" + big.string() + R"(","direction":"older"})";
    for (int run = 0; run < kRuns; ++run) older.push_back(host.timed("session.prompt-history-step", step));
  }
  std::printf("session.list over %d sessions of %d records (median of %d):\n", kSessions, kRecords, kRuns);
  vantorel::bench::print_against_floor("  cold", cold, "a fresh C program's open+fstat+read+close loop", floors, "ms");
  std::printf("  (the same loop inside this benchmark's process: %.2f ms; not the floor)\n", median(in_process));
  std::printf("  cached        %.2f ms\n", median(cached));
  vantorel::bench::print_against_floor("  after append", after_append, "the cached answer", cached, "ms");
  std::printf("prompt history \"older\" step on %d records: %.2f ms\n", kBigRecords, median(older));

  // "session.load": the first in a fresh process, the same again, and the
  // last 20 messages; each against its floor measured in the same round.
  const auto loads = box.home() / "L";
  std::filesystem::create_directories(loads);
  for (int records : kLoadSizes) {
    const std::string id = "c" + std::to_string(records);
    const auto file = loads / (id + ".jsonl");
    write_conversation(file, records);
    const std::string whole = R"({"sessions_dir":")" + loads.string() + R"(","session_id":")" + id + R"("})";
    const std::string page = R"({"sessions_dir":")" + loads.string() + R"(","session_id":")" + id + R"(","offset":)" +
                             std::to_string(records - 20) + R"(,"limit":20})";
    std::vector<double> first, again, last, floor;
    for (int run = 0; run < kRuns; ++run) {
      Host host = Host::start(box);
      host.timed("ping", "{}");
      floor.push_back(load_floor_ms(file));
      first.push_back(host.timed("session.load", whole));
      again.push_back(host.timed("session.load", whole));
      last.push_back(host.timed("session.load", page));
    }
    std::printf("session.load of %d records (median of %d):\n", records, kRuns);
    const std::string floor_name = "a fresh program reading it and parsing every line once";
    vantorel::bench::print_against_floor("  first in a process", first, floor_name.c_str(), floor, "ms");
    vantorel::bench::print_against_floor("  again", again, floor_name.c_str(), floor, "ms");
    vantorel::bench::print_against_floor("  last 20 messages", last, floor_name.c_str(), floor, "ms");
    std::printf("  again, per record: %.2f us\n", median(again) * 1000.0 / records);
  }
  return 0;
}
