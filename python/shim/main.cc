// vantorel-python-shim: the program behind the links in the bin directory of
// a persistent Python tool owner (runtimes/<id>/bin/<entry>). Started through
// such a link, it reads the owner's manifest.json beside that bin directory,
// finds the entry named like the link and replaces itself with the owner's
// .venv/bin/python running the entry: the script target, or "-m" and the
// module, then the shim's own arguments, with the entry's environment
// added. Standard input, output, error and the exit status are therefore the
// entry's own; no child is started.
//
// A missing manifest or entry (or an entry of the wrong shape) is one line on
// standard error and exit status 127, as a shell reports a missing command.
// Out of memory before the exec, it leaves as the runtime does
// (base/out_of_memory.h).

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/fs.h"
#include "base/json.h"
#include "base/json_member.h"
#include "base/out_of_memory.h"
#include "base/process.h"

namespace {

namespace stdfs = std::filesystem;
using vantorel::base::Json;

constexpr std::string_view kProgram = "vantorel-python-shim";
constexpr int kNotFound = 127;
constexpr int kCannotRun = 126;
// The manifests this program reads are a few hundred bytes.
constexpr std::uint64_t kMaxManifestBytes = 1u << 20;

int fail(const std::string& text, int status = kNotFound) {
  std::string line = std::string(kProgram) + ": " + text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  return status;
}

// The link the shim was started through. A name without a slash was found
// on PATH by whoever started it: look it up the same way.
std::optional<stdfs::path> invoked_path(std::string_view arg0) {
  const char* path = std::getenv("PATH");
  auto found = vantorel::base::find_executable(arg0, path != nullptr ? path : "");
  if (!found) return std::nullopt;
  return stdfs::path(*found);
}

}  // namespace

int main(int argc, char** argv) {
  vantorel::base::end_process_when_memory_runs_out();
  const std::string_view arg0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  const auto link = invoked_path(arg0);
  if (!link) return fail("cannot tell which entry to run from " + std::string(arg0));
  std::error_code ec;
  // The link's own directory, not its target's: the manifest is the owner's.
  // That directory is resolved ("./tool", "bin/../bin/tool", a link to the
  // bin directory), the link itself is not.
  const stdfs::path absolute = stdfs::absolute(*link, ec);
  if (ec) return fail("cannot resolve " + link->string() + ": " + ec.message());
  const std::string name = absolute.filename().string();
  const stdfs::path bin_dir = stdfs::canonical(absolute.parent_path(), ec);
  if (ec) return fail("cannot resolve " + absolute.parent_path().string() + ": " + ec.message());
  const stdfs::path runtime_dir = bin_dir.parent_path();
  const stdfs::path manifest_path = runtime_dir / "manifest.json";

  auto text = vantorel::base::default_file_system().read_file(manifest_path, kMaxManifestBytes);
  if (!text) return fail("missing manifest " + manifest_path.string() + ": " + text.error().message);
  auto manifest = vantorel::base::parse(*text);
  if (!manifest || !manifest->is_object()) return fail("invalid manifest " + manifest_path.string());

  const Json* entry = nullptr;
  if (auto entries = manifest->find("entries"); entries != manifest->end() && entries->is_array()) {
    for (const auto& candidate : *entries) {
      if (vantorel::base::string_member(candidate, "name") == name) {
        entry = &candidate;
        break;
      }
    }
  }
  if (entry == nullptr) return fail("no entry " + name + " in " + manifest_path.string());

  const stdfs::path python = runtime_dir / ".venv" / "bin" / "python";
  std::vector<std::string> args = {python.string()};
  const auto kind = vantorel::base::string_member(*entry, "kind");
  const auto target = vantorel::base::string_member(*entry, "target");
  const auto module = vantorel::base::string_member(*entry, "module");
  if (kind == "script" && target) {
    args.push_back(*target);
  } else if (kind == "module" && module) {
    args.push_back("-m");
    args.push_back(*module);
  } else {
    return fail("entry " + name + " in " + manifest_path.string() + " names no script or module");
  }
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  if (auto environment = entry->find("environment"); environment != entry->end() && environment->is_object()) {
    for (const auto& [key, value] : environment->items()) {
      if (!value.is_string() || key.empty() || key.find('=') != std::string::npos) continue;
      ::setenv(key.c_str(), value.get<std::string>().c_str(), 1);
    }
  }

  std::vector<char*> exec_args;
  exec_args.reserve(args.size() + 1);
  for (auto& arg : args) exec_args.push_back(arg.data());
  exec_args.push_back(nullptr);
  ::execv(python.c_str(), exec_args.data());
  const int error = errno;
  return fail("failed to execute " + python.string() + ": " + std::strerror(error),
              error == ENOENT ? kNotFound : kCannotRun);
}
