// The parser against what people type into a chat: a held-back set of
// phrases judged by hand (fixtures/chat_phrases.tsv), scored per language.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "temporal/datetime.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"

namespace vantorel::temporal {
namespace {

std::string fixture(const char* name) {
  auto text = base::read_file(std::filesystem::path(VANTOREL_SOURCE_DIR) / "temporal" / "tests" / "fixtures" / name);
  EXPECT_TRUE(text.has_value()) << name;
  return text.value_or("");
}

// The lines of a fixture that are not blank and not "#" comments.
std::vector<std::string_view> rows(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

// "unmatched", a date, or a date and a time, as the fixture writes them.
std::string answer(const TemporalResolution& r) {
  if (!r.matched) return "unmatched";
  std::string out = r.target_date.value_or("-");
  if (r.target_time) out += " " + *r.target_time;
  return out;
}

TEST(ChatPhrases, HeldBackSetIsReadAsAPersonExpects) {
  auto reference = fixed_offset_datetime("Asia/Shanghai", "2024-05-15T09:30:00");
  ASSERT_TRUE(reference.has_value());
  const std::string text = fixture("chat_phrases.tsv");
  int english = 0, english_right = 0, chinese = 0, chinese_right = 0;
  for (std::string_view row : rows(text)) {
    const std::size_t tab = row.find('\t');
    ASSERT_NE(tab, std::string_view::npos) << row;
    const std::string phrase(row.substr(0, tab));
    const std::string_view want = row.substr(tab + 1);
    auto r = resolve_temporal(phrase, *reference, "Asia/Shanghai", TemporalLanguage::Unknown);
    const bool is_english = r.language == TemporalLanguage::En;
    const bool right = answer(r) == want;
    (is_english ? english : chinese) += 1;
    (is_english ? english_right : chinese_right) += right;
    EXPECT_TRUE(right) << "\"" << phrase << "\": want " << want << ", got " << answer(r) << " from \""
                       << r.matched_expression.value_or("") << "\"";
  }
  std::printf("chat phrases: %d of %d English, %d of %d Chinese right\n", english_right, english, chinese_right,
              chinese);
  EXPECT_EQ(english, 100);
  EXPECT_EQ(chinese, 50);
}

}  // namespace
}  // namespace vantorel::temporal
