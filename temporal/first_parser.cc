#include <algorithm>
#include <span>
#include <string>

#include "base/text.h"
#include "temporal/parser.h"

namespace vantorel::temporal {

namespace {

// The first parser: six words, each a day or the present moment.
class FirstParser final : public DateParser {
 public:
  std::vector<TimeEntity> parse(std::string_view text, ParserLocale locale,
                                const FixedOffsetDateTime& reference) const override {
    struct Word {
      std::string_view text;
      int days;  // -1: the present moment
    };
    static constexpr Word kEnglish[] = {{"now", -1}, {"today", 0}, {"tomorrow", 1}};
    static constexpr Word kChinese[] = {{"现在", -1}, {"今天", 0}, {"明天", 1}};
    const bool english = locale == ParserLocale::kEnglish;
    const std::string haystack = english ? base::ascii_lower(text) : std::string(text);
    const LocalDateTime now = reference.local();
    std::vector<TimeEntity> out;
    for (const Word& word : english ? std::span<const Word>(kEnglish) : std::span<const Word>(kChinese)) {
      for (std::size_t pos = haystack.find(word.text); pos != std::string::npos;
           pos = haystack.find(word.text, pos + 1)) {
        std::size_t end = pos + word.text.size();
        auto letter = [&](std::size_t i) { return haystack[i] >= 'a' && haystack[i] <= 'z'; };
        if (english && ((pos > 0 && letter(pos - 1)) || (end < haystack.size() && letter(end)))) continue;
        TimePoint point = word.days < 0
                              ? TimePoint{now, Grain::kSecond}
                              : TimePoint{date::floor<date::days>(now) + date::days(word.days), Grain::kDay};
        out.push_back(TimeEntity{pos, end, point});
      }
    }
    std::sort(out.begin(), out.end(), [](const TimeEntity& a, const TimeEntity& b) { return a.begin < b.begin; });
    return out;
  }
};

}  // namespace

const DateParser& natural_language_parser() {
  static const FirstParser parser;
  return parser;
}

}  // namespace vantorel::temporal
