#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/quote.h"
#include "testing/secret_spellings.h"

namespace vantorel::base {
namespace {

TEST(DebugQuoted, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(debug_quoted("plain é"), "\"plain é\"");
  EXPECT_EQ(debug_quoted(std::string("a\"b\\c\n\r\t\0", 9)), R"("a\"b\\c\n\r\t\0")");
  EXPECT_EQ(debug_quoted("\x01\x1f\x7f"), R"("\u{1}\u{1f}\u{7f}")");
}

// The forms side by side on one input, so a change to one shows against the others.
TEST(Quote, EachFormOnTheSameText) {
  const std::string text("a\"b\\c/\n\t\x01\x7f\xc2\x85\xe2\x80\x8b\xc3\xa9 \xff", 19);
  EXPECT_EQ(json_quoted(text), "\"a\\\"b\\\\c/\\n\\t\\u0001\x7f\xc2\x85\xe2\x80\x8b\xc3\xa9 \xff\"");
  EXPECT_EQ(debug_quoted(text), "\"a\\\"b\\\\c/\\n\\t\\u{1}\\u{7f}\xc2\x85\xe2\x80\x8b\xc3\xa9 \xff\"");
  EXPECT_EQ(debug_quoted_chars(text), "\"a\\\"b\\\\c/\\n\\t\\u{1}\\u{7f}\\u{85}\\u{200b}\xc3\xa9 \xEF\xBF\xBD\"");
  EXPECT_EQ(log_value(text), "\"a\\\"b\\\\c/\\n\\t\\x01\\x7f\xc2\x85\xe2\x80\x8b\xc3\xa9 \xff\"");
}

TEST(Quote, JsonFormOfTheShortEscapesAndLogValuesThatNeedNoQuotes) {
  EXPECT_EQ(json_quoted("\b\f\r\x1f"), R"("\b\f\r\u001f")");
  EXPECT_EQ(log_value("plain-value_1.2"), "plain-value_1.2");
  EXPECT_EQ(log_value(""), R"("")");
  EXPECT_EQ(log_value("k=v"), R"("k=v")");
}

// The size foretold is the size written, whatever the text escapes.
TEST(Quote, JsonQuotedSizeIsTheWrittenSize) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  for (const std::string& text :
       {std::string(), std::string("plain"), controls, std::string("\"\\/\x7f\xff\xc3\xa9", 7)}) {
    EXPECT_EQ(json_quoted_size(text), json_quoted(text).size()) << text;
  }
}

// Long texts are scanned in blocks: every byte, at every place of a 64-byte
// text and around each block boundary of a longer one, is escaped as the
// JSON library escapes it (valid UTF-8 around it), and the size foretold
// stays the size written.
TEST(Quote, JsonQuotedEscapesEveryByteWhereverItStandsInALongText) {
  for (const std::size_t length : {std::size_t{64}, std::size_t{300}}) {
    for (int c = 0; c < 0x80; ++c) {
      for (std::size_t at = 0; at < length; ++at) {
        if (at >= 64 && (at + 1) % 16 > 2 && at + 2 < length) continue;
        std::string text(length, 'x');
        text.replace(at, 1, 1, static_cast<char>(c));
        text += "\xc3\xa9";
        const std::string quoted = json_quoted(text);
        ASSERT_EQ(quoted, nlohmann::json(text).dump()) << "byte " << c << " at " << at;
        ASSERT_EQ(json_quoted_size(text), quoted.size()) << "byte " << c << " at " << at;
      }
    }
  }
}

// A secret is replaced by its meaning: any spelling of any of its
// characters a writer may have used, and any run of 8 or more of its bytes,
// wherever it stands and whatever follows it.
TEST(Quote, SecretsAreReplacedInEverySpelling) {
  struct Case {
    std::string secret;
    std::string text;
    std::size_t min_run;
    std::string out;
  };
  const std::string key = "sk-SECRET/abc+def==";  // 19 bytes
  const std::vector<Case> cases = {
      {"ab/c+d=", R"(x ab\u002Fc\u002bd\u003d y)", 8, "x * y"},
      {"ab/c+d=", R"(ab\/c+d= ab/c+d=)", 8, "* *"},
      {"a\\b\"c", R"(a\\b\"c a\b"c)", 8, "* *"},
      {"k\xC3\xA9y\xF0\x9F\x98\x80", "k\\u00e9y\\ud83d\\ude00 k\xC3\xA9y\xF0\x9F\x98\x80", 8, "* *"},
      // A secret shorter than the run is replaced only whole.
      {"secret", "secre secret", 8, "secre *"},
      // Runs of 8 bytes or more, cut and followed by anything.
      {key, "sk-SECRET\\u2026 sk-SECRET\xE2\x80\xA6 sk-SECRET.. sk-SECRET ... sk-SECRET[...]", 8,
       "*\\u2026 *\xE2\x80\xA6 *.. * ... *[...]"},
      {key, R"(sk-SECRE\u2026)", 8, R"(*\u2026)"},
      {key, "sk-SECR... sk-SECR\xE2\x80\xA6", 8, "sk-SECR... sk-SECR\xE2\x80\xA6"},  // 7 bytes tell nothing
      {key, "tail: RET/abc+def== end", 8, "tail: * end"},
      {key, R"(ET\u002fabc\u002bd...)", 8, "*..."},
      {key, "ET%2Fabc%2bdef%3D%3D", 8, "*"},
      {key, "sk-SECRET&#47;abc&#x2B;def&#61;=", 8, "*"},
      // Two runs that touch are one replacement; runs apart are two.
      {key, "sk-SECRET/abcsk-SECRET", 8, "*"},
      {key, "sk-SECRET / abc+def==", 8, "* / *"},
      {"secret-key", R"(secret\u002dke \u0073ecret-key)", 8, "* *"},
      // HTML's named references, with their ';' or (the legacy ones)
      // without, and numbers of any length, the ';' left out.
      {key, "sk-SECRET&sol;abc&plus;def&equals;&equals;", 8, "*"},
      {"a&b<c>d\"e", "a&ampb&LT;c&gtd&QUOT;e a&amp;b&lt;c&GT;d&quot;e", 8, "* *"},
      {key, "sk-SECRET&#47abc&#x002B;def&#0000000061;&#61", 8, "*"},
      {"suffix-fj-0", "suffix-&fjlig;-0", 8, "*"},
      // A secret whose own characters read as an escape is found as it stands.
      {"pass%41word-1", "pass%41word-1", 8, "*"},
      // Other escapes and references are left as they are.
      {key, R"(a\u00e9 %zz &#xZZ; &amp; \q)", 8, R"(a\u00e9 %zz &#xZZ; &amp; \q)"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_secret_spellings(c.text, c.secret, "*", c.min_run), c.out) << c.text;
}

// A secret whose characters were escaped again, by the same writer or
// another ("&amp;#47;", "%252F", "\\u002F", "\u0026#47;"), in any mix, is
// read down to what it means: the whole of its spelling is replaced and
// nothing around it, whole or cut short, and escapes around it that spell
// something else stay as they are.
TEST(Quote, SecretsEscapedAgainAreReplacedInAnyMix) {
  const std::string key = "sk-SECRET/abc+def==0123456789";  // 29 bytes
  const std::string around_head = "a&amp;b %41 \\u0041 head=";
  for (const auto& spelling : testing::secret_spellings()) {
    SCOPED_TRACE(spelling.name());
    const std::string spelled = spelling.spell(key);
    EXPECT_EQ(replace_secret_spellings(around_head + spelled + " &#38;#47; tail", key, "*"),
              around_head + "* &#38;#47; tail");
    // Cut after 12 characters, whatever follows.
    EXPECT_EQ(replace_secret_spellings("x " + spelling.spell(key, 0, 12) + "... y", key, "*"), "x *... y");
    // The last 9 characters alone.
    EXPECT_EQ(replace_secret_spellings("x " + spelling.spell(key, key.size() - 9, 9) + " y", key, "*"), "x * y");
  }
  // The spellings as services and proxies write them, one by one.
  const std::vector<std::string> slashes = {"&amp;#47;",    "&#38;#47;", "&amp;amp;#47;", "\\u0026#47;",
                                            "%26#47;",      "%252F",     "%25252f",       "\\\\u002F",
                                            "\\u005cu002f", "&amp;sol;", "&#x26;#x2F;",   "\\u0025\\u0032\\u0046"};
  for (const auto& slash : slashes) {
    EXPECT_EQ(replace_secret_spellings("[sk-SECRET" + slash + "abc+def==0123]", key, "*"), "[*]") << slash;
  }
}

// What is read stays bounded: a spelling escaped eight times over is
// read, one escaped more is left as it stands; a numeric reference of a
// million digits is read as one character; a secret spelled across the
// places where a long text is read piece by piece is found wherever it
// stands.
TEST(Quote, ReadingAgainIsBoundedAndSeamless) {
  const std::string key = "sk-SECRET/abc+def==0123456789";
  auto slash_escaped = [](int times) {
    std::string percent = "%2F";
    for (int i = 1; i < times; ++i) percent.insert(1, "25");
    return percent;
  };
  const std::string eight = "sk-SECRET" + slash_escaped(8) + "abc";
  EXPECT_EQ(replace_secret_spellings(eight, key, "*"), "*");
  const std::string nine = "sk-SECRET" + slash_escaped(9) + "abc";
  EXPECT_EQ(replace_secret_spellings(nine, key, "*"), "*" + slash_escaped(9) + "abc");

  const std::string zeros = "&#" + std::string(1000000, '0') + "47;";
  EXPECT_EQ(replace_secret_spellings("x sk-SECRET" + zeros + "abc y", key, "*"), "x * y");
  EXPECT_EQ(replace_secret_spellings("x &#x" + std::string(1000000, '0') + "2f y", key, "*"),
            "x &#x" + std::string(1000000, '0') + "2f y");

  // Around where the text is read in pieces (every 64 KiB), at every offset
  // an escape can straddle.
  for (const auto& spelled : {std::string("sk-SECRET&amp;#47;abc+def"), std::string("sk-SECRET%252Fabc%252Bdef"),
                              "sk-SECRET&#" + std::string(100, '0') + "47;abc"}) {
    for (std::size_t seam : {std::size_t{64} << 10}) {
      for (std::size_t back = 0; back <= spelled.size() + 70; ++back) {
        const std::string pad(seam - back, 'p');
        const std::string text = pad + spelled + "&amp;" + std::string(100, 'q');
        ASSERT_EQ(replace_secret_spellings(text, key, "*"), pad + "*&amp;" + std::string(100, 'q'))
            << spelled << " at " << back;
      }
    }
  }
}

// HTML's table of named references, as the redaction reads it.
#include "base/html_entities.inc"

// Every named reference of HTML's table is read as what it stands for, the
// longest name that matches first: a secret holding that is found in a text
// spelling it so, whatever follows. A few, with what the HTML standard says
// they stand for, show the table is that one.
TEST(Quote, EveryNamedReferenceIsReadAsWhatItStandsFor) {
  ASSERT_EQ(std::size(kNamedReferences), 2231u);
  EXPECT_TRUE(std::is_sorted(std::begin(kNamedReferences), std::end(kNamedReferences),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
  for (const auto& [name, bytes] : kNamedReferences) {
    const std::string secret = "head-12" + std::string(bytes) + "-tail-34";
    const std::string text = "x &head-12&" + std::string(name) + "-tail-34 y";
    EXPECT_EQ(replace_secret_spellings(text, secret, "*"), "x &*" + std::string(" y")) << name;
  }
  const std::vector<std::pair<std::string, std::string>> known = {
      {"&sol;", "/"},
      {"&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8"},
      {"&fjlig;", "fj"},
      {"&notit;", "\xC2\xACit;"},
      {"&notin;", "\xE2\x88\x89"},
      {"&CounterClockwiseContourIntegral;", "\xE2\x88\xB3"},
      {"&#x80;", "\xE2\x82\xAC"},
      {"&#0;", "\xEF\xBF\xBD"},
      {"&#xD800;", "\xEF\xBF\xBD"},
      {"&#99999999999;", "\xEF\xBF\xBD"},
  };
  for (const auto& [spelled, meant] : known) {
    const std::string secret = "head-12" + meant + "-tail-34";
    EXPECT_EQ(replace_secret_spellings("head-12" + spelled + "-tail-34", secret, "*"), "*") << spelled;
  }
}

}  // namespace
}  // namespace vantorel::base
