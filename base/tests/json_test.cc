#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/quote.h"
#include "base/text.h"
#include "testing/json_same.h"

namespace vantorel::base {
namespace {

TEST(StrictJson, RejectsDuplicateKeysWithPosition) {
  auto dup = parse_strict(R"({"id":"7","id":"8","method":"x"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate key `id` at line 1 column 14");
  auto nested_ok = parse_strict(R"({"a":{"id":1},"id":2})");
  ASSERT_TRUE(nested_ok);
  auto nested_dup = parse_strict("{\"a\":\n {\"b\":1, \"b\":2}}");
  ASSERT_FALSE(nested_dup);
  EXPECT_EQ(nested_dup.error().line, 2u);
  auto bad = parse_strict("nope");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("line 1"), std::string::npos);
  auto trailing = parse_strict(R"({"a":1} x)");
  EXPECT_FALSE(trailing);
}

// Both parse paths refuse hostile nesting with an error instead of building
// a tree that later recursive copies would overflow the stack on, and never
// stop at a NUL byte with the rest of the line unread.
TEST(Json, BothParsePathsRefuseDeepNestingAndNulBytes) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  for (auto* reader : {&parse, &parse_strict}) {
    EXPECT_TRUE((*reader)(nested(kMaxJsonDepth, '[', ']')));
    for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{100000}}) {
      auto deep = (*reader)(nested(depth, '[', ']'));
      ASSERT_FALSE(deep);
      EXPECT_EQ(deep.error().message, "nesting deeper than 512 levels");
    }
    std::string objects;
    for (int i = 0; i < 20000; ++i) objects += "{\"a\":";
    objects += "1" + std::string(20000, '}');
    EXPECT_FALSE((*reader)(objects));
    auto nul = (*reader)(std::string("{\"id\":\"a\",\"method\":\"ping\"}\0{}", 29));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().message, "invalid NUL byte at line 1 column 27");
    EXPECT_FALSE((*reader)(std::string("\"a\0b\"", 5)));
  }
  auto last_wins = parse(R"({"a":1,"a":2})");
  ASSERT_TRUE(last_wins);
  EXPECT_EQ((*last_wins)["a"], 2);
}

// Both parse paths read what the JSON library reads, to the kind of each
// number, and refuse what it refuses, whichever reader answered first.
TEST(Json, ReadAsTheJsonLibraryReadsIt) {
  std::string long_text(3 * 1024 * 1024, 'x');
  const std::vector<std::string> valid = {
      "0", "-0", "1", "-1", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "9223372036854775807", "9223372036854775808", "1.0", "-0.0", "1e2", "1E+2", "1e-400",
      "0.1e1", "123456789012345678901234567890", "true", "false", "null", R"("")", " \t\r\n[1 , 2]\n ",
      R"("\u0000 \"\\\/\b\f\n\r\t \u00e9 \uD83D\uDE00 \u2028")", "\"\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBF\x7F\"",
      R"({"b":{"x":[1,{"y":null}]},"a":[],"":{}})", R"([{"n":0,"k":"v","ok":true},{"n":1,"k":"w","ok":false}])",
      "\xEF\xBB\xBF{\"bom\":1}", "\"" + long_text + "\"",
  };
  for (const auto& text : valid) {
    const Json expected = Json::parse(text);
    for (auto* reader : {&parse, &parse_strict}) {
      auto read = (*reader)(text);
      ASSERT_TRUE(read) << text.substr(0, 60) << ": " << read.error().message;
      EXPECT_TRUE(testing::same_json(*read, expected)) << text.substr(0, 60) << " read as " << dump(*read).substr(0, 60);
    }
  }
  const std::vector<std::string> invalid = {
      "", " ", "01", "-", "1.", ".5", "+1", "1e", "1e400", "-1e400", "NaN", "Infinity", "tru", "[1,]", R"({"a":1,})",
      "{'a':1}", "[1] 2", "/* c */ 1", R"("\uDC00")", R"("\uD800")", R"("\uD800\u0041")", R"("\x")", R"("\u12")",
      "\"a\tb\"", "\"a\x01\"", "\"\xFF\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
      "[\"unclosed", "{\"a\" 1}", "{1:2}", "\xEF\xBB\xBF",
  };
  for (const auto& text : invalid) {
    ASSERT_FALSE(Json::accept(text)) << text;
    EXPECT_FALSE(parse(text)) << text;
    EXPECT_FALSE(parse_strict(text)) << text;
  }
  // A refused text is described as before, by line and column.
  auto bad = parse_strict("[1,\n 2,]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().line, 2u);
  EXPECT_NE(bad.error().message.find("line 2 column"), std::string::npos) << bad.error().message;
}

// A raw control character is refused wherever it stands in a string, by
// every reading, with the JSON library's own message: every byte below 0x20
// at every place of a 64-byte string (a value, a key, an array's element),
// the value's text starting at every offset of a 16-byte block, the string
// opening with an escape or not (after one the first reader moves every
// byte it passes); and around each 16-byte boundary of a 300-byte string. The same
// string with a space, or the byte's escape, in that place is read, to the
// string it says.
TEST(Json, AControlCharacterIsRefusedWhereverItStandsInAString) {
  enum class Place { kValue, kKey, kElement };
  auto text_of = [](Place place, const std::string& inner) {
    switch (place) {
      case Place::kValue: return R"({"k":")" + inner + R"("})";
      case Place::kKey: return R"({")" + inner + R"(":1})";
      case Place::kElement: break;
    }
    return R"(["x",")" + inner + R"(",2])";
  };
  auto string_in = [](Place place, const Json& json) -> std::string {
    switch (place) {
      case Place::kValue: return json.at("k").get<std::string>();
      case Place::kKey: return json.begin().key();
      case Place::kElement: break;
    }
    return json.at(1).get<std::string>();
  };
  auto u_escape = [](int byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string("\\u00") + kHex[byte >> 4] + kHex[byte & 0xF];
  };
  for (const std::size_t length : {std::size_t{64}, std::size_t{300}}) {
    for (const Place place : {Place::kValue, Place::kKey, Place::kElement}) {
      for (std::size_t offset = 0; offset < 16; ++offset) {
        const bool every_offset = length == 64 && place == Place::kValue;
        if (!every_offset && offset != 0 && offset != 7) continue;
        for (const bool escape_first : {false, true}) {
          if (escape_first && offset != 0 && offset != 7) continue;
          const std::string lead = escape_first ? "\\t" : "";
          const std::string spaces(offset, ' ');
          for (std::size_t at = 0; at < length; ++at) {
            if (length > 64 && (at + 1) % 16 > 2 && at + 2 < length) continue;
            std::string plain(length, 'a');
            for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<char>('a' + i % 26);
            auto with = [&](const std::string& in_place) {
              return spaces + text_of(place, lead + plain.substr(0, at) + in_place + plain.substr(at + 1));
            };
            for (int byte = 0; byte < 0x20; ++byte) {
              const std::string text = with(std::string(1, static_cast<char>(byte)));
              auto oracle = parse_strict_with_first_reader_limit(text, 0);  // the JSON library's reader alone
              ASSERT_FALSE(oracle) << text;
              const std::string expected_reason =
                  byte == 0 ? "invalid NUL byte" : fmt::format("control character U+{:04X}", byte);
              ASSERT_NE(oracle.error().message.find(expected_reason), std::string::npos) << oracle.error().message;
              for (auto* reader : {&parse, &parse_strict}) {
                auto read = (*reader)(text);
                ASSERT_FALSE(read) << "byte " << byte << " at " << at << ": " << text;
                ASSERT_EQ(read.error().message, oracle.error().message);
              }
              auto top = parse_strict_top(text, 0);
              ASSERT_FALSE(top) << "byte " << byte << " at " << at << ": " << text;
              ASSERT_EQ(top.error().message, oracle.error().message);
            }
            // The opposites: a space, and the escape of each byte, in its place.
            const std::string said = (escape_first ? "\t" : "") + plain;
            std::vector<std::pair<std::string, std::string>> readable = {{" ", " "}};
            for (int byte : {0x00, 0x1A, 0x1B, 0x1F}) readable.emplace_back(u_escape(byte), std::string(1, char(byte)));
            readable.emplace_back("\\n", "\n");
            for (const auto& [in_place, meant] : readable) {
              const std::string text = with(in_place);
              std::string expected = said;
              expected.replace(lead.empty() ? at : at + 1, 1, meant);
              for (auto* reader : {&parse, &parse_strict}) {
                auto read = (*reader)(text);
                ASSERT_TRUE(read) << text << ": " << read.error().message;
                ASSERT_EQ(string_in(place, *read), expected) << text;
              }
              auto top = parse_strict_top(text, 0);
              ASSERT_TRUE(top) << text << ": " << top.error().message;
              ASSERT_EQ(top->members.size(), place == Place::kElement ? 3u : 1u);
            }
          }
        }
      }
    }
  }
}

// A message quotes at most an excerpt of the text it refuses, and never the
// library's exception id.
TEST(Json, MessagesQuoteAnExcerptAndNoLibraryId) {
  const std::string unterminated = "\"" + std::string(16 << 20, 'a');
  for (auto* reader : {&parse, &parse_strict}) {
    auto open_string = (*reader)(unterminated);
    ASSERT_FALSE(open_string);
    const std::string& message = open_string.error().message;
    EXPECT_LT(message.size(), 1024u);
    EXPECT_EQ(message, "invalid string: missing closing quote; last read: '\"" + std::string(199, 'a') +
                           "…' (16777217 bytes) at line 1 column 16777218");

    auto overflow = (*reader)("1e400");
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().message, "number overflow parsing '1e400' at line 1 column 5");
    auto long_overflow = (*reader)("[1e" + std::string(1 << 20, '9') + "]");
    ASSERT_FALSE(long_overflow);
    EXPECT_LT(long_overflow.error().message.size(), 1024u);
    EXPECT_EQ(long_overflow.error().message.find("json.exception"), std::string::npos);
    EXPECT_NE(long_overflow.error().message.find("' (1048578 bytes) at line 1"), std::string::npos)
        << long_overflow.error().message;

    // Short tokens are quoted whole, as before.
    EXPECT_EQ((*reader)("[\"ab").error().message,
              "invalid string: missing closing quote; last read: '\"ab' at line 1 column 5");
  }
  try {
    (void)Json(1).get<std::string>();
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_EQ(exception_text(e), "type must be string, but is number");
  }
  EXPECT_EQ(exception_text(std::runtime_error("disk full [json.exception.x] ")), "disk full [json.exception.x] ");

  const std::string key(1 << 20, 'k');
  auto repeated = parse_strict("{\"" + key + "\":1,\"" + key + "\":2}");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().message,
            "duplicate key `" + std::string(200, 'k') + "…` (1048576 bytes) at line 1 column 2097160");
}

// A text longer than the first reader can hold lengths for is read by the
// second alone, to the same value: shown with a small limit, under which the
// table above reads the same through the second reader.
TEST(Json, TextPastTheFirstReadersLimitIsReadByTheSecondToTheSameValue) {
  const std::string text = R"({"s":"a string longer than the limit","n":[1,-2,3.5,18446744073709551616]})";
  for (std::size_t limit : {std::size_t{0}, std::size_t{16}, text.size() - 1, text.size(), kFirstReaderMaxBytes}) {
    auto read = parse_strict_with_first_reader_limit(text, limit);
    ASSERT_TRUE(read) << limit;
    EXPECT_TRUE(testing::same_json(*read, Json::parse(text))) << limit;
    EXPECT_EQ((*read)["s"].get_ref<const std::string&>().size(), 30u);
  }
  for (const std::string bad : {"[1,]", "{\"a\":1,\"a\":2}", "\"\\uDC00\"", "1e400"}) {
    auto fallback = parse_strict_with_first_reader_limit(bad, 0);
    ASSERT_FALSE(fallback) << bad;
    EXPECT_EQ(fallback.error().message, parse_strict(bad).error().message);
  }
}

// A text that ends inside a string is described without the second reader
// reading it again, in that reader's own words.
TEST(Json, ATextEndingInsideAStringIsDescribedAsTheSecondReaderWould) {
  const std::vector<std::string> cases = {
      "\"abc", "{\"a\":\"x\\ny", "[\"ok\",\"\\u0041bc", "[\"\xC3\xA9tude", "[\"a\xFF b", "{\"k\":1,\n\"s\":\"abc",
      "{\"a\":\"\\\\", "{\"ke", "[\"\\\"", "\"" + std::string(300, 'x'), "[1,\n2,\n\"\xE2\x82\xAC" + std::string(300, 'y'),
      "{\"a\":1, \"b", "[{}, \"b", "{\"a\":[1,\"b", "{\"a\":{\"b\":[]},\n \"" + std::string(300, 'k'), " \"a",
  };
  for (const auto& text : cases) {
    auto quick = parse_strict(text);
    auto second = parse_strict_with_first_reader_limit(text, 0);
    ASSERT_FALSE(quick) << text;
    ASSERT_FALSE(second) << text;
    EXPECT_EQ(quick.error().message, second.error().message) << text;
    EXPECT_EQ(quick.error().line, second.error().line) << text;
    EXPECT_EQ(quick.error().column, second.error().column) << text;
    EXPECT_EQ(parse(text).error().message, second.error().message) << text;
  }
}

// The first reader reads the text where it stands, without writing into it:
// strings with and without escapes, keys among them, read to what the second
// reader reads; a text it gives up on after decoding strings is still whole
// for the second, whose message is the answer; and it stops at the end of
// the text it was given, not at a NUL beyond.
TEST(Json, TheFirstReaderLeavesTheTextAsItWasGiven) {
  std::string long_escaped = "\"";
  for (int i = 0; i < 20000; ++i) long_escaped += "plain run \\n\\\"\\\\\\/\\u00e9\\uD83D\\uDE00 ";
  long_escaped += "\"";
  const std::vector<std::string> texts = {
      R"(["a","\\","\\\\","a\\b","\\\"","x\"y","\u0041\u0000z",""])",
      R"({"k\ney":"v","plain":"\tw","":"\"","\u00e9":{"\\":[1,"\/"]}})",
      R"({"a\nb":"x\\y","a\nb":1})",
      R"(["\\\\", "ok", 1e400])",
      R"({"s":"a\"b\\","t":[true,null,-0,18446744073709551616,"\uDC00"]})",
      R"(["esc\n", "unterminated\\)",
      R"(["\\" 1])",
      long_escaped,
      "[" + long_escaped + "," + long_escaped + "]",
      "{\"x\":" + long_escaped + ",\"x\":" + long_escaped + "}",
  };
  for (const auto& text : texts) {
    const std::string before = text;
    auto first = parse_strict(text);
    auto second = parse_strict_with_first_reader_limit(text, 0);
    EXPECT_EQ(text, before);
    ASSERT_EQ(first.has_value(), second.has_value()) << text.substr(0, 60);
    if (first) {
      EXPECT_TRUE(testing::same_json(*first, *second)) << text.substr(0, 60);
    } else {
      EXPECT_EQ(first.error().message, second.error().message) << text.substr(0, 60);
    }
  }
  auto escaped = parse_strict(long_escaped);
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->get_ref<const std::string&>().size(), 20000u * 21);

  const std::string spare = "[1] x\"ab\"cd";
  auto array = parse_strict(std::string_view(spare).substr(0, 3));
  ASSERT_TRUE(array);
  EXPECT_EQ(dump(*array), "[1]");
  auto quoted = parse_strict(std::string_view(spare).substr(5, 4));
  ASSERT_TRUE(quoted);
  EXPECT_EQ(*quoted, "ab");
  auto cut = parse_strict(std::string_view(spare).substr(5, 3));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "invalid string: missing closing quote; last read: '\"ab' at line 1 column 4");
}

// The top-level reading accepts and refuses what the strict reading does,
// with its messages, and each member's text (or value, where the text was
// read whole) is the member the strict reading builds: every kind of value
// in every place of an object or array, surrounded by white space or not.
TEST(Json, TheTopLevelReadingAgreesWithTheStrictOne) {
  const std::string deep = std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
  const std::string too_deep = "[" + deep + "]";
  const std::vector<std::string> values = {
      "0",
      "-0",
      "18446744073709551616",
      "-9223372036854775809",
      "1.5e3",
      "-2E-2",
      "true",
      "false",
      "null",
      R"("")",
      R"("\\")",
      R"("a\"b\\")",
      R"("\\\"")",
      (R"("\uD83D\uDE00 )"
       "\xC3\xA9\""),
      R"("x]}\",")",
      "[]",
      "{}",
      R"([1,[2,{"a":[]}]])",
      R"({"k":{"k":1},"j":"}"})",
      "[ 1 , {\n\"a\" : \"b\" } ]",
      "\"" + std::string(100000, 'x') + "\"",
      deep,
      // refused by both
      "01",
      "1e400",
      R"("\uDC00")",
      "[1,]",
      R"({"a":1,"a":2})",
      "\"\xFF\"",
      "tru",
      "\"a\tb\"",
      "\"open",
      too_deep,
  };
  std::vector<std::string> texts = {"\xEF\xBB\xBF{\"bom\":1}", "7", "\"lone\"", "", "[", "{\"a\":1} x"};
  for (const auto& v : values) {
    for (const std::string& text :
         {v, "[" + v + "]", " [ 1 ,\n" + v + " , \"x\" ] ", "{\"a\":" + v + "}", "{ \"a\" : 1 ,\r\n \"b\" :" + v + " }",
          "{\"a\":1,\"b\":" + v + ",\"a\":2}", "[" + v + "," + v + "]", "{\"" + v.substr(0, 20) + "\":" + v + "}"}) {
      texts.push_back(text);
    }
  }
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    // Every text through the checks, short as it is.
    auto top = parse_strict_top(text, 0);
    auto whole = parse_strict(text);
    ASSERT_EQ(top.has_value(), whole.has_value());
    if (!whole) {
      EXPECT_EQ(top.error().message, whole.error().message);
      EXPECT_EQ(top.error().line, whole.error().line);
      EXPECT_EQ(top.error().column, whole.error().column);
      continue;
    }
    ASSERT_EQ(top->type, whole->type());
    if (!whole->is_object() && !whole->is_array()) {
      ASSERT_TRUE(top->value);
      EXPECT_TRUE(testing::same_json(*top->value, *whole));
      continue;
    }
    ASSERT_EQ(top->members.size(), whole->size());
    for (std::size_t i = 0; i < top->members.size(); ++i) {
      const JsonTopMember& member = top->members[i];
      Json value;
      if (member.value) {
        value = *member.value;
      } else {
        ASSERT_FALSE(member.text.empty());
        EXPECT_EQ(member.text, trim(member.text));
        auto read = parse_strict(member.text);
        ASSERT_TRUE(read) << member.text.substr(0, 60) << ": " << read.error().message;
        value = std::move(*read);
      }
      const Json& expected = whole->is_array() ? (*whole)[i] : (*whole)[member.key];
      EXPECT_TRUE(testing::same_json(value, expected)) << i << ": " << dump(value).substr(0, 60);
    }
  }

  // A long text is not built inside the top level: its members come as
  // their text. A short one comes with its members' values.
  const std::string big(kTopReadWholeBelow, 'x');
  const std::string line = R"({"id":"1", "method":"m","params":{"big":[")" + big + R"("]}})";
  auto request = parse_strict_top(line);
  ASSERT_TRUE(request);
  ASSERT_EQ(request->members.size(), 3u);
  EXPECT_EQ(request->members[0].key, "id");
  EXPECT_EQ(request->members[0].text, R"("1")");
  EXPECT_EQ(request->members[2].key, "params");
  EXPECT_EQ(request->members[2].text, R"({"big":[")" + big + R"("]})");
  EXPECT_FALSE(request->members[2].value);
  const std::string small = R"({"id":"1","params":[2]})";
  auto short_one = parse_strict_top(small);
  ASSERT_TRUE(short_one);
  ASSERT_EQ(short_one->members.size(), 2u);
  ASSERT_TRUE(short_one->members[1].value);
  EXPECT_EQ(dump(*short_one->members[1].value), "[2]");
}

TEST(Json, DumpIsCompactUnescapedAndNeverThrows) {
  Json v = {{"b", "é\n"}, {"a", 1}};
  EXPECT_EQ(dump(v), "{\"a\":1,\"b\":\"é\\n\"}");
  Json broken = std::string("\xff");
  EXPECT_EQ(dump(broken), "\"\xEF\xBF\xBD\"");
}

// What is appended to a line is what dump writes, byte for byte, whatever
// the text holds, and what was in the line stays.
TEST(Json, AppendedDumpsAreDumpsByteForByte) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  const std::vector<std::string> texts = {
      "",
      "plain",
      R"(quote " backslash \ solidus /)",
      controls + "\x7f",
      std::string("nul\0inside", 10),
      "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8",
      "bad \xFF byte",
      "overlong \xC0\xAF",
      "cut short \xF0\x9F\x98",
      "\xED\xA0\xBD\xED\xB8\x80",  // a surrogate encoded byte by byte
  };
  for (const auto& text : texts) {
    std::string line = "prefix:";
    append_dumped_string(line, text);
    EXPECT_EQ(line, "prefix:" + dump(Json(text))) << debug_quoted(text);
    // The text as a value, a key and an element, among every other kind of
    // value, empty and nested containers included; and the length counted
    // without writing is the length written.
    Json keyed = Json::object();
    keyed[text] = Json::array({text, Json::object(), Json::array(), Json::array({Json::object({{"a", 1}})})});
    const std::vector<Json> values = {
        Json(text),
        Json{{"k", text}, {"n", {1, -2, 0.5, nullptr, true, false}}},
        keyed,
        Json::array({std::uint64_t{18446744073709551615ULL}, std::int64_t{-9223372036854775807LL}, 1e300, -0.0, 3.25}),
        Json::object(),
        Json::array(),
        Json(nullptr),
    };
    for (const Json& value : values) {
      line = "prefix:";
      append_dump(line, value);
      const std::string expected = value.dump(-1, ' ', false, Json::error_handler_t::replace);
      EXPECT_EQ(line, "prefix:" + expected) << debug_quoted(text);
      EXPECT_EQ(dumped_size(value), expected.size()) << debug_quoted(text);
    }
  }
}

}  // namespace
}  // namespace vantorel::base
