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
  int layer;                                  // kAnything: may use every component
  std::vector<std::string_view> same_layer;   // same-layer components it may use
};

const std::vector<Component>& table() {
  static const std::vector<Component> kTable = {
      {"base", 0, {}},
      {"protocol", 1, {}},
      {"config", 1, {}},
      {"net", 1, {}},
      {"ai", 1, {"net"}},
      {"compaction", 2, {}},
      {"session", 2, {}},
      {"tools", 2, {}},
      {"hooks", 2, {}},
      {"skills", 2, {}},
      {"temporal", 2, {}},
      {"weixin", 2, {}},
      {"agent", 2, {"compaction", "session", "tools", "hooks"}},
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

std::vector<Violation> check_tree(const fs::path& root) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Violation> out;
  std::vector<fs::path> files;
  for (const auto& top : fs::directory_iterator(root)) {
    if (!top.is_directory()) continue;
    std::string name = top.path().filename().string();
    if (skipped_dir(name)) continue;
    for (auto it = fs::recursive_directory_iterator(top.path()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && skipped_dir(it->path().filename().string())) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file() && is_source(it->path())) files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  std::set<std::string> unknown_reported;
  for (const auto& path : files) {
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

}  // namespace vantorel::testing::layers
