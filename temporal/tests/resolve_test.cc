// The resolver over a scripted parser: which entity wins, how its point
// becomes the target, the buckets, language detection and the clock question.

#include "temporal/resolve.h"

#include <gtest/gtest.h>

namespace vantorel::temporal {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// For literals that are known to parse: a failure is recorded with its text, but the dereference
// below still runs, so a new case needs a well-formed date and time.
LocalDateTime wall(const char* text) {
  auto local = parse_local(text);
  EXPECT_TRUE(local.has_value()) << text;
  return *local;
}

// Wednesday 2024-05-15 09:30 at +08:00.
FixedOffsetDateTime reference(const char* text = "2024-05-15T09:30:00", hours offset = hours(8)) {
  // The wall clock less its offset gives the UTC instant: 09:30 at +08:00 is stored as 01:30 UTC.
  // The offset travels with it, so the resolver can get the local time back.
  return FixedOffsetDateTime{date::sys_seconds{wall(text).time_since_epoch() - offset}, offset};
}

// Answers the entities it was given, whatever the text, and remembers the locale.
class ScriptedParser final : public DateParser {
 public:
  explicit ScriptedParser(std::vector<TimeEntity> entities) : entities_(std::move(entities)) {}
  // The text and the reference are ignored, so whatever a test sees beyond the scripted entities
  // is the resolver's own doing.
  std::vector<TimeEntity> parse(std::string_view, ParserLocale locale, const FixedOffsetDateTime&,
                                std::string_view) const override {
    // parse is const in the DateParser interface, which is why the field written here has to be
    // mutable.
    locale_ = locale;
    return entities_;
  }
  // Empty until parse runs, so comparing it with an expected locale also fails when the resolver
  // never asked the parser.
  mutable std::optional<ParserLocale> locale_;

 private:
  std::vector<TimeEntity> entities_;
};

// The range is in bytes and half-open: 4 to 7 in "aaa bbb cc" is "bbb". The time is a plain wall
// clock without an offset; a point that carries its own offset is built by hand in the test that
// needs it.
TimeEntity point(std::size_t begin, std::size_t end, const char* when, Grain grain) {
  return TimeEntity{begin, end, TimePoint{wall(when), grain}};
}

// Each call gets a fresh parser that owns its entities. The zone name stays Asia/Shanghai whatever
// reference is passed, so a test that changes the offset should not expect the zone to follow.
TemporalResolution resolve(std::string_view text, std::vector<TimeEntity> entities,
                           TemporalLanguage hint = TemporalLanguage::Unknown, FixedOffsetDateTime ref = reference()) {
  ScriptedParser parser(std::move(entities));
  return resolve_temporal(text, ref, "Asia/Shanghai", hint, parser);
}

TEST(Resolver, UnmatchedAnswerCarriesTheReference) {
  auto r = resolve("  \t", {});
  TemporalResolution expected;
  expected.scope = TemporalScope::Unsupported;
  expected.language = TemporalLanguage::Unknown;
  expected.reference_date = "2024-05-15";
  expected.reference_time = "09:30";
  expected.reference_weekday = "Wednesday";
  expected.timezone = "Asia/Shanghai";
  // Comparing the whole struct also proves that the fields not set above, such as the target date
  // and the kind, keep their defaults.
  EXPECT_EQ(r, expected);
  // Pins the serialised form: keys in alphabetical order, and empty optionals written as null, not
  // left out.
  EXPECT_EQ(
      base::dump(base::Json(r)),
      R"({"calendar_compute_metadata":null,"kind":null,"language":"Unknown","matched":false,)"
      R"("matched_expression":null,"normalized_query_text":"","reference_date":"2024-05-15",)"
      R"("reference_time":"09:30","reference_weekday":"Wednesday","scope":"Unsupported","target_date":null,)"
      R"("target_time":null,"target_time_is_authoritative":false,"target_weekday":null,"timezone":"Asia/Shanghai"})");
}

// "aaa" and "bbb" tie at three bytes, and the later one wins. The shorter "cc" stands last, so a
// resolver that simply took the last entity would fail here.
TEST(Resolver, PicksTheLongestEntityAndTheLaterOnTies) {
  auto r = resolve("aaa bbb cc",
                   {point(0, 3, "2024-05-16T00:00:00", Grain::kDay), point(4, 7, "2024-05-17T00:00:00", Grain::kDay),
                    point(8, 10, "2024-05-18T00:00:00", Grain::kDay)});
  EXPECT_TRUE(r.matched);
  EXPECT_EQ(r.matched_expression, "bbb");
  EXPECT_EQ(r.target_date, "2024-05-17");
  EXPECT_EQ(r.target_weekday, "Friday");
  EXPECT_EQ(r.kind, TemporalKind::Date);
  EXPECT_EQ(r.scope, TemporalScope::Relative);
  EXPECT_EQ(r.target_time, std::nullopt);
  EXPECT_EQ(r.calendar_compute_metadata, std::nullopt);
}

TEST(Resolver, IntervalsResolveToTheirStartElseTheirEnd) {
  TimePoint start{wall("2024-05-20T00:00:00"), Grain::kDay};
  TimePoint end{wall("2024-05-22T18:00:00"), Grain::kHour};
  // The start decides everything, its grain included: the day-grained start makes this a Date
  // although the end carries an hour.
  auto r = resolve("x", {TimeEntity{0, 1, TimeInterval{start, end}}});
  EXPECT_EQ(r.target_date, "2024-05-20");
  EXPECT_EQ(r.kind, TemporalKind::Date);

  // With no start the end stands in, and its hour grain now yields a target time and the kind
  // Time.
  r = resolve("x", {TimeEntity{0, 1, TimeInterval{std::nullopt, end}}});
  EXPECT_TRUE(r.matched);
  EXPECT_EQ(r.target_date, "2024-05-22");
  EXPECT_EQ(r.target_time, "18:00");
  EXPECT_EQ(r.kind, TemporalKind::Time);

  // An interval open on both sides gives no point to resolve, so it counts as no match even though
  // an entity was found.
  r = resolve("x", {TimeEntity{0, 1, TimeInterval{}}});
  EXPECT_FALSE(r.matched);
  EXPECT_EQ(r.scope, TemporalScope::Unsupported);
}

// Current means that reference and target share one unit of the grain. At minute grain 09:30:59 is
// still current for 09:30:00, at second grain 09:30:01 is not. Weeks begin on Monday and may cross
// a year: 2024-12-30 and 2025-01-01 share one, while Sunday 2024-05-19 and Monday 2024-05-20 do
// not. Quarters compare the year too, so May 2023 is relative to May 2024.
TEST(Resolver, ScopeFollowsTheGrainsBucket) {
  struct Case {
    const char* reference;
    const char* target;
    Grain grain;
    TemporalScope scope;
    TemporalKind kind;
    const char* time;  // nullptr: no target_time
  } cases[] = {
      {"2024-05-15T09:30:00", "2024-05-15T09:05:00", Grain::kHour, TemporalScope::Current, TemporalKind::Time, "09:05"},
      {"2024-05-15T09:30:00", "2024-05-15T09:05:00", Grain::kMinute, TemporalScope::Relative, TemporalKind::Time,
       "09:05"},
      {"2024-05-15T09:30:00", "2024-05-15T09:30:59", Grain::kMinute, TemporalScope::Current, TemporalKind::Time,
       "09:30"},
      {"2024-05-15T09:30:00", "2024-05-15T09:30:01", Grain::kSecond, TemporalScope::Relative, TemporalKind::Time,
       "09:30"},
      {"2024-05-15T09:30:00", "2024-05-15T09:30:00", Grain::kNone, TemporalScope::Current, TemporalKind::Datetime,
       nullptr},
      {"2024-05-15T09:30:00", "2024-05-15T00:00:00", Grain::kDay, TemporalScope::Current, TemporalKind::Date, nullptr},
      {"2024-05-15T09:30:00", "2024-05-16T00:00:00", Grain::kDay, TemporalScope::Relative, TemporalKind::Date, nullptr},
      {"2024-12-30T09:30:00", "2025-01-01T00:00:00", Grain::kWeek, TemporalScope::Current, TemporalKind::Date, nullptr},
      {"2024-05-19T09:30:00", "2024-05-20T00:00:00", Grain::kWeek, TemporalScope::Relative, TemporalKind::Date,
       nullptr},
      {"2024-05-15T09:30:00", "2024-05-31T00:00:00", Grain::kMonth, TemporalScope::Current, TemporalKind::Date,
       nullptr},
      {"2024-05-15T09:30:00", "2024-06-01T00:00:00", Grain::kMonth, TemporalScope::Relative, TemporalKind::Date,
       nullptr},
      {"2024-05-15T09:30:00", "2024-04-01T00:00:00", Grain::kQuarter, TemporalScope::Current, TemporalKind::Date,
       nullptr},
      {"2024-05-15T09:30:00", "2024-07-01T00:00:00", Grain::kQuarter, TemporalScope::Relative, TemporalKind::Date,
       nullptr},
      {"2024-05-15T09:30:00", "2023-05-15T00:00:00", Grain::kQuarter, TemporalScope::Relative, TemporalKind::Date,
       nullptr},
      {"2024-05-15T09:30:00", "2024-12-31T00:00:00", Grain::kYear, TemporalScope::Current, TemporalKind::Date, nullptr},
      {"2024-05-15T09:30:00", "2025-01-01T00:00:00", Grain::kYear, TemporalScope::Relative, TemporalKind::Date,
       nullptr},
  };
  for (const auto& c : cases) {
    auto r = resolve("x", {point(0, 1, c.target, c.grain)}, TemporalLanguage::En, reference(c.reference));
    EXPECT_TRUE(r.matched) << c.target;
    EXPECT_EQ(r.scope, c.scope) << c.reference << " " << c.target << " grain " << static_cast<int>(c.grain);
    // Hour, minute and second grains give Time, no grain gives Datetime, and day or coarser gives
    // Date.
    EXPECT_EQ(r.kind, c.kind) << c.target;
    EXPECT_EQ(r.target_time, c.time ? std::optional<std::string>(c.time) : std::nullopt) << c.target;
    // The flag goes with the presence of a target time, so a Datetime without one is not
    // authoritative either.
    EXPECT_EQ(r.target_time_is_authoritative, c.time != nullptr) << c.target;
  }
}

TEST(Resolver, APointWithItsOwnOffsetTakesItsOwnWallClock) {
  // 01:00 UTC is 10:00 at +09:00 (and 09:00 at the reference's +08:00).
  auto instant = date::sys_days(date::year(2024) / 5 / 16) + hours(1);
  // The point holds an instant with an offset in place of the local time that the point helper
  // stores: 01:00 UTC plus nine hours gives the 10:00 expected below.
  TimePoint p{FixedOffsetDateTime{instant, hours(9)}, Grain::kMinute};
  auto r = resolve("x", {TimeEntity{0, 1, p}});
  EXPECT_EQ(r.target_date, "2024-05-16");
  EXPECT_EQ(r.target_time, "10:00");
}

// A question about the clock answered only by a day is turned down, while the same question with a
// minute-grained entity is accepted. The wording is found in any letter case and anywhere in the
// text.
TEST(Resolver, ClockQuestionsNeedATime) {
  auto day = point(0, 2, "2024-05-16T00:00:00", Grain::kDay);
  auto minute = point(0, 2, "2024-05-15T09:30:00", Grain::kMinute);
  struct Case {
    const char* text;
    // The hint picks which language's question wording is looked for; with Unknown, the detected
    // language does.
    TemporalLanguage hint;
    TimeEntity entity;
    bool matched;
  } cases[] = {
      {"WHAT TIME is it", TemporalLanguage::Unknown, day, false},
      {"WHAT TIME is it", TemporalLanguage::Unknown, minute, true},
      {"so, Which Time?", TemporalLanguage::En, day, false},
      {"tell me the TIME IS IT", TemporalLanguage::En, day, false},
      {"what time", TemporalLanguage::ZhHans, day, true},  // an English question read as Chinese
      {"明天几点", TemporalLanguage::Unknown, day, false},
      {"明天幾點", TemporalLanguage::Unknown, day, false},
      {"什么时候", TemporalLanguage::Unknown, day, false},
      {"什麼時候", TemporalLanguage::ZhHant, day, false},
      {"几点", TemporalLanguage::ZhHans, minute, true},
      {"12:00 what time", TemporalLanguage::Unknown, day, false},
      {"12 34", TemporalLanguage::Unknown, day, true},  // Unknown never asks
  };
  for (const auto& c : cases) {
    auto r = resolve(c.text, {c.entity}, c.hint);
    EXPECT_EQ(r.matched, c.matched) << c.text;
    if (!c.matched) {
      // A refused answer must equal, field by field, the one given when the parser finds nothing,
      // so no trace of the rejected entity may remain.
      EXPECT_EQ(r, resolve(c.text, {}, c.hint)) << c.text;
    }
  }
}

// A hint overrides detection. Without one, Chinese characters outrank Latin letters ("tomorrow 3点"
// is Chinese), and one Traditional character makes the text Traditional even beside Simplified
// ones, as in "明天這个". Text with neither, including "é", stays Unknown and is parsed as English.
TEST(Resolver, LanguageDetectionAndParserLocale) {
  struct Case {
    const char* text;
    TemporalLanguage hint;
    TemporalLanguage language;
    ParserLocale locale;
  } cases[] = {
      {"明天", TemporalLanguage::Unknown, TemporalLanguage::ZhHans, ParserLocale::kChineseSimplified},
      {"明天这", TemporalLanguage::Unknown, TemporalLanguage::ZhHans, ParserLocale::kChineseSimplified},
      {"明天這个", TemporalLanguage::Unknown, TemporalLanguage::ZhHant, ParserLocale::kChineseTraditional},
      {"tomorrow 3点", TemporalLanguage::Unknown, TemporalLanguage::ZhHans, ParserLocale::kChineseSimplified},
      {"點", TemporalLanguage::Unknown, TemporalLanguage::ZhHant, ParserLocale::kChineseTraditional},
      {"tomorrow", TemporalLanguage::Unknown, TemporalLanguage::En, ParserLocale::kEnglish},
      {"2024-05-16 !", TemporalLanguage::Unknown, TemporalLanguage::Unknown, ParserLocale::kEnglish},
      {"é", TemporalLanguage::Unknown, TemporalLanguage::Unknown, ParserLocale::kEnglish},
      {"明天", TemporalLanguage::En, TemporalLanguage::En, ParserLocale::kEnglish},
      {"tomorrow", TemporalLanguage::ZhHant, TemporalLanguage::ZhHant, ParserLocale::kChineseTraditional},
      {"tomorrow", TemporalLanguage::ZhHans, TemporalLanguage::ZhHans, ParserLocale::kChineseSimplified},
  };
  for (const auto& c : cases) {
    // A new parser for each case keeps a locale remembered from the previous one from passing the
    // check.
    ScriptedParser parser({});
    auto r = resolve_temporal(c.text, reference(), "Asia/Shanghai", c.hint, parser);
    EXPECT_EQ(r.language, c.language) << c.text;
    EXPECT_EQ(parser.locale_, c.locale) << c.text;
  }
}

TEST(Resolver, NormalisesWhiteSpace) {
  // Both ends are trimmed and an inner ideographic space becomes an ASCII one, but an inner tab is
  // kept.
  EXPECT_EQ(normalize_query_text("\u3000 明天\u3000下午\t三点 \u3000\n"), "明天 下午\t三点");
  // Inner spaces are replaced one for one and not collapsed, so two ideographic spaces leave two
  // ASCII ones.
  EXPECT_EQ(normalize_query_text("\u00a0\u2003x\u3000\u3000y\u2029"), "x  y");
  EXPECT_EQ(normalize_query_text("a\xff\u3000b"), "a\xff b");  // stray bytes are kept as they are
  // The resolver normalises the text itself and reports the result even when nothing matched.
  auto r = resolve("\u3000明天\u3000下午\u3000", {});
  EXPECT_EQ(r.normalized_query_text, "明天 下午");
}

TEST(Resolver, CalendarRuleComesFirstForChinese) {
  // Three bytes are one Chinese character in UTF-8, so this entity lies within each text below and
  // could win if the calendar rule let it.
  auto day = point(0, 3, "2024-05-16T00:00:00", Grain::kDay);
  auto r = resolve("下个月第二个星期三", {day});
  EXPECT_EQ(r.scope, TemporalScope::CalendarCompute);
  // Next month is June 2024, whose Wednesdays start on the 5th, so the second is the 12th. The
  // parser offered 2024-05-16, which shows that the rule answered.
  EXPECT_EQ(r.target_date, "2024-06-12");

  // Counted weekdays the rule cannot compute are not left to the parser.
  for (const char* text : {"今年第一个星期一", "请问上个月第一个星期五", "明年最后一个星期五", "去年最後一個星期五"}) {
    r = resolve(text, {day});
    EXPECT_FALSE(r.matched) << text;
    EXPECT_EQ(r.target_date, std::nullopt);
  }
  // Without 星期 the parser's answer still counts; English skips the rule.
  EXPECT_TRUE(resolve("今年第一个周一", {day}).matched);
  // The hint alone moves the same text from the calendar rule to the parser's entity, a day after
  // the reference.
  r = resolve("下个月第二个星期三", {day}, TemporalLanguage::En);
  EXPECT_EQ(r.scope, TemporalScope::Relative);
}

TEST(Resolver, EntitiesOutsideTheTextAreIgnored) {
  // One range ends at 9 in a three-byte text, the other begins after its own end. Both must be
  // dropped before the matched expression is cut out of the text.
  auto r = resolve("abc",
                   {point(2, 9, "2024-05-16T00:00:00", Grain::kDay), point(3, 1, "2024-05-16T00:00:00", Grain::kDay)});
  EXPECT_FALSE(r.matched);
}

TEST(Formats, DatesTimesAndWeekdays) {
  EXPECT_EQ(format_date(wall("0001-02-03T04:05:06")), "0001-02-03");
  EXPECT_EQ(format_time(wall("0001-02-03T04:05:06")), "04:05");
  // The last second of Sunday and the midnight after it pin the day boundary.
  EXPECT_EQ(format_weekday(wall("2024-05-19T23:59:59")), "Sunday");
  EXPECT_EQ(format_weekday(wall("2024-05-20T00:00:00")), "Monday");
  auto before_year_zero = date::local_days(date::year(-1) / 12 / 31);
  // The sign stands before a year still padded to four digits; years beyond 9999, as below, are
  // written in full.
  EXPECT_EQ(format_date(before_year_zero), "-0001-12-31");
  auto far = date::local_days(date::year(12345) / 1 / 2) + hours(23) + minutes(7);
  EXPECT_EQ(format_date(far), "12345-01-02");
  EXPECT_EQ(format_time(far), "23:07");
}

}  // namespace
}  // namespace vantorel::temporal
