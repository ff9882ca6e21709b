// A Chinese date word that is part of a longer word is no date. The loop is
// made from the dictionary the tool search ships: its date words are the
// words the parser reads whole (五月, 一时, 圣诞), and every longer word
// that holds one (五月天, 风靡一时, 圣诞老人) goes into sentence frames that
// name no time. Its opposite is a set of ordinary chat phrases with a date
// beside other words (fixtures/chat_phrases_chinese_beside.tsv), written and
// judged before the rule was made. Said Wednesday 2026-12-16 10:00 at
// Asia/Shanghai.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lexicon/dictionary.h"
#include "temporal/datetime.h"
#include "temporal/parser.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"
#include "testing/proc.h"

namespace vantorel::temporal {
namespace {

// A word of two characters or more, every one of them Chinese.
bool chinese_word(std::string_view w) {
  if (w.size() < 6 || w.size() % 3 != 0) return false;
  for (std::size_t i = 0; i < w.size(); i += 3) {
    const auto b = static_cast<unsigned char>(w[i]);
    if (b < 0xE4 || b > 0xE9) return false;
  }
  return true;
}

bool has_numeral(std::string_view w) {
  for (std::string_view n :
       {"零", "〇", "一", "二", "两", "三", "四", "五", "六", "七", "八", "九", "十", "廿", "卅", "百"}) {
    for (std::size_t i = 0; i < w.size(); i += 3) {
      if (w.substr(i, 3) == n) return true;
    }
  }
  return false;
}

TEST(ChineseWords, ADateWordInsideALongerDictionaryWordIsNoDate) {
  auto reference = fixed_offset_datetime("Asia/Shanghai", "2026-12-16T10:00:00");
  ASSERT_TRUE(reference.has_value());
  const lexicon::Dictionary& dict = lexicon::Dictionary::embedded();
  // Under a sanitizer the date words of an even sample of the dictionary.
  const std::size_t stride = testing::kRunsAtNativeSpeed ? 1 : 7;
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < dict.size(); ++i) {
    if (dict.frequency(i) > 0 && chinese_word(dict.word(i))) words.push_back(dict.word(i));
  }
  // The date words: the ones the parser reads whole, many to a text, each
  // its own sentence. Only the words that hold a character of time are
  // tried (the grammar is slow over all 350,000); the holders are looked
  // for among all words.
  static constexpr std::string_view kTimeChars[] = {
      "天", "日", "号", "周", "月", "年", "期", "拜", "午", "晚", "早", "夜", "点", "时", "分", "秒", "刻", "钟",
      "节", "旦", "夕", "春", "夏", "秋", "冬", "季", "今", "明", "昨", "前", "后", "当", "目", "此", "马", "尽",
      "立", "宵", "诞", "晨", "凌", "傍", "间", "半", "初", "底", "末", "旬", "现", "下", "庆", "阳", "腊"};
  auto timely = [&](std::string_view w) {
    for (std::size_t i = 0; i < w.size(); i += 3) {
      for (std::string_view c : kTimeChars) {
        if (w.substr(i, 3) == c) return true;
      }
    }
    return false;
  };
  std::vector<std::string_view> tried;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k % stride == 0 && timely(words[k])) tried.push_back(words[k]);
  }
  constexpr std::size_t kBatch = 40;
  std::set<std::string, std::less<>> date_words;
  std::size_t longest = 0;
  for (std::size_t from = 0; from < tried.size(); from += kBatch) {
    std::string text;
    std::vector<std::size_t> starts;
    for (std::size_t k = from; k < tried.size() && k < from + kBatch; ++k) {
      starts.push_back(text.size());
      text.append(tried[k]).append("。");
    }
    for (const TimeEntity& e :
         natural_language_parser().parse(text, ParserLocale::kChineseSimplified, *reference, "Asia/Shanghai")) {
      const std::string_view read = e.text(text);
      const auto at = std::lower_bound(starts.begin(), starts.end(), e.begin);
      if (at == starts.end() || *at != e.begin) continue;
      if (tried[from + static_cast<std::size_t>(at - starts.begin())] == read) {
        date_words.emplace(read);
        longest = std::max(longest, read.size());
      }
    }
  }
  // A date word, asked of the parser when the sample left it out.
  auto date_word = [&](std::string_view text) {
    if (date_words.contains(text)) return true;
    const std::string alone = std::string(text) + "。";
    for (const TimeEntity& e :
         natural_language_parser().parse(alone, ParserLocale::kChineseSimplified, *reference, "Asia/Shanghai")) {
      if (e.begin == 0 && e.end == text.size()) return true;
    }
    return false;
  };
  // The compound of a date word without numerals and a word of its own
  // (今天|天气, 元旦|假期) keeps its date, and so does a date word with one
  // character that only places it (七点|时, 每|周五); every other holder
  // names none.
  auto compound = [&](std::string_view w) {
    for (std::string_view suffix : {"时", "里", "份", "多", "日", "节", "前", "后", "中", "初", "底", "末", "夜"}) {
      if (w.ends_with(suffix) && date_word(w.substr(0, w.size() - 3))) return true;
    }
    for (std::string_view prefix : {"每", "本", "这", "上", "下"}) {
      if (w.starts_with(prefix) && date_word(w.substr(3))) return true;
    }
    for (std::size_t cut = 6; cut + 6 <= w.size(); cut += 3) {
      const std::string_view head = w.substr(0, cut), tail = w.substr(cut);
      for (auto [date, rest] : {std::pair{head, tail}, std::pair{tail, head}}) {
        if (has_numeral(date) || !date_word(date)) continue;
        const std::size_t at = dict.lower_bound(rest);
        if (at < dict.size() && dict.word(at) == rest) return true;
      }
    }
    return false;
  };
  constexpr const char* kFrames[][2] = {{"我说的是", "。"}, {"", "很好"}, {"关于", "的事"}};
  int holders = 0, phrases = 0, dates = 0, compounds = 0, wrong = 0;
  for (std::string_view w : words) {
    if (date_words.contains(w)) continue;
    bool holds = false;
    for (std::size_t a = 0; a < w.size() && !holds; a += 3) {
      for (std::size_t n = 6; a + n <= w.size() && n <= longest && !holds; n += 3) {
        holds = date_words.contains(w.substr(a, n));
      }
    }
    // A word the parser reads whole is a date word itself.
    if (!holds || date_word(w)) continue;
    ++holders;
    const bool kept = compound(w);
    for (const auto& frame : kFrames) {
      const std::string phrase = std::string(frame[0]) + std::string(w) + frame[1];
      const TemporalResolution r = resolve_temporal(phrase, *reference, "Asia/Shanghai", TemporalLanguage::Unknown);
      ++phrases;
      if (!r.matched) continue;
      ++dates;
      if (kept) {
        ++compounds;
      } else if (++wrong <= 40) {
        ADD_FAILURE() << "\"" << phrase << "\": got " << tests::answer(r) << " from \""
                      << r.matched_expression.value_or("") << "\"";
      }
    }
  }
  std::printf("dictionary: %zu date words, %d words holding one, %d phrases, %d dates (%d of compounds kept)\n",
              date_words.size(), holders, phrases, dates, compounds);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(holders, stride == 1 ? 500 : 40);
}

// A weekday or a month written straight before a word for a place of
// business is the place's name (星期五餐厅); with a word between, the day
// and the place are two things (周五去餐厅 is Friday).
TEST(ChineseWords, AWeekdayOrMonthBeforeAPlaceIsItsName) {
  auto reference = fixed_offset_datetime("Asia/Shanghai", "2026-12-16T10:00:00");
  ASSERT_TRUE(reference.has_value());
  const struct {
    const char* day;
    const char* date;
  } kDays[] = {{"周五", "2026-12-18"}, {"星期五", "2026-12-18"}, {"礼拜五", "2026-12-18"}, {"五月", "2027-05-01"}};
  int checked = 0;
  for (const auto& d : kDays) {
    for (const char* place : {"餐厅", "酒吧", "饭店", "咖啡馆", "超市", "书店"}) {
      auto answer = [&](const std::string& text) {
        return tests::answer(resolve_temporal(text, *reference, "Asia/Shanghai", TemporalLanguage::Unknown));
      };
      const std::string name = std::string(d.day) + place;
      EXPECT_EQ(answer("我们在" + name + "吃饭"), "unmatched") << name;
      EXPECT_EQ(answer("去" + name + "怎么走"), "unmatched") << name;
      EXPECT_EQ(answer(std::string(d.day) + "去" + place), d.date) << name;
      EXPECT_EQ(answer(std::string(d.day) + "我们在" + place + "见"), d.date) << name;
      checked += 4;
    }
  }
  EXPECT_EQ(checked, 4 * 6 * 4);
}

// A digit after 点 is five minutes a step (三点三 is 3:15) unless it starts a
// word with what follows: every word of the dictionary made of a digit and
// one more character, after a clock, leaves the clock whole (七点一起吃饭 is
// 19:00). Words the grammar reads on as a time (一刻, 五分) are left out.
TEST(ChineseWords, AClockDigitThatStartsAWordIsNoMinutes) {
  auto reference = fixed_offset_datetime("Asia/Shanghai", "2026-12-16T10:00:00");
  ASSERT_TRUE(reference.has_value());
  const lexicon::Dictionary& dict = lexicon::Dictionary::embedded();
  // Under a sanitizer an even sample of the words.
  const std::size_t stride = testing::kRunsAtNativeSpeed ? 1 : 8;
  int words = 0, wrong = 0;
  std::size_t index = 0;
  for (std::string_view digit : {"一", "二", "三", "四", "五", "六", "七", "八", "九"}) {
    for (std::size_t i = dict.lower_bound(digit); i < dict.size() && dict.word(i).starts_with(digit); ++i) {
      const std::string_view w = dict.word(i);
      if (w.size() != 6 || !chinese_word(w) || dict.frequency(i) == 0 || index++ % stride != 0) continue;
      // Left out: what the grammar reads on after a clock's digit.
      const TemporalResolution alone =
          resolve_temporal("明天三点" + std::string(w), *reference, "Asia/Shanghai", TemporalLanguage::Unknown);
      if (alone.matched_expression != "明天三点") continue;
      ++words;
      const std::string phrase = "明天下午三点" + std::string(w) + "，好吗";
      const TemporalResolution r = resolve_temporal(phrase, *reference, "Asia/Shanghai", TemporalLanguage::Unknown);
      if (tests::answer(r) != "2026-12-17 15:00" && ++wrong <= 20) {
        ADD_FAILURE() << "\"" << phrase << "\": got " << tests::answer(r) << " from \""
                      << r.matched_expression.value_or("") << "\"";
      }
    }
  }
  std::printf("clock digits: %d dictionary words after a clock, %d wrong\n", words, wrong);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(words * static_cast<int>(stride), 2000);
}

// An age after a year (他今年二十五岁) counts a life's years; the year is no
// date there, and stays one beside other words.
TEST(ChineseWords, AnAgeAfterAYearIsNoDate) {
  auto reference = fixed_offset_datetime("Asia/Shanghai", "2026-12-16T10:00:00");
  ASSERT_TRUE(reference.has_value());
  auto answer = [&](const std::string& text) {
    return tests::answer(resolve_temporal(text, *reference, "Asia/Shanghai", TemporalLanguage::Unknown));
  };
  for (const auto& [year, date] :
       {std::pair{"今年", "2026-01-01"}, std::pair{"明年", "2027-01-01"}, std::pair{"去年", "2025-01-01"}}) {
    for (const char* age : {"三", "十八", "二十五", "四十二"}) {
      EXPECT_EQ(answer(std::string("他") + year + age + "岁"), "unmatched") << year << age;
      EXPECT_EQ(answer(std::string("他") + year + age + "岁了"), "unmatched") << year << age;
    }
    EXPECT_EQ(answer(std::string(year) + "我们去了三个地方"), date) << year;
  }
}

}  // namespace
}  // namespace vantorel::temporal
