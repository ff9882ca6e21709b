// The natural-language date parser: a left-to-right scanner over tokens that
// takes, at each position, the longest expression its rule set finds there
// and goes on after it, so entities never overlap. An expression that is only
// a fragment of what was written is passed over, not offered, and so are two
// that are offered as alternatives ("friday or saturday", 周五或周六): no one
// of them is what was said.

#include "temporal/parser.h"
#include "temporal/nl/rules.h"
#include "temporal/nl/tokens.h"

namespace vantorel::temporal {

namespace {

// Whether tokens [from, to), between two expressions, offer the second as
// another choice for the first: an alternative word ("or", 或者), with no
// other word than those that join ("friday, or saturday").
bool alternatives(const nl::Tokens& tokens, std::size_t from, std::size_t to, nl::WordClassifier classify) {
  bool offered = false;
  for (std::size_t k = from; k < to; ++k) {
    const nl::WordClass c = classify(tokens, k);
    if (c == nl::WordClass::kChoice) {
      offered = true;
    } else if (c != nl::WordClass::kJoining) {
      return false;
    }
  }
  return offered;
}

class NaturalLanguageParser final : public DateParser {
 public:
  std::vector<TimeEntity> parse(std::string_view text, ParserLocale locale,
                                const FixedOffsetDateTime& reference) const override {
    const std::string folded = nl::fold(text, locale);
    std::vector<nl::Token> list = nl::tokenize(folded, text);
    const bool english = locale == ParserLocale::kEnglish;
    if (english && !nl::read_english_day_words(list)) return {};
    const nl::Tokens tokens(list);
    const nl::Reference ref(reference.local(), reference.offset);
    auto longest = english ? nl::longest_english : nl::longest_chinese;
    auto classify = english ? nl::english_word_class : nl::chinese_word_class;
    std::vector<TimeEntity> out;
    // The previous expression read, and whether it was offered.
    std::optional<std::size_t> previous_end;
    bool previous_offered = false;
    for (std::size_t i = 0; i < tokens.size();) {
      auto match = longest(tokens, i, ref);
      if (!match) {
        ++i;
        continue;
      }
      const bool alternative = previous_end && alternatives(tokens, *previous_end, i, classify);
      if (alternative && previous_offered) out.pop_back();
      previous_end = match->end;
      previous_offered = false;
      // A time joined by "of" to another that was not read with it ("the
      // last monday of q1") is part of a phrase the grammar does not know.
      const bool bound_to_more =
          classify(tokens, match->end) == nl::WordClass::kBinding && longest(tokens, match->end + 1, ref).has_value();
      if (alternative || bound_to_more || nl::is_fragment(tokens, i, match->end, classify)) {
        i = match->end;
        continue;
      }
      previous_offered = true;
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
