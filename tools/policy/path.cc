#include "tools/policy/path.h"

#include <deque>
#include <vector>
#include <system_error>

#include "base/text.h"
#include "base/unicode_case.h"

namespace vantorel::tools::policy::path {

namespace fs = std::filesystem;

namespace {

// Links followed before giving up on a path (as the kernel's limit).
constexpr int kMaxLinkHops = 40;

void push_front_components(std::deque<fs::path>& todo, const fs::path& p) {
  std::vector<fs::path> parts(p.begin(), p.end());
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_front(*it);
}

// Resolves every symbolic link along `p`, component by component, the way
// the kernel does when the path is opened. Once a component does not exist
// (or cannot be examined) the following names are appended lexically; a
// ".." that climbs back out of the missing part resumes the resolution.
// Dangling links are followed too: a write through one lands on its target.
fs::path resolve(const fs::path& p) {
  std::error_code ec;
  fs::path result;
  std::deque<fs::path> todo;
  if (p.is_absolute()) {
    result = p.root_path();
    push_front_components(todo, p.relative_path());
  } else {
    fs::path cwd = fs::current_path(ec);
    if (ec) {
      push_front_components(todo, p);
    } else {
      result = cwd;
      push_front_components(todo, p);
    }
  }

  int hops = 0;
  std::size_t missing_depth = 0;  // names appended past the last existing directory
  const bool resolving_allowed = !result.empty();
  while (!todo.empty()) {
    fs::path part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root or at the start of a relative path there is nothing to remove.
      if (result.has_relative_path()) {
        result = result.parent_path();
        if (missing_depth > 0) --missing_depth;
      }
      continue;
    }
    fs::path candidate = result / part;
    if (missing_depth > 0 || !resolving_allowed) {
      result = std::move(candidate);
      ++missing_depth;
      continue;
    }
    fs::file_status st = fs::symlink_status(candidate, ec);
    if (ec || st.type() == fs::file_type::not_found) {
      result = std::move(candidate);
      ++missing_depth;
      continue;
    }
    if (fs::is_symlink(st) && hops < kMaxLinkHops) {
      fs::path target = fs::read_symlink(candidate, ec);
      if (!ec) {
        ++hops;
        if (target.is_absolute()) result = target.root_path();
        push_front_components(todo, target.relative_path());
        continue;
      }
    }
    result = std::move(candidate);
  }
  return result;
}

}  // namespace

fs::path resolve_links(const fs::path& path, const fs::path& base) {
  return resolve(path.is_absolute() ? path : base / path);
}

std::string normalize_for_matching(const fs::path& path, const fs::path& base) {
  return base::unicode_lower(base::lossy_utf8(resolve_links(path, base).native()));
}

}  // namespace vantorel::tools::policy::path
