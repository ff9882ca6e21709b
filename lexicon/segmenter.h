#pragma once
// A Chinese word segmenter over the embedded dictionary (dictionary.h): the
// precise mode, without statistical recognition of unknown words.
//
// 1. The text is split into runs of "han" characters (U+4E00 to U+9FD5,
//    ASCII letters and digits, and "+#&._%-") and runs of everything else.
// 2. In the other runs "\r\n" or one white-space character is a word, and
//    every other character is a word of its own.
// 3. In a han run, every start position gets the ends at which the text is a
//    dictionary word of frequency above 0 (the single character when none;
//    the search stops once the text is no prefix of any word). From the
//    right, the route maximising the sum of ln(frequency, or 1 when unknown)
//    - ln(total frequency) is chosen (a tie goes to the longer word), and its
//    words are emitted, runs of single ASCII letters or digits joined into
//    one word.
// So "帮我识别图片里的文字" gives 帮/我/识别/图片/里/的/文字, "send_email" gives
// send/_/email and "c++ 编程" gives c++/ /编程.

#include <string_view>
#include <vector>

namespace vantorel::lexicon {

// The words of `text` in order, as views into it; together they are the
// whole text. Thread-safe.
std::vector<std::string_view> segment(std::string_view text);

}  // namespace vantorel::lexicon
