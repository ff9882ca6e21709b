#include "python/installed.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "base/base64.h"
#include "base/sha256.h"
#include "base/text.h"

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

// Whether the file's SHA-256 is `expected` (RECORD's form), reading no more
// than `size` bytes: a file that grew differs without being read whole.
bool content_matches(base::FileSystem& fs, const stdfs::path& path, std::uint64_t size, std::string_view expected) {
  auto file = fs.open_read(path);
  if (!file || (*file)->size() != size) return false;
  base::Sha256 digest;
  std::string block;
  for (std::uint64_t offset = 0; offset < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kHashBlockBytes, size - offset));
    if (auto read = (*file)->read_at(offset, want, block); !read || block.empty()) return false;
    digest.update(block);
    offset += block.size();
  }
  return record_digest(digest.finish()) == expected;
}

// The fault of one RECORD line's file, or nothing when it is as the line says.
std::optional<std::string> line_fault(base::FileSystem& fs, const stdfs::path& site_packages,
                                      const std::vector<std::string>& fields, RecordCheck check) {
  const std::string& path = fields[0];
  const stdfs::path file = site_packages / path;
  const std::string_view hash = fields.size() > 1 ? std::string_view(fields[1]) : std::string_view();
  const std::string_view size_text = fields.size() > 2 ? base::trim(fields[2]) : std::string_view();
  if (size_text.empty() && hash.empty()) {
    // Nothing to compare with: being there is all a line says.
    if (!fs.lstat(file)) return path + ": missing";
    return std::nullopt;
  }
  auto st = fs.stat(file);
  if (!st) return path + ": missing";
  std::uint64_t size = st->size;
  if (!size_text.empty()) {
    std::uint64_t recorded = 0;
    auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), recorded);
    // A size that does not read as one is not judged.
    if (error == std::errc() && end == size_text.data() + size_text.size()) {
      if (st->type != base::FileType::kRegular || st->size != recorded) {
        return path + ": " + std::to_string(st->size) + " bytes where its RECORD says " + std::to_string(recorded);
      }
      size = recorded;
    }
  }
  // Another algorithm than SHA-256 is not judged; no installer of ours
  // writes one.
  if (check == RecordCheck::kHash && hash.starts_with("sha256=")) {
    if (st->type != base::FileType::kRegular || !content_matches(fs, file, size, hash.substr(7))) {
      return path + ": its content is not what its RECORD says";
    }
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
std::optional<DamagedDistribution> judge(base::FileSystem& fs, const std::string& name,
                                         const std::vector<stdfs::path>& infos, RecordCheck check) {
  std::optional<DamagedDistribution> first;
  for (const auto& info : infos) {
    auto fault = record_fault(fs, info, check);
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

std::optional<std::string> record_fault(base::FileSystem& fs, const stdfs::path& dist_info, RecordCheck check) {
  auto text = fs.read_file(dist_info / "RECORD", kMaxRecordBytes);
  if (!text) return std::string("RECORD missing");
  const stdfs::path site_packages = dist_info.parent_path();
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    const auto fields = csv_fields(line);
    if (fields[0].empty() || fields[0].find("__pycache__/") != std::string::npos) continue;
    if (auto fault = line_fault(fs, site_packages, fields, check)) return fault;
  }
  return std::nullopt;
}

std::string DamagedDistribution::requirement() const { return version.empty() ? name : name + "==" + version; }

std::string DamagedDistribution::text() const { return (version.empty() ? name : name + " " + version) + ": " + fault; }

std::vector<DamagedDistribution> requirements_not_in_place(base::FileSystem& fs, const stdfs::path& venv,
                                                           const std::vector<std::string>& requirements,
                                                           RecordCheck check) {
  std::vector<DamagedDistribution> out;
  if (requirements.empty()) return out;
  const auto installed = dist_infos(fs, venv);
  for (const auto& requirement : requirements) {
    const std::string name = requirement_name(requirement);
    if (name.empty()) continue;
    auto it = installed.find(name);
    if (it == installed.end()) {
      out.push_back({name, {}, "not installed"});
    } else if (auto damaged = judge(fs, name, it->second, check)) {
      out.push_back(std::move(*damaged));
    }
  }
  return out;
}

std::vector<DamagedDistribution> damaged_distributions(base::FileSystem& fs, const stdfs::path& venv,
                                                       RecordCheck check) {
  std::vector<DamagedDistribution> out;
  for (const auto& [name, infos] : dist_infos(fs, venv)) {
    if (auto damaged = judge(fs, name, infos, check)) out.push_back(std::move(*damaged));
  }
  return out;
}

}  // namespace vantorel::python
