#pragma once
// What a Chinese sentence says that looks like a time and is none, each
// judged on its own span: the time a change moves away from (把会议从三点改到
// 四点) and a day refused (周六不方便). Each span is set aside, so the grammar
// reads what else the sentence says and nothing of the span. Names and
// places that start with a day word (周一航说, 五一路) are set aside before
// it, with what else is no time (no_time/no_time.h).

#include <vector>

#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl::chinese {

using sentence::Token;

// Marks plain, as no time, the tokens of every such span. The grammar's own
// reader is asked what a change moves to and from.
void set_aside_chinese_spans(std::vector<Token>& tokens, const Reference& ref);

}  // namespace vantorel::temporal::nl::chinese
