#include "tools/backup/scan.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/text.h"
#include "tools/backup/file_copy.h"

namespace vantorel::tools::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 79> kTrackedExtensions = {
    "rs",   "ts",    "tsx",  "js",   "jsx",  "mjs",  "cjs",     "py",    "go",         "java", "c",    "h",
    "cpp",  "hpp",   "cs",   "rb",   "php",  "swift", "kt",     "scala", "lua",        "r",    "pl",   "ex",
    "exs",  "zig",   "nim",  "dart", "sh",   "bash", "zsh",     "fish",  "bat",        "ps1",  "json", "toml",
    "yml",  "yaml",  "xml",  "env",  "ini",  "conf", "cfg",     "properties", "lock",  "editorconfig", "md",
    "txt",  "rst",   "adoc", "tex",  "pdf",  "doc",  "docx",    "xls",   "xlsx",       "ppt",  "pptx", "csv",
    "tsv",  "html",  "htm",  "css",  "scss", "sass", "less",    "vue",   "svelte",     "sql",  "graphql",
    "proto", "hbs",  "ejs",  "pug",  "jinja", "j2",  "tf",      "hcl",   "ipynb"};

constexpr std::array<std::string_view, 23> kTrackedNames = {
    ".env",          ".npmrc",        ".nvmrc",          "Gemfile",        ".babelrc",      "Makefile",
    "Procfile",      "Rakefile",      ".eslintrc",       ".gitignore",     ".env.local",    "Dockerfile",
    ".gitmodules",   ".prettierrc",   "Jenkinsfile",     ".dockerignore",  ".editorconfig", ".ruby-version",
    ".gitattributes", ".tool-versions", ".env.production", ".python-version", ".env.development"};

constexpr std::array<std::string_view, 13> kSkippedDirs = {
    ".git", "dist", ".tox", "build", ".venv", ".next", ".nuxt", "target", ".turbo", ".output", "__pycache__",
    ".mypy_cache", "node_modules"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The last normal component of a path: a trailing separator or "." step does
// not count, and a path ending in "..", ".", or the root has none.
std::optional<std::string_view> file_name(std::string_view text) {
  std::optional<std::string_view> last;
  std::size_t pos = 0;
  bool first = true;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(pos, end - pos);
    if (!piece.empty() && !(piece == "." && !first)) last = piece;
    if (end == text.size()) break;
    first = false;
    pos = end + 1;
  }
  if (!last || *last == "." || *last == "..") return std::nullopt;
  return last;
}

// The text after the last "." of a file name; none when there is no "." or
// the only one starts the name.
std::optional<std::string_view> extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_tracked_name(std::string_view name) {
  if (auto ext = extension(name); ext && base::is_valid_utf8(*ext)) {
    if (contains(kTrackedExtensions, base::ascii_lower(*ext))) return true;
  }
  return base::is_valid_utf8(name) && contains(kTrackedNames, name);
}

// Calls `visit` with every tracked regular file below `workspace`, a
// directory before its contents, entries in listing order. Links are not
// followed and unreadable directories are passed over. The walk starts at the
// workspace's canonical form, so the paths it gives are canonical too (no
// step below the root is a link).
void walk_tracked(const fs::path& workspace, base::FileSystem& fs, const std::function<void(const fs::path&)>& visit) {
  std::string_view given = workspace.native();
  if (should_skip_dir(file_name(given).value_or(given))) return;
  fs::path root = canonicalize_or_normalize(workspace);
  auto root_stat = fs.stat(root);
  if (!root_stat) return;
  if (root_stat->type == base::FileType::kRegular) {
    if (is_tracked_file(root)) visit(root);
    return;
  }

  struct Frame {
    fs::path dir;
    std::vector<base::DirEntry> entries;
    std::size_t next = 0;
  };
  // An explicit stack: a deep tree must not exhaust the thread's stack.
  std::vector<Frame> stack;
  if (auto entries = fs.list(root)) stack.push_back({root, std::move(*entries)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const base::DirEntry& entry = top.entries[top.next++];
    if (entry.type == base::FileType::kDirectory) {
      if (should_skip_dir(entry.name)) continue;
      fs::path dir = top.dir / entry.name;
      if (auto entries = fs.list(dir)) stack.push_back({std::move(dir), std::move(*entries)});
    } else if (entry.type == base::FileType::kRegular && is_tracked_name(entry.name)) {
      visit(top.dir / entry.name);
    }
  }
}

void remove_named(const fs::path& dir, const NameSet& names, base::FileSystem& fs) {
  if (names.empty()) return;
  auto entries = fs.list(dir);
  if (!entries) return;
  for (const base::DirEntry& entry : *entries) {
    std::string name = base::lossy_utf8(entry.name);
    if (!names.contains(name)) continue;
    (void)fs.remove(dir / entry.name);
  }
}

}  // namespace

bool is_tracked_file(const fs::path& path) {
  auto name = file_name(path.native());
  return name && is_tracked_name(*name);
}

bool should_skip_dir(std::string_view name) { return base::is_valid_utf8(name) && contains(kSkippedDirs, name); }

ScanResult scan_and_stage_workspace(const fs::path& workspace, const fs::path& staging_dir, const StagePlanner& plan,
                                    base::FileSystem& fs) {
  // The staging directory is opened and listed once for the whole scan:
  // every copy is made through the open directory, and the listing says
  // what stands at each copy's name, which no other write changes meanwhile.
  // Where either fails, each copy looks for itself.
  base::Fd dir;
  std::unordered_map<std::string, base::FileType> present;
  if (auto opened = fs.open_dir_beneath(staging_dir.parent_path(), staging_dir.filename())) {
    if (auto listed = fs.list(staging_dir)) {
      dir = std::move(*opened);
      for (base::DirEntry& entry : *listed) present.emplace(std::move(entry.name), entry.type);
    }
  }
  auto copy = [&](const fs::path& path, const std::string& name) -> base::FsResult<base::FileStat> {
    fs::path to = staging_dir / name;
    if (!dir.valid()) return copy_file(path, to, FinalLink::kRefuse, fs);
    // A name the listing did not hold can since hold only a copy this scan
    // made (two paths that differ in letter case share a name): a regular
    // file, which a copy may replace.
    auto it = present.find(name);
    return stage_copy(path, dir, name, it == present.end() ? std::nullopt : std::optional<base::FileType>(it->second),
                      to, fs);
  };

  ScanResult result;
  NameSet seen;
  walk_tracked(workspace, fs, [&](const fs::path& path) {
    PathKey key(path);
    std::string name = copy_name(key);
    StageAction action = plan ? plan(key, name) : StageAction::kCopy;
    if (action == StageAction::kLeaveOut) {
      result.unstaged.insert(std::move(key));
      return;
    }
    // A file copied is recorded with the status of what was copied (no
    // status call of its own); a shared one with its status now.
    auto stat = action == StageAction::kCopy ? copy(path, name) : fs.lstat(path);
    if (!stat) {
      result.unstaged.insert(std::move(key));
      return;
    }
    if (seen.insert(name).second) result.names.push_back(name);
    result.files.insert_or_assign(std::move(key), FileState{FileTime::of(*stat), stat->size, std::move(name)});
  });
  return result;
}

SnapshotMap scan_and_stage_workspace(const fs::path& workspace, const fs::path& staging_dir, base::FileSystem& fs) {
  return scan_and_stage_workspace(workspace, staging_dir, StagePlanner(), fs).files;
}

WorkspaceDiff diff_workspace(const fs::path& workspace, const SnapshotMap& files, const PathKeySet* unstaged,
                             base::FileSystem& fs) {
  WorkspaceDiff diff;
  for (const auto& [key, before] : files) {
    auto now = fs.stat(key.path());
    if (!now) {
      diff.deleted.emplace_back(key.path(), before.copy_name);
    } else if (FileTime::of(*now) != before.mtime || now->size != before.size) {
      diff.modified.emplace_back(key.path(), before.copy_name);
    }
  }
  walk_tracked(workspace, fs, [&](const fs::path& path) {
    PathKey key(path);
    if (files.contains(key) || (unstaged != nullptr && unstaged->contains(key))) return;
    diff.created.push_back(path);
  });
  return diff;
}

void cleanup_staged_by_names(const fs::path& dir, const std::vector<std::string>& names, base::FileSystem& fs) {
  if (names.empty()) return;
  // Each entry is removed from the directory opened once, by its name alone
  // (no listing, no path walked per file); a name already gone is passed
  // over. A directory that does not open as one is left to the listing.
  auto opened = fs.open_dir_beneath(dir.parent_path(), dir.filename());
  if (!opened) {
    remove_named(dir, NameSet(names.begin(), names.end()), fs);
    return;
  }
  for (const std::string& name : names) (void)fs.remove_at(*opened, name);
}

}  // namespace vantorel::tools::backup
