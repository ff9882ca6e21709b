// The JSON reader and writer on the lines a stored session holds: one long
// reply (a text of 16, 64 and 256 MB: prose with line breaks, quotes and
// Chinese words, as a model writes it) and one line of many small tool
// calls (64 MB of short strings). For each: the strict reading of a stored
// line (`base::parse_strict`), the top-level reading of a request
// (`base::parse_strict_top`), and the writing of the line (`base::dump`), in
// MB of line per second of the thread's processor time, the median of five
// rounds; and the block scan of strings alone on the 16 MB line.

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_scan.h"
#include "bench/timing.h"

namespace {

using vantorel::base::Json;
using vantorel::bench::median;

constexpr int kRounds = 5;

// Deterministic prose of about `bytes` bytes: words, punctuation, quotes,
// tabs and line breaks, one Chinese word in eight.
std::string prose(std::size_t bytes, unsigned seed) {
  static const char* const kWords[] = {"the",
                                       "model",
                                       "reads",
                                       "a",
                                       "file",
                                       "and",
                                       "then",
                                       "writes",
                                       "\"quoted\"",
                                       "result",
                                       "\xe6\x97\xb6\xe9\x97\xb4",
                                       "of",
                                       "session",
                                       "line",
                                       "tool",
                                       "\xe4\xbb\x8a\xe5\xa4\xa9"};
  std::string out;
  out.reserve(bytes + 32);
  unsigned state = seed;
  while (out.size() < bytes) {
    state = state * 1103515245u + 12345u;
    out += kWords[(state >> 16) % (sizeof kWords / sizeof *kWords)];
    const unsigned pick = (state >> 8) % 40;
    out += pick == 0 ? "\n" : pick == 1 ? ".\n\n" : pick == 2 ? ",\t" : pick == 3 ? ". " : " ";
  }
  return out;
}

// A stored reply of one long text.
std::string long_reply_line(std::size_t bytes) {
  Json text_block = {{"type", "text"}, {"text", prose(bytes, 7)}};
  Json line = {{"type", "message"},
               {"id", "0b6f3c1e-2a9d-4c1b-9f57-0d3e8a6c2b41"},
               {"message", {{"role", "assistant"}, {"content", Json::array({text_block})}}}};
  return vantorel::base::dump(line);
}

// A stored reply of many small tool calls.
std::string many_calls_line(std::size_t bytes) {
  Json calls = Json::array();
  std::size_t size = 0;
  for (unsigned i = 0; size < bytes; ++i) {
    Json call = {{"type", "tool_use"},
                 {"id", "call_" + std::to_string(i)},
                 {"name", "read"},
                 {"input", {{"path", "src/file_" + std::to_string(i) + ".cc"}, {"offset", i}, {"note", prose(60, i)}}}};
    size += vantorel::base::dump(call).size();
    calls.push_back(std::move(call));
  }
  Json line = {{"type", "message"}, {"message", {{"role", "assistant"}, {"content", std::move(calls)}}}};
  return vantorel::base::dump(line);
}

// The processor time of this thread, in milliseconds: on a machine shared
// with other work, what the step costs rather than how long it waited.
double thread_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <class Step>
double rate(const std::string& line, Step&& step) {
  std::vector<double> ms;
  for (int round = 0; round < kRounds; ++round) {
    const double start = thread_ms();
    step();
    ms.push_back(thread_ms() - start);
  }
  return static_cast<double>(line.size()) / 1e6 / (median(ms) / 1e3);
}

void measure(const char* name, const std::string& line) {
  const double strict = rate(line, [&] {
    auto parsed = vantorel::base::parse_strict(line);
    if (!parsed) std::abort();
  });
  const double top = rate(line, [&] {
    auto parsed = vantorel::base::parse_strict_top(line);
    if (!parsed) std::abort();
  });
  const Json tree = *vantorel::base::parse_strict(line);
  const double written = rate(line, [&] {
    if (vantorel::base::dump(tree).size() != line.size()) std::abort();
  });
  std::printf("%-28s %8.1f MB  parse_strict %7.0f MB/s  parse_strict_top %7.0f MB/s  dump %7.0f MB/s\n", name,
              static_cast<double>(line.size()) / 1e6, strict, top, written);
}

// The scan of strings' plain bytes alone, over the whole line from one stop
// byte to the next: the part of a reading and a writing the block scan
// does, in the form this build uses and in the portable one.
void measure_scan(const std::string& line) {
  std::size_t stops = 0;
  auto scan_with = [&](auto scan) {
    return rate(line, [&] {
      const char* end = line.data() + line.size();
      for (const char* at = line.data(); (at = scan(at, end)) != end; ++at) ++stops;
    });
  };
  const double blocks = scan_with(vantorel::base::json_plain_run_end);
  const double words = scan_with(vantorel::base::json_plain_run_end_portable);
  std::printf("%-28s %8.1f MB  scan alone: this build's %7.0f MB/s, portable words %7.0f MB/s (%zu stops)\n", "",
              static_cast<double>(line.size()) / 1e6, blocks, words, stops / (2 * kRounds));
}

}  // namespace

int main() {
  for (std::size_t mb : {16, 64, 256}) {
    const std::string line = long_reply_line(mb << 20);
    measure(("one long reply " + std::to_string(mb) + " MB").c_str(), line);
    if (mb == 16) measure_scan(line);
  }
  measure("many small tool calls 64 MB", many_calls_line(64 << 20));
  return 0;
}
