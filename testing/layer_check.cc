#include "testing/layer_check.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <regex>
#include <set>

namespace vantorel::testing::layers {

namespace {

namespace fs = std::filesystem;

constexpr int kAnything = -1;

struct Component {
  std::string_view name;
  int layer;                                 // kAnything: may use every component
  std::vector<std::string_view> same_layer;  // same-layer components it may use
};

const std::vector<Component>& table() {
  static const std::vector<Component> kTable = {
      {"base", 0, {}},
      {"lexicon", 0, {"base"}},
      {"protocol", 1, {}},
      {"config", 1, {}},
      {"net", 1, {}},
      {"ai", 1, {"net"}},
      {"python", 2, {}},
      {"compaction", 2, {}},
      {"session", 2, {}},
      {"tools", 2, {"python"}},
      {"hooks", 2, {}},
      {"skills", 2, {}},
      {"temporal", 2, {}},
      {"weixin", 2, {}},
      {"agent", 2, {"compaction", "session", "tools", "hooks", "python"}},
      {"core", 3, {}},
      {"cli", 4, {}},
      {"testing", kAnything, {}},
      {"bench", kAnything, {}},
      {"fuzz", kAnything, {}},
  };
  return kTable;
}

// Top-level folders that hold no component sources.
constexpr std::array<std::string_view, 3> kNotComponents = {"cmake", "docs", "scripts"};

const Component* find(std::string_view name) {
  for (const auto& c : table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string_view first_part(std::string_view path) {
  auto slash = path.find('/');
  return slash == std::string_view::npos ? path : path.substr(0, slash);
}

bool is_test_file(std::string_view file) {
  std::string_view rest = file.substr(first_part(file).size());
  return rest.starts_with("/tests/");
}

bool is_source(const fs::path& path) {
  auto ext = path.extension().string();
  return ext == ".h" || ext == ".cc" || ext == ".inc";
}

bool skipped_dir(const std::string& name) {
  return name.starts_with("build") || name.starts_with(".") ||
         std::find(kNotComponents.begin(), kNotComponents.end(), name) != kNotComponents.end();
}

}  // namespace

std::string Violation::to_string() const {
  std::string out = file + ":" + std::to_string(line) + ": ";
  if (!include.empty()) out += "includes \"" + include + "\": ";
  return out + reason;
}

std::optional<std::string> check_include(std::string_view file, std::string_view include) {
  const std::string_view from_name = first_part(file);
  const std::string_view to_name = first_part(include);
  const Component* from = find(from_name);
  if (from == nullptr) return "component `" + std::string(from_name) + "` is not in the layer table";
  const Component* to = find(to_name);
  if (to == nullptr || include.find('/') == std::string_view::npos) {
    return "`" + std::string(to_name) + "` is not a component of the layer table";
  }
  if (from->layer == kAnything) return std::nullopt;
  if (from == to) {
    if (file.starts_with("core/handler/") && include.starts_with("core/stdio/")) {
      return std::string("a request handler must not depend on the stdio server");
    }
    if (file.starts_with("core/handler/") && include == "core/router.h") {
      return std::string("a request handler must not depend on the router (core/handler/context.h)");
    }
    return std::nullopt;
  }
  if (to->name == "testing" && is_test_file(file)) return std::nullopt;
  if (to->layer == kAnything) {
    return "`" + std::string(from->name) + "` may not use `" + std::string(to->name) + "` (test-only)";
  }
  if (to->layer < from->layer) return std::nullopt;
  if (to->layer == from->layer) {
    if (std::find(from->same_layer.begin(), from->same_layer.end(), to->name) != from->same_layer.end()) {
      return std::nullopt;
    }
    return "`" + std::string(from->name) + "` may not use `" + std::string(to->name) +
           "` (same layer, no edge in the table)";
  }
  return "`" + std::string(from->name) + "` (layer " + std::to_string(from->layer) + ") may not use `" +
         std::string(to->name) + "` (layer " + std::to_string(to->layer) + ")";
}

std::vector<fs::path> source_files(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& top : fs::directory_iterator(root)) {
    if (!top.is_directory() || skipped_dir(top.path().filename().string())) continue;
    for (auto it = fs::recursive_directory_iterator(top.path()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && skipped_dir(it->path().filename().string())) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file() && is_source(it->path())) files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<Violation> check_tree(const fs::path& root) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Violation> out;
  std::set<std::string> unknown_reported;
  for (const auto& path : source_files(root)) {
    std::string file = fs::relative(path, root).generic_string();
    std::string component(first_part(file));
    if (find(component) == nullptr) {
      if (unknown_reported.insert(component).second) {
        out.push_back({file, 0, "", "component `" + component + "` is not in the layer table"});
      }
      continue;
    }
    std::ifstream in(path);
    std::string text;
    std::size_t number = 0;
    while (std::getline(in, text)) {
      ++number;
      std::smatch match;
      if (!std::regex_search(text, match, kInclude)) continue;
      std::string include = match[1];
      if (auto reason = check_include(file, include)) out.push_back({file, number, include, *reason});
    }
  }
  return out;
}

namespace {

struct Seam {
  std::string_view facility;
  std::regex direct;  // a direct use of the facility
  // Files that may use it: the seam itself, and the users that must stay on
  // the real facility (with why). An entry ending in "/" is a folder.
  std::vector<std::string_view> allowed;
};

const std::vector<Seam>& seams() {
  static const std::vector<Seam> kSeams = {
      {"the clock",
       std::regex(
           R"re((steady_clock|system_clock)::now\s*\(|this_thread::sleep_(for|until)|(^|[^\w:.>])(::)?(u|nano)?sleep\s*\(|)re"
           R"re(clock_gettime|gettimeofday|using\s+\w+\s*=\s*std::chrono::(steady|system)_clock\s*;)re"),
       {"base/clock.cc", "base/clock.h",
        // Their time-outs bound waits on real pipes and sockets, which no
        // manual clock can move.
        "base/child_process.cc", "net/curl_client.cc",
        // The grace of the groups ended at shut-down is real time: it
        // bounds the wait for real processes, and so does the pace of the
        // checks whether a guarded group still holds a program.
        "base/live_groups.cc", "base/process_linux.cc",
        // The lock watch tries locks that other processes hold at a pace of
        // real time, which no manual clock can move either.
        "core/stdio/lock_waiter.cc",
        // The handler of a failed allocation waits for the last words in
        // real time, calling nothing that may allocate.
        "base/out_of_memory.cc",
        // The test harness waits for the real binary in real time.
        "testing/harness.cc", "testing/sandbox.cc", "testing/manual_clock.cc", "testing/scripted_http_server.cc",
        "testing/scripted_http_server.h", "testing/proc.cc",
        // A scripted stall without a token waits as a silent server would.
        "testing/scripted_provider.cc"}},
      {"processes",
       // Every call that starts, replaces, waits for or signals a process.
       // `fork`, `wait`, `system` and `kill` alone are also method names:
       // only a call of the system's (qualified, or but for wait on the
       // right of =, (, "," or ;) counts; and the raw system calls of the
       // same.
       std::regex(
           R"re((^|[^\w:.>])(::)?(vfork|(__)?clone3?|posix_spawnp?|execvp?e?|execlp?e?|fexecve|waitpid|waitid|)re"
           R"re(wait3|wait4|popen|killpg)\s*\(|)re"
           R"re((^|[^\w])(::|std::)(fork|wait|system|kill)\s*\(|(^|[=(,;])\s*(fork|system|kill)\s*\(|)re"
           R"re(\bsyscall\s*\(\s*(SYS|__NR)_(clone3?|v?fork|execveat|execve|wait4|waitid|kill|tgkill|tkill|)re"
           R"re(pidfd_open|pidfd_send_signal)\b)re"),
       {"base/child_process.cc", "base/process_linux.cc", "base/process_posix.cc", "base/process_platform.h",
        // The group's guard kills its group when the runtime is gone.
        "base/group_guard/main.cc",
        // A host on raw pipes that must not drain the child's output.
        "testing/pipe_host.cc",
        // The Python tool shim replaces itself with the owner's interpreter
        // (exec), so that the entry's streams and exit status are its own;
        // it starts no child.
        "python/shim/main.cc"}},
      {"HTTP",
       std::regex(R"re(\bcurl_(easy|multi|share|global)_\w+\s*\(|#\s*include\s*<curl/)re"),
       {"net/curl_client.cc", "net/curl_library.cc", "net/curl_library.h"}},
      {"a default seam",
       // Naming a default (a call, or a default argument) hard-wires the real
       // machine: a component takes its file system, clock, process runner
       // and HTTP client from its caller instead. Starting a child past the
       // runner it was given (the system runner, made or called by another
       // name) would also give the child an environment of its own choosing.
       std::regex(R"re(\b(default_file_system|system_clock|system_process_runner|process_environment|)re"
                  R"re(Environment::capture|ChildProcess::spawn|make_http_client(_on_first_use)?)\s*\(|)re"
                  R"re(\bSystemProcessRunner\b)re"),
       {"base/", "net/http_client.h", "net/http_client.cc", "net/curl_client.cc", "core/services.h", "core/services.cc",
        "cli/", "testing/", "fuzz/",
        // The Python shim is a program of its own, with no services.
        "python/shim/main.cc"}},
      {"the environment",
       // Reading or changing the process's variables: a component reads the
       // Environment it is given instead (temp_directory_path reads TMPDIR;
       // base::temp_dir_path reads it from an Environment).
       std::regex(R"re(\b(secure_getenv|getenv|setenv|unsetenv|putenv|clearenv|temp_directory_path)\s*\(|)re"
                  R"re(\benviron\b)re"),
       {"base/",
        // The Python shim is a program of its own: it sets its entry's
        // variables and replaces itself with the interpreter.
        "python/shim/main.cc",
        // The test helpers that set and read the real environment for the
        // children of a test.
        "testing/"}},
      {"directory listings and link reads",
       std::regex(R"re(directory_iterator|\bread_symlink\s*\(|(^|[^\w.>])(::)?(opendir|fdopendir|readdir|scandir|)re"
                  R"re(readlinkat|readlink)\s*\()re"),
       {"base/fs.cc",
        // The descriptors a child inherits, listed in the child itself.
        "base/process_posix.cc",
        // The descriptors inherited at start, closed before any seam exists.
        "cli/process_setup.cc",
        // The running executable's own path (/proc/self/exe), a fact of the
        // process rather than of the files the tools act on.
        "base/executable_path_linux.cc",
        // The process table in /proc that says whether a guarded group
        // still holds a program.
        "base/process_linux.cc",
        // The policy judges a path before any tool runs and has no file
        // system of its own yet; it resolves links as the kernel would.
        "tools/policy/path.cc",
        // The test helpers that look at /proc for a test's processes.
        "testing/"}},
      {"durable file writes",
       std::regex(
           R"re(\b(fsync|fdatasync|flock)\s*\(|::rename\s*\(|filesystem::rename\s*\(|std::ofstream|F_FULLFSYNC|)re"
           R"re(\bO_(WRONLY|RDWR|CREAT)\b)re"),
       {"base/fs.cc",
        // Spill files of long tool results in the temporary directory:
        // written once, read by the model, never worth a sync.
        "agent/tool_results.cc"}},
  };
  return kSeams;
}

// An allowed entry ending in "/" allows the whole folder.
bool allowed(const Seam& seam, std::string_view file) {
  return std::any_of(seam.allowed.begin(), seam.allowed.end(), [file](std::string_view entry) {
    return entry.ends_with('/') ? file.starts_with(entry) : file == entry;
  });
}

// Outside the check: tests, benchmarks and the generators run at build
// time (lexicon/dictgen/, lexicon/wordnetgen/, lexicon/zonenamesgen/, temporal/nl/place/regiongen/).
bool outside_seam_check(std::string_view file) {
  const bool generator = (file.starts_with("lexicon/") && file.find("gen/") != std::string_view::npos) ||
                         file.starts_with("temporal/nl/place/regiongen/");
  return file.find("/tests/") != std::string_view::npos || file.starts_with("bench/") || generator ||
         file.starts_with("testing/fake-provider/") ||
         file == "testing/layer_check.cc";  // names the calls it looks for
}

// The line without a trailing // comment (a "//" inside a string cuts it
// too, which only ever hides text, never invents a call).
std::string_view code_of(std::string_view line) {
  auto comment = line.find("//");
  return comment == std::string_view::npos ? line : line.substr(0, comment);
}

}  // namespace

std::vector<Violation> check_seams(const fs::path& root) {
  std::vector<Violation> out;
  for (const auto& path : source_files(root)) {
    std::string file = fs::relative(path, root).generic_string();
    if (outside_seam_check(file)) continue;
    std::ifstream in(path);
    std::string text;
    std::size_t number = 0;
    bool in_block_comment = false;
    while (std::getline(in, text)) {
      ++number;
      std::string_view line = text;
      if (in_block_comment) {
        auto end = line.find("*/");
        if (end == std::string_view::npos) continue;
        line.remove_prefix(end + 2);
        in_block_comment = false;
      }
      if (auto start = line.find("/*");
          start != std::string_view::npos && line.find("*/", start) == std::string_view::npos) {
        in_block_comment = true;
        line = line.substr(0, start);
      }
      const std::string code(code_of(line));
      for (const auto& seam : seams()) {
        std::smatch match;
        if (!std::regex_search(code, match, seam.direct)) continue;
        if (allowed(seam, file)) continue;
        out.push_back(
            {file, number, "",
             "reaches " + std::string(seam.facility) + " directly (`" + match.str(0) + "`); go through its seam"});
      }
    }
  }
  return out;
}

}  // namespace vantorel::testing::layers
