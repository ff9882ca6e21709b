#pragma once
// The texts the temporal tests keep outside the code, under
// temporal/tests/fixtures: read whole, and split into the rows that are not
// blank and not "#" comments.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"

namespace vantorel::temporal::tests {

inline std::filesystem::path fixture_path(const std::filesystem::path& relative) {
  return std::filesystem::path(VANTOREL_SOURCE_DIR) / "temporal/tests/fixtures" / relative;
}

inline std::string fixture(const std::filesystem::path& relative) {
  auto text = base::read_file(fixture_path(relative));
  EXPECT_TRUE(text.has_value()) << relative;
  return text.value_or("");
}

// Every line of `text`, blank ones and comments included.
inline std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return out;
}

// The lines of a fixture that are not blank and not "#" comments.
inline std::vector<std::string_view> rows(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view line : lines(text)) {
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

// The tab-separated fields of a row.
inline std::vector<std::string_view> fields(std::string_view row) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t tab = row.find('\t');
    out.push_back(row.substr(0, tab));
    if (tab == std::string_view::npos) return out;
    row = row.substr(tab + 1);
  }
}

}  // namespace vantorel::temporal::tests
