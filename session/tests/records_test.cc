/*
 * Tests how session records become lines of text and how text is read back. Writing covers the
 * line format, ids, timestamps, batch frames and a size count that must agree with the text;
 * reading covers which lines are kept, which are skipped with a reason and which count as a torn
 * or uncommitted tail. Several tests feed written lines straight into parse_session_text, so
 * writer and reader have to agree. File stems, image references inside messages and the compaction
 * file are tested next to them.
 */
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
    // A stem must map to itself. Two ids can still share one stem, as `a.b_c` and `a_b_c` do.
    EXPECT_EQ(sanitize_session_id(c.stem), c.stem) << "twice: " << c.id;
  }
}

TEST(SessionRecords, RecordLineKeepsItsKeyOrderAndSortsTheMessage) {
  StoredSessionRecord rec{"id-1", "2025-03-01T09:04:05.007Z", message_to_storage_value(user("hé\n\"/"))};
  // The outer keys stand in a fixed order while the message's keys are sorted, content before
  // role. The slash and é are written as they are.
  EXPECT_EQ(record_line(rec),
            R"({"record_id":"id-1","ts":"2025-03-01T09:04:05.007Z","message":{"content":"hé\n\"/","role":"user"}})");
  // An absent id leaves the key out instead of writing null.
  rec.record_id.reset();
  EXPECT_EQ(record_line(rec), R"({"ts":"2025-03-01T09:04:05.007Z","message":{"content":"hé\n\"/","role":"user"}})");
}

TEST(SessionRecords, NowIsoHasMillisecondsAndZ) {
  vantorel::testing::ManualClock clock;
  // Seven milliseconds must be padded to `.007`, or timestamps would not have a fixed width.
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
  // The data is dropped only if the ref is a string that is not blank, since otherwise nothing
  // would lead back to the image. Entries 1 to 3 have a blank, an absent and a numeric ref and
  // keep theirs.
  dehydrate_image_refs(value);
  // The type changes from base64 to file_ref, and the ref keeps its leading spaces.
  EXPECT_EQ(base::dump(value[0]), R"({"source":{"media_type":"image/png","ref":"  r1","type":"file_ref"},"type":"image"})");
  EXPECT_EQ(value[1]["source"]["data"], "BBBB");
  EXPECT_EQ(value[2]["source"]["data"], "CCCC");
  EXPECT_EQ(value[3]["source"]["data"], "DDDD");
  // The walk reaches images inside a tool result, and a member it does not know, here x, survives.
  EXPECT_EQ(base::dump(value[4]["content"][0]["source"]), R"({"ref":"r2","type":"file_ref","x":1})");

}

TEST(SessionRecords, ImagesAreFoundOnlyWhereAMessageCarriesContent) {
  // A tool call's input is what the model wrote: an image-shaped object
  // there is data, whatever it names.
  Json message = Json::parse(R"({"role":"user","content":[
    {"type":"image","source":{"type":"file_ref","ref":"r0"}},
    {"type":"tool_use","id":"c","name":"n","input":{"type":"image","source":{"type":"file_ref","ref":"/etc/passwd"},
      "more":[{"type":"image"}],"content":[{"type":"image"}]}},
    {"type":"tool_result","tool_use_id":"c","content":[{"type":"text","text":"x"},{"type":"image"},
      {"type":"tool_result","content":[{"type":"image"}]}]},
    {"type":"text","text":"t","content":[{"type":"image"}]},
    {"type":"tool_result","content":"plain"}
  ]})");
  std::vector<std::string> pointers;
  collect_content_image_pointers(message, pointers);
  // Pointers are JSON paths from the message. Blocks of the message and the direct content of a
  // tool result are searched; the image in the nested tool result and the one under a text block
  // are not reported.
  EXPECT_EQ(pointers, (std::vector<std::string>{"/content/0", "/content/2/content/1"}));
  for (const char* other : {R"({"type":"image","content":[]})", R"({"role":"user","content":"text"})", "[{\"type\":\"image\"}]"}) {
    pointers.clear();
    collect_content_image_pointers(Json::parse(other), pointers);
    EXPECT_TRUE(pointers.empty()) << other;
  }
}

TEST(SessionRecords, ReadingRulesForLines) {
  auto parsed = parse_session_text(
      "{\"ts\":\"t1\",\"message\":1,\"extra\":true}\r\n   \n\n{\"message\":{},\"ts\":\"t2\",\"record_id\":null}\n"
      "  {\"record_id\":\"r\",\"ts\":\"t3\",\"message\":null}  \n");
  // Blank lines are no records and no errors. Unknown keys, any key order, "\r\n" and spaces
  // around the object are accepted.
  ASSERT_EQ(parsed.records.size(), 3u);
  EXPECT_EQ(parsed.records[0].ts, "t1");
  // A null record_id reads as absent, while a null message, as in the third record, is a value and
  // satisfies the required field.
  EXPECT_FALSE(parsed.records[1].record_id);
  EXPECT_EQ(parsed.records[2].record_id, "r");
  EXPECT_FALSE(parsed.torn_tail_bytes);
  EXPECT_TRUE(parsed.skipped.empty());
}

TEST(SessionRecords, ALineThatIsNotARecordIsSkippedAndNamed) {
  const std::string good = "{\"ts\":\"g\",\"message\":1}\n";
  struct Bad {
    std::string line, starts;
  } bad[] = {
      {"{\"ts\":\"t\"}", "missing field `message`"},
      {"{\"message\":1}", "missing field `ts`"},
      {"{\"ts\":\"t\",\"ts\":\"u\",\"message\":1}", "duplicate key `ts`"},
      {"{\"ts\":5,\"message\":1}", "invalid type: integer `5`, expected a string"},
      {"nope", ""},
      {"{\"ts\":", ""},
      {"\xff\xfe", "stream did not contain valid UTF-8"},
      {"{\"ts\":\"t\",\"message\":" + std::string(kMaxStoredRecordDepth, '[') + std::string(kMaxStoredRecordDepth, ']') + "}",
       "nesting deeper than"},
  };
  for (const auto& b : bad) {
    // The bad line stands between two good ones and ends in a newline. So even the half-written
    // `{"ts":` is a skipped line and not a torn tail, and the record after it must still be read.
    auto r = parse_session_text(good + b.line + "\n" + good);
    EXPECT_EQ(r.records.size(), 2u) << b.line;
    ASSERT_EQ(r.skipped.size(), 1u) << b.line;
    // Line numbers count from 1.
    EXPECT_EQ(r.skipped[0].line, 2u);
    EXPECT_TRUE(r.skipped[0].message.starts_with(b.starts)) << r.skipped[0].message;
  }
}

TEST(SessionRecords, WhatTheStoreWritesAroundADeepToolInputItReads) {
  // As deep as any input the readers of model replies let through.
  std::string deep = std::string(base::kMaxJsonDepth, '[') + std::string(base::kMaxJsonDepth, ']');
  auto input = base::parse(deep);
  ASSERT_TRUE(input) << input.error().message;
  Json message = {{"role", "assistant"},
                  {"content", Json::array({Json{{"type", "tool_use"}, {"id", "c"}, {"name", "n"}, {"input", *input}}})}};
  StoredSessionRecord rec{"id", "t", message};
  auto parsed = parse_session_text(record_line(rec) + "\n");
  // The streamed expression is evaluated only when the check fails, and then there is an element
  // to read.
  EXPECT_TRUE(parsed.skipped.empty()) << parsed.skipped[0].message;
  ASSERT_EQ(parsed.records.size(), 1u);
  EXPECT_EQ(parsed.records[0].message, message);
}

TEST(SessionRecords, ABatchCountsOnlyWithItsCommitLine) {
  auto line = [](std::string ts, std::optional<RecordFrame> frame) {
    StoredSessionRecord rec{std::nullopt, ts, 1};
    // A null frame pointer writes a plain line. The timestamps are single letters, so that ts_of
    // can show the surviving records and their order as one short string.
    return record_line(rec, frame ? &*frame : nullptr) + "\n";
  };
  EXPECT_EQ(line("a", RecordFrame{"b1", true}), "{\"ts\":\"a\",\"message\":1,\"batch\":\"b1\",\"commit\":true}\n");
  std::string committed = line("a", RecordFrame{"b1", false}) + line("b", RecordFrame{"b1", true});
  std::string open = line("c", RecordFrame{"b2", false}) + line("d", RecordFrame{"b2", false});
  auto ts_of = [](const ParsedSession& p) {
    std::string out;
    for (const auto& r : p.records) out += r.ts;
    return out;
  };

  auto whole = parse_session_text(line("0", std::nullopt) + committed + line("1", std::nullopt));
  EXPECT_EQ(ts_of(whole), "0ab1");
  EXPECT_EQ(whole.uncommitted_records, 0u);

  // Cut by a crash at the end: every line of the open batch is left out,
  // and its start is where a repair cuts.
  std::string head = line("0", std::nullopt) + committed;
  // Three tails: two open records, the same with a torn line after them, and a single open record.
  // For each the offset must be the start of the batch, not that of the torn line.
  for (const std::string& tail : {open, open + "{\"ts\":\"e\",\"mess", line("c", RecordFrame{"b2", false})}) {
    auto cut = parse_session_text(head + tail);
    EXPECT_EQ(ts_of(cut), "0ab") << tail;
    EXPECT_EQ(cut.uncommitted_tail_offset, head.size()) << tail;
  }
  // An open batch followed by other records (an older writer appended after
  // a crash) is left out too, and is no tail.
  auto middle = parse_session_text(head + open + line("x", std::nullopt));
  EXPECT_EQ(ts_of(middle), "0abx");
  EXPECT_EQ(middle.uncommitted_records, 2u);
  EXPECT_FALSE(middle.uncommitted_tail_offset);
  // The start of another batch does not commit the one before it: c and d are dropped, a and b
  // stay.
  auto next_batch = parse_session_text(open + committed);
  EXPECT_EQ(ts_of(next_batch), "ab");

  // Frames that are not frames: a non-string or empty batch, a commit that
  // is not true.
  auto odd = parse_session_text("{\"ts\":\"p\",\"message\":1,\"batch\":5}\n{\"ts\":\"q\",\"message\":1,\"batch\":\"\"}\n"
                                "{\"ts\":\"r\",\"message\":1,\"batch\":\"z\",\"commit\":1}\n");
  // A batch that is a number or empty is ignored, so p and q are ordinary records. r has a real
  // batch id but its commit is 1, not true, so its batch stays open.
  EXPECT_EQ(ts_of(odd), "pq");
  EXPECT_EQ(odd.uncommitted_records, 1u);
}

// A rewrite's size is counted as its text is written: the count is the
// text's length for every kind of line (ids or none, escapes, bytes that
// are no UTF-8, frames, kept lines and a kept line that loses its frame),
// and a text that would pass its bound is not built, whatever the bound.
TEST(SessionRecords, ASizeIsCountedAsTheTextIsWrittenAndATextPastItsBoundIsNotBuilt) {
  const std::vector<StoredSessionRecord> records = {
      {"id-1", "t1", message_to_storage_value(user("hé\n\"/\t\x01 😀"))},
      {std::nullopt, "t2", Json::parse(R"({"role":"assistant","content":[{"type":"text","text":"x"}],"n":1.5e300})")},
      {"id-3",
       "t\xff"
       "3",
       Json(std::string("bad \xc3\x28 bytes"))},
      {"id-4", "t4", Json()},
  };
  for (const StoredSessionRecord& rec : records) {
    const RecordFrame frame{"b\xfe", true};
    EXPECT_EQ(record_line_size(rec), record_line(rec).size()) << rec.ts;
    EXPECT_EQ(record_line_size(rec, &frame), record_line(rec, &frame).size()) << rec.ts;
    // Appending must leave what is already in the string alone.
    std::string appended = "before";
    append_record_line(appended, rec, &frame);
    EXPECT_EQ(appended, "before" + record_line(rec, &frame));
  }
  // Kept lines read from a file: a line that is no record, and a record of
  // a committed batch whose message cannot be read, which loses its frame
  // once the batch's other record is written unframed.
  const std::string file =
      "{\"ts\":\"k\",\"message\":{\"role\":7},\"batch\":\"b1\"}\n"
      "not a record\n"
      "{\"ts\":\"c\",\"message\":{\"content\":\"c\",\"role\":\"user\"},\"batch\":\"b1\",\"commit\":true}\n";
  const ParsedSession parsed = parse_session_text(file, ReadOptions{.messages = true});
  ASSERT_EQ(parsed.skipped.size(), 2u);
  // The first skipped line is whole JSON but its role is a number. Its batch was still committed
  // by the third line, which is recorded so that a rewrite can tell it from a leftover of an open
  // batch.
  ASSERT_TRUE(parsed.skipped[0].batch_committed);
  std::vector<StoredSessionRecord> all = records;
  all.insert(all.begin() + 1, parsed.records.begin(), parsed.records.end());

  const std::string whole = session_file_text(all, parsed.skipped);
  // The line is kept, but without its batch key: with c written unframed, no commit line remains,
  // and a kept frame would turn it into an open batch.
  EXPECT_NE(whole.find("{\"ts\":\"k\",\"message\":{\"role\":7}}\n"), std::string::npos) << whole;
  // Every bound from 0 to one past the full size is tried. The returned size is the full one even
  // if nothing is built, and a bound equal to it still fits.
  for (std::uint64_t bound = 0; bound <= whole.size() + 1; ++bound) {
    std::string out = "left over";
    EXPECT_EQ(write_session_file_text(out, all, parsed.skipped, bound), whole.size());
    if (bound >= whole.size()) {
      EXPECT_EQ(out, whole);
    } else {
      // The earlier content must go as well, so a caller cannot mistake it for the result.
      EXPECT_TRUE(out.empty()) << bound;
    }
  }
}

TEST(SessionRecords, AnUnfinishedLastLineIsSkippedAndACompleteOneKept) {
  std::string good = "{\"ts\":\"t\",\"message\":1}";
  auto torn = parse_session_text(good + "\n{\"ts\":\"t\",\"mess");
  EXPECT_EQ(torn.records.size(), 1u);
  // The tail is `{"ts":"t","mess`, 15 bytes without a newline. It is reported as a byte count and
  // not as a skipped line.
  EXPECT_EQ(torn.torn_tail_bytes, 15u);
  EXPECT_TRUE(torn.skipped.empty());
  // The cut falls inside a character, after the first byte of a two-byte one. At the end of the
  // file this is a torn tail and not a UTF-8 error.
  auto cut_in_utf8 = parse_session_text(good + "\n{\"ts\":\"\xc3");
  EXPECT_EQ(cut_in_utf8.records.size(), 1u);
  EXPECT_TRUE(cut_in_utf8.torn_tail_bytes);
  // The missing newline alone does not make a line torn; it is complete JSON and is kept.
  auto complete = parse_session_text(good + "\n" + good);
  EXPECT_EQ(complete.records.size(), 2u);
  EXPECT_FALSE(complete.torn_tail_bytes);
}

TEST(SessionRecords, FillMissingIdsKeepsNonBlankOnes) {
  std::vector<StoredSessionRecord> records = {{std::nullopt, "t", 1}, {" x ", "t", 1}, {"  ", "t", 1}};
  // An absent id and a blank one are filled, which makes 2. The id " x " is not blank and keeps
  // its spaces, since changing it would break what refers to it.
  EXPECT_EQ(fill_missing_record_ids(records), 2u);
  EXPECT_EQ(records[0].record_id->size(), 36u);
  EXPECT_EQ(records[1].record_id, " x ");
  EXPECT_EQ(records[2].record_id->size(), 36u);
}

TEST(SessionRecords, CompactionFileForms) {
  CompactionData data{"S", 12, "2025-01-01T00:00:00.000Z"};
  // The file keeps its members in declared order and ends without a newline; the Json form below
  // sorts them.
  EXPECT_EQ(compaction_file_text(data),
            "{\n  \"summary\": \"S\",\n  \"covered_message_count\": 12,\n  \"updated_at\": \"2025-01-01T00:00:00.000Z\"\n}");
  EXPECT_EQ(base::dump(Json(data)), R"({"covered_message_count":12,"summary":"S","updated_at":"2025-01-01T00:00:00.000Z"})");
  // The text is the library's pretty form of the three members in order,
  // whatever the strings hold.
  for (const CompactionData& odd : {CompactionData{std::string("a\"\\\n\x01\x7f\xc3\xa9 \xff z", 12), 0, std::nullopt},
                                    CompactionData{"", UINT64_MAX, "t\u2028"}}) {
    base::OrderedJson json = base::OrderedJson::object();
    json["summary"] = odd.summary;
    json["covered_message_count"] = odd.covered_message_count;
    // The key is left out when there is no time, so the expected text must leave it out too.
    if (odd.updated_at) json["updated_at"] = *odd.updated_at;
    EXPECT_EQ(compaction_file_text(odd), base::dump_pretty(json));
  }
  // Unknown keys are ignored, a count of 0 is valid and updated_at may be absent. A missing count
  // or a repeated key is an error.
  auto read = parse_compaction(R"({"extra":1,"covered_message_count":0,"summary":"x"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->covered_message_count, 0u);
  EXPECT_FALSE(read->updated_at);
  EXPECT_TRUE(parse_compaction(R"({"summary":"x"})").error().starts_with("missing field `covered_message_count`"));
  EXPECT_TRUE(parse_compaction(R"({"summary":"x","summary":"y","covered_message_count":1})").error().starts_with("duplicate key"));
}

}  // namespace
}  // namespace vantorel::session::test
