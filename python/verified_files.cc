#include "python/verified_files.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace vantorel::python {

namespace stdfs = std::filesystem;

namespace {

// The first line: what the file is and which venv it describes (its
// device and inode), so that a memory copied along with another venv's
// files vouches for nothing here.
constexpr std::string_view kMagic = "vantorel-verified-files 1";
// The last line, "end {entries}": a file cut short has none.
constexpr std::string_view kEnd = "end ";

// Reads the next space-separated number of `rest` into `out`.
template <typename T>
bool take_number(std::string_view& rest, T& out) {
  const auto space = rest.find(' ');
  if (space == std::string_view::npos) return false;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + space, out);
  if (error != std::errc() || end != rest.data() + space) return false;
  rest.remove_prefix(space + 1);
  return true;
}

// A digest goes into a line as one word.
bool writable_digest(std::string_view digest) {
  return !digest.empty() && digest.find_first_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

VerifiedFiles::VerifiedFiles(base::FileSystem& fs, const stdfs::path& venv, const base::Clock& clock)
    : fs_(fs), venv_(venv) {
  const auto begun = clock.system_now().time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(begun);
  begun_sec_ = secs.count();
  begun_nsec_ = std::chrono::duration_cast<std::chrono::nanoseconds>(begun - secs).count();
  auto dir = fs_.open_dir_beneath(venv_, ".");
  if (!dir) return;
  auto st = fs_.stat(venv_);
  if (!st || st->type != base::FileType::kDirectory) return;
  usable_ = true;
  venv_device_ = st->device;
  venv_inode_ = st->inode;
  // Read without following a link at the name; too large or not a regular
  // file: ignored.
  if (auto text = fs_.read_file_at(*dir, stdfs::path(kVerifiedFilesName), kMaxBytes)) {
    stored_ = std::move(*text);
    load();
  }
}

std::string VerifiedFiles::header() const {
  return std::string(kMagic) + " " + std::to_string(venv_device_) + " " + std::to_string(venv_inode_);
}

std::string_view VerifiedFiles::own(std::string_view text) { return owned_.emplace_back(text); }

void VerifiedFiles::load() {
  std::string_view rest = stored_;
  auto next_line = [&rest]() {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    return line;
  };
  if (next_line() == header()) {
    std::uint64_t lines = 0;
    while (!rest.empty()) {
      std::string_view line = next_line();
      if (line.starts_with(kEnd)) {
        std::uint64_t count = 0;
        const std::string_view number = line.substr(kEnd.size());
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), count);
        // Complete only when the end line closes the file and counts every
        // line before it.
        if (error == std::errc() && end == number.data() + number.size() && count == lines && rest.empty()) {
          read_entries_ = entries_.size();
          return;
        }
        break;
      }
      ++lines;
      Entry entry;
      FileSignature& s = entry.signature;
      // Only regular files are verified, so the type is not written.
      s.type = base::FileType::kRegular;
      if (!take_number(line, s.size) || !take_number(line, s.mtime_sec) || !take_number(line, s.mtime_nsec) ||
          !take_number(line, s.ctime_sec) || !take_number(line, s.ctime_nsec) || !take_number(line, s.device) ||
          !take_number(line, s.inode)) {
        continue;
      }
      const auto space = line.find(' ');
      if (space == std::string_view::npos || space == 0 || space + 1 == line.size()) continue;
      entry.digest = line.substr(0, space);
      entry.stored = true;
      entries_.insert_or_assign(line.substr(space + 1), entry);
    }
  }
  // Not this venv's, or not whole: nothing of it is taken.
  entries_.clear();
  stored_.clear();
}

bool VerifiedFiles::settled(const FileSignature& signature) const {
  std::int64_t sec = begun_sec_ - kSettleTime.count();
  return signature.ctime_sec < sec || (signature.ctime_sec == sec && signature.ctime_nsec < begun_nsec_);
}

bool VerifiedFiles::vouches(const std::string& path, const FileSignature& now, std::string_view digest) {
  auto it = entries_.find(path);
  if (it == entries_.end()) return false;
  Entry& entry = it->second;
  if (entry.signature != now || entry.digest != digest) return false;
  if (!entry.visited && entry.stored) ++read_visited_;
  entry.visited = true;
  entry.good = true;
  return true;
}

void VerifiedFiles::verified(const std::string& path, const FileSignature& hashed, std::string_view digest) {
  if (!usable_ || !writable_digest(digest) || path.find('\n') != std::string::npos) return;
  if (!settled(hashed)) {
    failed(path);
    return;
  }
  auto it = entries_.find(path);
  if (it == entries_.end()) it = entries_.emplace(own(path), Entry{}).first;
  Entry& entry = it->second;
  if (!entry.visited && entry.stored) ++read_visited_;
  if (!entry.stored || entry.signature != hashed || entry.digest != digest) changed_ = true;
  if (entry.digest != digest) entry.digest = own(digest);
  entry.signature = hashed;
  entry.visited = true;
  entry.good = true;
}

void VerifiedFiles::failed(const std::string& path) {
  auto it = entries_.find(path);
  if (it == entries_.end()) return;
  // Dropped when saved: the file changes if it held the entry.
  if (it->second.stored || it->second.good) changed_ = true;
  if (!it->second.visited && it->second.stored) ++read_visited_;
  it->second.visited = true;
  it->second.good = false;
}

void VerifiedFiles::save(bool keep_unvisited) {
  if (!usable_) return;
  // Nothing added or found wrong, and nothing to forget: the text would be
  // the same.
  if (!changed_ && (keep_unvisited || read_visited_ == read_entries_)) return;
  std::vector<const std::pair<const std::string_view, Entry>*> kept;
  kept.reserve(entries_.size());
  for (const auto& item : entries_) {
    if (item.second.visited ? item.second.good : keep_unvisited) kept.push_back(&item);
  }
  // Sorted, so that the same memory is the same text and is not written
  // again.
  std::sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string text = header() + "\n";
  std::uint64_t count = 0;
  for (const auto* item : kept) {
    const FileSignature& s = item->second.signature;
    std::string line = std::to_string(s.size);
    for (auto number : {s.mtime_sec, s.mtime_nsec, s.ctime_sec, s.ctime_nsec}) line += " " + std::to_string(number);
    line += " " + std::to_string(s.device) + " " + std::to_string(s.inode) + " ";
    line.append(item->second.digest).append(" ").append(item->first).append("\n");
    // Room is kept for the end line; what does not fit is hashed next time.
    if (text.size() + line.size() + 32 > kMaxBytes) break;
    text += line;
    ++count;
  }
  text += std::string(kEnd) + std::to_string(count) + "\n";
  if (text == stored_ || (count == 0 && stored_.empty())) return;
  // A cache: not synced. A crash can lose it or cut it short, and a file
  // cut short has no end line and is ignored whole.
  // Entries still point into the text read: it is kept as it is.
  (void)fs_.atomic_write(venv_ / kVerifiedFilesName, text, {.mode = 0644, .sync = false});
}

}  // namespace vantorel::python
