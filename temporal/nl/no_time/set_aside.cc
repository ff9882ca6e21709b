// The pass that sets aside what a text writes as something else; see
// no_time.h and the families in families.h.

#include <span>

#include "temporal/nl/no_time/families.h"
#include "temporal/nl/no_time/no_time.h"

namespace vantorel::temporal::nl::no_time {

using sentence::TokenKind;

// Runs one language's list of matchers from each token and turns the tokens they claim into plain
// words marked as no time. Matching and marking are two passes joined by the list of spans, so no
// family sees another's result. A text with no match is left unchanged.
void set_aside(std::vector<Token>& tokens, bool english, const Reference& ref) {
  static constexpr Family kEnglish[] = {
      code_with_a_number,
      number_fused_by_a_dash,
      price_in_pence,
      dotted_version,
      always_or_ratio,
      foreign_word,
      recurring,
      today_as_nowadays,
      now_as_a_state,
      vague_span,
      span_of_a_story,
      span_of_a_result,
      title_or_name,
      idiom,
      count_of_things,
      size_of_data,
      length_with_for,
      rating_said,
      price_with_a_sign,
      name_given,
      title_in_quotes,
      street_name,
      sum_of_money_or_things,
      rough_quantity,
      count_in_four_figures,
      chapter_and_verse,
      identifier,
      formula,
      fraction,
      versions_by_a_slash,
      may_the_modal,
      length_of_a_whole_unit,
      span_of_a_prediction,
      day_of_none,
      score_of_a_contest,
  };
  static constexpr Family kChinese[] = {a_bit,       named_by_a_day,     name_ending_in_wu,     now_of_these_days,
                                        rating_said, chinese_name_given, chinese_title_in_marks};
  const std::span<const Family> families =
      english ? std::span<const Family>(kEnglish) : std::span<const Family>(kChinese);
  std::vector<Span> spans;
  {
    const Tokens t(tokens);
    for (std::size_t i = 0; i < t.size(); ++i) {
      // No stop at the first match: several families may claim the same tokens, and since marking
      // twice changes nothing, neither overlaps nor the order of the list matter.
      for (Family family : families) {
        if (auto span = family(t, i, ref)) spans.push_back(*span);
      }
    }
  }
  // Every family judged the text as written; what they found is set aside
  // together.
  for (const auto& [first, end] : spans) {
    // The end is exclusive: "in just 90 days" opening a text gives {0, 4} from span_of_a_result,
    // marking tokens 0 to 3. The size check keeps a longer span inside the vector.
    for (std::size_t k = first; k < end && k < tokens.size(); ++k) {
      tokens[k].kind = TokenKind::kWord;
      tokens[k].plain = true;
      tokens[k].no_time = true;
    }
  }
}

}  // namespace vantorel::temporal::nl::no_time
