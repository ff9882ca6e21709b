// "temporal.resolve" through the real binary over pipes, with the system's
// time-zone database.

#include <gtest/gtest.h>

#include <algorithm>

#include "base/json.h"
#include "temporal/tests/fixture.h"
#include "testing/harness.h"

namespace vantorel::temporal {
namespace {

using base::Json;

// Feeds time phrases to the real program and checks what it answers. A test builds request lines
// with request(), often on top of params(), and hands them to ask_all, which starts one process
// for the batch and returns the answers in request order. The answers are then compared as whole
// lines of text, where key order or exact wording matters, or opened with result_of and checked
// field by field. Apart from the temporary directory the tests keep no state, and gtest makes a
// new fixture for each of them, so they can run in any order.
class TemporalBinary : public ::testing::Test {
 protected:
  testing::ChildSpec spec() {
    testing::ChildSpec s;
    s.program = VANTOREL_BINARY;
    s.args = {"stdio"};
    // HOME and the lock path both lie under dir_, so the run does not depend on the home directory
    // of whoever starts the tests.
    s.env = {{"HOME", dir_.path().string()},
             {"VANTOREL_LOCK_FILE", (dir_.path() / "lock").string()},
             {"VANTOREL_LOG", std::nullopt},
             {"NO_COLOR", "1"}};
    return s;
  }

  // Every request through one process. The server answers concurrently, so
  // each request is sent with its index as id and the answers are put back
  // in request order, with the id "t" again.
  std::vector<std::string> ask_all(const std::vector<std::string>& lines) {
    std::vector<std::string> numbered;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      Json request = Json::parse(lines[i]);
      // The caller's id is overwritten, so a line must hold a JSON object. The index goes in as a
      // string because the loop over the answers accepts string ids only.
      request["id"] = std::to_string(i);
      numbered.push_back(base::dump(request));
    }
    auto r = testing::run_with_input(spec(), numbered);
    // EXPECT and not ASSERT: a gtest ASSERT returns without a value, which does not compile in a
    // function that returns a vector.
    EXPECT_EQ(r.status, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_lines.size(), lines.size()) << r.stderr_text;
    // Sized by the requests, not by the output, so answers[i] exists for each request. A request
    // that got no usable answer leaves an empty string, which the caller's own check on that entry
    // then reports.
    std::vector<std::string> answers(lines.size());
    for (const auto& line : r.stdout_lines) {
      auto parsed = base::parse(line);
      // A line that is no JSON or has no string id cannot be put in any slot. It is recorded as a
      // failure and the remaining lines are still sorted.
      if (!parsed || !parsed->contains("id") || !(*parsed)["id"].is_string()) {
        ADD_FAILURE() << line;
        continue;
      }
      std::string id = (*parsed)["id"];
      std::size_t index = std::stoul(id);
      // Only the id is exchanged and the rest of the line is kept byte for byte, so tests can
      // compare key order and escaping. For id 3 the prefix is {"id":"3" and a line
      // {"id":"3","result":...} becomes {"id":"t","result":...}. Parsing and dumping again would
      // hide how the server wrote it.
      std::string prefix = R"({"id":")" + id + '"';
      // The id has to be the first member, written without spaces. Otherwise the slot stays empty,
      // as it does for an index beyond the requests.
      if (index < answers.size() && line.starts_with(prefix)) {
        answers[index] = R"({"id":"t")" + line.substr(prefix.size());
      }
    }
    return answers;
  }

  // Takes any JSON as params, an object or an array. The id "t" is a placeholder that ask_all
  // replaces before sending and restores in the answer, which is why expected lines can be written
  // with "t" throughout.
  static std::string request(const Json& params) {
    return base::dump(Json{{"id", "t"}, {"method", "temporal.resolve"}, {"params", params}});
  }
  // Params with the usual reference: Wednesday 2024-05-15 09:30 in Shanghai.
  static Json params(const std::string& text, const char* zone = "Asia/Shanghai") {
    // The reference is a clock time without an offset. With another zone it is 09:30 on that
    // Wednesday there, not Shanghai's 09:30 converted.
    return Json{{"text", text}, {"reference_time", "2024-05-15T09:30:00"}, {"timezone", zone}};
  }
  // Opens the "result" member of an answer. An empty slot, broken JSON or an error answer records
  // a failure with the line and gives an empty object, so this is for requests that should
  // succeed; expected errors are compared as text instead.
  static Json result_of(const std::string& line) {
    auto parsed = base::parse(line);
    EXPECT_TRUE(parsed.has_value()) << line;
    if (!parsed || !parsed->contains("result")) {
      ADD_FAILURE() << line;
      return Json::object();
    }
    return (*parsed)["result"];
  }

  // Holds the child's home and lock file. It belongs to the fixture, so it outlives the process
  // that ask_all runs.
  testing::TempDir dir_;
};

// Three spaces are normalized to an empty text, and that is a result with matched false, not an
// error. The reference fields are still filled in, while the target fields are written out as null
// rather than left off.
TEST_F(TemporalBinary, BlankTextIsAnUnmatchedResult) {
  auto lines = ask_all(
      {R"({"id":"t","method":"temporal.resolve","params":{"text":"   ","reference_time":"2024-05-15T09:30:00","timezone":"Europe/Berlin"}})"});
  ASSERT_EQ(lines.size(), 1u);
  // Compared as text because that also fixes the order of the keys, which is alphabetical here,
  // and the presence of each null.
  EXPECT_EQ(
      lines[0],
      R"({"id":"t","result":{"calendar_compute_metadata":null,"kind":null,"language":"Unknown","matched":false,)"
      R"("matched_expression":null,"normalized_query_text":"","reference_date":"2024-05-15","reference_time":"09:30",)"
      R"("reference_weekday":"Wednesday","scope":"Unsupported","target_date":null,"target_time":null,)"
      R"("target_time_is_authoritative":false,"target_weekday":null,"timezone":"Europe/Berlin"}})");
}

TEST_F(TemporalBinary, CalendarRule) {
  // One row is the phrase, the day it names and the rule the server should report. Row one: one
  // month back from May 2024 is April, whose Sundays are 7, 14, 21 and 28, so the last is
  // 2024-04-28.
  struct Case {
    const char* text;
    const char* language;
    const char* date;
    const char* weekday;
    // Counted in months from the reference month, also across years, so year_offset stays 0: 10
    // from May 2024 is March 2025, and -24 is May 2022.
    int month_offset;
    // Counts from 1 within the month; -1 is the last one.
    int ordinal;
    // Sunday is 0 and Saturday is 6.
    int weekday_number;
  } cases[] = {
      {"上个月最后一个星期日", "ZhHans", "2024-04-28", "Sunday", -1, -1, 0},
      {"下個月的第三個週一", "ZhHant", "2024-06-17", "Monday", 1, 3, 1},
      {"十个月后的第二个周三", "ZhHans", "2025-03-12", "Wednesday", 10, 2, 3},
      {"二十四个月前的第一个星期六", "ZhHans", "2022-05-07", "Saturday", -24, 1, 6},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(request(params(c.text)));
  auto answers = ask_all(lines);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& c = cases[i];
    // The whole object is compared, so a field that is added, dropped or renamed in the result
    // fails here. The phrase is matched in full, hence the same text in normalized_query_text and
    // matched_expression, and a rule that names a day has no time.
    Json expected = {{"matched", true},
                     {"kind", "Date"},
                     {"scope", "CalendarCompute"},
                     {"language", c.language},
                     {"normalized_query_text", c.text},
                     {"reference_date", "2024-05-15"},
                     {"reference_time", "09:30"},
                     {"reference_weekday", "Wednesday"},
                     {"target_date", c.date},
                     {"target_time", nullptr},
                     {"target_weekday", c.weekday},
                     {"timezone", "Asia/Shanghai"},
                     {"target_time_is_authoritative", false},
                     {"matched_expression", c.text},
                     {"calendar_compute_metadata",
                      {{"kind", "nth_weekday_of_month"},
                       {"month_offset", c.month_offset},
                       {"ordinal", c.ordinal},
                       {"weekday", c.weekday_number},
                       {"year_offset", 0}}}};
    EXPECT_EQ(result_of(answers[i]), expected) << c.text;
  }
  // Comparing JSON objects does not look at the order of keys, so the first answer is also
  // searched for the metadata as it is written.
  EXPECT_NE(
      answers[0].find(
          R"("calendar_compute_metadata":{"kind":"nth_weekday_of_month","month_offset":-1,"ordinal":-1,"weekday":0,"year_offset":0})"),
      std::string::npos)
      << answers[0];
}

TEST_F(TemporalBinary, CountedWeekdaysTheRuleCannotComputeAreUnmatched) {
  // May 2024 has four Mondays (6, 13, 20, 27), so a fifth must not slip into June. The next two
  // name a year instead of a month, and put words before the phrase. The large counts guard the
  // arithmetic: 4294967295 cut to a signed 32-bit number is -1, which would read as "last" or as
  // the month before, and 2147483647 overflows such a number once a month is added.
  const char* texts[] = {"这个月第五个星期一",
                         "今年第一个星期一",
                         "请问上个月第一个星期五",
                         "下个月第4294967295个星期三",
                         "4294967295个月后的第一个星期一",
                         "2147483647个月后的第一个星期一"};
  std::vector<std::string> lines;
  for (const char* t : texts) lines.push_back(request(params(t)));
  auto answers = ask_all(lines);
  ASSERT_EQ(answers.size(), std::size(texts));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    Json r = result_of(answers[i]);
    EXPECT_EQ(r["matched"], false) << texts[i];
    EXPECT_EQ(r["scope"], "Unsupported") << texts[i];
    // The language is still reported when nothing matches, since it comes from the writing and not
    // from the rule.
    EXPECT_EQ(r["language"], "ZhHans") << texts[i];
    for (const char* key :
         {"kind", "target_date", "target_time", "target_weekday", "matched_expression", "calendar_compute_metadata"}) {
      EXPECT_TRUE(r[key].is_null()) << texts[i] << " " << key;
    }
  }
}

TEST_F(TemporalBinary, Errors) {
  // Varies the zone and the time and keeps the text fixed, because these rows fail on the
  // reference and not on the phrase.
  auto with = [](const char* zone, const char* time) {
    return request(Json{{"text", "x"}, {"reference_time", time}, {"timezone", zone}});
  };
  // The message goes through dump so that it is quoted and escaped like a JSON string. The code is
  // fixed at -2; the last row, an unknown method, answers -1 and is therefore written out in full.
  auto error = [](const std::string& message) {
    return R"({"id":"t","error":{"code":-2,"message":)" + base::dump(Json(message)) + "}}";
  };
  // Request and exact answer. In New York 02:30 on 2024-03-10 is skipped and 01:30 on 2024-11-03
  // comes twice; both are refused with the same "ambiguous" wording. The time must have seconds
  // and nothing after them: 09:30 ends too early, 09:30:00.5 has trailing input.
  struct Case {
    std::string request;
    std::string answer;
  } cases[] = {
      {with("Mars/Olympus", "2024-05-15T09:30:00"), error("invalid timezone Mars/Olympus: failed to parse timezone")},
      {with("localtime", "2024-05-15T09:30:00"), error("invalid timezone localtime: failed to parse timezone")},
      {with("../zoneinfo/UTC", "2024-05-15T09:30:00"),
       error("invalid timezone ../zoneinfo/UTC: failed to parse timezone")},
      {with("America/New_York", "2024-03-10T02:30:00"),
       error("ambiguous local datetime 2024-03-10T02:30:00 for timezone America/New_York")},
      {with("America/New_York", "2024-11-03T01:30:00"),
       error("ambiguous local datetime 2024-11-03T01:30:00 for timezone America/New_York")},
      {with("Asia/Shanghai", "2024-02-30T10:00:00"),
       error("invalid datetime 2024-02-30T10:00:00: input is out of range")},
      {with("Asia/Shanghai", "2024-05-15T09:30"), error("invalid datetime 2024-05-15T09:30: premature end of input")},
      {with("Asia/Shanghai", "2024-05-15T09:30:00.5"), error("invalid datetime 2024-05-15T09:30:00.5: trailing input")},
      {with("Asia/Shanghai", "2024-05-15_09:30:00"),
       error("invalid datetime 2024-05-15_09:30:00: input contains invalid characters")},
      {R"({"id":"t","method":"temporal.resolve","params":{"text":"x","reference_time":"2024-05-15T09:30:00"}})",
       error("invalid temporal.resolve params")},
      {R"({"id":"t","method":"temporal.resolve","params":{"text":5,"reference_time":"2024-05-15T09:30:00","timezone":"UTC"}})",
       error("invalid temporal.resolve params")},
      {R"({"id":"t","method":"temporal.resolve"})", error("missing params")},
      {R"({"id":"t","method":"temporal.parse","params":{}})",
       R"({"id":"t","error":{"code":-1,"message":"unknown temporal method: temporal.parse"}})"},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.request);
  auto answers = ask_all(lines);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], cases[i].answer) << cases[i].request;
}

// A time the clocks skip is the same time after the gap and a repeated one
// stays as said, in a northern and a southern zone; a reference time in
// either is refused as before.
TEST_F(TemporalBinary, ATimeTheClocksSkipIsTheSameTimeAfterTheGap) {
  // Each reference is the Saturday before a change, so "sunday" is the next day. New York goes
  // from 02:00 to 03:00 on 2027-03-14, so 02:30 does not exist and moves by the hour to 03:30. On
  // 2027-11-07 it has 01:30 twice, and the clock stays 01:30. Sydney changes the other way round,
  // forward in October and back in April.
  struct Case {
    const char* zone;
    const char* said;
    const char* text;
    const char* date;
    const char* time;
  } cases[] = {
      {"America/New_York", "2027-03-13T10:00:00", "sunday at 2:30am", "2027-03-14", "03:30"},
      {"America/New_York", "2027-11-06T10:00:00", "sunday at 1:30am", "2027-11-07", "01:30"},
      {"Australia/Sydney", "2027-10-02T10:00:00", "sunday at 2:30am", "2027-10-03", "03:30"},
      {"Australia/Sydney", "2027-04-03T10:00:00", "sunday at 2:30am", "2027-04-04", "02:30"},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) {
    lines.push_back(request(Json{{"text", c.text}, {"reference_time", c.said}, {"timezone", c.zone}}));
  }
  // The same kind of clock time as the reference itself is an error. These two requests go after
  // the cases, so their answers are at std::size(cases) and the entry behind it.
  for (const char* refused : {"2027-03-14T02:30:00", "2027-11-07T01:30:00"}) {
    lines.push_back(request(Json{{"text", "now"}, {"reference_time", refused}, {"timezone", "America/New_York"}}));
  }
  auto answers = ask_all(lines);
  // Runs over the cases and not over the answers, because result_of would record a failure for the
  // two errors at the end.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Json r = result_of(answers[i]);
    EXPECT_EQ(r["target_date"], cases[i].date) << answers[i];
    EXPECT_EQ(r["target_time"], cases[i].time) << answers[i];
    EXPECT_EQ(r["target_weekday"], "Sunday") << answers[i];
  }
  EXPECT_EQ(
      answers[std::size(cases)],
      R"({"id":"t","error":{"code":-2,"message":"ambiguous local datetime 2027-03-14T02:30:00 for timezone America/New_York"}})");
  EXPECT_EQ(
      answers[std::size(cases) + 1],
      R"({"id":"t","error":{"code":-2,"message":"ambiguous local datetime 2027-11-07T01:30:00 for timezone America/New_York"}})");
}

TEST_F(TemporalBinary, ParamsAndLocaleHints) {
  Json extra = params("明天");
  // A member the method does not know; the answer must be the same as without it.
  extra["unused"] = {1, 2};
  // The first request gives its params by position: text, reference time, zone, locale hint. 明天 is
  // written alike in simplified and traditional Chinese, so only the hint can make it ZhHant.
  auto answers = ask_all({
      request(Json::array({"明天", "2024-05-15T09:30:00", "Asia/Shanghai", "zh-Hant"})),
      request(extra),
      request([] {
        Json p = params("明天");
        p["locale_hint"] = "zh";
        return p;
      }()),
      request([] {
        Json p = params("明天");
        // An English hint does not turn Chinese text into English; the answer is still ZhHans.
        p["locale_hint"] = "en-US";
        return p;
      }()),
      request([] {
        Json p = params("明天");
        // A null hint counts as no hint and is not refused as a wrong type.
        p["locale_hint"] = nullptr;
        return p;
      }()),
  });
  ASSERT_EQ(answers.size(), 5u);
  Json hinted = result_of(answers[0]);
  EXPECT_EQ(hinted["language"], "ZhHant");
  EXPECT_EQ(hinted["kind"], "Date");
  EXPECT_EQ(hinted["scope"], "Relative");
  EXPECT_EQ(hinted["target_date"], "2024-05-16");
  EXPECT_EQ(hinted["matched_expression"], "明天");
  // Without a hint, or with one that does not name traditional writing, the language falls to
  // ZhHans.
  for (std::size_t i = 1; i < answers.size(); ++i) {
    Json r = result_of(answers[i]);
    EXPECT_EQ(r["language"], "ZhHans") << answers[i];
    EXPECT_EQ(r["target_date"], "2024-05-16") << answers[i];
  }
}

TEST_F(TemporalBinary, EverydayPhrases) {
  struct Case {
    const char* text;
    const char* hint;  // nullptr: none
    // Fields left out here are not compared. A row without "matched" expects true. On the
    // reference Wednesday, this, next and last friday are the 17th, 24th and 10th; a week or month
    // answers with its first day, so "this week" is Monday the 13th. Negations, alternatives and a
    // bare "3" must not match.
    Json expected;     // the fields checked
  } cases[] = {
      {"tomorrow",
       "en",
       {{"kind", "Date"},
        {"scope", "Relative"},
        {"target_date", "2024-05-16"},
        {"target_weekday", "Thursday"},
        {"target_time", nullptr},
        {"matched_expression", "tomorrow"},
        {"language", "En"}}},
      {"today", nullptr, {{"scope", "Current"}, {"kind", "Date"}, {"target_date", "2024-05-15"}}},
      {"what time is it now",
       nullptr,
       {{"kind", "Time"},
        {"scope", "Current"},
        {"target_time", "09:30"},
        {"target_time_is_authoritative", true},
        {"matched_expression", "now"}}},
      {"what time is it tomorrow", nullptr, {{"matched", false}, {"scope", "Unsupported"}, {"target_date", nullptr}}},
      {"明天下午三点",
       nullptr,
       {{"kind", "Time"},
        {"target_date", "2024-05-16"},
        {"target_time", "15:00"},
        {"target_time_is_authoritative", true},
        {"language", "ZhHans"},
        {"matched_expression", "明天下午三点"}}},
      {"现在几点", nullptr, {{"scope", "Current"}, {"target_time", "09:30"}, {"matched_expression", "现在"}}},
      {"下週五",
       nullptr,
       {{"language", "ZhHant"},
        {"target_date", "2024-05-24"},
        {"target_weekday", "Friday"},
        {"matched_expression", "下週五"}}},
      {"下周五", nullptr, {{"language", "ZhHans"}, {"target_date", "2024-05-24"}, {"target_weekday", "Friday"}}},
      {"next friday", nullptr, {{"target_date", "2024-05-24"}, {"matched_expression", "next friday"}}},
      {"this friday", nullptr, {{"target_date", "2024-05-17"}}},
      {"last friday", nullptr, {{"target_date", "2024-05-10"}}},
      {"haven't heard from him since monday",
       nullptr,
       {{"target_date", "2024-05-13"}, {"matched_expression", "since monday"}}},
      {"周一以来", nullptr, {{"target_date", "2024-05-13"}, {"matched_expression", "周一以来"}}},
      {"not friday", nullptr, {{"matched", false}, {"target_date", nullptr}}},
      {"周五或周六", nullptr, {{"matched", false}, {"target_date", nullptr}}},
      {"tomorrow at 3pm",
       nullptr,
       {{"kind", "Time"}, {"scope", "Relative"}, {"target_date", "2024-05-16"}, {"target_time", "15:00"}}},
      {"next month", nullptr, {{"kind", "Date"}, {"target_date", "2024-06-01"}, {"scope", "Relative"}}},
      {"下个月", nullptr, {{"kind", "Date"}, {"target_date", "2024-06-01"}}},
      {"this week", nullptr, {{"scope", "Current"}, {"target_date", "2024-05-13"}, {"kind", "Date"}}},
      {"本周", nullptr, {{"scope", "Current"}, {"target_date", "2024-05-13"}}},
      {"in 2 hours", nullptr, {{"target_time", "11:30"}, {"kind", "Time"}, {"scope", "Relative"}}},
      {"3天前", nullptr, {{"target_date", "2024-05-12"}, {"target_weekday", "Sunday"}}},
      {"please call me tomorrow at 3pm thanks", nullptr, {{"matched_expression", "tomorrow at 3pm"}}},
      {"3", nullptr, {{"matched", false}, {"language", "Unknown"}}},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) {
    Json p = params(c.text, "Europe/Berlin");
    // The member is added only when there is a hint, so the other rows also cover requests without
    // it.
    if (c.hint) p["locale_hint"] = c.hint;
    lines.push_back(request(p));
  }
  auto answers = ask_all(lines);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    Json r = result_of(answers[i]);
    EXPECT_EQ(r["reference_time"], "09:30") << answers[i];
    EXPECT_EQ(r["timezone"], "Europe/Berlin") << answers[i];
    // Checked for each row, with true as the default, so a row that lists only a date cannot pass
    // on an unmatched answer.
    Json matched = cases[i].expected.value("matched", Json(true));
    EXPECT_EQ(r["matched"], matched) << answers[i];
    for (const auto& [key, value] : cases[i].expected.items()) {
      EXPECT_EQ(r[key], value) << cases[i].text << ": " << key << " in " << answers[i];
    }
  }
}

// One phrase of each kind the parser understands, English, simplified and
// traditional Chinese, in Europe/Berlin (+02:00 on the reference day); then
// phrases read only in part, which answer matched false rather than the
// part's date.
TEST_F(TemporalBinary, APhraseOfEachKind) {
  // Ranges answer with their start (1pm-2pm is 13:00) and seconds are dropped (9:01:10 PM is
  // 21:01). 4pm CET is 15:00 UTC, so 17:00 in Berlin's summer time. "3 fridays from now" counts
  // 17, 24, 31. For October 2018 the last week counted is the one from Monday the 22nd, so the
  // second last starts on the 15th. June has no 31st, so that phrase is unmatched instead of
  // rolling into July.
  struct Case {
    const char* text;
    const char* kind;  // nullptr: not matched
    // Null in the unmatched rows, where the answer must carry a null date as well.
    const char* date;
    const char* time;  // nullptr: none
  } cases[] = {
      {"the day after tomorrow", "Date", "2024-05-17", nullptr},
      {"大后天", "Date", "2024-05-18", nullptr},
      {"下週三", "Date", "2024-05-22", nullptr},
      {"May 20th, 2025", "Date", "2025-05-20", nullptr},
      {"二〇二四年五月二十日", "Date", "2024-05-20", nullptr},
      {"the 21st", "Date", "2024-05-21", nullptr},
      {"Q3", "Date", "2024-07-01", nullptr},
      {"明年三月", "Date", "2025-03-01", nullptr},
      {"a quarter to six", "Time", "2024-05-15", "17:45"},
      {"晚上八點一刻", "Time", "2024-05-15", "20:15"},
      {"in 3 days at 5pm", "Time", "2024-05-18", "17:00"},
      {"两天前下午三点", "Time", "2024-05-13", "15:00"},
      {"tonight", "Time", "2024-05-15", "18:00"},
      {"Monday morning", "Time", "2024-05-20", "04:00"},
      {"明天早上", "Time", "2024-05-16", "04:00"},
      {"今晚八点", "Time", "2024-05-15", "20:00"},
      {"兩個小時後", "Time", "2024-05-15", "11:30"},
      {"from 3pm to 5pm", "Time", "2024-05-15", "15:00"},
      {"this weekend", "Date", "2024-05-18", nullptr},
      {"月底", "Date", "2024-05-31", nullptr},
      {"beginning of next year", "Date", "2025-01-01", nullptr},
      {"4pm CET", "Time", "2024-05-15", "17:00"},
      {"9:01:10 PM", "Time", "2024-05-15", "21:01"},
      {"the first tuesday of october", "Date", "2024-10-01", nullptr},
      {"by 2pm", "Time", "2024-05-15", "14:00"},
      {"since 2014", "Date", "2014-01-01", nullptr},
      {"中秋节", "Date", "2024-09-17", nullptr},
      {"春節", "Date", "2025-01-29", nullptr},
      {"Thanksgiving", "Date", "2024-11-28", nullptr},
      {"at 20 past 3pm", "Time", "2024-05-15", "15:20"},
      {"3:20 in afternoon", "Time", "2024-05-15", "15:20"},
      {"1pm-2pm tomorrow", "Time", "2024-05-16", "13:00"},
      {"from 13th to 15th July", "Date", "2024-07-13", nullptr},
      {"3 fridays from now", "Date", "2024-05-31", nullptr},
      {"下個月廿號", "Date", "2024-06-20", nullptr},
      {"10/31/74", "Date", "1974-10-31", nullptr},
      {"in 3/4 h", "Time", "2024-05-15", "10:15"},
      {"late tonight", "Time", "2024-05-15", "21:00"},
      {"the second last week of October 2018", "Date", "2018-10-15", nullptr},
      {"下年9月", "Date", "2025-09-01", nullptr},
      {"聽日", "Date", "2024-05-16", nullptr},
      {"the 31st of next month", nullptr, nullptr, nullptr},
      {"3 business days from now", nullptr, nullptr, nullptr},
      {"下个月32号", nullptr, nullptr, nullptr},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(request(params(c.text, "Europe/Berlin")));
  auto answers = ask_all(lines);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    Json r = result_of(answers[i]);
    const auto& c = cases[i];
    // A null kind stands for the whole unmatched answer, so matched is derived from it and needs
    // no column of its own.
    EXPECT_EQ(r["matched"], c.kind != nullptr) << answers[i];
    EXPECT_EQ(r["kind"], c.kind ? Json(c.kind) : Json(nullptr)) << answers[i];
    EXPECT_EQ(r["target_date"], c.date ? Json(c.date) : Json(nullptr)) << answers[i];
    EXPECT_EQ(r["target_time"], c.time ? Json(c.time) : Json(nullptr)) << answers[i];
    // The time counts as authoritative exactly when the row has one, also for vague words such as
    // "tonight", which answers 18:00.
    EXPECT_EQ(r["target_time_is_authoritative"], c.time != nullptr) << answers[i];
    if (!c.kind) {
      EXPECT_EQ(r["scope"], "Unsupported") << answers[i];
      EXPECT_EQ(r["matched_expression"], nullptr) << answers[i];
    }
  }
}

// The judged set of bounds, halves, comparisons and texting forms
// (fixtures/chat_phrases_bounds_halves.tsv) through the binary, as a host
// asks: English rows at New York, Chinese ones at Shanghai.
TEST_F(TemporalBinary, BoundsHalvesAndTextingFormsAsAHostAsks) {
  // Kept in a named variable while its rows are read; phrase and answer are copied into strings
  // because they are needed after the loop.
  const std::string text = tests::fixture("chat_phrases_bounds_halves.tsv");
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<std::string> lines;
  for (std::string_view row : tests::rows(text)) {
    const auto f = tests::fields(row);
    // A row is a phrase and its expected answer. ASSERT stops the test before f[1] is read from a
    // row with too few fields.
    ASSERT_EQ(f.size(), 2u) << row;
    const std::string phrase(f[0]);
    // Looks for a UTF-8 lead byte from E3 to EF, which begins the characters U+3000 to U+FFFF,
    // common Chinese ones among them: 明 is E6 98 8E. A curly apostrophe starts with E2 and an
    // emoji with F0, so an English row that has them stays at New York. The casts matter where
    // char is signed, since E6 would then be negative.
    const bool han = std::any_of(phrase.begin(), phrase.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0xE3 && static_cast<unsigned char>(c) < 0xF0;
    });
    // rows and lines grow together, one entry each per row, so answers[i] belongs to rows[i].
    rows.emplace_back(phrase, std::string(f[1]));
    lines.push_back(request(Json{{"text", phrase},
                                 {"reference_time", "2026-12-16T10:00:00"},
                                 {"timezone", han ? "Asia/Shanghai" : "America/New_York"}}));
  }
  // An empty or cut fixture would otherwise pass, with few or no rows to compare.
  ASSERT_GT(rows.size(), 90u);
  auto answers = ask_all(lines);
  ASSERT_EQ(answers.size(), rows.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    Json r = result_of(answers[i]);
    // Builds the answer in the notation of the fixture: "unmatched", a date, or a date and a time
    // with a space between, as in "2026-12-17 15:00".
    std::string got = "unmatched";
    if (r["matched"] == true) {
      got = r["target_date"].get<std::string>();
      // A null time means the phrase named a day, and then the date stands alone.
      if (r["target_time"].is_string()) got += " " + r["target_time"].get<std::string>();
    }
    EXPECT_EQ(got, rows[i].second) << rows[i].first << ": " << answers[i];
  }
}

}  // namespace
}  // namespace vantorel::temporal
