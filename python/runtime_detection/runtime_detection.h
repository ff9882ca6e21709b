#pragma once
// Which language runtimes the process tools can start: Python, uv and bun
// (with node, the program bun stands in for), installed on the machine or
// shipped next to the executable. Each found program is asked for its
// version; the record of the last detection is kept for the process, and
// one that found no base Python is kept for those who take any record,
// never for a caller that needs the base interpreter: that one asks again.
//
// Every call blocks: it starts programs through the caller's runner (its
// machine's, so a probe finds programs on that machine's PATH) and waits for
// them. Each probe is bounded (kProbeTimeout); a program that does not answer
// in time is killed with its process group and counts as absent.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancellation.h"
#include "base/process.h"

namespace vantorel::python::runtime_detection {

inline constexpr std::chrono::seconds kProbeTimeout{10};

// One runtime found.
struct RuntimeInfo {
  // How the program is started: the bare name for installed uv, bun and
  // node; the absolute path for shipped runtimes and installed Python.
  std::string path;
  std::string version;
  bool shipped = false;

  bool operator==(const RuntimeInfo&) const = default;
};

// How a caller takes the record the process keeps.
enum class Take : std::uint8_t {
  kKept,     // the kept record, whatever it found (asked when there is none)
  kForBase,  // one that found a base Python (shipped or installed): the kept
             // record when it did, else a detection asked again
};

struct DetectedRuntimes {
  std::optional<RuntimeInfo> node;
  std::optional<RuntimeInfo> bun;
  std::optional<RuntimeInfo> python;
  std::optional<RuntimeInfo> uv;
  std::optional<RuntimeInfo> shipped_bun;
  std::optional<RuntimeInfo> shipped_python;
  std::optional<RuntimeInfo> shipped_uv;
  // The Python interpreters (shipped, then installed) that were there but
  // did not answer within the probe's bound, each as "{program} did not
  // answer within {n}s": why no base interpreter may have been found.
  std::vector<std::string> unanswered_python;

  bool operator==(const DetectedRuntimes&) const = default;

  // The kept record as `take` says, else a detection with `runner` for
  // `exe_dir` (callers pass infer_bin_dir()), which is kept: later calls
  // take it whatever they pass. Callers that need one while a detection
  // runs join it. A caller whose `cancel` is cancelled stops waiting at
  // once with an empty record; once every caller of a detection has been
  // cancelled, its probes are ended and it keeps nothing.
  static DetectedRuntimes detect(base::ProcessRunner& runner, const std::optional<std::filesystem::path>& exe_dir,
                                 Take take = Take::kKept, const base::CancellationToken* cancel = nullptr);
  // A fresh detection, not kept (the seven probes side by side), run on
  // `runner` as it is.
  static DetectedRuntimes detect_uncached(base::ProcessRunner& runner,
                                          const std::optional<std::filesystem::path>& exe_dir);

  // The Bun to run: the shipped one, else the installed one.
  std::optional<std::string> preferred_bun() const;
};

// Runs `program` with `args` and takes the first word of its output (standard
// output, else standard error) that starts with "v" or a digit and holds a
// dot. Absent when it cannot start, fails, or prints no such word; one that
// did not answer within `timeout` is also named in `unanswered` (when given).
std::optional<RuntimeInfo> probe(base::ProcessRunner& runner, std::string_view program,
                                 const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout = kProbeTimeout,
                                 std::vector<std::string>* unanswered = nullptr);
// The version word of a probe's output text (exposed for tests).
std::optional<std::string> version_from_output(std::string_view text);

std::optional<RuntimeInfo> detect_node(base::ProcessRunner& runner);
std::optional<RuntimeInfo> detect_bun(base::ProcessRunner& runner);
std::optional<RuntimeInfo> detect_uv(base::ProcessRunner& runner);
// The Python interpreters below name each candidate that did not answer in
// `unanswered` (when given).
std::optional<RuntimeInfo> detect_python(base::ProcessRunner& runner, std::vector<std::string>* unanswered = nullptr);
std::optional<RuntimeInfo> detect_bundled_bun(base::ProcessRunner& runner, const std::filesystem::path& dir);
std::optional<RuntimeInfo> detect_bundled_uv(base::ProcessRunner& runner, const std::filesystem::path& dir);
std::optional<RuntimeInfo> detect_bundled_python(base::ProcessRunner& runner, const std::filesystem::path& dir,
                                                 std::vector<std::string>* unanswered = nullptr);

// The first of `dirs` that is a virtual environment an interpreter can run
// in: its bin/python exists (links followed) and so does its pyvenv.cfg,
// without which the interpreter runs as the base one and sees none of the
// venv's packages (the rule of venv_in_place in python/environment.h).
std::optional<std::filesystem::path> first_venv_with_python(const std::vector<std::filesystem::path>& dirs);

}  // namespace vantorel::python::runtime_detection
