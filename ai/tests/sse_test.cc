#include "ai/sse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::ai::sse {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

struct Case {
  const char* name;
  std::string body;
  std::vector<SsePayload> expected;
};

SsePayload p(std::string event, std::string data, std::string id = "") {
  return SsePayload{std::move(event), std::move(data), std::move(id), std::nullopt};
}

std::vector<SsePayload> parse_in_pieces(std::string_view body, std::size_t piece) {
  SseParser parser;
  std::vector<SsePayload> out;
  for (std::size_t i = 0; i < body.size(); i += piece) parser.feed(body.substr(i, piece), out);
  parser.finish();
  return out;
}

TEST(SseParser, FramingTable) {
  const std::vector<Case> cases = {
      {"lf", "data: a\n\ndata: b\n\n", {p("message", "a"), p("message", "b")}},
      {"crlf", "data: a\r\n\r\ndata: b\r\n\r\n", {p("message", "a"), p("message", "b")}},
      {"cr", "data: a\r\rdata: b\r\r", {p("message", "a"), p("message", "b")}},
      {"mixed endings", "data: a\r\n\ndata: b\r\r\n", {p("message", "a"), p("message", "b")}},
      {"comments", ": hello\ndata: a\n: mid\n\n:only a comment\n\n", {p("message", "a")}},
      {"multi-line data", "data: one\ndata:two\ndata:  three\n\n", {p("message", "one\ntwo\n three")}},
      {"empty data line", "data\n\ndata:\ndata:\n\n", {p("message", ""), p("message", "\n")}},
      {"event name", "event: delta\ndata: x\n\ndata: y\n\n", {p("delta", "x"), p("message", "y")}},
      {"id persists", "id: 7\ndata: a\n\ndata: b\n\nid\ndata: c\n\n",
       {p("message", "a", "7"), p("message", "b", "7"), p("message", "c", "")}},
      {"id with NUL ignored", "id: 1\ndata: a\n\nid: 2\0x\ndata: b\n\n"s,
       {p("message", "a", "1"), p("message", "b", "1")}},
      {"bom", "\xEF\xBB\xBF" "data: a\n\n", {p("message", "a")}},
      {"second bom is data", "\xEF\xBB\xBF\xEF\xBB\xBF" "data: a\n\ndata: b\n\n", {p("message", "b")}},
      {"no event without data", "event: x\n\ndata: a\n\n", {p("message", "a")}},
      {"unknown field ignored", "foo: bar\ndata: a\n\n", {p("message", "a")}},
      {"value keeps further colons", "data: a: b\n\n", {p("message", "a: b")}},
      {"unterminated last event dropped", "data: a\n\ndata: b\n", {p("message", "a")}},
      {"unterminated line dropped", "data: a\n\ndata: b", {p("message", "a")}},
      {"untrimmed data", "data:   [DONE]  \n\n", {p("message", "  [DONE]  ")}},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {c.body.size() + 1, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
      EXPECT_EQ(parse_in_pieces(c.body, piece), c.expected) << c.name << " in pieces of " << piece;
    }
  }
}

TEST(SseParser, RetryIsPerEvent) {
  auto out = parse_in_pieces("retry: 1500\ndata: a\n\nretry: x\ndata: b\n\n", 5);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].retry, 1500ms);
  EXPECT_EQ(out[1].retry, std::nullopt);
}

TEST(SseParser, InvalidUtf8IsAReadError) {
  SseParser parser;
  std::vector<SsePayload> out;
  EXPECT_TRUE(parser.feed("data: ok\n\n", out));
  EXPECT_FALSE(parser.feed("data: \xC3\x28\n\ndata: later\n\n", out));
  EXPECT_EQ(out.size(), 1u);
  ASSERT_TRUE(parser.error());
  EXPECT_NE(parser.error()->find("UTF-8"), std::string::npos);
  // Valid multi-byte text split across pieces is fine.
  SseParser split;
  std::vector<SsePayload> ok;
  EXPECT_TRUE(split.feed("data: caf\xC3", ok));
  EXPECT_TRUE(split.feed("\xA9\n\n", ok));
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].data, "caf\xC3\xA9");
}

TEST(PayloadReader, DoneMarkerEndsThePayloads) {
  const std::vector<std::pair<std::string, std::vector<SsePayload>>> cases = {
      {"data: a\n\ndata: [DONE]\n\ndata: b\n\n", {p("message", "a")}},
      {"data:  \t[DONE] \n\ndata: b\n\n", {}},
      {"data: [DONE]x\n\n", {p("message", "[DONE]x")}},
      {"data: a\n\n", {p("message", "a")}},
  };
  for (const auto& [body, expected] : cases) {
    PayloadReader reader;
    std::vector<SsePayload> out;
    for (char c : body) {
      if (reader.feed(std::string_view(&c, 1), out) != PayloadReader::Status::kMore) break;
    }
    EXPECT_EQ(out, expected) << body;
  }
  PayloadReader reader;
  std::vector<SsePayload> out;
  EXPECT_EQ(reader.feed("data: [DONE]\n\n", out), PayloadReader::Status::kDone);
  EXPECT_EQ(reader.feed("data: more\n\n", out), PayloadReader::Status::kDone);
  EXPECT_TRUE(out.empty());
}

TEST(PayloadReader, ReadErrorAfterEarlierEvents) {
  PayloadReader reader;
  std::vector<SsePayload> out;
  EXPECT_EQ(reader.feed("data: a\n\ndata: \xFF\n\n", out), PayloadReader::Status::kFailed);
  EXPECT_EQ(out, std::vector<SsePayload>{p("message", "a")});
  EXPECT_FALSE(reader.error().empty());
}

TEST(PayloadReader, OverlongLineOrEventIsAReadError) {
  // A line that never ends, fed in pieces, and an event whose data lines
  // never reach a blank line: both stop at the limit instead of growing.
  const std::vector<std::string> bodies = {
      "data: " + std::string(100, 'x'),
      "data: 0123456789\ndata: 0123456789\ndata: 0123456789\ndata: 0123456789\n",
  };
  for (const auto& body : bodies) {
    PayloadReader reader(32);
    std::vector<SsePayload> out;
    PayloadReader::Status status = PayloadReader::Status::kMore;
    for (std::size_t i = 0; i < body.size() && status == PayloadReader::Status::kMore; i += 7) {
      status = reader.feed(std::string_view(body).substr(i, 7), out);
    }
    EXPECT_EQ(status, PayloadReader::Status::kFailed) << body;
    EXPECT_NE(reader.error().find("longer than 32 bytes"), std::string::npos) << reader.error();
    EXPECT_TRUE(out.empty());
  }
  // Events within the limit still pass, however many there are.
  PayloadReader reader(32);
  std::vector<SsePayload> out;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(reader.feed("data: 0123456789\n\n", out), PayloadReader::Status::kMore);
  EXPECT_EQ(out.size(), 10u);
}

}  // namespace
}  // namespace vantorel::ai::sse
