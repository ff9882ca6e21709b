#include "tools/glob/expand.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"

namespace vantorel::tools::glob {

namespace {

// Text as characters; each invalid byte is one U+FFFD, as in lossy decoding.
std::u32string chars_of(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    std::size_t len = base::decode_utf8_at(text, pos, cp);
    if (len == 0) {
      cp = U'\uFFFD';
      len = 1;
    }
    out.push_back(cp);
    pos += len;
  }
  return out;
}

struct Token {
  enum class Kind { kChar, kAny, kStar, kClass };
  explicit Token(Kind k, char32_t c = 0) : kind(k), ch(c) {}

  Kind kind;
  char32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // for kClass

  bool matches(char32_t c) const {
    switch (kind) {
      case Kind::kChar:
        return c == ch;
      case Kind::kAny:
        return true;
      case Kind::kClass: {
        bool in = std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) { return r.first <= c && c <= r.second; });
        return in != negated;
      }
      case Kind::kStar:
        break;
    }
    return false;
  }
};

// One component pattern, read into tokens.
std::expected<std::vector<Token>, std::string> compile(std::string_view pattern) {
  std::u32string p = chars_of(pattern);
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < p.size();) {
    char32_t c = p[i];
    if (c == U'*') {
      if (i + 1 < p.size() && p[i + 1] == U'*') {
        return std::unexpected(fmt::format(
            "invalid pattern \"{}\": \"**\" must be a whole path component", pattern));
      }
      tokens.emplace_back(Token::Kind::kStar);
      ++i;
    } else if (c == U'?') {
      tokens.emplace_back(Token::Kind::kAny);
      ++i;
    } else if (c == U'[') {
      Token token(Token::Kind::kClass);
      std::size_t j = i + 1;
      if (j < p.size() && p[j] == U'!') {
        token.negated = true;
        ++j;
      }
      std::size_t first = j;
      bool closed = false;
      while (j < p.size()) {
        if (p[j] == U']' && j > first) {
          closed = true;
          break;
        }
        if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
          char32_t lo = p[j], hi = p[j + 2];
          if (lo > hi) return std::unexpected(fmt::format("invalid pattern \"{}\": range out of order", pattern));
          token.ranges.emplace_back(lo, hi);
          j += 3;
        } else {
          token.ranges.emplace_back(p[j], p[j]);
          ++j;
        }
      }
      if (!closed) return std::unexpected(fmt::format("invalid pattern \"{}\": unclosed character class", pattern));
      tokens.push_back(std::move(token));
      i = j + 1;
    } else {
      tokens.emplace_back(Token::Kind::kChar, c);
      ++i;
    }
  }
  return tokens;
}

bool tokens_match(const std::vector<Token>& tokens, const std::u32string& name) {
  // Greedy with one back-track point, the last "*" seen: linear in practice.
  std::size_t t = 0, n = 0;
  std::optional<std::size_t> star_t;
  std::size_t star_n = 0;
  while (n < name.size()) {
    if (t < tokens.size() && tokens[t].kind == Token::Kind::kStar) {
      star_t = t++;
      star_n = n;
    } else if (t < tokens.size() && tokens[t].matches(name[n])) {
      ++t;
      ++n;
    } else if (star_t) {
      t = *star_t + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == Token::Kind::kStar) ++t;
  return t == tokens.size();
}

struct Component {
  enum class Kind { kLiteral, kWildcard, kRecursive } kind;
  std::string text;
  std::vector<Token> tokens;
};

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

class Walker {
 public:
  Walker(base::FileSystem& files, std::vector<Component> components, std::size_t max)
      : files_(files), components_(std::move(components)), max_(max) {}

  std::expected<std::vector<std::string>, std::string> run(std::string start) {
    if (max_ > 0) match(0, start);
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(results_);
  }

 private:
  bool done() const { return error_.has_value() || results_.size() >= max_; }

  static std::string fs_path(const std::string& text) { return text.empty() ? std::string(".") : text; }

  void add(const std::string& path) { results_.push_back(base::lossy_utf8(path)); }

  bool is_dir(const std::string& path) {
    auto st = files_.stat(fs_path(path));
    return st && st->type == base::FileType::kDirectory;
  }

  // The names in `dir` in byte order, or nothing (and the error set) when it
  // cannot be read. A directory that vanished since it was seen has no names.
  std::optional<std::vector<base::DirEntry>> list(const std::string& dir) {
    auto entries = files_.list(fs_path(dir));
    if (!entries) {
      if (entries.error().not_found() || entries.error().code == ENOTDIR) return std::vector<base::DirEntry>{};
      error_ = fmt::format("cannot read directory {}: {}", base::lossy_utf8(fs_path(dir)), entries.error().message);
      return std::nullopt;
    }
    std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return std::move(*entries);
  }

  bool entry_is_dir(const base::DirEntry& entry, const std::string& path) {
    if (entry.type == base::FileType::kDirectory) return true;
    if (entry.type == base::FileType::kSymlink || entry.type == base::FileType::kOther) return is_dir(path);
    return false;
  }

  void match(std::size_t i, const std::string& cur) {
    if (done()) return;
    if (i == components_.size()) {
      add(cur);
      return;
    }
    const Component& comp = components_[i];
    const bool last = i + 1 == components_.size();
    switch (comp.kind) {
      case Component::Kind::kLiteral: {
        std::string next = join(cur, comp.text);
        if (last) {
          if (files_.lstat(next)) add(next);
        } else if (is_dir(next)) {
          match(i + 1, next);
        }
        return;
      }
      case Component::Kind::kWildcard: {
        auto entries = list(cur);
        if (!entries) return;
        for (const auto& entry : *entries) {
          if (done()) return;
          if (!tokens_match(comp.tokens, chars_of(entry.name))) continue;
          std::string next = join(cur, entry.name);
          if (last) {
            add(next);
          } else if (entry_is_dir(entry, next)) {
            match(i + 1, next);
          }
        }
        return;
      }
      case Component::Kind::kRecursive: {
        auto st = files_.stat(fs_path(cur));
        if (!st || st->type != base::FileType::kDirectory) return;
        std::pair<std::uint64_t, std::uint64_t> id{st->device, st->inode};
        if (std::find(chain_.begin(), chain_.end(), id) != chain_.end()) return;  // a link back up
        chain_.push_back(id);
        match(i + 1, cur);  // no directory at all
        if (auto entries = list(cur)) {
          for (const auto& entry : *entries) {
            if (done()) break;
            std::string next = join(cur, entry.name);
            if (entry_is_dir(entry, next)) match(i, next);
          }
        }
        chain_.pop_back();
        return;
      }
    }
  }

  base::FileSystem& files_;
  std::vector<Component> components_;
  std::size_t max_;
  std::vector<std::string> results_;
  std::optional<std::string> error_;
  // Directories on the way down through "**", by device and inode.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> chain_;
};

}  // namespace

bool component_matches(std::string_view pattern, std::string_view name) {
  auto tokens = compile(pattern);
  return tokens && tokens_match(*tokens, chars_of(name));
}

std::expected<std::vector<std::string>, std::string> expand(base::FileSystem& files, std::string_view pattern,
                                                            std::size_t max_results) {
  std::vector<Component> components;
  std::string start = pattern.starts_with('/') ? "/" : "";
  for (std::size_t pos = 0; pos <= pattern.size();) {
    std::size_t slash = pattern.find('/', pos);
    if (slash == std::string_view::npos) slash = pattern.size();
    std::string_view text = pattern.substr(pos, slash - pos);
    pos = slash + 1;
    if (text.empty()) continue;  // repeated or trailing "/"
    if (text == "**") {
      components.push_back({Component::Kind::kRecursive, std::string(text), {}});
    } else if (text.find_first_of("*?[") != std::string_view::npos) {
      auto tokens = compile(text);
      if (!tokens) return std::unexpected(std::move(tokens.error()));
      components.push_back({Component::Kind::kWildcard, std::string(text), std::move(*tokens)});
    } else {
      components.push_back({Component::Kind::kLiteral, std::string(text), {}});
    }
  }
  if (components.empty() && start.empty()) return std::vector<std::string>{};
  return Walker(files, std::move(components), max_results).run(std::move(start));
}

}  // namespace vantorel::tools::glob
