#pragma once
// The Chinese grammar, matched on the folded copy (traditional characters
// read as simplified ones). Small rules read a day, a time of day, a part of
// the day, a duration or a whole moment; combinators join them as in
// English.
//
//   now           现在, 此刻, 此时, 目前, 当前; Cantonese 宜家, 而家, 依家
//   days          今天 明天 后天 大后天 昨天 前天 大前天 (今日 明日 昨日; Cantonese
//                 听日 琴日 寻日 前日 后日); [这|本|下|上|下下][个]周X / 星期X /
//                 礼拜X (alone: the next such day); [YYYY年|YY年]M月D日/号,
//                 二〇二四年五月二十日, D号, YYYY-MM-DD, YYYY.M.D, M/D, with
//                 its weekday after it; 下个月5号, 下个月廿号; 十月第一个周一,
//                 这个月的最后一天; holidays (春节, 中秋节, … by the lunar
//                 calendar); 三天后, 两天前; 二月十四 (a month with a numeral
//                 day); 正月初三, 大年初五, 年初二, 正月十五 (days of the lunar
//                 year); any day counted from: 周五前一天, 圣诞节第二天, 次日
//   clock times   N点[钟|整|半|一刻|三刻|M分|过M分|N个字|M][S秒], N时M分,
//                 H:MM[:SS], 北京时间…, 午夜; after a part of the day 早上 上午
//                 中午 下午 傍晚 晚上 夜里 凌晨 (Cantonese 朝早 上昼 下昼): that
//                 part's hours. Without a day, a time is its next occurrence
//   parts of day  早上/上午 04-12, 中午 12-14, 下午 12-19, 傍晚/晚上 18-24,
//                 夜里 18-04, 凌晨 00-06, 今晚, 明早, 昨晚 (Cantonese 听晚 琴晚
//                 听朝 今朝): intervals, with a day (明天早上) and with a time
//                 (今晚八点, 两天前下午三点)
//   durations     N 秒 / 分钟 / 小时 / 天 / 周 / 个月 / 年 + 后 / 前 (以后, 之后,
//                 以前, 之前), 半小时后, 一个半小时后, 一刻钟后, 0.5小时后,
//                 四分之三小时后, 两月前
//   periods       这周 下周 上周 下一周, 这个月 下个月 下一个月, 今年 明年 去年
//                 下年 上年 大前年, 本季度, 第三季度, 三月, 明年三月, 下年9月,
//                 2025年, 今年夏天, 周末, 下周末, 月底, 月初, 月中, 年底, 年初,
//                 下个月底, 明年初, 上旬 中旬 下旬; 最近三天, 过去两天, 未来三天,
//                 前两个月, 上两周; 十月第一周, 2018年10月倒数第二周, 十月第一个周末
//   intervals     X到Y, X至Y, 从X到Y, X-Y, 三点到五点, 下午三点到五点,
//                 9月12日到16日, 12到16号
//   open          X之前 / 以前 / 前 (end only); X之后 / 以后 / 起 / 开始,
//                 从X起, 自X (start only)
//   short forms   尽快 马上 (now); 三点左右, 三点前后; 几个小时后 (几 is three);
//                 五月倒数第五天; 星期五，7月18日; Cantonese 三点三, 三点踏三,
//                 三点搭半 (minutes in fives after 点); 今星期二; 这个夏天
// Numbers are ASCII digits or Chinese numerals up to 99 (零 〇 一 二 两 … 九 十,
// 廿 20, 卅 30). What the grammar reads only in part is passed over.
//
// This header is the grammar's own, for the files that hold its rules: each
// section of the class names its file. The parser reaches the grammar
// through rules.h.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include <date/date.h>

#include "temporal/nl/grammar.h"
#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl::chinese {

using sentence::Maybe;
using sentence::Read;
using sentence::Tokens;

// The value of a Chinese digit (零 〇 一 二 两 … 九) at token i.
std::optional<int> digit_value(const Tokens& t, std::size_t i);

// A holiday's name starting at token i (春节, 耶稣受难日): the index past it
// and the holiday.
Maybe<Holiday> chinese_holiday(const Tokens& t, std::size_t i);
// A holiday's name the parser knows but does not compute (斋月, 赎罪日):
// the index past it.
std::optional<std::size_t> chinese_uncomputed_holiday(const Tokens& t, std::size_t i);

// A place's or a country's time named at token i before a clock (北京时间,
// 日本时间, 台湾时间): the index past 时间 and a time of day holding only its
// zone (clock.cc).
Maybe<TimeOfDay> chinese_zone_name(const Tokens& t, std::size_t i);
// Whether 时 or 间 at token k ends such a name, which changes what a time
// beside it means (美国时间下午3点 said where the country's clocks differ).
bool ends_a_chinese_zone_name(const Tokens& t, std::size_t k);

// Whether `text` is a word of two characters or more of the dictionary the
// tool search ships (lexicon/dictionary.h; words.cc).
bool chinese_dictionary_word(std::string_view text);

// A word of the dictionary's segmentation, as a range of tokens.
struct DictWord {
  std::size_t first;
  std::size_t end;
};
// The dictionary's segmentation of the run of characters around tokens
// [first, end), reaching further than any word that could cross their edges
// (words.cc). A word's end that falls inside a token (a run of
// digits the segmenter split) ends the list there: words of whole tokens
// only.
std::vector<DictWord> chinese_words_around(const Tokens& t, std::size_t first, std::size_t end);

// The longest reading at token i of the rules below. A weekday said
// without its week (周三, 星期三) that is today's, with a time or a part of
// the day still ahead of the reference, is today: 周三晚上八点 said on a
// Wednesday morning is tonight, where 周三早上八点 is a week on.
std::optional<Read<Moment>> chinese_reading(const Tokens& t, std::size_t i, const Reference& ref);

// The Chinese rules, read over one token list against one reference; the
// frame (grammar.h) tries them and builds what they read into moments.
class Chinese : public Grammar<Chinese> {
 public:
  using Grammar::Grammar;

 private:
  friend class Grammar<Chinese>;

  // ---- words ----

  // The longest of `words` written at token i.
  std::optional<std::size_t> word(std::size_t i, std::initializer_list<std::string_view> words) const {
    std::optional<std::size_t> best;
    for (auto w : words) {
      if (auto k = t_.chars(i, w); k && (!best || *k > *best)) best = k;
    }
    return best;
  }
  std::size_t skip(std::size_t i, std::initializer_list<std::string_view> words) const {
    return word(i, words).value_or(i);
  }
  std::size_t skip_de(std::size_t i) const { return skip(i, {"的"}); }

  // ---- numbers, years and months (numbers.cc) ----

  Maybe<std::int32_t> number(std::size_t i) const;
  Maybe<std::int32_t> year_number(std::size_t i) const;
  Maybe<std::int32_t> year_ref(std::size_t i) const;
  Maybe<Moment> month_ref(std::size_t i) const;

  // ---- days (days.cc) ----

  Maybe<date::local_days> day(std::size_t i) const { return bare_day(i); }
  Maybe<date::local_days> read_day(std::size_t i) const;
  Maybe<date::local_days> with_weekday(std::size_t i, Maybe<date::local_days> d) const;
  Maybe<date::local_days> weekday(std::size_t i) const;
  bool year_in(std::size_t from, std::size_t end) const;
  Maybe<date::local_days> written_date(std::size_t i) const;
  bool numeral_day_ends(std::size_t k, bool lone_digit) const;
  Maybe<date::local_days> slash_date(std::size_t i) const;
  Maybe<date::local_days> nth_in_month(std::size_t i) const;
  Maybe<date::local_days> holiday(std::size_t i) const;
  Maybe<date::local_days> with_holiday(Maybe<date::local_days> d) const;
  Maybe<date::local_days> from_day(Maybe<date::local_days> d) const;

  // ---- days of the lunar year (lunar.cc) ----

  Maybe<date::local_days> lunar_day(std::size_t i) const;

  // ---- durations (durations.cc) ----

  Maybe<Duration> duration(std::size_t i, bool bare_month = false) const;
  Maybe<Moment> relative(std::size_t i) const;

  // ---- times and parts of the day (clock.cc) ----

  Maybe<PartOfDay> part(std::size_t i) const;
  Maybe<DayAndPart> day_part(std::size_t i) const;
  Maybe<TimeOfDay> clock(std::size_t i) const;
  // A place's or a country's time before a clock: a time of day holding
  // only its zone.
  Maybe<TimeOfDay> zone_name(std::size_t i) const;
  Maybe<Moment> in_zone(const Read<Moment>& m, const TimeOfDay& zone) const;
  Maybe<TimeOfDay> hour_phrase(std::size_t i) const;
  Maybe<std::int32_t> minutes(std::size_t i) const;
  Maybe<std::int32_t> cantonese_minutes(std::size_t i) const;

  // ---- moments (reader.cc) ----

  std::optional<std::size_t> now_word(std::size_t i) const;
  Maybe<Moment> timed(std::size_t i) const;

  // ---- periods (periods.cc) ----

  Maybe<Moment> period(std::size_t i) const;
  Maybe<Moment> named_period(std::size_t i) const;
  Maybe<Moment> month_or_year(std::size_t i) const;
  Maybe<Moment> quarter(std::size_t i) const;
  Maybe<Moment> season(std::size_t i) const;
  Maybe<Moment> half_year(std::size_t i) const;
  Maybe<Moment> weekend(std::size_t i) const;
  Maybe<Moment> edge_of_period(std::size_t i) const;
  Maybe<Moment> next_unit(std::size_t i) const;
  Maybe<Moment> counted_week(std::size_t i) const;
  Maybe<Moment> recent_units(std::size_t i) const;

  // ---- intervals (ranges.cc) ----

  std::optional<std::size_t> separator(std::size_t at) const;
  Maybe<Moment> day_range(std::size_t i) const;
  Maybe<Moment> range(std::size_t i) const;
  Maybe<Moment> open(std::size_t i) const;
};

}  // namespace vantorel::temporal::nl::chinese
