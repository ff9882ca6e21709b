#include "python/runtime_detection/runtime_detection.h"

#include <expected>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "base/json.h"
#include "base/mutex.h"
#include "base/process.h"
#include "base/question_askers.h"
#include "base/text.h"

namespace vantorel::python::runtime_detection {

namespace {

constexpr std::size_t kProbeOutputCap = 1024 * 1024;

constexpr std::string_view kPythonProbeScript =
    R"(import json, sys; print(json.dumps({"executable": sys.executable, "version": sys.version.split()[0]})))";

bool exists_following_links(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Standard output and standard error of a successful run, or none.
struct ProbeOutput {
  std::string out;
  std::string err;
};

// A program that was there but did not answer in time is named in
// `unanswered` (when given).
std::optional<ProbeOutput> run_probe(base::ProcessRunner& runner, std::string_view program,
                                     const std::vector<std::string>& args,
                                     std::chrono::milliseconds timeout = kProbeTimeout,
                                     std::vector<std::string>* unanswered = nullptr) {
  base::ProcessSpec spec;
  spec.program = std::string(program);
  spec.args = args;
  base::ProcessOptions options;
  options.timeout = timeout;
  options.max_output_bytes = kProbeOutputCap;
  auto result = runner.run(spec, options);
  if (result && result->end == base::ProcessEnd::kTimedOut && unanswered) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    unanswered->push_back(std::string(program) + " did not answer within " + std::to_string(secs) + "s");
  }
  if (!result || result->end != base::ProcessEnd::kExited || result->exit_code != 0) return std::nullopt;
  return ProbeOutput{std::move(result->stdout_bytes), std::move(result->stderr_bytes)};
}

std::string with_v_prefix(std::string version) {
  if (version.empty() || version.front() != 'v') version.insert(0, "v");
  return version;
}

// Splits at runs of Unicode white space.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  auto is_space_at = [&](std::size_t at, std::size_t& len) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    len = std::min(len, text.size() - at);
    return base::trim(text.substr(at, len)).empty();
  };
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t len = 1;
    if (is_space_at(pos, len)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += len;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

std::optional<RuntimeInfo> bundled(base::ProcessRunner& runner, const std::filesystem::path& candidate, bool v_prefix,
                                   std::vector<std::string>* unanswered = nullptr) {
  if (!exists_following_links(candidate)) return std::nullopt;
  auto info = probe(runner, candidate.string(), {"--version"}, kProbeTimeout, unanswered);
  if (!info) return std::nullopt;
  if (v_prefix) info->version = with_v_prefix(std::move(info->version));
  info->shipped = true;
  return info;
}

}  // namespace

std::optional<std::string> version_from_output(std::string_view text) {
  for (std::string_view word : words(text)) {
    while (!word.empty() && std::string_view("(),;").find(word.front()) != std::string_view::npos)
      word.remove_prefix(1);
    while (!word.empty() && std::string_view("(),;").find(word.back()) != std::string_view::npos) word.remove_suffix(1);
    if (word.empty()) continue;
    const bool starts = word.front() == 'v' || (word.front() >= '0' && word.front() <= '9');
    if (starts && word.find('.') != std::string_view::npos) return std::string(word);
  }
  return std::nullopt;
}

std::optional<RuntimeInfo> probe(base::ProcessRunner& runner, std::string_view program,
                                 const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                                 std::vector<std::string>* unanswered) {
  auto output = run_probe(runner, program, args, timeout, unanswered);
  if (!output) return std::nullopt;
  std::string text(base::trim(base::lossy_utf8(output->out)));
  if (text.empty()) text = std::string(base::trim(base::lossy_utf8(output->err)));
  if (text.empty()) return std::nullopt;
  auto version = version_from_output(text);
  if (!version) return std::nullopt;
  return RuntimeInfo{std::string(program), std::move(*version), false};
}

std::optional<RuntimeInfo> detect_node(base::ProcessRunner& runner) { return probe(runner, "node", {"--version"}); }

std::optional<RuntimeInfo> detect_uv(base::ProcessRunner& runner) { return probe(runner, "uv", {"--version"}); }

std::optional<RuntimeInfo> detect_bun(base::ProcessRunner& runner) {
  auto info = probe(runner, "bun", {"--version"});
  if (info) info->version = with_v_prefix(std::move(info->version));
  return info;
}

std::optional<RuntimeInfo> detect_python(base::ProcessRunner& runner, std::vector<std::string>* unanswered) {
  for (std::string_view candidate : {"python3", "python"}) {
    auto output = run_probe(runner, candidate, {"-c", std::string(kPythonProbeScript)}, kProbeTimeout, unanswered);
    if (!output) continue;
    std::string text = base::lossy_utf8(output->out);
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
      auto nl = text.find('\n', start);
      std::string_view line = std::string_view(text).substr(start, nl == std::string::npos ? nl : nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    std::optional<std::pair<std::string, std::string>> found;
    for (auto it = lines.rbegin(); it != lines.rend() && !found; ++it) {
      auto json = base::parse_strict(base::trim(*it));
      if (!json || !json->is_object()) continue;
      auto exe = json->find("executable");
      auto ver = json->find("version");
      if (exe == json->end() || ver == json->end() || !exe->is_string() || !ver->is_string()) continue;
      found.emplace(exe->get<std::string>(), ver->get<std::string>());
    }
    if (!found) continue;
    const auto& [executable, version] = *found;
    if (version.size() < 2 || version.compare(0, 2, "3.") != 0) continue;
    std::error_code ec;
    std::filesystem::path path = std::filesystem::canonical(executable, ec);
    if (ec) path = executable;
    if (!exists_following_links(path)) continue;
    std::string lowered = base::ascii_lower(path.string());
    for (char& c : lowered) {
      if (c == '/') c = '\\';
    }
    if (lowered.find("\\appdata\\local\\microsoft\\windowsapps\\") != std::string::npos) continue;
    return RuntimeInfo{path.string(), version, false};
  }
  return std::nullopt;
}

std::optional<RuntimeInfo> detect_bundled_bun(base::ProcessRunner& runner, const std::filesystem::path& dir) {
  return bundled(runner, dir / "bun", true);
}

std::optional<RuntimeInfo> detect_bundled_uv(base::ProcessRunner& runner, const std::filesystem::path& dir) {
  return bundled(runner, dir / "uv", false);
}

std::optional<RuntimeInfo> detect_bundled_python(base::ProcessRunner& runner, const std::filesystem::path& dir,
                                                 std::vector<std::string>* unanswered) {
  std::filesystem::path root = dir.has_parent_path() ? dir.parent_path() : dir;
  for (std::string_view name : {"python3", "python"}) {
    if (auto info = bundled(runner, root / "runtime" / "python" / "bin" / name, false, unanswered)) return info;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> first_venv_with_python(const std::vector<std::filesystem::path>& dirs) {
  for (const auto& dir : dirs) {
    if (exists_following_links(dir / "bin" / "python") && exists_following_links(dir / "pyvenv.cfg")) return dir;
  }
  return std::nullopt;
}

DetectedRuntimes DetectedRuntimes::detect_uncached(base::ProcessRunner& runner,
                                                   const std::optional<std::filesystem::path>& exe_dir) {
  using Probe = std::optional<RuntimeInfo>;
  auto with_dir = [&](Probe (*fn)(base::ProcessRunner&, const std::filesystem::path&)) {
    return [fn, exe_dir, &runner]() -> Probe { return exe_dir ? fn(runner, *exe_dir) : std::nullopt; };
  };
  auto on_path = [&](Probe (*fn)(base::ProcessRunner&)) { return [fn, &runner]() -> Probe { return fn(runner); }; };
  // A thread that cannot be started, or a probe that throws, leaves its
  // entry absent.
  auto start = [](auto fn) -> std::future<Probe> {
    try {
      return std::async(std::launch::async, fn);
    } catch (...) {
      return {};
    }
  };
  auto take = [](std::future<Probe>& f) -> Probe {
    if (!f.valid()) return std::nullopt;
    try {
      return f.get();
    } catch (...) {
      return std::nullopt;
    }
  };
  // Each Python probe names the interpreters that did not answer in its own
  // list, read once its future is taken.
  std::vector<std::string> shipped_python_unanswered;
  std::vector<std::string> python_unanswered;
  auto shipped_python = [&]() -> Probe {
    return exe_dir ? detect_bundled_python(runner, *exe_dir, &shipped_python_unanswered) : std::nullopt;
  };
  auto python = [&]() -> Probe { return detect_python(runner, &python_unanswered); };
  std::future<Probe> futures[7] = {
      start(with_dir(&detect_bundled_bun)), start(shipped_python),       start(with_dir(&detect_bundled_uv)),
      start(on_path(&detect_node)),         start(on_path(&detect_bun)), start(python),
      start(on_path(&detect_uv)),
  };
  DetectedRuntimes out;
  out.shipped_bun = take(futures[0]);
  out.shipped_python = take(futures[1]);
  out.shipped_uv = take(futures[2]);
  out.node = take(futures[3]);
  out.bun = take(futures[4]);
  out.python = take(futures[5]);
  out.uv = take(futures[6]);
  out.unanswered_python = std::move(shipped_python_unanswered);
  out.unanswered_python.insert(out.unanswered_python.end(), python_unanswered.begin(), python_unanswered.end());
  return out;
}

namespace {

// A runner that hands every child it starts the token of one detection.
class QuestionRunner final : public base::ProcessRunner {
 public:
  QuestionRunner(base::ProcessRunner& inner, base::CancellationToken token) : inner_(inner), token_(std::move(token)) {}
  std::expected<std::unique_ptr<base::ChildProcess>, base::ProcessError> spawn(const base::ProcessSpec& spec,
                                                                               base::ChildOptions options) override {
    options.cancel = token_;
    return inner_.spawn(spec, std::move(options));
  }

 private:
  base::ProcessRunner& inner_;
  const base::CancellationToken token_;
};

// One detection, run by the caller that started it, for everyone who joined.
struct Question {
  base::QuestionAskers askers;
  bool done = false;  // under Detections::mutex, as the record
  std::optional<DetectedRuntimes> record;
};

bool found_base(const DetectedRuntimes& runtimes) { return runtimes.shipped_python || runtimes.python; }

// The process's record and the detection running, if any.
struct Detections {
  base::Mutex mutex;
  base::CondVar ended;
  std::optional<DetectedRuntimes> kept VANTOREL_GUARDED_BY(mutex);
  std::shared_ptr<Question> running VANTOREL_GUARDED_BY(mutex);
};

Detections& detections() {
  static Detections* const all = new Detections();  // never destroyed: askers may run at exit
  return *all;
}

// How often a waiting caller looks at its own token.
constexpr auto kCancelLook = std::chrono::milliseconds(20);

}  // namespace

DetectedRuntimes DetectedRuntimes::detect(base::ProcessRunner& runner,
                                          const std::optional<std::filesystem::path>& exe_dir, Take take,
                                          const base::CancellationToken* cancel) {
  Detections& all = detections();
  const auto cancelled = [cancel] { return cancel && cancel->is_cancelled(); };
  std::shared_ptr<Question> question;
  std::optional<base::QuestionAskers::Asker> asker;
  {
    base::MutexLock lock(all.mutex);
    while (true) {
      if (all.kept && (take == Take::kKept || found_base(*all.kept))) return *all.kept;
      if (cancelled()) return {};
      if (!all.running) break;
      // Joins the detection running, unless everyone who asked it has
      // gone; then this caller asks one of its own.
      std::shared_ptr<Question> joined = all.running;
      auto seat = joined->askers.join(cancel);
      if (!seat) break;
      // Woken when a detection ends; its own token is looked at between.
      while (!joined->done && !cancelled()) all.ended.wait_for(lock, kCancelLook);
      if (joined->done && joined->record) return *joined->record;
      if (cancelled()) return {};
    }
    question = std::make_shared<Question>();
    asker = question->askers.join(cancel);
    all.running = question;
  }
  // Run by this caller, without the lock; its probes end when every caller
  // waiting for it has been cancelled.
  QuestionRunner asking(runner, question->askers.token());
  DetectedRuntimes record = detect_uncached(asking, exe_dir);
  const bool given_up = question->askers.token().is_cancelled();
  {
    base::MutexLock lock(all.mutex);
    question->done = true;
    if (!given_up) {
      question->record = record;
      all.kept = record;
    }
    if (all.running == question) all.running.reset();
  }
  all.ended.notify_all();
  if (given_up) return {};
  return record;
}

std::optional<std::string> DetectedRuntimes::preferred_bun() const {
  if (shipped_bun) return shipped_bun->path;
  if (bun) return bun->path;
  return std::nullopt;
}

}  // namespace vantorel::python::runtime_detection
