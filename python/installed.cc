#include "python/installed.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <optional>

#include "base/base64.h"
#include "base/sha256.h"
#include "base/text.h"
#include "python/verified_files.h"

namespace vantorel::python {

namespace stdfs = std::filesystem;

namespace {

// A RECORD larger than this is read as incomplete.
constexpr std::uint64_t kMaxRecordBytes = 16u << 20;
// A hashed file is read in blocks of this size.
constexpr std::size_t kHashBlockBytes = 1u << 20;

// The fields of one CSV line: separated by commas, a quoted field with its
// quotes doubled inside.
std::vector<std::string> csv_fields(std::string_view line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        fields.back().push_back(c);
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        fields.back().push_back('"');
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

// The digest as a RECORD writes it: urlsafe Base64 without padding.
std::string record_digest(std::string_view raw) {
  std::string text = base::base64_encode(raw);
  while (!text.empty() && text.back() == '=') text.pop_back();
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

// The path a RECORD line names, relative to the venv and normalised ("."
// and empty steps dropped, each ".." taking back the step before it), for a
// dist-info in `site` (relative to the venv); nothing when it is absolute,
// climbs out of the venv, names the venv itself or holds a NUL byte.
// Installers write console scripts as "../../../bin/{name}", which stays
// inside.
std::optional<std::string> venv_relative(const std::vector<std::string>& site, std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> steps(site.begin(), site.end());
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      if (steps.empty()) return std::nullopt;
      steps.pop_back();
    } else {
      steps.push_back(step);
    }
  }
  if (steps.empty()) return std::nullopt;
  std::string out;
  for (const auto& step : steps) {
    if (!out.empty()) out.push_back('/');
    out += step;
  }
  return out;
}

// The directories of one venv that a check looks into, opened below the
// venv without following any link on the way (FileSystem::open_dir_beneath),
// the last few kept open: a RECORD lists its files directory by directory.
class VenvDirs {
 public:
  VenvDirs(base::FileSystem& fs, stdfs::path venv) : fs_(fs), venv_(std::move(venv)) {}

  const base::FsResult<base::Fd>& open(const std::string& relative) {
    auto it = open_.find(relative);
    if (it != open_.end()) return it->second;
    if (open_.size() >= kKeptOpen) open_.clear();
    return open_
        .emplace(relative, fs_.open_dir_beneath(venv_, relative.empty() ? stdfs::path(".") : stdfs::path(relative)))
        .first->second;
  }

 private:
  static constexpr std::size_t kKeptOpen = 64;
  base::FileSystem& fs_;
  stdfs::path venv_;
  std::map<std::string, base::FsResult<base::Fd>> open_;
};

// What a check of one venv shares across its RECORDs: the directories it
// opened, uv's cache and, for a content check that remembers, what it
// verified.
struct VenvCheck {
  base::FileSystem& fs;
  stdfs::path venv;
  VenvDirs dirs;
  RecordCheck check;
  std::optional<stdfs::path> uv_cache;
  VerifiedFiles* memory = nullptr;
  // uv's cache as given and as canonical, found at the first link.
  std::optional<std::vector<stdfs::path>> cache_roots = std::nullopt;

  const std::vector<stdfs::path>& roots() {
    if (cache_roots) return *cache_roots;
    cache_roots.emplace();
    if (uv_cache && uv_cache->is_absolute()) {
      cache_roots->push_back(uv_cache->lexically_normal());
      if (auto canonical = fs.canonical(*uv_cache); canonical && *canonical != cache_roots->front()) {
        cache_roots->push_back(std::move(*canonical));
      }
    }
    return *cache_roots;
  }
};

// Whether the open file's SHA-256 is `expected` (RECORD's form), reading no
// more than `size` bytes: a file that grew differs without being read whole.
bool content_matches(base::RandomAccessFile& file, std::uint64_t size, std::string_view expected) {
  if (file.size() != size) return false;
  base::Sha256 digest;
  std::string block;
  for (std::uint64_t offset = 0; offset < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kHashBlockBytes, size - offset));
    if (auto read = file.read_at(offset, want, block); !read || block.empty()) return false;
    digest.update(block);
    offset += block.size();
  }
  return record_digest(digest.finish()) == expected;
}

// The file a check judges for one RECORD line: its directory (open, no link
// on the way), its name there and its status (not followed).
struct JudgedFile {
  const base::Fd* dir = nullptr;
  std::string name;
  base::FileStat st;
};

// The regular file in uv's cache that the symbolic link at `relative` (in
// the venv) points to, as uv's symlink mode installs every file; nothing
// for a link that leads anywhere else, to anything but a regular file, or
// through another link inside the cache. Only the link itself is read in the
// venv, and only the cache below its root is looked into.
std::optional<JudgedFile> uv_cache_file(VenvCheck& venv, const std::string& relative, base::Fd& held) {
  if (venv.roots().empty()) return std::nullopt;
  auto text = venv.fs.read_link(venv.venv / relative);
  if (!text || text->empty()) return std::nullopt;
  const stdfs::path target =
      (text->is_absolute() ? *text : (venv.venv / relative).parent_path() / *text).lexically_normal();
  for (const auto& root : venv.roots()) {
    const stdfs::path inside = target.lexically_relative(root);
    if (inside.empty() || inside == "." || !inside.has_filename()) continue;
    const bool climbs = std::any_of(inside.begin(), inside.end(), [](const stdfs::path& step) { return step == ".."; });
    if (climbs) continue;
    const stdfs::path parent = inside.parent_path();
    auto dir = venv.fs.open_dir_beneath(root, parent.empty() ? stdfs::path(".") : parent);
    if (!dir) return std::nullopt;
    auto st = venv.fs.lstat_at(*dir, inside.filename());
    if (!st || st->type != base::FileType::kRegular) return std::nullopt;
    held = std::move(*dir);
    return JudgedFile{&held, inside.filename().string(), *st};
  }
  return std::nullopt;
}

// The fault of one RECORD line's file, or nothing when it is as the line
// says. The file is looked at only where its path stays inside the venv,
// through no link, and is opened only when it is a regular file; a link at
// its name counts only where it is uv's, into its cache.
std::optional<std::string> line_fault(VenvCheck& venv, const std::vector<std::string>& site,
                                      const std::vector<std::string>& fields) {
  const std::string& path = fields[0];
  const auto relative = venv_relative(site, path);
  if (!relative) return path + ": leads outside the venv";
  const auto slash = relative->rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : relative->substr(0, slash);
  const auto& dir = venv.dirs.open(parent);
  if (!dir) {
    if (dir.error().code == ELOOP || dir.error().code == EXDEV) return path + ": lies behind a symbolic link";
    return path + ": missing";
  }
  JudgedFile file{&*dir, slash == std::string::npos ? *relative : relative->substr(slash + 1), {}};
  auto st = venv.fs.lstat_at(*dir, file.name);
  if (!st) return path + ": missing";
  file.st = *st;
  const std::string_view hash = fields.size() > 1 ? std::string_view(fields[1]) : std::string_view();
  const std::string_view size_text = fields.size() > 2 ? base::trim(fields[2]) : std::string_view();
  // Nothing to compare with: being there is all a line says.
  if (size_text.empty() && hash.empty()) return std::nullopt;
  base::Fd cache_dir;
  if (file.st.type == base::FileType::kSymlink) {
    auto linked = uv_cache_file(venv, *relative, cache_dir);
    if (!linked) return path + ": a symbolic link where its RECORD lists a file";
    file = std::move(*linked);
  }
  std::uint64_t size = file.st.size;
  if (!size_text.empty()) {
    std::uint64_t recorded = 0;
    auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), recorded);
    // A size that does not read as one is not judged.
    if (error == std::errc() && end == size_text.data() + size_text.size()) {
      if (file.st.type != base::FileType::kRegular) return path + ": not a regular file";
      if (file.st.size != recorded) {
        return path + ": " + std::to_string(file.st.size) + " bytes where its RECORD says " + std::to_string(recorded);
      }
      size = recorded;
    }
  }
  // Another algorithm than SHA-256 is not judged; no installer of ours
  // writes one.
  if (venv.check != RecordCheck::kHash || !hash.starts_with("sha256=")) return std::nullopt;
  if (file.st.type != base::FileType::kRegular) return path + ": not a regular file";
  const std::string content_fault = path + ": its content is not what its RECORD says";
  if (venv.memory && venv.memory->vouches(*relative, FileSignature::of(file.st), hash)) return std::nullopt;
  auto opened = venv.fs.open_read_at(*file.dir, file.name);
  // The file opened must be the one looked at: swapped in between, it is
  // judged at the next check.
  const bool same = opened && (*opened)->stat().device == file.st.device && (*opened)->stat().inode == file.st.inode;
  if (!same || !content_matches(**opened, size, hash.substr(7))) {
    if (venv.memory) venv.memory->failed(*relative);
    return content_fault;
  }
  if (venv.memory) venv.memory->verified(*relative, FileSignature::of((*opened)->stat()), hash);
  return std::nullopt;
}

// The first file of the dist-info's RECORD that is not as the line says
// (DamagedDistribution::fault). The RECORD is read below the venv
// without following a link, like every file it lists.
std::optional<std::string> record_fault_in(VenvCheck& venv, const stdfs::path& venv_dir, const stdfs::path& dist_info) {
  const std::string site_text = dist_info.parent_path().lexically_relative(venv_dir).generic_string();
  std::vector<std::string> site;
  for (const auto& step : stdfs::path(site_text)) {
    if (step != "." && !step.empty()) site.push_back(step.string());
  }
  const auto info_dir = venv_relative(site, dist_info.filename().string());
  if (!info_dir) return std::string("RECORD missing");
  const auto& dir = venv.dirs.open(*info_dir);
  if (!dir) return std::string("RECORD missing");
  auto text = venv.fs.read_file_at(*dir, "RECORD", kMaxRecordBytes);
  if (!text) return std::string("RECORD missing");
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    const auto fields = csv_fields(line);
    if (fields[0].empty() || fields[0].find("__pycache__/") != std::string::npos) continue;
    if (auto fault = line_fault(venv, site, fields)) return fault;
  }
  return std::nullopt;
}

// The dist-info directories of the venv's site-packages
// (lib/python*/site-packages), by the normalised name of their
// distribution.
std::map<std::string, std::vector<stdfs::path>> dist_infos(base::FileSystem& fs, const stdfs::path& venv) {
  std::map<std::string, std::vector<stdfs::path>> out;
  auto lib = fs.list(venv / "lib");
  if (!lib) return out;
  for (const auto& version : *lib) {
    if (!version.name.starts_with("python")) continue;
    const stdfs::path site = venv / "lib" / version.name / "site-packages";
    auto entries = fs.list(site);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      std::string_view name = entry.name;
      if (!name.ends_with(".dist-info")) continue;
      out[normalized_distribution_name(name.substr(0, name.find('-')))].push_back(site / entry.name);
    }
  }
  return out;
}

// The version a dist-info's name gives ("pkg-1.2.dist-info"), or empty.
std::string dist_info_version(const stdfs::path& dist_info) {
  const std::string file_name = dist_info.filename().string();
  std::string_view name = file_name;
  if (name.ends_with(".dist-info")) name.remove_suffix(std::string_view(".dist-info").size());
  const auto dash = name.find('-');
  return dash == std::string_view::npos ? std::string() : std::string(name.substr(dash + 1));
}

// The damage of the named distribution, or nothing when one of its
// dist-infos is whole.
std::optional<DamagedDistribution> judge(VenvCheck& venv, const stdfs::path& venv_dir, const std::string& name,
                                         const std::vector<stdfs::path>& infos) {
  std::optional<DamagedDistribution> first;
  for (const auto& info : infos) {
    auto fault = record_fault_in(venv, venv_dir, info);
    if (!fault) return std::nullopt;
    if (!first) first = DamagedDistribution{name, dist_info_version(info), std::move(*fault)};
  }
  return first;
}

}  // namespace

std::string normalized_distribution_name(std::string_view name) {
  std::string out;
  bool separator = false;
  for (char c : name) {
    if (c == '-' || c == '_' || c == '.') {
      separator = true;
      continue;
    }
    if (separator && !out.empty()) out.push_back('_');
    separator = false;
    out.push_back(c);
  }
  return base::ascii_lower(out);
}

std::string requirement_name(std::string_view requirement) {
  std::size_t end = 0;
  while (end < requirement.size()) {
    const char c = requirement[end];
    const bool name_char =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!name_char) break;
    ++end;
  }
  if (end < requirement.size() && (requirement[end] == '/' || requirement[end] == ':')) return {};
  return normalized_distribution_name(requirement.substr(0, end));
}

std::string DamagedDistribution::requirement() const { return version.empty() ? name : name + "==" + version; }

std::string DamagedDistribution::text() const { return (version.empty() ? name : name + " " + version) + ": " + fault; }

std::vector<DamagedDistribution> packages_not_whole(base::FileSystem& fs, const stdfs::path& venv,
                                                    const std::optional<std::vector<std::string>>& named,
                                                    const PackageCheck& how) {
  std::vector<DamagedDistribution> out;
  if (named && named->empty()) return out;
  std::optional<VerifiedFiles> memory;
  if (how.check == RecordCheck::kHash && how.remember) memory.emplace(fs, venv, *how.remember);
  VenvCheck state{fs, venv, VenvDirs(fs, venv), how.check, how.uv_cache, memory ? &*memory : nullptr};
  const auto installed = dist_infos(fs, venv);
  if (named) {
    for (const auto& requirement : *named) {
      const std::string name = requirement_name(requirement);
      if (name.empty()) continue;
      auto it = installed.find(name);
      if (it == installed.end()) {
        out.push_back({name, {}, std::string(kNotInstalledFault)});
      } else if (auto damaged = judge(state, venv, name, it->second)) {
        out.push_back(std::move(*damaged));
      }
    }
  } else {
    for (const auto& [name, infos] : installed) {
      if (auto damaged = judge(state, venv, name, infos)) out.push_back(std::move(*damaged));
    }
  }
  // Only some packages were looked at: what is remembered of the others
  // stays; every one: files no RECORD lists any more are forgotten.
  if (memory) memory->save(named.has_value());
  return out;
}

}  // namespace vantorel::python
