#pragma once
// The text as the readers of the date parser see it: the copy folded for
// matching (ASCII lower case, traditional characters as simplified ones) and
// its tokens, with the helpers both rule sets read a token list by. The
// values a reading yields and the reference it is read against are the
// frame's (temporal/nl/values.h).

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/date.h>

#include "temporal/datetime.h"
#include "temporal/parser.h"

namespace vantorel::temporal::nl::sentence {

// ---- Folding -------------------------------------------------------------

// The traditional characters the Chinese rules use, each with its simplified
// form. Every pair has the same UTF-8 length, so a span found in the folded
// copy slices the original text.
std::span<const std::pair<std::string_view, std::string_view>> traditional_to_simplified();

// ASCII letters lower-cased and, for Chinese, traditional characters
// replaced by their simplified forms; the result has the input's length.
std::string fold(std::string_view text, ParserLocale locale);

// ---- Tokens --------------------------------------------------------------

enum class TokenKind : std::uint8_t {
  kWord,    // a run of ASCII letters
  kDigits,  // a run of ASCII digits
  kChar,    // any other single character (a Han character, punctuation)
};

struct Token {
  TokenKind kind = TokenKind::kChar;
  std::size_t begin = 0;  // byte span in the text
  std::size_t end = 0;
  std::string_view text;      // the span in the folded copy
  bool space_before = false;  // white space (or a stray byte) separates it from the previous token
  bool capital = false;       // written with an upper-case first letter ("Frobnitz Day")
  // A day's or month's name used as an ordinary word or a person's name
  // ("the kids sat", "tell april"): no table of names finds it.
  bool plain = false;
  // An hour said with "ish" ("7ish", "2ish"): a time of day by itself, as
  // after "at".
  bool about = false;
  // Written as something else, no time (nl/no_time: "24/7", "v4.2.1", "the
  // world today", 晚一点): no rule reads it, and to the fragment rule it is
  // an ordinary word of the sentence.
  bool no_time = false;
  // A word of two letters or more written in capitals alone ("PT", "EST").
  bool capitals = false;
};

// White space and bytes that are not UTF-8 only separate tokens. `original`
// is the text `folded` was folded from (the same length).
std::vector<Token> tokenize(std::string_view folded, std::string_view original);

// A token-level reading: the value and the index just past its last token.
template <typename T>
struct Read {
  std::size_t end = 0;
  T value{};
};

template <typename T>
using Maybe = std::optional<Read<T>>;

// Keeps the longest of the readings offered to it.
template <typename T>
struct Longest {
  Maybe<T> best;
  void operator()(const Maybe<T>& m) {
    if (m && (!best || m->end > best->end)) best = m;
  }
};

// Helpers over a token list shared by both rule sets.
class Tokens {
 public:
  explicit Tokens(const std::vector<Token>& tokens) : t_(tokens) {}

  std::size_t size() const { return t_.size(); }
  const Token& operator[](std::size_t i) const { return t_[i]; }

  bool is(std::size_t i, TokenKind kind, std::string_view text) const {
    return i < t_.size() && t_[i].kind == kind && t_[i].text == text && !t_[i].no_time;
  }
  bool word(std::size_t i, std::string_view text) const { return is(i, TokenKind::kWord, text); }
  bool ch(std::size_t i, std::string_view text) const { return is(i, TokenKind::kChar, text); }
  // Token i is one of the words.
  bool word_in(std::size_t i, std::initializer_list<std::string_view> words) const {
    for (std::string_view w : words) {
      if (word(i, w)) return true;
    }
    return false;
  }
  // Token i exists and follows the previous one without a gap.
  bool joined(std::size_t i) const { return i < t_.size() && !t_[i].space_before; }

  // Token i continues a run of digits and separators ("24" in "5/1/24"):
  // dates and clock times do not start there.
  bool inside_number(std::size_t i) const;

  // Token k ends a sentence: a full stop, a question or exclamation mark or
  // a semicolon with a gap after it (not "3.5"), or their full-width forms,
  // which need none.
  bool ends_sentence(std::size_t k) const;

  // ASCII digits, at most `max_len` of them (0: any), read as a number up to
  // 2147483647.
  std::optional<Read<std::int32_t>> digits(std::size_t i, std::size_t max_len = 0) const;
  // Exactly `len` ASCII digits.
  std::optional<Read<std::int32_t>> digits_exactly(std::size_t i, std::size_t len) const;
  // A sequence of characters written without gaps: "明天" is two tokens.
  std::optional<std::size_t> chars(std::size_t i, std::string_view word) const;

  // "YYYY-M-D", "YYYY/M/D" or "YYYY.M.D": a valid date.
  std::optional<Read<date::local_days>> iso_date(std::size_t i) const;
  // "H:MM" with H 0..23 (any colon in `colons`).
  std::optional<Read<std::pair<int, int>>> colon_time(std::size_t i, std::span<const std::string_view> colons) const;

 private:
  const std::vector<Token>& t_;
};

}  // namespace vantorel::temporal::nl::sentence
