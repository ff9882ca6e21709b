// Day words written with a slip: one letter off a single day word
// ("mnday", "fridya"), without their vowels ("thrsdy", "tmrw"), or with a 2
// for "to" ("2morrow"), read as the day word; a spelling near two day words
// is one nobody can tell.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "temporal/nl/english/day_places.h"
#include "temporal/nl/english/reader.h"
#include "temporal/nl/english/settle_words.h"
#include "temporal/nl/english/words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::english {

namespace {

// The day words a slip is measured against. Shorter ones ("sun", "thur")
// lie one letter from too many ordinary words ("run", "thru") to be guessed.
constexpr std::array<std::string_view, 8> kSlipTargets = {"sunday",   "monday", "tuesday",  "wednesday",
                                                          "thursday", "friday", "saturday", "tomorrow"};

// Words of their own one or two letters from a day word.
constexpr std::string_view kNearWords[] = {"sundae", "sundry", "funday", "frida", "morrow"};

// Letters changed, dropped, added or two neighbours swapped to turn `a` into
// `b` (each letter edited once); anything over `most` is `most` + 1.
int slip_distance(std::string_view a, std::string_view b, int most) {
  const std::size_t n = a.size(), m = b.size();
  if ((n > m ? n - m : m - n) > static_cast<std::size_t>(most)) return most + 1;
  constexpr std::size_t kLongest = 16;
  if (n >= kLongest || m >= kLongest) return most + 1;
  std::array<std::array<int, kLongest + 1>, kLongest + 1> d{};
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const int change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return std::min(d[n][m], most + 1);
}

// Whether the grammar reads the word as it stands.
bool known_word(const Tokens& t, std::size_t i) {
  const std::string_view w = t[i].text;
  for (const auto& [name, day] : kMisspeltWeekdays) {
    if (w == name) return true;
  }
  for (std::string_view near : kNearWords) {
    if (w == near) return true;
  }
  // "fridays", "tomorrows"
  for (std::string_view target : kSlipTargets) {
    if (w.size() == target.size() + 1 && w.starts_with(target) && w.back() == 's') return true;
  }
  return english_word_class(t, i) != WordClass::kOther;
}

// Whether a word near a day word ends as a slip of it does: with the day
// word's last letter, its last two letters swapped ("fridya"), or short of
// it ("monda"). A last letter changed or one added after it makes another
// word as often, mostly a name ("sundar", "mondal", "fridah", "thurstan").
bool ending_kept(std::string_view word, std::string_view target) {
  if (word.size() < target.size()) return true;
  if (word.back() == target.back()) return true;
  return word.size() >= 2 && word[word.size() - 2] == target.back() && word.back() == target[target.size() - 2];
}

// The letters of a word that are no vowel, a doubled one once: "tmrw" for
// "tomorrow", "thrsdy" for "thursday".
std::string consonants(std::string_view word) {
  std::string out;
  for (char c : word) {
    if (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u') continue;
    if (out.empty() || out.back() != c) out += c;
  }
  return out;
}

}  // namespace

namespace settle {

// A word one slip from exactly one day word is that word; one slip from
// several, or only near a long one, is a day word nobody can tell.
Slip read_slip(std::vector<Token>& tokens, std::size_t i) {
  Token& token = tokens[i];
  if (token.kind != TokenKind::kWord || token.text.size() < 5) return Slip::kNone;
  std::string_view found;
  int near = 0, close = 0;
  // After a word that names a person next ("with", "call", "tell"), a
  // spelling that ends as no slip of a day word does is a name.
  const Tokens t(tokens);
  const bool after_a_person_word = names_a_person_next(t, i);
  for (std::string_view target : kSlipTargets) {
    const int d = slip_distance(token.text, target, 3);
    if (d == 0) return Slip::kNone;
    if (after_a_person_word && !ending_kept(token.text, target)) continue;
    if (d == 1) {
      ++near;
      found = target;
      continue;
    }
    // Two slips from a long day word, three from "tomorrow" ("tommorw"),
    // its first letter kept: a day meant, but which is a guess.
    const bool kept = token.text.size() >= 6 && token.text[0] == target[0];
    if (kept && ((d == 2 && target.size() >= 7) || (d == 3 && target == kSlipTargets.back()))) ++close;
  }
  if (near == 0 && close == 0) return Slip::kNone;
  if (known_word(Tokens(tokens), i)) return Slip::kNone;
  // A name where a person's stands ("mondal will call").
  if (names_someone(Tokens(tokens), i)) return Slip::kNone;
  if (near == 1) {
    token.text = found;
    return Slip::kRead;
  }
  return Slip::kUnreadable;
}

// A day word written without its vowels, as texts shorten them ("tmrrw",
// "thrs", "wdnsdy", "mndy"): four letters or more, none a vowel, that begin
// the consonants of exactly one day word. A shorter one ("snd", "frd") is
// as often another word.
void read_without_vowels(std::vector<Token>& tokens, std::size_t i) {
  Token& token = tokens[i];
  if (token.kind != TokenKind::kWord || token.text.size() < 4 || token.text.size() > 9) return;
  for (char c : token.text) {
    if (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c < 'a' || c > 'z') return;
  }
  if (known_word(Tokens(tokens), i)) return;
  const std::string letters = consonants(token.text);
  if (letters.size() < 4) return;
  std::string_view found;
  int matches = 0;
  for (std::string_view target : kSlipTargets) {
    if (consonants(target).starts_with(letters)) {
      found = target;
      ++matches;
    }
  }
  if (matches == 1) token.text = found;
}

// "2morrow", "2moro": a 2 written against the rest of "tomorrow".
void read_two_for_to(std::vector<Token>& tokens, std::size_t i) {
  const Tokens t(tokens);
  if (!t.is(i, TokenKind::kDigits, "2") || t.inside_number(i) || !t.joined(i + 1) ||
      tokens[i + 1].kind != TokenKind::kWord) {
    return;
  }
  const std::string_view rest = tokens[i + 1].text;
  // "2mrw", "2mrrw", "2mrow": the rest without its vowels.
  const bool bare = consonants(rest) == "mrw" && std::count(rest.begin(), rest.end(), 'o') <= 1 &&
                    rest.find_first_of("aeiu") == std::string_view::npos;
  if (rest != "moro" && !bare && slip_distance(rest, "morrow", 1) > 1) return;
  if (t.joined(i + 2) && tokens[i + 2].kind != TokenKind::kChar) return;
  tokens[i].kind = TokenKind::kWord;
  tokens[i].end = tokens[i + 1].end;
  tokens[i].text = kSlipTargets.back();
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i) + 1);
}

}  // namespace settle

}  // namespace vantorel::temporal::nl::english
