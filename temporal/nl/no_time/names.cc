// Names a text gives: what a naming word introduces ("a pub called the
// friday club", "she's in a band named saturday night", 那家店叫星期八, 有首歌叫做
// 五月天) and what stands inside the marks of a work's title (《星期天的故事》,
// we watched "Friday Night Lights") is a name, no time. A name ends with its
// clause, at punctuation or at a word that starts a new part (a verb, a
// preposition, another time), so that a time said after it is still read
// ("the movie called friday is on at 8pm", 那部片叫星期天，周六下午三点上映).

#include <initializer_list>
#include <string>
#include <string_view>

#include "temporal/nl/chinese/reader.h"
#include "temporal/nl/english/reader.h"
#include "temporal/nl/english/words.h"
#include "temporal/nl/no_time/chinese_dictionary.h"
#include "temporal/nl/no_time/families.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/no_time/sentence_words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::no_time {

using chinese::longest_chinese;
using english::kWhich;
using english::longest_english;
using english::lookup;
using sentence::TokenKind;

namespace {

// The longest words a name of this kind is read over: past them what
// follows is the sentence's again.
constexpr std::size_t kNameWords = 6;
constexpr std::size_t kTitleWords = 12;

// ---- English -------------------------------------------------------------

// Where the English words that give what follows them as a name end
// ("called", "named", "titled", "entitled", "dubbed", "nicknamed", "aka",
// "known as"), if they stand at k.
std::optional<std::size_t> naming_words_end(const Tokens& t, std::size_t k) {
  if (t.word_in(k, {"called", "named", "titled", "entitled", "dubbed", "nicknamed", "aka"})) return k + 1;
  if (t.word(k, "known") && t.word(k + 1, "as")) return k + 2;
  return std::nullopt;
}

// Prepositions and words that say which: where a new part of the sentence
// starts ("on", "at", "by", "this", "next").
bool starts_a_part(const Tokens& t, std::size_t k) {
  return lookup(kWhich, t, k).has_value() ||
         t.word_in(k, {"on",    "at",    "in",       "by",    "from",    "until",     "till",   "til",   "before",
                       "after", "since", "for",      "with",  "to",      "near",      "around", "about", "during",
                       "every", "each",  "tomorrow", "today", "tonight", "yesterday", "who",    "which", "where",
                       "when",  "what",  "it",       "this",  "that",    "there",     "here"});
}

// Whether a form of "be" stands at k ("is", "was", "'s" after "it").
bool be_at(const Tokens& t, std::size_t k) {
  if (t.word_in(k, {"is", "are", "was", "were", "be", "been", "being", "re"})) return true;
  return t.word(k, "s") && k >= 2 && apostrophe(t, k - 1) && verb_form(t, k) == VerbForm::kPresent;
}

// Whether the naming word at k introduces a name rather than telling of a
// call or a right: after a form of be ("it's called", "the band is
// named"), after a thing of its own name ("the movie called", "a poem
// titled"), or after a noun said with "a" or "some" ("a guy called", "some
// place known as"). After a person who calls, it is the call ("she called
// friday", "the doctor called monday", "i was called at 3", "you're
// entitled to").
bool introduces_a_name(const Tokens& t, std::size_t k) {
  if (k == 0) return false;
  std::size_t b = k - 1;
  while (b > 0 && adverb(t, b)) --b;
  if (be_at(t, b)) return !(b > 0 && (person(t, b - 1) || speaker_or_listener(t, b - 1)));
  if (named_thing(t, b) == NameOf::kWork ||
      t.word_in(b, {"something", "somewhere", "someplace", "anything", "thing"})) {
    return true;
  }
  // "a guy called", "a new little place called": an indefinite noun said
  // just before. (A group or a place said with "the" may be the caller:
  // "the restaurant called friday to confirm".)
  for (std::size_t j = b, words = 0; words < 3 && t[j].kind == TokenKind::kWord; --j, ++words) {
    if (t.word_in(j, {"a", "an", "some", "another"})) return j < b;
    if (person(t, j) || speaker_or_listener(t, j) || verb_form(t, j) != VerbForm::kNone || j == 0) break;
  }
  return false;
}

// The little words a title writes small between its capitalised words
// ("Sunday in the Park with George").
bool little_word(const Tokens& t, std::size_t k) {
  return t.word_in(k, {"of", "the", "a", "an", "and", "in", "on", "at", "for", "with", "to", "by", "or"});
}

// Whether a time reading starts at token k.
bool time_at(const Tokens& t, std::size_t k, const Reference& ref) {
  return k < t.size() && !t[k].no_time && longest_english(t, k, ref).has_value();
}

struct Name {
  std::size_t end = 0;
  bool holds_a_time = false;  // a time is read inside it
};

// The English name that starts at token `from`: its article, the time its
// first words read as ("saturday night"), then its words up
// to the end of its clause, punctuation or a word that starts a new part
// (a verb, a preposition, a pronoun, a number, another time). A name
// written capitalised ("The Friday Club") runs over its capitalised words
// and the little words between them, and ends at a word written small.
// Nothing when what follows the naming word is no name ("called on
// monday", "named after", "called me").
std::optional<Name> english_name(const Tokens& t, std::size_t from, const Reference& ref) {
  std::size_t first = from;
  if (t.word_in(first, {"the", "a", "an"})) ++first;
  if (first >= t.size() || t[first].kind == TokenKind::kChar) return std::nullopt;
  // The time the name starts with reaches no further than its own words
  // ("saturday night", "new year's day"; not "friday is on at 8pm").
  const auto start = longest_english(t, first, ref);
  // (A name may end in -s as a verb does: "james".)
  if (!start && t[first].kind == TokenKind::kWord &&
      (starts_a_part(t, first) || clause_break(t, first) || person(t, first) || speaker_or_listener(t, first) ||
       be_at(t, first) || message_tail(t, first))) {
    return std::nullopt;
  }
  if (start && starts_a_part(t, first)) return std::nullopt;
  const bool capitalised = t[first].capital && !title_case(t, first);
  std::size_t start_end = first + 1;
  while (start && start_end < start->end &&
         ((apostrophe(t, start_end) && t.joined(start_end)) ||
          (t[start_end].kind == TokenKind::kWord && !starts_a_part(t, start_end) && !clause_break(t, start_end) &&
           verb_form(t, start_end) == VerbForm::kNone))) {
    ++start_end;
  }
  bool holds_a_time = start.has_value();
  std::size_t end = first + 1;
  for (std::size_t words = end - from; end < t.size() && words < (capitalised ? kTitleWords : kNameWords);
       ++end, ++words) {
    // "the friday club's", "Rock-a-Bye".
    if ((apostrophe(t, end) || t.ch(end, "-")) && t.joined(end) && t.joined(end + 1) && end + 1 < t.size() &&
        t[end + 1].kind == TokenKind::kWord) {
      ++end;
      continue;
    }
    if (t[end].kind != TokenKind::kWord) break;
    if (capitalised) {
      if (t[end].capital) {
        holds_a_time = holds_a_time || time_at(t, end, ref);
        continue;
      }
      // "Sunday in the Park": little words between capitalised ones.
      std::size_t next = end;
      while (next < t.size() && little_word(t, next) && !t[next].capital) ++next;
      if (next > end && next < t.size() && t[next].kind == TokenKind::kWord && t[next].capital) {
        end = next - 1;
        continue;
      }
      break;
    }
    if (end < start_end) continue;
    if (clause_break(t, end) || starts_a_part(t, end) || person(t, end) || speaker_or_listener(t, end) ||
        verb_form(t, end) != VerbForm::kNone || message_tail(t, end)) {
      break;
    }
    // A day after the name's first words is the sentence's ("a guy named
    // john friday at 3").
    if (end >= start_end && time_at(t, end, ref)) break;
  }
  return Name{end, holds_a_time};
}

// Words of a title that say where its marks stand: a straight or curly
// double quote, or a curly single one.
bool opens_a_quote(const Tokens& t, std::size_t k) {
  if (t.ch(k, "“") || t.ch(k, "‘")) return true;
  // A straight quote opens where a gap or the text's start is before it and
  // its first word follows without one.
  return t.ch(k, "\"") && (k == 0 || !t.joined(k)) && t.joined(k + 1) && k + 1 < t.size() &&
         t[k + 1].kind != TokenKind::kChar;
}

// The closing mark of the quote opened at k, within a title's length.
std::optional<std::size_t> quote_close(const Tokens& t, std::size_t k) {
  const bool single = t.ch(k, "‘");
  for (std::size_t j = k + 1; j < t.size() && j <= k + kTitleWords * 2; ++j) {
    if (t.ends_sentence(j) && !t.joined(j + 1)) {
      // A title may end in its own mark ("Spring break!"): the quote
      // closes right after it.
      if (!(t.ch(j + 1, "\"") || t.ch(j + 1, "”") || t.ch(j + 1, "’"))) return std::nullopt;
    }
    if (single) {
      // ’ inside a word is an apostrophe ("Friday’s").
      if (t.ch(j, "’") && !(t.joined(j + 1) && j + 1 < t.size() && t[j + 1].kind == TokenKind::kWord)) return j;
    } else if (t.ch(j, "\"") || t.ch(j, "”")) {
      return j;
    }
  }
  return std::nullopt;
}

// Whether what stands before the mark at k says a work's name follows: a
// naming word, a verb of watching, reading, playing or singing, or a thing
// of its own name ("titled", "watched", "the song").
bool names_a_work(const Tokens& t, std::size_t k) {
  if (k == 0) return false;
  std::size_t b = k - 1;
  if (t.ch(b, ",") || t.ch(b, ":")) {
    if (b == 0) return false;
    --b;
  }
  if (named_thing(t, b) != NameOf::kNone || of_a_title(t, b) ||
      t.word_in(b, {"sing", "sang",   "sung",  "sings",   "singing", "see",      "saw",    "seen",  "hear",   "heard",
                    "host", "hosted", "hosts", "hosting", "titled",  "entitled", "called", "named", "dubbed", "aka"})) {
    return true;
  }
  return t.word(b, "as") && b > 0 && t.word(b - 1, "known");
}

// ---- Chinese -------------------------------------------------------------

bool spelt_as(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text == w) return true;
  }
  return false;
}

// Where the Chinese words that give what follows them as a name end (叫做,
// 叫作, 名叫, 名为, 题为, 称为; 為 is folded to 为, 題 and 稱 are not), if they
// stand at k. 叫 alone is also "to ask" and "to order" (叫他明天来, 叫车): it
// names only where a thing is said before it (那家店叫, 这首歌叫), not a
// person.
std::optional<std::size_t> chinese_naming_end(const Tokens& t, std::size_t k, const std::vector<Word>& words) {
  auto two = [&](std::initializer_list<std::string_view> a, std::initializer_list<std::string_view> b) {
    if (k + 1 >= t.size() || !t.joined(k + 1) || t[k].kind != TokenKind::kChar) return false;
    return spelt_as(t[k].text, a) && spelt_as(t[k + 1].text, b);
  };
  if (two({"叫"}, {"做", "作"}) || two({"名"}, {"叫", "为"}) || two({"题", "題"}, {"为"}) ||
      two({"称", "稱"}, {"为"})) {
    return k + 2;
  }
  if (!t.ch(k, "叫")) return std::nullopt;
  const Word* self = word_at(words, k);
  if (!self || self->end != k + 1 || k == 0 || !t.joined(k)) return std::nullopt;
  const Word* before = word_holding(words, k - 1);
  while (before && before->tagged("d") && before->first > 0 && t.joined(before->first)) {
    before = word_holding(words, before->first - 1);
  }
  if (!before) return std::nullopt;
  // A personal pronoun or a person before 叫 asks or orders; a thing, a
  // measure word or "this" names (店叫, 一首叫, 这个叫).
  if (before->tagged("nr") ||
      spelt_as(before->text, {"我", "你", "他", "她", "您", "我们", "你们", "他们", "她们", "咱们", "大家", "谁"})) {
    return std::nullopt;
  }
  return before->tagged("n") || before->tagged("q") || before->tagged("m") || before->tagged("r")
             ? std::optional<std::size_t>(k + 1)
             : std::nullopt;
}

// The end of the Chinese name that starts at token `from`: the time its
// first word reads as (星期天, 五月天) and the nouns joined after it, up to
// punctuation, 的, a verb or another time. Nothing when no time is read at
// its start.
std::optional<std::size_t> chinese_name_end(const Tokens& t, std::size_t from, const Reference& ref) {
  const auto start = longest_chinese(t, from, ref);
  if (!start) return std::nullopt;
  const std::vector<Word> words = words_around(t, from, start->end);
  std::size_t end = start->end;
  if (const Word* w = word_holding(words, end - 1); w && w->end > end) end = w->end;
  while (t.joined(end)) {
    const Word* next = word_at(words, end);
    if (!next || !next->tagged("n") || longest_chinese(t, end, ref)) break;
    end = next->end;
  }
  return end;
}

// The close of Chinese title marks opened at k (《…》, 〈…〉), or of quote
// marks (「…」, 『…』): the second is also the quote of speech.
std::optional<std::size_t> chinese_marks_close(const Tokens& t, std::size_t k) {
  std::string_view close;
  if (t.ch(k, "《")) close = "》";
  if (t.ch(k, "〈")) close = "〉";
  if (t.ch(k, "「")) close = "」";
  if (t.ch(k, "『")) close = "』";
  if (close.empty()) return std::nullopt;
  for (std::size_t j = k + 1; j < t.size() && j <= k + 40; ++j) {
    if (t.ch(j, close)) return j;
  }
  return std::nullopt;
}

// Whether what stands before the quote at k says a work's name follows: a
// naming word, a verb of watching, reading, listening, singing, playing or
// showing, or a work (歌, 书, 电影).
bool chinese_names_a_work(const Tokens& t, std::size_t k) {
  if (k == 0 || !t.joined(k)) return false;
  const std::vector<Word> words = words_around(t, k - 1, k);
  const Word* before = word_holding(words, k - 1);
  if (!before) return false;
  if (chinese_naming_end(t, before->first, words) == k) return true;
  // (The dictionary is simplified: 電影 is read as two characters.)
  const std::string two = k >= 2 && t.joined(k - 1) ? std::string(t[k - 2].text) + std::string(t[k - 1].text) : "";
  return spelt_as(two, {"電影", "專輯", "小說", "遊戲"}) ||
         spelt_as(before->text, {"看",   "读",   "讀",   "听",   "唱", "玩", "播",   "演",   "歌",   "书",
                                 "書",   "片",   "电影", "電影", "剧", "劇", "节目", "专辑", "專輯", "小说",
                                 "小說", "游戏", "遊戲", "诗",   "詩", "曲", "歌曲", "文章", "新歌", "作品"});
}

}  // namespace

NameOf named_thing(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord) return NameOf::kNone;
  std::string_view w = t[k].text;
  if (w.size() > 3 && w.ends_with("s") && !w.ends_with("ss")) w.remove_suffix(1);
  if (spelt_as(w, {"film",   "movie",   "song",     "book",    "show",        "serie",    "series",    "album",
                   "novel",  "play",    "poem",     "podcast", "episode",     "game",     "app",       "track",
                   "single", "story",   "magazine", "sitcom",  "documentary", "musical",  "painting",  "column",
                   "blog",   "cartoon", "tune",     "anthem",  "opera",       "ballet",   "chapter",   "record",
                   "boat",   "horse",   "dog",      "cat",     "character",   "festival", "exhibition"})) {
    return NameOf::kWork;
  }
  if (spelt_as(w, {"band",    "club",       "team",    "group",   "company", "brand",   "shop",
                   "store",   "restaurant", "cafe",    "bar",     "pub",     "hotel",   "venue",
                   "gym",     "salon",      "bakery",  "bistro",  "diner",   "place",   "town",
                   "village", "newspaper",  "channel", "website", "site",    "program", "programme"})) {
    return NameOf::kGroup;
  }
  return NameOf::kNone;
}

// A name an English naming word gives ("a pub called the friday club", "a
// band named saturday night", "a show known as Winter Wonderland"): the
// naming word and the name from its article to its end, when a time is
// read inside it.
std::optional<Span> name_given(const Tokens& t, std::size_t i, const Reference& ref) {
  const auto after = naming_words_end(t, i);
  if (!after) return std::nullopt;
  if (!introduces_a_name(t, i)) {
    // A group said with "the" names when the verb of its sentence follows
    // the name ("the club called tuesday meets at 7pm"); else it is the
    // caller ("the restaurant called friday to confirm").
    if (i == 0 || named_thing(t, i - 1) != NameOf::kGroup) return std::nullopt;
    const auto name = english_name(t, *after, ref);
    if (!name || !name->holds_a_time) return std::nullopt;
    const VerbForm verb = verb_form(t, name->end);
    if (verb != VerbForm::kPresent && verb != VerbForm::kModal && verb != VerbForm::kActing) return std::nullopt;
    return Span{i, name->end};
  }
  // The naming word goes with the name: a participle of the name, no verb
  // of the sentence ("the club called tuesday meets at 7pm", "a guy named
  // john comes friday" tell no past); nor is a word of the name, whatever
  // else it may be ("a guy named rose", "a dog called will").
  if (opens_a_quote(t, *after)) return Span{i, *after};
  const auto name = english_name(t, *after, ref);
  if (!name) return std::nullopt;
  return Span{i, name->end};
}

// What stands inside quote marks used for a work's name: after a naming
// word, a verb of watching, reading, playing, singing or seeing, or a
// work ("titled \"September 1\"", "we watched ‘Freaky Friday’", "the song
// \"Monday Monday\""). Marks elsewhere hold what is said ("\"see you
// tuesday night\", she said", "meet on \"friday\""), and title case alone
// says no work: a subject line or a slogan is written so ("\"Sale Ends
// Friday\"").
std::optional<Span> title_in_quotes(const Tokens& t, std::size_t i, const Reference& ref) {
  if (!opens_a_quote(t, i)) return std::nullopt;
  const auto close = quote_close(t, i);
  if (!close || *close <= i + 1) return std::nullopt;
  bool holds_a_time = false;
  for (std::size_t k = i + 1; k < *close && !holds_a_time; ++k) holds_a_time = time_at(t, k, ref);
  if (!holds_a_time) return std::nullopt;
  if (!names_a_work(t, i)) return std::nullopt;
  return Span{i + 1, *close};
}

// A name a Chinese naming word gives (那家店叫星期八, 有首歌叫做五月天, 一家名为春天的
// 餐厅): the time its name starts with and the nouns of the name after it.
std::optional<Span> chinese_name_given(const Tokens& t, std::size_t i, const Reference& ref) {
  if (i >= t.size() || t[i].kind != TokenKind::kChar ||
      !(t.ch(i, "叫") || t.ch(i, "名") || t.ch(i, "题") || t.ch(i, "題") || t.ch(i, "称") || t.ch(i, "稱"))) {
    return std::nullopt;
  }
  // (A name follows the naming word: none ends the text.)
  if (i + 1 >= t.size()) return std::nullopt;
  const std::vector<Word> words = words_around(t, i, i + 2);
  const auto after = chinese_naming_end(t, i, words);
  if (!after || !t.joined(*after)) return std::nullopt;
  const auto end = chinese_name_end(t, *after, ref);
  if (!end) return std::nullopt;
  return Span{*after, *end};
}

// What stands inside Chinese title marks (《星期天的故事》, 〈五月〉), always a
// work's name; and inside quote marks (「…」, 『…』) after a naming word, a
// verb of reading, watching, listening or singing, or a work (这首歌叫「周末」,
// 看『明天』): elsewhere those marks hold what is said (他说「明天见」).
std::optional<Span> chinese_title_in_marks(const Tokens& t, std::size_t i, const Reference& ref) {
  const auto close = chinese_marks_close(t, i);
  if (!close || *close <= i + 1) return std::nullopt;
  if ((t.ch(i, "「") || t.ch(i, "『")) && !chinese_names_a_work(t, i)) return std::nullopt;
  bool holds_a_time = false;
  for (std::size_t k = i + 1; k < *close && !holds_a_time; ++k) holds_a_time = longest_chinese(t, k, ref).has_value();
  if (!holds_a_time) return std::nullopt;
  return Span{i + 1, *close};
}

}  // namespace vantorel::temporal::nl::no_time
