// The natural-language date parser: a left-to-right scanner over tokens that
// takes, at each position, the longest expression its rule set finds there
// and goes on after it, so entities never overlap. An expression that is only
// a fragment of what was written is passed over, not offered.

#include "temporal/parser.h"
#include "temporal/nl/rules.h"
#include "temporal/nl/tokens.h"

namespace vantorel::temporal {

namespace {

class NaturalLanguageParser final : public DateParser {
 public:
  std::vector<TimeEntity> parse(std::string_view text, ParserLocale locale,
                                const FixedOffsetDateTime& reference) const override {
    const std::string folded = nl::fold(text, locale);
    const std::vector<nl::Token> list = nl::tokenize(folded, text);
    const nl::Tokens tokens(list);
    const nl::Reference ref(reference.local(), reference.offset);
    const bool english = locale == ParserLocale::kEnglish;
    auto longest = english ? nl::longest_english : nl::longest_chinese;
    auto classify = english ? nl::english_word_class : nl::chinese_word_class;
    std::vector<TimeEntity> out;
    for (std::size_t i = 0; i < tokens.size();) {
      auto match = longest(tokens, i, ref);
      if (!match) {
        ++i;
        continue;
      }
      if (nl::is_fragment(tokens, i, match->end, classify)) {
        i = match->end;
        continue;
      }
      const nl::Moment& m = match->value;
      TimeEntity entity{tokens[i].begin, tokens[match->end - 1].end, TimePoint{}};
      if (m.interval) {
        entity.value = TimeInterval{m.start, m.end};
      } else {
        entity.value = *m.start;
      }
      out.push_back(std::move(entity));
      i = match->end;
    }
    return out;
  }
};

}  // namespace

const DateParser& natural_language_parser() {
  static const NaturalLanguageParser parser;
  return parser;
}

}  // namespace vantorel::temporal
