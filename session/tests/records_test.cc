#include <regex>

#include "base/json.h"
#include "session/records.h"
#include "session/tests/fixture.h"

namespace vantorel::session::test {
namespace {

TEST(SessionRecords, StemReplacesEveryOtherCharacterByOneUnderscore) {
  struct Case {
    std::string id, stem;
  } cases[] = {
      {"chat 1/ü", "chat_1__"}, {"a.b_c", "a_b_c"}, {"AZaz09-", "AZaz09-"}, {"", ""}, {"😀x", "_x"}, {"..", "__"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_session_id(c.id), c.stem) << c.id;
    EXPECT_EQ(sanitize_session_id(c.stem), c.stem) << "twice: " << c.id;
  }
}

TEST(SessionRecords, RecordLineKeepsItsKeyOrderAndSortsTheMessage) {
  StoredSessionRecord rec{"id-1", "2025-03-01T09:04:05.007Z", message_to_storage_value(user("hé\n\"/"))};
  EXPECT_EQ(record_line(rec),
            R"({"record_id":"id-1","ts":"2025-03-01T09:04:05.007Z","message":{"content":"hé\n\"/","role":"user"}})");
  rec.record_id.reset();
  EXPECT_EQ(record_line(rec), R"({"ts":"2025-03-01T09:04:05.007Z","message":{"content":"hé\n\"/","role":"user"}})");
}

TEST(SessionRecords, NowIsoHasMillisecondsAndZ) {
  vantorel::testing::ManualClock clock;
  clock.advance(std::chrono::milliseconds(7));
  EXPECT_EQ(now_iso(clock), "2026-01-01T00:00:00.007Z");
  EXPECT_TRUE(std::regex_match(new_record_id(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

TEST(SessionRecords, DehydrationDropsDataOnlyWhereARefIsGiven) {
  Json value = Json::parse(R"([
    {"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA","ref":"  r1"}},
    {"type":"image","source":{"type":"base64","media_type":"image/png","data":"BBBB","ref":"  "}},
    {"type":"image","source":{"type":"base64","media_type":"image/png","data":"CCCC"}},
    {"type":"image","source":{"type":"base64","media_type":"image/png","data":"DDDD","ref":5}},
    {"type":"tool_result","content":[{"type":"image","source":{"type":"base64","data":"EEEE","ref":"r2","x":1}}]}
  ])");
  dehydrate_image_refs(value);
  EXPECT_EQ(base::dump(value[0]), R"({"source":{"media_type":"image/png","ref":"  r1","type":"file_ref"},"type":"image"})");
  EXPECT_EQ(value[1]["source"]["data"], "BBBB");
  EXPECT_EQ(value[2]["source"]["data"], "CCCC");
  EXPECT_EQ(value[3]["source"]["data"], "DDDD");
  EXPECT_EQ(base::dump(value[4]["content"][0]["source"]), R"({"ref":"r2","type":"file_ref","x":1})");

  std::vector<std::string> pointers;
  collect_image_block_pointers(value, "", pointers);
  EXPECT_EQ(pointers, (std::vector<std::string>{"/0", "/1", "/2", "/3", "/4/content/0"}));
  Json escaped = {{"a/b~", {{"type", "image"}}}};
  pointers.clear();
  collect_image_block_pointers(escaped, "", pointers);
  EXPECT_EQ(pointers, (std::vector<std::string>{"/a~1b~0"}));
}

TEST(SessionRecords, ReadingRulesForLines) {
  auto parsed = parse_session_text(
      "{\"ts\":\"t1\",\"message\":1,\"extra\":true}\r\n   \n\n{\"message\":{},\"ts\":\"t2\",\"record_id\":null}\n"
      "  {\"record_id\":\"r\",\"ts\":\"t3\",\"message\":null}  \n");
  ASSERT_TRUE(parsed) << parsed.error().message;
  ASSERT_EQ(parsed->records.size(), 3u);
  EXPECT_EQ(parsed->records[0].ts, "t1");
  EXPECT_FALSE(parsed->records[1].record_id);
  EXPECT_EQ(parsed->records[2].record_id, "r");
  EXPECT_FALSE(parsed->torn_tail_bytes);

  struct Bad {
    std::string text, starts;
  } bad[] = {
      {"{\"ts\":\"t\"}\n", "missing field `message`"},
      {"{\"message\":1}\n", "missing field `ts`"},
      {"{\"ts\":\"t\",\"ts\":\"u\",\"message\":1}\n", "duplicate key `ts`"},
      {"{\"ts\":5,\"message\":1}\n", "invalid type: integer `5`, expected a string"},
      {"nope\n{\"ts\":\"t\",\"message\":1}\n", ""},
      {"{\"ts\":\"t\",\"message\":1}\n{\"ts\":\n{\"ts\":\"t\",\"message\":1}", ""},
  };
  for (const auto& b : bad) {
    auto r = parse_session_text(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().kind, ParseFailure::kBadLine);
    EXPECT_TRUE(r.error().message.starts_with(b.starts)) << r.error().message;
    EXPECT_NE(r.error().message.find(" at line 1 column "), std::string::npos) << r.error().message;
  }
  EXPECT_EQ(parse_session_text("\xff\n").error().kind, ParseFailure::kNotUtf8);
}

TEST(SessionRecords, AnUnfinishedLastLineIsSkippedAndACompleteOneKept) {
  std::string good = "{\"ts\":\"t\",\"message\":1}";
  auto torn = parse_session_text(good + "\n{\"ts\":\"t\",\"mess");
  ASSERT_TRUE(torn);
  EXPECT_EQ(torn->records.size(), 1u);
  EXPECT_EQ(torn->torn_tail_bytes, 15u);
  auto cut_in_utf8 = parse_session_text(good + "\n{\"ts\":\"\xc3");
  ASSERT_TRUE(cut_in_utf8);
  EXPECT_EQ(cut_in_utf8->records.size(), 1u);
  auto complete = parse_session_text(good + "\n" + good);
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->records.size(), 2u);
  EXPECT_FALSE(complete->torn_tail_bytes);
}

TEST(SessionRecords, FillMissingIdsKeepsNonBlankOnes) {
  std::vector<StoredSessionRecord> records = {{std::nullopt, "t", 1}, {" x ", "t", 1}, {"  ", "t", 1}};
  EXPECT_EQ(fill_missing_record_ids(records), 2u);
  EXPECT_EQ(records[0].record_id->size(), 36u);
  EXPECT_EQ(records[1].record_id, " x ");
  EXPECT_EQ(records[2].record_id->size(), 36u);
}

TEST(SessionRecords, CompactionFileForms) {
  CompactionData data{"S", 12, "2025-01-01T00:00:00.000Z"};
  EXPECT_EQ(compaction_file_text(data),
            "{\n  \"summary\": \"S\",\n  \"covered_message_count\": 12,\n  \"updated_at\": \"2025-01-01T00:00:00.000Z\"\n}");
  EXPECT_EQ(base::dump(Json(data)), R"({"covered_message_count":12,"summary":"S","updated_at":"2025-01-01T00:00:00.000Z"})");
  auto read = parse_compaction(R"({"extra":1,"covered_message_count":0,"summary":"x"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->covered_message_count, 0u);
  EXPECT_FALSE(read->updated_at);
  EXPECT_TRUE(parse_compaction(R"({"summary":"x"})").error().starts_with("missing field `covered_message_count`"));
  EXPECT_TRUE(parse_compaction(R"({"summary":"x","summary":"y","covered_message_count":1})").error().starts_with("duplicate key"));
}

}  // namespace
}  // namespace vantorel::session::test
