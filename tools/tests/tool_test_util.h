#pragma once
// Small pieces shared by the tool tests: a tool's one text, files on disk.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tools/types.h"

namespace vantorel::tools::testing {

// The text of a result's only block ("" when it has none or an image).
inline std::string text_of(const types::ToolResult& result) {
  if (result.content.size() != 1 || !result.content[0].as_text()) return {};
  return result.content[0].as_text()->text;
}

inline types::ToolResult call(const types::Tool& tool, std::string_view json_args) {
  return tool.execute(base::Json::parse(json_args));
}

inline void put_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Expects a result with one text block and the given error flag.
#define EXPECT_TOOL_RESULT(result, expected_error, expected_text)            \
  do {                                                                     \
    const auto& r_ = (result);                                             \
    EXPECT_EQ(r_.is_error, (expected_error)) << ::vantorel::tools::testing::text_of(r_); \
    EXPECT_EQ(::vantorel::tools::testing::text_of(r_), (expected_text));    \
  } while (0)

}  // namespace vantorel::tools::testing
