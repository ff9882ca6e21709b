#pragma once
// Unicode meaning for the shorthand classes of RE2 patterns. RE2 reads \s,
// \S, \w and \d as ASCII classes, while the text the system matches (shell
// commands, model replies, web pages) is Unicode: a separator such as U+00A0
// or U+3000 must count as white space, and a digit of another script as a
// digit. Plain text work: the result is handed to RE2 by the caller.

#include <string>
#include <string_view>

namespace vantorel::base {

// Rewrites `pattern` so that, when RE2 compiles it:
//  - outside a bracket class, \s and \S are the Unicode White_Space class and
//    its complement, \w is letters, marks, decimal digits, letter numbers,
//    connector punctuation and the two joiners, and \d is any Unicode decimal
//    digit (general category Nd);
//  - inside a bracket class, \s and \d add the same members ([^\s,}] excludes
//    every white space character);
//  - everything else is copied unchanged: \b stays RE2's ASCII boundary, \W
//    and \D keep their ASCII meaning, and so do \S and \w inside a bracket
//    class ([\s\S] still means any character). Text between \Q and \E and
//    POSIX classes such as [[:alpha:]] are left alone.
std::string widen_regex_classes(std::string_view pattern);

}  // namespace vantorel::base
