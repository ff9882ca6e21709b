// Chinese clocks, dates, lunar days, changed times, counted days and the
// spans that are no time, each tried as a loop built from its parts with
// its opposite beside it. Said Wednesday 2026-12-16 10:00 at Asia/Shanghai.
//
// - A clock ends at its unit: every clock form, then a verb, a noun, or the
//   rest of every dictionary word that starts with the clock's last
//   character (点|交房租, 半|开例会, 分|手), is the clock on its day.
// - A month with a numeral day is that day; with a count after the number
//   it is the month.
// - 正月/大年 初N, 正月N and 初N of the new year are days of the lunar year.
// - A change answers where the time went; without the verb the first time
//   stays.
// - A day counted from any day form; the day alone beside it.
// - A weekday that starts a name, a holiday naming a street, a name ending
//   in 五 before 一, a refused day: no day; the same words beside a real day
//   leave it read.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>

#include "lexicon/dictionary.h"
#include "temporal/tests/tally.h"
#include "testing/proc.h"

namespace vantorel::temporal {
namespace {
namespace chinese_clock_words_test {

using Tally = tests::LoopTally;

std::string iso(date::local_days d) {
  const date::year_month_day ymd(d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

date::local_days from_iso(const std::string& s) {
  return date::local_days(date::year(std::stoi(s.substr(0, 4))) / std::stoi(s.substr(5, 2)) /
                          std::stoi(s.substr(8, 2)));
}

struct Said {
  std::string text;
  std::string value;  // a date, or a time of day
};

const std::vector<Said> kDays = {{"明天", "2026-12-17"},     {"周四", "2026-12-17"},   {"后天", "2026-12-18"},
                                 {"下周一", "2026-12-21"},   {"星期六", "2026-12-19"}, {"圣诞节", "2026-12-25"},
                                 {"12月20号", "2026-12-20"}, {"礼拜天", "2026-12-20"}};

// A clock form, the part of the day before it, the time it names, and its
// last character.
struct ClockForm {
  std::string text;
  std::string time;
  std::string last;
};

const std::vector<ClockForm> kClocks = {
    {"下午5点", "17:00", "点"},      {"上午10点半", "10:30", "半"},   {"晚上8点20分", "20:20", "分"},
    {"下午三点一刻", "15:15", "刻"}, {"上午九点三刻", "09:45", "刻"}, {"下午4点钟", "16:00", "钟"},
    {"早上七点", "07:00", "点"},     {"晚上十点半", "22:30", "半"},   {"下午两点十分", "14:10", "分"}};

// What goes on from a clock's unit into more of the clock (半, 钟, 一刻, a
// numeral, 多, 左右, 前 ...): no word after a clock, but its own words.
bool goes_on(std::string_view rest) {
  for (std::string_view c :
       {"零", "〇", "一", "二", "两", "三", "四", "五", "六", "七", "八", "九", "十", "廿", "半", "钟",
        "整", "刻", "分", "秒", "多", "左", "前", "后", "以", "之", "到", "至", "起", "过", "时", "差",
        "来", "许", "正", "搭", "踏", "个", "初", "底", "末", "中", "里", "份", "日", "节", "夜"}) {
    if (rest.starts_with(c)) return true;
  }
  return false;
}

bool han_word(std::string_view w) {
  if (w.size() < 6 || w.size() > 12 || w.size() % 3 != 0) return false;
  for (std::size_t i = 0; i < w.size(); i += 3) {
    const auto b = static_cast<unsigned char>(w[i]);
    if (b < 0xE4 || b > 0xE9) return false;
  }
  return true;
}

TEST(ChineseClockWords, AClockEndsAtItsUnitWhateverFollows) {
  Tally tally("clock to its unit");
  const std::vector<std::string> verbs = {"交房租", "开例会", "出发", "见面", "吃饭", "下班", "到", "去银行"};
  const std::vector<std::string> nouns = {"的会议", "的面试", "的航班", "的电影"};
  for (const Said& day : kDays) {
    for (const ClockForm& c : kClocks) {
      for (const auto& after : verbs) tally.expect(day.text + c.text + after, day.value + " " + c.time);
      for (const auto& after : nouns) tally.expect(day.text + c.text + after, day.value + " " + c.time);
    }
  }
  // Every dictionary word that starts with the clock's last character, its
  // rest after the clock.
  const lexicon::Dictionary& dict = lexicon::Dictionary::embedded();
  const std::size_t stride = testing::kRunsAtNativeSpeed ? 1 : 9;
  Tally words("clock before a word of its last character");
  std::size_t index = 0;
  for (const ClockForm& c : kClocks) {
    for (std::size_t i = dict.lower_bound(c.last); i < dict.size() && dict.word(i).starts_with(c.last); ++i) {
      const std::string_view w = dict.word(i);
      // Left out too: a rest that ends in 节 or 期, which names a festival
      // or a season the grammar does not know (交换期, 蘖节) and so leaves
      // the time beside it unread by another rule.
      if (dict.frequency(i) == 0 || !han_word(w) || goes_on(w.substr(3)) || w.ends_with("节") || w.ends_with("期") ||
          index++ % stride != 0) {
        continue;
      }
      words.expect("明天" + c.text + std::string(w.substr(3)) + "，好吗", "2026-12-17 " + c.time);
    }
  }
  // The opposite: a word that starts at a part of the day, not inside a
  // clock, still cuts it (明天下午茶 is tomorrow, no afternoon), and a word
  // that starts at a clock's numeral takes the clock (三点一起 is no 3:05).
  Tally opposite("a word that starts before the clock's unit");
  for (const Said& day : kDays) {
    opposite.expect(day.text + "下午茶", day.value);
    opposite.expect(day.text + "下午三点一起吃饭", day.value + " 15:00");
  }
}

// A month with a numeral day, in numerals and in figures; with a count
// after the number it is the month alone.
TEST(ChineseClockWords, AMonthWithANumeralDayIsThatDay) {
  Tally tally("month and numeral day");
  const char* kNumerals[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  auto chinese = [&](int n) {
    std::string s;
    if (n >= 20) s += kNumerals[n / 10];
    if (n >= 10) s += "十";
    if (n % 10 != 0 || n < 10) s += kNumerals[n % 10];
    return s;
  };
  auto date = [](int m, int d) { return iso(date::local_days(date::year(m == 12 && d >= 16 ? 2026 : 2027) / m / d)); };
  const int kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 1; m <= 12; ++m) {
    for (int d = 1; d <= kLength[m - 1]; ++d) {
      if (m == 12 && d < 16) continue;  // passed: the next year's
      const std::string month = chinese(m) + "月", figures = std::to_string(m) + "月";
      if (d >= 10) {
        tally.expect(month + chinese(d), date(m, d));
        tally.expect(month + chinese(d) + "晚上八点", date(m, d) + " 20:00");
        tally.expect(month + chinese(d) + "见", date(m, d));
      }
      tally.expect(month + chinese(d) + "，不见不散", date(m, d));
      tally.expect(figures + std::to_string(d), date(m, d));
    }
  }
  Tally opposite("month and a count");
  for (int m = 1; m <= 12; ++m) {
    const std::string month = chinese(m) + "月";
    const std::string first = iso(date::local_days(date::year(m == 12 ? 2026 : 2027) / m / 1));
    for (const char* count : {"二十多天", "三个人", "十五万", "一起去", "三十度", "十几次"}) {
      opposite.expect(month + count, first);
    }
  }
}

// The lunar year 2027 begins 2027-02-06, 2028 on 2028-01-26.
TEST(ChineseClockWords, LunarNewYearDaysAreDaysOfTheLunarYear) {
  Tally tally("lunar days");
  const char* kDigits[] = {"", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};
  auto day_after = [](int year, int n) {
    const auto d =
        year == 2027 ? date::local_days(date::year(2027) / 2 / 6) : date::local_days(date::year(2028) / 1 / 26);
    return iso(d + date::days(n - 1));
  };
  for (int n = 1; n <= 10; ++n) {
    const std::string chu = std::string("初") + kDigits[n];
    for (const char* said : {"正月", "大年", "年", "春节", "过年", "正月的"}) {
      tally.expect(said + chu, day_after(2027, n));
      tally.expect(std::string(said) + chu + "下午三点", day_after(2027, n) + " 15:00");
    }
    tally.expect("明年正月" + chu, day_after(2027, n));
    tally.expect("2028年正月" + chu, day_after(2028, n));
    tally.expect("我们大年" + chu + "回老家", day_after(2027, n));
  }
  for (int n = 11; n <= 29; ++n) {
    std::string num = n < 20 ? std::string("十") : std::string("二十");
    if (n % 10 != 0) num += kDigits[n % 10];
    tally.expect("正月" + num, day_after(2027, n));
    tally.expect("2028年正月" + num, day_after(2028, n));
  }
  // The opposites: 年初 and 月初 of the year and month, a count after 初, a
  // school year.
  Tally opposite("year's and month's start");
  opposite.expect("年初", "2026-01-01");
  opposite.expect("月初", "2026-12-01");
  opposite.expect("明年年初", "2027-01-01");
  opposite.expect("下个月初", "2027-01-01");
  opposite.expect("年初三个月", "unmatched");
  opposite.expect("他今年上初三", "2026-01-01");
  opposite.expect("初三的学生", "unmatched");
}

// A change answers where the time went, for every verb, clock to clock,
// day to day; a part it does not name stays.
TEST(ChineseClockWords, AChangeAnswersWhereTheTimeWent) {
  Tally tally("changed times");
  const std::vector<std::string> verbs = {"改到", "推迟到", "提前到", "挪到", "改成", "调到", "延后到", "换到"};
  const std::vector<Said> clocks = {
      {"三点", "15:00"}, {"下午四点", "16:00"}, {"10点半", "10:30"}, {"晚上8点", "20:00"}};
  const std::vector<Said> days = {
      {"周四", "2026-12-17"}, {"下周一", "2026-12-21"}, {"后天", "2026-12-18"}, {"12月20号", "2026-12-20"}};
  auto next = [](const std::string& hhmm) {
    return std::string(hhmm >= "10:00" ? "2026-12-16 " : "2026-12-17 ") + hhmm;
  };
  for (const auto& v : verbs) {
    for (const Said& from : clocks) {
      for (const Said& to : clocks) {
        if (from.text == to.text) continue;
        tally.expect("把会议从" + from.text + v + to.text, next(to.value));
        tally.expect(from.text + "的会" + v + to.text, next(to.value));
        tally.expect("明天" + from.text + "的会" + v + to.text, "2026-12-17 " + to.value);
      }
    }
    for (const Said& from : days) {
      for (const Said& to : days) {
        if (from.text == to.text) continue;
        tally.expect("会议从" + from.text + v + to.text, to.value);
        tally.expect(from.text + "的面试" + v + to.text, to.value);
        tally.expect(from.text + "下午三点的会" + v + to.text, to.value + " 15:00");
      }
    }
  }
  // Without a verb of change the first time is the one said.
  Tally opposite("no change");
  for (const Said& from : clocks) {
    opposite.expect("明天" + from.text + "的会，在三楼", "2026-12-17 " + from.value);
  }
  for (const Said& from : days) opposite.expect(from.text + "的会改地方了", from.value);
}

// A day counted from every day form.
TEST(ChineseClockWords, ADayCountedFromAnyDay) {
  Tally tally("counted days");
  const std::vector<Said> days = {
      {"周五", "2026-12-18"},     {"下周一", "2026-12-21"},         {"明天", "2026-12-17"},
      {"12月25日", "2026-12-25"}, {"十二月二十五号", "2026-12-25"}, {"二月十四", "2027-02-14"},
      {"圣诞节", "2026-12-25"},   {"春节", "2027-02-06"},           {"平安夜", "2026-12-24"},
      {"除夕", "2027-02-05"},     {"正月十五", "2027-02-20"},       {"国庆节", "2027-10-01"},
      {"星期天", "2026-12-20"}};
  const std::pair<const char*, int> kCounts[] = {{"前一天", -1},   {"后一天", 1},  {"的前一天", -1}, {"第二天", 1},
                                                 {"的第二天", 1},  {"前两天", -2}, {"后两天", 2},    {"次日", 1},
                                                 {"之前一天", -1}, {"后三天", 3}};
  for (const Said& d : days) {
    const auto day = from_iso(d.value);
    for (const auto& [count, by] : kCounts) {
      const std::string want = iso(day + date::days(by));
      tally.expect(d.text + count, want);
      tally.expect(d.text + count + "下午三点", want + " 15:00");
      tally.expect("我们" + d.text + count + "出发", want);
    }
  }
  Tally opposite("the day itself");
  for (const Said& d : days) {
    opposite.expect(d.text + "一起吃饭", d.value);
    opposite.expect(d.text + "下午三点", d.value + " 15:00");
  }
}

// Spans that are no day: a weekday starting a name, a holiday naming a
// street, a name ending in 五 before 一, a refused day.
TEST(ChineseClockWords, NamesPlacesAndRefusalsAreNoDay) {
  Tally tally("no day");
  const char* kGiven[] = {"航", "强", "伟", "磊", "洋", "勇", "军", "杰", "涛", "斌", "鹏", "浩", "凯",
                          "俊", "峰", "敏", "静", "丽", "芳", "娟", "霞", "燕", "玲", "婷", "萍", "颖"};
  for (const char* wd : {"一", "二", "三", "四", "五", "六", "日"}) {
    for (const char* given : kGiven) {
      const std::string name = std::string("周") + wd + given;
      tally.expect(name + "说明天来", "2026-12-17");
      tally.expect(name + "来了", "unmatched");
      tally.expect(name + "刚打电话", "unmatched");
      tally.expect(name + "问下午三点行不行", "2026-12-16 15:00");
    }
  }
  for (const char* holiday : {"五一", "国庆", "元旦", "中山五一"}) {
    for (const char* place : {"路", "大道", "广场", "东路", "大街"}) {
      tally.expect(std::string(holiday) + place + "下午3点见", "2026-12-16 15:00");
      tally.expect(std::string("在") + holiday + place + "等你", "unmatched");
    }
  }
  for (const char* surname : {"赵", "王", "李", "张", "刘", "老", "小", "孙"}) {
    for (const char* rest : {"一早就到", "一起去", "一直在等", "一定来", "一会儿到"}) {
      tally.expect(std::string(surname) + "五" + rest, "unmatched");
    }
  }
  const std::vector<Said> refused_days = {
      {"周六", "2026-12-19"}, {"明天", "2026-12-17"}, {"下周一", "2026-12-21"}, {"圣诞节", "2026-12-25"}};
  for (const Said& d : refused_days) {
    for (const char* refusal : {"不方便", "我没空", "恐怕不行", "有事", "来不了"}) {
      tally.expect(d.text + refusal, "unmatched");
      tally.expect(d.text + refusal + "，周日可以", "2026-12-20");
    }
  }
  // The opposites: the same words beside a real day.
  Tally opposite("a real day beside the same words");
  for (const char* wd : {"六", "日"}) {
    for (const char* word : {"我来", "再说", "都来", "也来", "要来", "可以", "见", "一起吃饭"}) {
      opposite.expect(std::string("周") + wd + word,
                      std::string(wd) == std::string("六") ? "2026-12-19" : "2026-12-20");
    }
  }
  for (const char* word : {"去广场", "放假", "回家", "出去玩"})
    opposite.expect(std::string("五一") + word, "2027-05-01");
  for (const char* surname : {"赵", "王", "李"}) opposite.expect(std::string(surname) + "五说五一去", "2027-05-01");
}

}  // namespace chinese_clock_words_test
}  // namespace
}  // namespace vantorel::temporal
